// CGoogleDriveFileSystem: the abstract base of every REST cloud back-end (Google Drive, Google Cloud
// Storage, Dropbox, OpenStack Swift). Despite its name it serves them all; Drive itself is
// CGoogleDriveV2FileSystem.
//
// The base turns the path-based storage interface (filesystem/CBaseFileSystem.h, where each operation
// is documented) into calls of a few per-service hooks (list one page of a folder, create, delete,
// move, copy, download and upload pieces) that each back-end implements over HTTPS. Paths are resolved
// from the root through cached folder listings (CCBCache), loaded on first use; a back-end that
// addresses items by identifier takes each item's identifier from the cache. Every request goes
// through one retry discipline (CReconnect::afterFailure): a failure carrying the network-problem or
// new-login flag, and not the no-retry flag, is tried again after the thread's connection was given
// back, with "Connection closed due to network problem %s, will reconnect (%s)" told to the feedback;
// any other failure ends the operation. A failed operation empties the cached listing of the folder it
// worked in, so the next attempt lists it again.
//
// Storage paths are URLs: scheme "://" server path ("gdr://host/backups/mac"); the server part names
// the host of the thread's connection, the path part the item.
//
// Writing a back-end: derive from this class; own a pool derived from CHttpNetworkConnections (handed
// out by networkConnections) whose authorize obtains the access token; pass the back-end's type and
// capabilities to the constructor; set m_bnormalize (names in decomposed form) and m_bresumable
// (false: a broken chunked upload cannot be continued) in the constructor, so clone and the factory
// get them too; implement the hooks below. setup gives the pool port 443 and TLS: a back-end with
// settings of its own, or a scheme that means plain HTTP, replaces setup and calls this one first.
// The test back-end tests/storage/cloud/CTestCloudFileSystem is a complete example over a loopback
// peer; a back-end joins tests/support/StorageConformance.h with one instantiation line.
//
// What differs from the interface's general rules:
//   - Refused operations (the root's refusals, named "CGoogleDriveFileSystem" for every back-end):
//     seekFile, copyFile, createLink, statLinkTarget, getAttr, setAttr, getMountPoints, statMountPoint,
//     truncateFile and tmpFolder fail (level 2, no flag) with "CGoogleDriveFileSystem::<operation>
//     operation not supported", setStatNode with "CGoogleDriveFileSystem does not support
//     setStatNode"; nothing is sent.
//   - openFile: no start offset ("test has shown that range request is not supported, but has been
//     used"), checked before anything is deleted; resume is ignored. A file opened for writing is sent
//     when it is closed (in one request), or in chunks once the buffered bytes reached the back-end's
//     threshold; it exists on the server only after a successful closeFile. A handle is for reading or
//     for writing, never both.
//     Opening for reading a file the cached listing lacks asks the server again under the retry
//     discipline, so a missing file fails only after every attempt. Writing needs the parent folder.
//   - openFolder resolves the path through the listings without checking that the last item is a
//     folder: a file's path lists what the service lists for it.
//   - createFolder: alreadyExisted only for an existing folder; an existing file fails.
//   - statNode fails when a listing on the way cannot be had (after the retries).
//   - closeHandles drops the thread's handles without sending anything: an upload that was never closed
//     is abandoned (a chunked one stays incomplete on the server and is not published).
//   - ready answers level 0x20 while a background statNode of the path runs.
//
// Threads: many worker threads use one object at once, each over its own connection and dialog (the
// pool keys them by platform::currentThreadId). Locks, outermost first: the creation lock of a parent
// (createFolder), the cache's `m_treeLock`, the folder locks from the root down, the pool's lock.
// `m_stateLock` is held only by setup and around the first-use test, which a listing may run while it
// holds its folder's lock; so nothing waits for the cache while it holds `m_stateLock` (destroy does
// not take it).
#pragma once

#include <cstdint>
#include <functional>

#include "filesystem/CAsyncStat.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/CAutoRefPtr.h"
#include "foundation/CHandleStorage.h"
#include "foundation/CTyCriticalSection.h"
#include "foundation/list.h"
#include "protocol/CHttpNetworkConnections.h"
#include "storage/cloud/CCBCache.h"

