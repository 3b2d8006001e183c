// COpenStackFileSystem: backups in OpenStack Swift object storage, for the locations "swts://" (TLS,
// port 443 by default) and "swt://" (plain HTTP, port 80 by default); see
// COpenStackNetworkConnections.h for the location's form and the sign-in.
//
// Swift containers are the buckets of the bucket layer; objects carry "/"-separated names. The pool
// puts the storage URL the sign-in found in place of the login base, so a request path reads
// scheme://storage-host/version/account/container/object-name: the storage URL's two path components
// are the layer's two fixed levels (each listed as one folder, without a request), the account level
// lists the containers. Modification times are the time of the listing or request (Swift's own are not
// read) and every identifier is empty.
//
// What differs from the base's general rules:
//   - A container name goes into a request path as it stands (the HTTP layer encodes it once); listing
//     prefixes and markers are percent-encoded for the query.
//   - A chunked upload (files above 1 MiB, in chunks of 1 MiB) is one PUT with a chunked body, sent on a
//     connection of its own per upload, so the thread's own connection stays free for other requests
//     meanwhile; that connection goes when the upload ends, fails or is abandoned (destroyThread,
//     destroy). A broken chunked upload is not resumed: it fails and the file is written again.
//   - copyNode is a server-side COPY.
//   - listRegions signs in when needed and answers the regions of the identity service's first
//     object-store entry (none after a v1 sign-in).
//   - Listing answers above 64 MiB, or that are no JSON array, fail with "can not list dir, " in front.
//
// Threads: as the base; the uploads' connections are kept under a lock of their own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storage/cloud/bucket/CBucketFileSystem.h"
#include "storage/cloud/openstack/COpenStackNetworkConnections.h"

class CSession;

class COpenStackFileSystem : public CBucketFileSystem {
 public:
  COpenStackFileSystem();
  ~COpenStackFileSystem() override;

  // The base's setup; the pool keeps its sign-in state, and its transport follows the scheme.
  void setup(const CStorageLocation& location, const TString& user, const TString& password) override;
  CBaseFileSystem* clone() override;
  void listRegions(list<TString>& regions, EErrorCode& status) override;
  // Also drops the calling thread's unfinished chunked uploads.
  void destroyThread(EErrorCode& status) override;
  // Also drops every unfinished chunked upload.
  void destroy(EErrorCode& status) override;

  // ---- the base's hooks ----
  int32_t uploadChunkSize() override { return 0x100000; }
  int32_t resumableUploadThreshold() override { return 0x100000; }
  TString apiHost() override { return TString(); }
  CHttpNetworkConnections* networkConnections() override { return &m_pool; }
  void openDownload(CHttpDialog* dialog, const TString& path, const TString& id, EErrorCode& status) override;
  void continueDownload(CHttpDialog* dialog, const TString& id, int32_t size, TString& data, bool* end,
                        EErrorCode& status) override;
  void closeDownload(CHttpDialog* dialog, bool finished, EErrorCode& status) override;
  void uploadFile(CHttpDialog* dialog, const SCBPlace& place, const TString& data, SCBItem& made,
                  EErrorCode& status) override;
  // Always fails with "open stack does not support reconnect upload" (new-login flag) and drops the
  // upload's connection.
  void reconnectUpload(CHttpDialog* dialog, const SCBChunk& chunk, int64_t& held, bool& finished, SCBItem& made,
                       EErrorCode& status) override;
  void uploadChunk(CHttpDialog* dialog, SCBChunk& chunk, SCBItem& made, EErrorCode& status) override;
  // Connects the upload's own connection and sends the PUT's head; `session` names that connection.
  void startUpload(CHttpDialog* dialog, const TString& path, const TString& name, const TString& parentId,
                   TString& session, EErrorCode& status) override;
  void copyItem(CHttpDialog* dialog, const TString& source, const TString& destination, const TString& sourceId,
                const TString& destinationName, const TString& destinationParentId, EErrorCode& status) override;

  // ---- the bucket layer's store operations ----
  TString bucketName(const TString& path) override;
  TString folderPrefix(const TString& path) override;
  TString objectName(const TString& path) override;
  bool isBucket(const TString& path) override;
  TString childName(const TString& folderPath, const TString& fullName) override;
  bool isBucketList(const TString& path) override;
  bool fixedFolder(const TString& path, TString& name) override;
  void listBuckets(CHttpDialog* dialog, const TString& path, const TString& id, map<TString, SCBItem>& items,
                   bool* complete, TString& pageToken, EErrorCode& status) override;
  void listObjects(CHttpDialog* dialog, const SListing& listing, map<TString, SCBItem>& items, bool* complete,
                   TString& pageToken, EErrorCode& status) override;
  void createBucket(CHttpDialog* dialog, const SCBPlace& place, SCBItem& made, bool& alreadyExisted,
                    EErrorCode& status) override;
  void createFolderObject(CHttpDialog* dialog, const SCBPlace& place, SCBItem& made, bool& alreadyExisted,
                          EErrorCode& status) override;
  void deleteBucket(CHttpDialog* dialog, const TString& path, const TString& id, bool flag,
                    EErrorCode& status) override;
  void deleteObject(CHttpDialog* dialog, const TString& path, const TString& id, bool isFile, bool strict,
                    EErrorCode& status) override;

  COpenStackNetworkConnections m_pool;

 private:
  struct SUpload;
  // Ends an answered upload: the answer checked by the pool, a code other than 200 or 201 failing with
  // `failure` (a format of the path and the code), and `node` made for the stored `size` bytes, written now.
  void acceptUpload(int32_t code, const char* failure, const TString& path, int64_t size, SNode& node, TString& id,
                    EErrorCode& status);
  std::shared_ptr<SUpload> takeUpload(const TString& session);
  void dropUpload(const TString& session);
  // One listing page: GET `url` with `query`; `body` the answer (empty for 204). Other codes fail with
  // `message` (request path, reason, code).
  void getListing(CHttpDialog* dialog, const TString& path, const TString& url, const TString& query,
                  const char* message, TString& body, EErrorCode& status);
  // A PUT with an empty body (container or folder object).
  void putEmpty(CHttpDialog* dialog, const TString& path, const TString& url, const char* message, SNode& node,
                TString& id, EErrorCode& status);

  std::mutex m_uploadsLock;
  std::map<std::string, std::shared_ptr<SUpload>> m_uploads;
  int64_t m_nextUpload = 1;
};

// One element of an object listing page.
struct SSwiftObjectEntry {
  TString name;         // the object's name, or the pseudo-folder's ("subdir"), as listed
  bool subdir = false;  // a pseudo-folder the "/" delimiter rolled up
  bool folder = false;  // a folder object (name ending in "/") or of type "application/directory"
  int64_t size = 0;     // a file's "bytes"
};

// Reads one page of a container listing (a JSON array; empty text: an empty page) into the names.
// Failures: "can not list dir, " before the reading message (no JSON, no array, an element that is no
// object), "can not list buckets, " before it for an element without "name". Pure; any thread.
void readSwiftContainerListing(const TString& body, std::vector<TString>& names, EErrorCode& status);
// Reads one page of an object listing into `entries` (elements with neither "name" nor "subdir" are
// left out); `elements` counts every element of the page. Failures: "can not list dir, " before the
// reading message as above; a file without "bytes" the reading message alone. Pure; any thread.
void readSwiftObjectListing(const TString& body, std::vector<SSwiftObjectEntry>& entries, size_t& elements,
                            EErrorCode& status);

// Registers COpenStackFileSystem for "swt://" and "swts://" with the file-system factory.
void registerOpenStackFileSystem();
