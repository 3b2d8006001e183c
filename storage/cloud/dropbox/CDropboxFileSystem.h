// CDropboxFileSystem: the Dropbox storage ("drp://<API host>/<path of the backup folder>"), the cloud
// base's hooks over version 1 of the service's HTTP API. Items are addressed by path: every identifier
// handed out is empty and every one given is ignored. Names are kept in Unicode's decomposed form
// (NFD). The storage's user name is the account's e-mail address, its password the access token, both
// from the sign-in (oauth2Request, oauth2); the token is a secret and never reaches a log or a message.
//
// Two pools: the API connections (networkConnections; listings and file operations on the location's
// server) and the content connections (downloads and uploads on the content host of the Dropbox
// settings, storage/cloud/dropbox/dropboxsettings.h). Only the API connections get the feedback.
//
// What differs from the cloud base's rules (storage/cloud/CGoogleDriveFileSystem.h):
//   - Every answer but the few an operation judges itself passes checkDropboxResponse: 5xx, 429 and
//     (unless probing) 400 wait ten one-second rounds through the feedback's stop check and fail with
//     new-login, so the base tries again. An answer 401 empties the pool's token and fails with
//     new-login: the next attempt checks the token and may ask the user for a new one.
//   - A stored item whose answered name differs from the requested one (the service changed its
//     case) fails "cannot upload item under the name %s, item appeared under %s".
//   - Files from 10 MiB on go in chunks of 2 MiB through an upload session the first chunk opens; the
//     last call commits it. A session that was never opened is never committed.
//   - A folder the service finds too large to delete or move at once (406) is deleted or moved one
//     child at a time.
//   - copyNode is refused ("copy file is not implemented").
//
// Threads: as the cloud base; the sign-in's state is kept between oauth2Request and oauth2
// (COAuthConsentState).
#pragma once

#include <jansson.h>

#include "storage/cloud/CGoogleDriveFileSystem.h"
#include "storage/cloud/COAuthConsentState.h"
#include "storage/cloud/dropbox/CDropboxNetworkConnections.h"

class CDropboxFileSystem : public CGoogleDriveFileSystem {
 public:
  CDropboxFileSystem();
  // Runs destroy (its outcome dropped) before the pools go.
  ~CDropboxFileSystem() override;

  // Also gives the content connections the user, the password and the location.
  void setup(const CStorageLocation& location, const TString& user, const TString& password) override;
  // Probing (the storage set-up's check): a 400 answer fails at once, without a wait or a flag.
  void setProbing(bool probing) override;
  // Also connects the thread's content connection (uploads and downloads); a failure closes both.
  void prepareThread(EErrorCode& status) override;
  // Also closes the thread's content connection.
  void destroyThread(EErrorCode& status) override;
  // Also closes every content connection.
  void destroy(EErrorCode& status) override;
  CBaseFileSystem* clone() override;
  // "https://<web host>/1/oauth2/authorize?redirect_uri=%s&response_type=code&force_reapprove=true&
  // client_id=%s&state=%s" with a fresh state, which the next oauth2 checks.
  void oauth2Request(TString& consentAddress, EErrorCode& status) override;
  // The sign-in: waits for the browser on the loopback sign-in port (receiveOAuthCode, the storage's
  // feedback required), exchanges the code on a new TLS connection to the API host ("POST
  // /1/oauth2/token") and asks the account on the same connection ("GET /1/account/info": "email").
  // `accessToken` is set once the exchange gave it. Failures: receiveOAuthCode's; "cannot do oauth2, no
  // consent address was asked"; "cannot find access_token"; the JSON reader's; "cannot authorize
  // Dropbox, status %s - %i (%s)" for another answer than 200 (in front of the answer check's failure).
  void oauth2(TString& account, TString& accessToken, EErrorCode& status) override;