// One entry of an open folder's snapshot.
struct SCBListItem {
  TString name;
  SNode node;
};

// An open folder: the snapshot of its listing taken by openFolder, and how many entries listFolder has
// delivered.
struct SCBFolderHandle {
  list<SCBListItem> entries;
  int32_t position = 0;
};

// An open file.
struct SCBFileHandle {
  TString path;         // the working path (request path, normalised where the back-end asks for it)
  int64_t offset = 0;   // bytes of a chunked upload the server has confirmed
  bool upload = false;  // opened for writing
  bool finished = false;  // a download has read the end of the content
  TString id;           // download: the item's identifier; upload: the parent folder's identifier
  TString buffer;       // bytes written and not yet sent
  bool chunked = false;   // a chunked upload session was started
  bool resync = false;    // ask the server how much it holds before the next chunk
  TString session;      // the chunked upload's session (upload address or upload id); never logged
};

// Where a new item goes, as the hooks that make one take it: its working `path`, its `name` (the path's
// last component) and the identifier of the folder it goes into (`parentId`; empty for the back-ends
// that address items by path).
struct SCBPlace {
  TString path{};
  TString name{};
  TString parentId{};
};

// One chunk of a chunked upload as the hooks take it: the file's working `path`, the upload's `session`
// (an upload address or id; never logged), the `offset` of `data` in the file, and whether it is the
// upload's `last` chunk.
struct SCBChunk {
  TString path{};
  TString session{};
  int64_t offset = 0;
  TString data{};
  bool last = false;
};

class CGoogleDriveFileSystem : public CBaseFileSystem {
 public:
  // `type` and `capabilities` are the back-end's answers (Google Drive's by default: 4 and 0x1005F8;
  // the bucket back-ends and Dropbox answer 3). Refusals name "CGoogleDriveFileSystem" whatever the
  // back-end.
  explicit CGoogleDriveFileSystem(int32_t type = fstype_googledrive, uint32_t capabilities = 0x1005F8);
  // Releases the cache, waits for a running background check, frees the handle tables. The pool
  // belongs to the back-end and goes with it. The background check of `ready` calls the back-end's
  // hooks, so a back-end's own destructor waits for it first (m_asyncStat.waitIfStarted).
  ~CGoogleDriveFileSystem() override;

  // ---- the storage interface (see CBaseFileSystem.h; only what differs is said here) ----------

  // Also gives the pool the user name, password, location and its path part, and resets the first-use
  // test; the pool gets port 443 and TLS. The cache is kept. Back-ends that replace it call it first.
  void setup(const CStorageLocation& location, const TString& user, const TString& password) override;
  // Also the pool's feedback.
  void setFeedback(COperationFeedback* feedback) override;
  void setTested() override;
  // The storage's password becomes `password` (a service's renewed credential, such as a new refresh
  // token after the user's renewed consent); the pool keeps its own copy. Called by the pool's
  // authorize under the pool's lock, while no other thread reads the password (setup, clone).
  void updatePassword(const TString& password);
  void clearCache() override { m_cache.clear(); }
  // Signs in when the pool needs it (the path rewriting's sign-in, the access token), runs the first-use
  // test when due and connects the thread's connection to the server of the storage's root, checking a
  // kept one as a request would. Nothing is sent when the thread is ready already. A failure gives the
  // thread's connection back.
  void prepareThread(EErrorCode& status) override;
  // Drops the thread's handles (closeHandles), its connection and its download channel. A failure
  // gets "cannot release thread google drive file system, " in front.
  void destroyThread(EErrorCode& status) override;
  // Waits for the background check, drops every handle, waits for every thread that works in the cache
  // and clears it, then closes every connection; every step runs, failures are merged and get "cannot
  // destroy google drive filesystem, " in front. The object stays usable.
  void destroy(EErrorCode& status) override;

