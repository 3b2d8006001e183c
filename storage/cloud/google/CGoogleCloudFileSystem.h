// CGoogleCloudFileSystem: backups in Google Cloud Storage through its JSON API (v1), for the locations
// "gcl://<API host>/<bucket>/<object name>". The storage's user name is the Google Cloud project
// identifier, its password the refresh token of the sign-in (oauth2Request, oauth2).
//
// A store of the bucket layer (storage/cloud/bucket/CBucketFileSystem.h) without fixed levels: the root
// of a storage lists the project's buckets, the first path component is a bucket, the rest an object
// name. Requests go to the location's server, which must be the API host of the Google settings
// (googlesettings.h): the transfers, shared with Google Drive (googlerequests.h), go to that host over
// the same connection. Names are used in Unicode decomposed form (NFD): a name written composed is
// stored and listed decomposed.
//
// What differs from the base's general rules:
//   - Every listing fetches all its pages in one call (the base's page token stays empty).
//   - Listing the buckets and creating one need the project identifier: without it they fail "Please
//     enter Google Cloud Project ID." before anything goes to the service. Reading, writing and
//     deleting objects do not use it.
//   - copyNode is a server-side copy (copyTo); moves and renames are refused (the bucket layer).
//   - Values from outside go into requests escaped once per place: the project identifier and the page
//     token percent-encoded as query values, a bucket name escaped in the JSON body, an object name
//     with its "/" kept in a listing prefix and encoded ("%2F") in delete and copy targets.
//   - Tokens, upload addresses and media links never reach a message or a log line.
//
// Threads: as the base; the sign-in's state is kept between oauth2Request and oauth2 (CGoogleSignIn).
#pragma once

#include "storage/cloud/bucket/CBucketFileSystem.h"
#include "storage/cloud/google/CGoogleCloudNetworkConnections.h"
#include "storage/cloud/google/googlesignin.h"

class CGoogleCloudFileSystem : public CBucketFileSystem {
 public:
  CGoogleCloudFileSystem();
  // Runs destroy (its outcome dropped) before the pool goes.
  ~CGoogleCloudFileSystem() override;

  CBaseFileSystem* clone() override;
  // The consent address with the Cloud Storage scope and a fresh state, which the next oauth2 checks.
  void oauth2Request(TString& consentAddress, EErrorCode& status) override;
  // The sign-in (runGoogleConsent with the storage's feedback, required): the refresh token; the
  // account stays empty (the user name is the project). Fails "cannot do oauth2, no consent address was
  // asked" before any oauth2Request.
  void oauth2(TString& account, TString& refreshToken, EErrorCode& status) override;

  // ---- the base's hooks ----
  int32_t uploadChunkSize() override { return 0x100000; }
  int32_t resumableUploadThreshold() override { return 0x100000; }
  // Empty: every request goes to the location's server.
  TString apiHost() override { return TString(); }
  CHttpNetworkConnections* networkConnections() override { return &m_pool; }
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
  // The service copies the object; the answer is only checked. Fails "cannot copy object %s, status %s -
  // %i (%s)" with the destination path.
  void copyItem(CHttpDialog* dialog, const TString& source, const TString& destination, const TString& sourceId,
                const TString& destinationName, const TString& destinationParentId, EErrorCode& status) override;