  int32_t uploadChunkSize() override { return 0x200000; }
  int32_t resumableUploadThreshold() override { return 0xA00000; }
  TString apiHost() override;
  CHttpNetworkConnections* networkConnections() override { return &m_pool; }
  void fillCacheFolder(CHttpDialog* dialog, const TString& path, const TString& id, map<TString, SCBItem>& items,
                       bool* complete, TString& pageToken, EErrorCode& status) override;
  void rootFolderId(TString& id, EErrorCode& status) override;
  void openDownload(CHttpDialog* dialog, const TString& path, const TString& id, EErrorCode& status) override;
  void continueDownload(CHttpDialog* dialog, const TString& id, int32_t size, TString& data, bool* end,
                        EErrorCode& status) override;
  void closeDownload(CHttpDialog* dialog, bool finished, EErrorCode& status) override;
  void uploadFile(CHttpDialog* dialog, const SCBPlace& place, const TString& data, SCBItem& made,
                  EErrorCode& status) override;
  // Sets `finished` only for the last chunk whose session the service no longer knows (404) while the
  // file stands at its path: the commit went through and its answer was lost.
  void reconnectUpload(CHttpDialog* dialog, const SCBChunk& chunk, int64_t& held, bool& finished, SCBItem& made,
                       EErrorCode& status) override;
  void uploadChunk(CHttpDialog* dialog, SCBChunk& chunk, SCBItem& made, EErrorCode& status) override;
  void startUpload(CHttpDialog* dialog, const TString& path, const TString& name, const TString& parentId,
                   TString& session, EErrorCode& status) override;
  void createFolderItem(CHttpDialog* dialog, const SCBPlace& place, SCBItem& made, bool& alreadyExisted,
                        EErrorCode& status) override;
  void deleteItem(CHttpDialog* dialog, const TString& path, const TString& id, bool isFile, bool& finished,
                  map<TString, SCBItem>& scratch, EErrorCode& status) override;
  void moveItem(CHttpDialog* dialog, const TString& source, const TString& destination, const TString& sourceId,
                const TString& destinationName, const TString& destinationParentId, EErrorCode& status) override;

  // Reads one metadata object: "is_dir", "path", "modified" required (the JSON reader's messages),
  // "bytes" for a file; `skipped` for one that says "is_deleted" true (then nothing else is read). The
  // name is the text after the last "/" of "path", decomposed when `normalize`. Pure.
  static void parseDropboxItem(json_t* item, bool normalize, TString& name, SNode& node, bool& skipped,
                               EErrorCode& status);
  // Reads a listing answer into `items` (name, node) in the order listed, deleted entries left out.
  // Failures: the JSON reader's, "cannot parse json open folder Dropbox" when "contents" is no array,
  // an entry's (then `items` holds those before it). Pure.
  static void readDropboxListing(const TString& body, bool normalize, list<SCBListItem>& items, EErrorCode& status);
  // Reads the 400 answer of the resume query: the held offset, or -1 when it lacks "upload_id" or
  // "offset" or is no JSON (a failure "cannot parse HTTP_BAD_REQUEST during reconnectUpload %s" when
  // `last`). Pure.
  static void readResumeAnswer(const TString& body, bool last, int64_t& held, EErrorCode& status);

 private:
  // The calling thread's content connection, or null with the status.
  CHttpDialog* contentDialog(EErrorCode& status);
  // After a request on the content connection: a broken exchange or an answer that does not keep the
  // connection drops it, so the next request opens a new one.
  void afterContentRequest(CHttpDialog* content, const EErrorCode& status);
  // The answer check of an operation: false with the status filled when the check failed (`what` +
  // "status %s - %i (%s), " in front) or the answer is 401 (the token dropped, new-login); true otherwise.
  bool checkAnswer(const TString& what, int32_t code, const TString& body, EErrorCode& status);
  // The stored item of a write's answer: the node, an empty identifier, and the name compared with the
  // one requested (the last component of `path`).
  void checkStoredItem(const TString& path, const TString& body, SNode& node, TString& id, EErrorCode& status);
  // "Authorization: Bearer %s" of the API pool's token (form requests with their content type first).
  bool bearer(bool form, TString& headers, EErrorCode& status);
  // Posts the file operation "/1/fileops/<operation>" on the item at `path` (a form request); false,
  // with the status filled, when no answer came.
  bool postPathOperation(CHttpDialog* dialog, const TString& path, const char* operation, EErrorCode& status);

  CDropboxNetworkConnections m_pool;
  CDropboxNetworkConnections m_contentConnections;
  COAuthConsentState m_signInState;
};

// Registers "drp://" with the file-system factory. Call at program start.
void registerDropboxFileSystem();