  void openFile(const TString& path, bool read, bool overwrite, bool resume, bool forced, int64_t offset,
                int32_t& handle, EErrorCode& status) override;
  // Sends what an upload buffered (the single request or the last chunk) and enters the new file in
  // its parent's cached listing; ends a download (closeDownload), and gives the thread's connection
  // back when the download's answer did not keep it alive (a download is read whole first, whatever
  // that answer said). The handle is gone afterwards, whatever the result.
  void closeFile(const int32_t& handle, bool sync, EErrorCode& status) override;
  void readFile(const int32_t& handle, int32_t size, TString& data, bool& endOfFile, EErrorCode& status) override;
  // Buffers the bytes; once the buffer reached resumableUploadThreshold a chunked upload starts and
  // every full chunk leaves. A failure keeps the handle and what it buffered.
  void writeFile(const int32_t& handle, const TString& data, EErrorCode& status) override;
  // The one refusal worded apart from the root's: "CGoogleDriveFileSystem does not support setStatNode".
  void setStatNode(const int32_t& handle, const SNode& node, EErrorCode& status) override;

  void openFolder(const TString& path, int32_t& handle, EErrorCode& status) override;
  void listFolder(const int32_t& handle, int32_t requestSize, list<TString>& names, bool& finished,
                  EErrorCode& status) override;
  // From the snapshot, without a statNode; hidden only for names that begin with "." and have a
  // second character (a cloud item has no flags). `folderPath` is not used.
  void listFolderStat(const int32_t& handle, const TString& folderPath, int32_t requestSize, list<SNameNode>& items,
                      bool& finished, EErrorCode& status) override;
  void closeFolder(const int32_t& handle, EErrorCode& status) override;
  void closeHandles(int32_t thread, EErrorCode& status) override;