  // ---- the bucket layer's store operations ----
  // Percent-encoded (default set) for a request target.
  TString bucketName(const TString& path) override;
  TString folderPrefix(const TString& path) override;
  TString objectName(const TString& path) override;
  bool isBucket(const TString& path) override;
  // A name that does not lie under the folder gives the empty name (left out of a listing).
  TString childName(const TString& folderPath, const TString& fullName) override;
  bool isBucketList(const TString& path) override;
  bool fixedFolder(const TString&, TString&) override { return false; }
  // Every page in this one call; fails "cannot list bucket, status %s - %i (%s)". A failure on a later
  // page leaves the earlier pages' buckets in the map.
  void listBuckets(CHttpDialog* dialog, const TString& path, const TString& id, map<TString, SCBItem>& items,
                   bool* complete, TString& pageToken, EErrorCode& status) override;
  // Empties the map, then every page in this one call; fails "cannot list objects, status %s - %i (%s)".
  void listObjects(CHttpDialog* dialog, const SListing& listing, map<TString, SCBItem>& items, bool* complete,
                   TString& pageToken, EErrorCode& status) override;
  // Fails "cannot create bucket %s, status %s - %i (%s)" (an existing bucket: 409).
  void createBucket(CHttpDialog* dialog, const SCBPlace& place, SCBItem& made, bool& alreadyExisted,
                    EErrorCode& status) override;
  void createFolderObject(CHttpDialog* dialog, const SCBPlace& place, SCBItem& made, bool& alreadyExisted,
                          EErrorCode& status) override;
  // Both fail "cannot delete bucket %s, status %s - %i (%s)" with the storage path.
  void deleteBucket(CHttpDialog* dialog, const TString& path, const TString& id, bool flag,
                    EErrorCode& status) override;
  void deleteObject(CHttpDialog* dialog, const TString& path, const TString& id, bool isFile, bool strict,
                    EErrorCode& status) override;

  // ---- readers of the service's answers (pure; any thread) ----

  // Reads an object resource (after an upload, a folder object's creation or a copy) into a file or
  // folder node: "name" and "size" texts, the time from "timeCreated", else "updated". Failures: the
  // JSON reader's.
  static void readObjectResource(const TString& body, bool folder, SNode& node, EErrorCode& status);
  // Reads one page of the bucket listing into `items` (a folder per bucket, keyed by name; names a
  // folder may not hold are left out) and its "nextPageToken" (empty on the last page). An answer
  // without "items" must itself be one bucket. Failures: the JSON reader's, "cannot parse json
  // fillCacheFolder" when "items" is no array.
  static void readBucketPage(const TString& body, map<TString, SCBItem>& items, TString& nextPageToken,
                             EErrorCode& status);
  // What an object listing lists: the folder whose object name is `folderObject`, at the storage path
  // `listedPath` (for messages), one level or everything below it (`recursive`).
  struct SObjectListing {
    TString folderObject{};
    TString listedPath{};
    bool recursive = false;
  };
  // Reads one page of an object listing into `items`, keyed by the name relative to the folder:
  // "prefixes" as folders, then "items" (a name ending in "/" a folder, else a file with "updated" and
  // "size"); a later key replaces an earlier one; the folder's own folder object and names outside it
  // are left out, and in a one-level listing names a folder may not hold. Failures: the JSON reader's,
  // "cannot parse json fillCacheFolder", "empty title %s" (the listed path). `addresses`, when given,
  // gets each file's "mediaLink" (where the answer has one) under its full object name.
  static void readObjectPage(const TString& body, const SObjectListing& listing, map<TString, SCBItem>& items,
                             TString& nextPageToken, EErrorCode& status, map<TString, TString>* addresses = nullptr);

 private:
  // One request of this class: to the server of the storage path `path`, `requestPath` encoded by the
  // dialog and `suffix` sent as it stands; `prefix` goes in front of a classified failure.
  struct SCall {
    TString path{};
    const char* method = "GET";
    TString requestPath{};
    TString suffix{};
    TString body{};
    TString prefix{};
  };
  // Sends the call with the JSON and bearer headers, reading the answer whole (bounded) and classifying
  // it (checkGoogleResponse). On a classified failure its status carries the call's prefix and the
  // answer's facts in front; otherwise `code` and `answer` are the service's.
  void send(CHttpDialog* dialog, const SCall& call, int32_t& code, TString& answer, EErrorCode& status);
  // "Please enter Google Cloud Project ID." when the user name is empty.
  bool projectMissing(EErrorCode& status);
  // Keeps the media link (without its generation) that a written object's resource names, for a later
  // read of `path`.
  void keepObjectAddress(const TString& body, const TString& path);

  CGoogleCloudNetworkConnections m_pool;
  CGoogleSignIn m_signIn;
};

// Registers "gcl://" with the file-system factory. Call at program start.
void registerGoogleCloudFileSystem();
