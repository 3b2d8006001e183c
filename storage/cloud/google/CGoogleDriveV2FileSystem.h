// CGoogleDriveV2FileSystem: the Google Drive storage ("gdr://<API host>/<path of the backup folder>"),
// the cloud base's hooks over the Drive v2 REST API. Items are addressed by Drive file identifiers; the
// root is the Drive folder "root"; a folder's children are the items whose parents include it. The
// storage's user name is the Google account's address, its password the refresh token, both from the
// sign-in (oauth2Request, oauth2).
//
// What differs from the cloud base's rules (storage/cloud/CGoogleDriveFileSystem.h):
//   - Drive allows several items of one title in a folder. A listing keeps the newer of two same-titled
//     files and deletes the older on the service (with equal times the first listed stays; one
//     identifier listed twice is never deleted). Of two same-titled folders none is deleted (a folder
//     holds backed-up data): the newer is used and the other reported in the log.
//   - A title holding "/" is no path component: it is left out of the listing with a log line.
//   - copyNode is refused ("copy file is not implemented"); a deletion of a missing item succeeds.
//
// Threads: as the cloud base; the sign-in's state is kept between oauth2Request and oauth2 (CGoogleSignIn).
#pragma once

#include <vector>

#include "storage/cloud/CGoogleDriveFileSystem.h"
#include "storage/cloud/google/CGoogleDriveNetworkConnections.h"
#include "storage/cloud/google/googlesignin.h"

class CGoogleDriveV2FileSystem : public CGoogleDriveFileSystem {
 public:
  CGoogleDriveV2FileSystem();
  // Runs destroy (its outcome dropped) before the pool goes.
  ~CGoogleDriveV2FileSystem() override;

  CBaseFileSystem* clone() override;
  // The consent address with the Drive scope and a fresh state, which the next oauth2 checks.
  void oauth2Request(TString& consentAddress, EErrorCode& status) override;
  // The sign-in (runGoogleConsent with the storage's feedback, required): the account's address and the
  // refresh token. Fails "cannot do oauth2, no consent address was asked" before any oauth2Request.
  void oauth2(TString& account, TString& refreshToken, EErrorCode& status) override;

  int32_t uploadChunkSize() override { return 0x100000; }
  int32_t resumableUploadThreshold() override { return 0x100000; }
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

  // Reads a Drive file resource (after an upload or a folder creation): identifier, title and node; a
  // file without "fileSize" fails with the JSON reader's message. Pure.
  static void parseFileResource(const TString& body, SNode& node, TString& id, TString& title, EErrorCode& status);

  struct SListedResource {
    SNode node;
    TString id;
    TString title;
    TString downloadAddress;  // the item's "downloadUrl", empty when the listing gave none
  };
  // Reads a listing page: its items in the order listed (a file without "fileSize" has size 1024, one
  // with "downloadUrl" keeps it as its download address) and
  // its "nextLink" (empty on the last page). An answer without "items" is read as one resource, failing
  // with the missing "items" when it is none. Failures: the JSON reader's, "cannot parse json
  // fillCacheFolder" when "items" is no array, a malformed item's message (then `items` holds those
  // before it). Pure.
  static void readListingPage(const TString& body, std::vector<SListedResource>& items, TString& nextLink,
                              EErrorCode& status);

 private:
  CGoogleDriveNetworkConnections m_pool;
  CGoogleSignIn m_signIn;
};

// Registers "gdr://" with the file-system factory. Call at program start.
void registerGoogleDriveFileSystem();