  void statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) override;
  void createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) override;
  void deleteFile(const TString& path, bool mustExist, EErrorCode& status) override;
  void deleteNode(const TString& path, bool mustExist, EErrorCode& status) override;
  // A copy made by the server (copyItem); whatever the target held is deleted first.
  void copyNode(const TString& source, const TString& target, EErrorCode& status) override;
  // Whatever the target held is deleted first (the replacement is not atomic).
  void renameNode(const TString& source, const TString& target, EErrorCode& status) override;
  void ready(const TString& path, bool& ready, EErrorCode& status) override;

  // ---- the hooks of a back-end ------------------------------------------------------------------
  //
  // Common rules for every hook:
  //   - Threads: a hook runs on the calling worker thread and talks only over the dialog it is given,
  //     which is that thread's connection of the back-end's pool, connected and authorised (the
  //     first-use test has run). It keeps no pointer to the dialog after it returns; the base may drop
  //     the connection between two calls (destroyThread, or after an answer that did not keep the
  //     connection alive). Hooks run concurrently on different threads.
  //   - Locks: the base holds no lock of its own across a hook, except `fillCacheFolder`, which runs
  //     with the listed folder's lock held: it must not resolve paths through the cache or call
  //     operations of the storage interface (deleteItemById, which takes no cache lock, it may call).
  //   - Status: success clears it. A failure the base should try again (after giving the connection
  //     back) carries the network-problem flag (the exchange broke, the service is unavailable) or the
  //     new-login flag (the service refused the token: the hook, or the pool's answer check, empties
  //     the pool's m_accessToken under the pool's lock, so the next accessToken runs authorize again);
  //     any other failure ends the operation with the hook's message, so it carries neither flag.
  //     Never set the no-retry flag unless a repetition can only fail the same way.
  //   - Messages: a failure's message reaches the user and the log (the retry line quotes it), so it
  //     never holds the access token, a password or an upload session (upload address or upload id).
  //   - What a failure leaves: the base assumes the request may or may not have taken effect and
  //     checks (the cache is listed again before the next attempt; a chunked upload asks
  //     reconnectUpload). Out arguments of a failed hook are not read.
  //   - Keep-alive: after a successful hook the base reads the dialog's last answer; when it did not
  //     keep the connection alive the thread's connection is given back. After openDownload this waits
  //     until the download is closed (closeDownload), since the content stands on the connection.
  //   - Ownership: texts and maps are the caller's; a hook writes only its out arguments.
  //   - Paths: `path` arguments are working paths (full storage URLs after the pool's requestPath and,
  //     with `m_bnormalize`, in Unicode decomposed form); names are the last component.

  // The exact size of every chunk of a chunked upload but the last, a multiple of 256 KiB. Read on every
  // use; must not change while an upload runs. Any thread.
  virtual int32_t uploadChunkSize() = 0;
  // The buffered size from which writeFile turns an upload into a chunked one. Any thread.
  virtual int32_t resumableUploadThreshold() = 0;
  // The host name of the service's API ("host" or "host:port"), whose dialog deleteItemById uses.
  virtual TString apiHost() = 0;
  // The back-end's connection pool; owned by the back-end, lives as long as it. Any thread.
  virtual CHttpNetworkConnections* networkConnections() = 0;
  // One page of the listing of the folder at `path` (whose identifier is `id`) into `items`: each
  // listed item enters with listedItem (or the map's find-or-insert for a name known to be safe) and
  // gets its node and identifier. `pageToken` is empty for the first page; the hook keeps its position
  // there and sets *complete with the last page. After a failure the base calls it again with the
  // token as the failed call left it, so the hook changes the token only once the page is in the map.
  virtual void fillCacheFolder(CHttpDialog* dialog, const TString& path, const TString& id, map<TString, SCBItem>& items,
                               bool* complete, TString& pageToken, EErrorCode& status) = 0;
  // The identifier of the storage's root folder (no request needed; empty for path-addressed
  // back-ends). Any thread.
  virtual void rootFolderId(TString& id, EErrorCode& status) = 0;
  // Opens the content of the file at `path` (identifier `id`) for reading. On success the content can
  // be read with continueDownload on this thread (over `dialog` or the pool's download channel,
  // CHttpNetworkConnections::download: the back-end's choice); on failure nothing is open.
  virtual void openDownload(CHttpDialog* dialog, const TString& path, const TString& id, EErrorCode& status) = 0;
  // The next part of the open content, at most `size` bytes, into `data` (replaced); *end is set once
  // the content is exhausted (possibly with the last bytes). A failure leaves the download unusable.
  virtual void continueDownload(CHttpDialog* dialog, const TString& id, int32_t size, TString& data, bool* end,
                                EErrorCode& status) = 0;
  // Ends the download; `finished`: the content was read to its end (otherwise the rest of the answer
  // is still on the connection, which the hook drops or drains).
  virtual void closeDownload(CHttpDialog* dialog, bool finished, EErrorCode& status) = 0;
  // Stores `data` as the whole file at `place` in one request, replacing nothing (the base deleted an
  // old file first). On success `made` describes the new file (node and identifier). A failure may
  // leave the file on the server or not.
  virtual void uploadFile(CHttpDialog* dialog, const SCBPlace& place, const TString& data, SCBItem& made,
                          EErrorCode& status) = 0;
  // Asks how much of the chunked upload `chunk.session` the server holds, after an attempt to send
  // `chunk` failed (its offset and data are not read). `held` comes in as -1: the hook sets it to the
  // number of bytes the server holds from the start of the file, or leaves -1 when the server knows
  // nothing of them. `finished` comes in false: the hook sets it only when the server reports the whole
  // upload complete (possible only with `chunk.last`), and then fills `made` as uploadChunk does for the
  // last chunk. A back-end whose service cannot complete an upload without a further request never
  // sets it.
  virtual void reconnectUpload(CHttpDialog* dialog, const SCBChunk& chunk, int64_t& held, bool& finished,
                               SCBItem& made, EErrorCode& status) = 0;
  // Sends the chunk's data as the bytes at its offset of its upload. Success means the server holds
  // them; with `chunk.last` the upload is complete and `made` describes the file (node and identifier).
  // The hook may write `chunk.session` (a service that names the session with its first chunk). After a
  // failure the base asks reconnectUpload before it sends again.
  virtual void uploadChunk(CHttpDialog* dialog, SCBChunk& chunk, SCBItem& made, EErrorCode& status) = 0;
  // Opens a chunked upload of the file `name` in the folder `parentId` (`path` is the file's path) and
  // returns its session. Nothing is stored until the last chunk arrives.
  virtual void startUpload(CHttpDialog* dialog, const TString& path, const TString& name, const TString& parentId,
                           TString& session, EErrorCode& status) = 0;
  // Creates the folder at `place`. On success `made` describes it (node and identifier);
  // `alreadyExisted` is set when the service reports that it was there.
  virtual void createFolderItem(CHttpDialog* dialog, const SCBPlace& place, SCBItem& made, bool& alreadyExisted,
                                EErrorCode& status) = 0;
  // Deletes the item `id` at `path` (empty for deleteItemById) with everything in it. `finished` false
  // asks the base to call again (a service that deletes a folder piece by piece); `scratch` is one map
  // per operation, empty at first, that the hook may use to keep its work between calls.
  virtual void deleteItem(CHttpDialog* dialog, const TString& path, const TString& id, bool isFile, bool& finished,
                          map<TString, SCBItem>& scratch, EErrorCode& status) = 0;
  // Moves the item `sourceId` from `source` to `destination`, that is under the name
  // `destinationName` into the folder `destinationParentId`. The destination does not exist.
  virtual void moveItem(CHttpDialog* dialog, const TString& source, const TString& destination,
                        const TString& sourceId, const TString& destinationName,
                        const TString& destinationParentId, EErrorCode& status) = 0;
  // Makes the server copy the item as moveItem moves it. The base refuses: "copy file is not
  // implemented" (level 2, no flag).
  virtual void copyItem(CHttpDialog* dialog, const TString& source, const TString& destination,
                        const TString& sourceId, const TString& destinationName,
                        const TString& destinationParentId, EErrorCode& status);
  // Deletes an item that has no path in the cache (a duplicate a listing met) by its identifier,
  // calling deleteItem over the dialog of apiHost until it reports finished, each call under the retry
  // discipline. The cache is not changed. Any thread, also from within fillCacheFolder with the listed
  // folder's lock held (it takes no lock of the cache). It talks over the calling thread's connection
  // and may give it back (after a failure, or an answer that closes it): a hook that calls it has read
  // its own answer whole first and takes the dialog anew afterwards (networkConnections()->dialog).
  virtual void deleteItemById(const TString& id, bool isFile, EErrorCode& status);
  // The first-use test, run once before the first request after setup (and again after it failed),
  // under `m_stateLock`, so every other thread waits for it; it may run while the calling thread holds
  // a folder's lock, so it must not use the cache or the storage interface. The base's marks the object
  // tested and succeeds. A failure is the failure of the request that ran it; nothing was sent for that
  // request.
  virtual void testFileSystem(EErrorCode& status);

 protected:
  // The retry discipline of one request: runs `body` (one attempt; it sets `sent` to the dialog of its
  // last request, or leaves it null when it sent none) through CReconnect::retry, category "command".
  // On success, when the last answer did not keep the connection alive, the thread's connection is
  // given back with "Connection closed by server, will reconnect". A failure without the network or
  // new-login flag, with the no-retry flag, or any failure when `retryable` is false, ends it with the
  // same release and message. Otherwise the connection is given back, "Connection closed due to
  // network problem %s, will reconnect (%s)" told and the body run again after the rule's wait; once
  // the attempts ran out the failure carries the no-retry flag (the connection given back, nothing
  // told). The status is the result. Any thread; the caller holds no folder lock but that of a folder
  // it lists (loadFolder).
  void retryRequest(const std::function<void(CHttpDialog*& sent, EErrorCode& status)>& body, EErrorCode& status,
                    bool retryable = true);

  // Puts `name` into a page's item map and answers its entry, or answers null, leaving the name out
  // with one line to the feedback, when the name is not one a folder may hold (isListableName).
  // `folder` names the listed folder in that line. Any thread.
  SCBItem* listedItem(map<TString, SCBItem>& items, const TString& name, const TString& folder);

  // The folder a storage URL names, loading listings on the way. missing: a component on the way is
  // not listed (no failure). Otherwise `folder` is its cached folder, left locked in `lockedFolder`
  // (the folder the slot held before is released first), and `id` its identifier.
  void resolveFolder(const TString& url, bool& missing, SCBFolder*& folder, SCBFolder*& lockedFolder, TString& id,
                     EErrorCode& status);
  // Existence, node facts and identifier of the item a URL names, and the identifier and cached folder
  // of its parent, which stays locked in `lockedFolder` (null for the root, which is never listed for
  // this). A missing item is exists false, node type 0, with success.
  void lookupItem(const TString& url, SNode& node, bool& exists, TString& id, TString& parentId, SCBFolder*& parent,
                  SCBFolder*& lockedFolder, EErrorCode& status);
  // lookupItem that releases the parent before it returns.
  void statItem(const TString& url, SNode& node, bool& exists, TString& id, EErrorCode& status);
  // (Re)loads one folder's whole listing page by page, each page under the retry discipline (the
  // attempt count starts again after every good page). The caller holds the folder's lock. A failure
  // leaves the folder not filled.
  void loadFolder(const TString& path, const TString& id, const TString& server, SCBFolder& folder,
                  EErrorCode& status);
  // The first-use test when due, then the calling thread's connected dialog for `server`; a kept
  // connection the server has closed meanwhile is given back and made again once. Null on failure.
  CHttpDialog* acquireDialog(const TString& server, EErrorCode& status);
  // The same without the check of the kept connection.
  CHttpDialog* plainDialog(const TString& server, EErrorCode& status);
  // Runs testFileSystem under `m_stateLock` unless the object is tested.
  void firstUseTest(EErrorCode& status);
  // Gives the calling thread's connection and download channel back (its handles stay).
  void releaseConnection();
  // The working path of a storage path: the pool's requestPath, then the decomposed form when
  // `m_bnormalize` is set.
  void workingPath(const TString& path, TString& working, EErrorCode& status);
  // `path` in Unicode decomposed form when `normalize` is set (normalizeName), else unchanged.
  static void normalizedName(bool normalize, const TString& path, TString& out, EErrorCode& status);
  // Sends one chunk of the handle's buffer (every chunk but the last is uploadChunkSize bytes), under
  // the retry discipline with the resume question after a failed attempt.
  void uploadBufferedChunk(SCBFileHandle& file, bool last, SNode& node, TString& id, EErrorCode& status);
  // Enters an uploaded file into its parent's cached listing when that is filled.
  void recordUploadedFile(const SCBFileHandle& file, const SNode& node, const TString& id, EErrorCode& status);
  // Makes room for a move or copy to `to` (working paths; `target` as the caller named it): deletes
  // what stands there and gives the identifier of its parent. Fails with "cannot <operation> node %s
  // to %s, dst folder does not exist" or "..., dst item already exist".
  void clearTarget(const char* operation, const TString& from, const TString& to, const TString& target,
                   TString& targetParentId, EErrorCode& status);
  // After a move (`moved`) or copy on the server: the item's entry follows into the destination's
  // cached listing. A file that followed between two listed parents leaves them cached; otherwise the
  // cached sub-trees of both parents are dropped, so what moved is listed anew.
  void followInCache(const TString& from, const TString& to, bool moved);
  // "Connection closed by server, will reconnect" to the feedback, when there is one.
  void tellConnectionClosed();

  // The creation lock of a parent folder: folder creations in one parent take turns, so two threads
  // never create two folders of one name. Taken before any other lock of the object.
  CTyCriticalSection& creationLock(const TString& parentPath);

  CHandleStorage<CAutoRefPtr<SCBFolderHandle>> m_folderHandles;
  CHandleStorage<CAutoRefPtr<SCBFileHandle>> m_fileHandles;
  CAsyncStat m_asyncStat;
  CTyCriticalSection m_stateLock;  // guards m_btested and the pool settings setup writes
  bool m_btested = false;
  bool m_bnormalize = false;  // decomposed names (Google Cloud Storage, Dropbox)
  bool m_bresumable = true;   // a broken chunked upload can be resumed (not OpenStack Swift)
  CCBCache m_cache;

 private:
  static constexpr int kCreationLocks = 64;
  CTyCriticalSection m_creationLocks[kCreationLocks];
};
