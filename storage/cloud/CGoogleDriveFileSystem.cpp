// The cloud base: set-up, handle tables, connections, the retry discipline and the walk through the
// cached listings. Item operations are in CGoogleDriveFileSystemItems.cpp, transfers in
// CGoogleDriveFileSystemTransfers.cpp.
#include "storage/cloud/CGoogleDriveFileSystem.h"

#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"
#include "foundation/timeutil.h"
#include "foundation/tracelog.h"
#include "foundation/unicode.h"
#include "platform/threadid.h"

CGoogleDriveFileSystem::CGoogleDriveFileSystem(int32_t type, uint32_t capabilities)
    : CBaseFileSystem(SFileSystemClass{"CGoogleDriveFileSystem", type, capabilities, ERefusalWording::named, nullptr}) {}

CGoogleDriveFileSystem::~CGoogleDriveFileSystem() {
  EErrorCode ignored;
  m_asyncStat.waitIfStarted(ignored);
}

// ---- set-up ---------------------------------------------------------------------------------------

void CGoogleDriveFileSystem::setup(const CStorageLocation& location, const TString& user, const TString& password) {
  CBaseFileSystem::setup(location, user, password);
  CHttpNetworkConnections* pool = networkConnections();
  pool->m_user = user;
  pool->m_password = password;
  pool->m_location = location.text();
  pool->m_storageLocation = location;
  pool->m_locationPath = location.path();
  CTyLockGuard state(m_stateLock);
  // Makes the next request run the first-use test again, since the server or the credentials may
  // have changed.
  m_btested = false;
  pool->m_port = 443;
  pool->m_btls = true;
}

void CGoogleDriveFileSystem::setFeedback(COperationFeedback* feedback) {
  CBaseFileSystem::setFeedback(feedback);
  networkConnections()->m_feedback = feedback;
}

void CGoogleDriveFileSystem::setTested() {
  CTyLockGuard state(m_stateLock);
  m_btested = true;
}

void CGoogleDriveFileSystem::updatePassword(const TString& password) {
  // Called by the pool under its own lock, which ranks below m_stateLock: no lock of the object here.
  m_password = password;
}

void CGoogleDriveFileSystem::testFileSystem(EErrorCode& status) {
  m_btested = true;
  status.clear();
}

void CGoogleDriveFileSystem::firstUseTest(EErrorCode& status) {
  CTyLockGuard state(m_stateLock);
  status.clear();
  if (m_btested) return;
  // Set before the test runs: a request that testFileSystem sends through plainDialog comes back
  // here on the same thread, passes the recursive lock and must find the flag set, or it would
  // start the test again without end. A failed test lowers the flag, so the next request repeats
  // it.
  m_btested = true;
  testFileSystem(status);
  if (status.isFailure()) m_btested = false;
}

// ---- the operations a cloud storage refuses --------------------------------------------------------
// The others are the root's refusals under this class's name.

void CGoogleDriveFileSystem::setStatNode(const int32_t&, const SNode&, EErrorCode& status) {
  status.setFailure("CGoogleDriveFileSystem does not support setStatNode");
}

void CGoogleDriveFileSystem::copyItem(CHttpDialog*, const TString&, const TString&, const TString&, const TString&,
                                      const TString&, EErrorCode& status) {
  status.setFailure("copy file is not implemented");
}

// ---- handles, threads and the whole object ---------------------------------------------------------

void CGoogleDriveFileSystem::closeHandles(int32_t thread, EErrorCode& status) {
  EErrorCode collecting;
  bool droppedOwnDownload = false;
  {
    // Another thread's handles (or every thread's) are reached only by a sweep.
    CHandleSweep<CAutoRefPtr<SCBFileHandle>> fileSweep(m_fileHandles);
    CHandleSweep<CAutoRefPtr<SCBFolderHandle>> folderSweep(m_folderHandles);
    // Only a download of the calling thread counts, because releaseConnection can give back no
    // other thread's connection. The question has to be asked before removeHandle, while the
    // handle still has its owner.
    const int32_t self = platform::currentThreadId();
    for (int32_t handle : m_fileHandles.handlesOf(thread)) {
      CAutoRefPtr<SCBFileHandle> file;
      EErrorCode removed;
      if (m_fileHandles.provideHandle(handle, file, removed) == handle_found && file && !file->upload &&
          m_fileHandles.ownerOf(handle) == self)
        droppedOwnDownload = true;
      m_fileHandles.removeHandle(handle, removed);
      collecting.add(removed);
      // Each dropped handle leaves a note beside any real failure, so the status can carry text
      // although nothing failed. destroyThread and destroy clear such notes when they succeed.
      EErrorCode note;
      note.m_level = EErrorCode::levelNote;
      note.m_message.format("auto close file handle %i", handle);
      collecting.add(note);
    }
    for (int32_t handle : m_folderHandles.handlesOf(thread)) {
      EErrorCode removed;
      m_folderHandles.removeHandle(handle, removed);
      collecting.add(removed);
      EErrorCode note;
      note.m_level = EErrorCode::levelNote;
      note.m_message.format("auto close folder handle %i", handle);
      collecting.add(note);
    }
  }
  // The rest of an unread answer must not stand in front of the thread's next request.
  if (droppedOwnDownload) releaseConnection();
  status = collecting;
}

void CGoogleDriveFileSystem::releaseConnection() {
  CHttpNetworkConnections* pool = networkConnections();
  // The result of closing is dropped: callers come here to get rid of a connection, often with a
  // failure of their own in hand that must not be overwritten.
  EErrorCode ignored;
  pool->closeThreadSession(ignored);
  pool->releaseDownload();
}

void CGoogleDriveFileSystem::prepareThread(EErrorCode& status) {
  status.clear();
  TString working;
  workingPath(location(), working, status);
  // Both the dialog and the status must be good. In every other case, a failed workingPath
  // included, control falls through to the release, and the status keeps the reason.
  if (status.isSuccess() && acquireDialog(m_storageLocation.itemServer(working), status) && status.isSuccess()) return;
  releaseConnection();
}

void CGoogleDriveFileSystem::destroyThread(EErrorCode& status) {
  EErrorCode collected;
  closeHandles(platform::currentThreadId(), collected);
  CHttpNetworkConnections* pool = networkConnections();
  EErrorCode local;
  pool->closeThreadSession(local);
  pool->releaseDownload();
  collected.add(local);
  // The parts are merged first, so a failure in closing the handles does not keep the connection
  // from being closed.
  if (collected.isFailure()) {
    collected.addPrefix("cannot release thread google drive file system, ");
    status = collected;
    return;
  }
  status.clear();
}

void CGoogleDriveFileSystem::destroy(EErrorCode& status) {
  EErrorCode merged;
  {
    EErrorCode local;
    // The background check comes first because it uses the cache and a connection, both of which
    // are taken away below.
    m_asyncStat.waitIfStarted(local);
    merged.add(local);
  }
  {
    EErrorCode local;
    closeHandles(-1, local);
    merged.add(local);
  }
  // The cache first: clearing it waits for every thread that still lists or changes a folder, so no
  // running listing loses its connection below. `m_stateLock` is not held meanwhile: a listing that
  // runs the first-use test takes it while it holds its folder's lock.
  m_cache.clear();
  {
    EErrorCode local;
    networkConnections()->closeSessions(local);
    merged.add(local);
  }
  if (merged.isFailure()) {
    merged.addPrefix("cannot destroy google drive filesystem, ");
    status = merged;
    return;
  }
  status.clear();
}

void CGoogleDriveFileSystem::ready(const TString& path, bool& ready, EErrorCode& status) {
  readyWithAsyncStat(m_asyncStat, this, path, ready, status);
}

CTyCriticalSection& CGoogleDriveFileSystem::creationLock(const TString& parentPath) {
  // The same parent text gives the same lock, so callers must pass one spelling of a path.
  // Different parents may share a lock: with 64 locks, hashes 2 and 130 both pick number 2. That
  // only makes them wait for each other.
  return m_creationLocks[hashText(parentPath.c_str()) % kCreationLocks];
}

// ---- dialogs and the retry discipline ----------------------------------------------------------------

CHttpDialog* CGoogleDriveFileSystem::plainDialog(const TString& server, EErrorCode& status) {
  // The test comes before the pool is asked for a dialog, so when it fails no connection is made
  // for this request.
  firstUseTest(status);
  if (status.isFailure()) return nullptr;
  CHttpDialog* dialog = networkConnections()->dialog(server, status);
  return status.isFailure() ? nullptr : dialog;
}

CHttpDialog* CGoogleDriveFileSystem::acquireDialog(const TString& server, EErrorCode& status) {
  CHttpDialog* dialog = plainDialog(server, status);
  if (!dialog) return nullptr;
  // A kept connection the server has closed meanwhile (or that holds an answer nobody asked for) is
  // made again once, before the request is lost on it.
  dialog->socket()->checkNoData(status);
  if (status.isSuccess()) return dialog;
  // Only a network or new-login failure that may be retried earns a second connection. Any other
  // is returned as it is, with a null dialog.
  if (!(status.m_bNetwork || status.m_bRelogin) || status.m_bNoRetry) return nullptr;
  releaseConnection();
  status.clear();
  // Calls plainDialog and not itself, so there is one reconnect at most. If the new connection
  // fails too, the status goes to the caller, where retryRequest can apply its own rule.
  return plainDialog(server, status);
}

void CGoogleDriveFileSystem::tellConnectionClosed() {
  if (m_pFeedback) m_pFeedback->messagef(kLevelFineDetail, "Connection closed by server, will reconnect");
}

// Hands the attempts to `m_reconnect` and supplies what it needs through `step`: how to drop the
// connection, what to tell the user before a wait, and a note in `ranOut` when attempts are used
// up. What remains here is the clean-up that depends on how the run ended.
void CGoogleDriveFileSystem::retryRequest(const std::function<void(CHttpDialog*& sent, EErrorCode& status)>& body,
                                          EErrorCode& status, bool retryable) {
  COperationFeedback* feedback = m_pFeedback;
  CHttpDialog* sent = nullptr;
  bool ranOut = false;
  SReconnectAttempt step;
  step.category = reconnect_command;
  step.feedback = feedback;
  step.neverRetry = !retryable;
  step.dropConnection = [this] { releaseConnection(); };
  step.announce = [feedback](const EErrorCode& failure, int32_t, int32_t, int32_t seconds) {
    if (!feedback) return;
    // A wait of 0 reads "retry immediately", a wait of 5 reads "retry in 5 sec(s)".
    const TString when = seconds == 0 ? TString("retry immediately") : TString("retry in %i sec(s)", seconds);
    feedback->messagef(kLevelFineDetail, "Connection closed due to network problem %s, will reconnect (%s)",
                       failure.m_message.c_str(), when.c_str());
  };
  step.giveUp = [&ranOut](const EErrorCode&, int32_t) { ranOut = true; };
  const EReconnectDecision decision = m_reconnect.retry(
      step,
      [&](EErrorCode& attempt) {
        // Reset for each attempt, since the dialog of an earlier one may belong to a connection
        // that has been given back.
        sent = nullptr;
        body(sent, attempt);
      },
      status);
  if (decision == reconnect_stopped) return;
  if (decision == reconnect_again) {
    // After success the last answer decides whether the connection can serve another request. A
    // body that leaves `sent` null skips this check, and the connection stays.
    if (sent && !sent->m_response.m_keepAlive) {
      releaseConnection();
      tellConnectionClosed();
    }
    return;
  }
  releaseConnection();
  // Attempts that ran out end quietly; a failure that is not retried is told.
  if (!ranOut || !retryable) tellConnectionClosed();
}

// ---- paths and the cache ------------------------------------------------------------------------------

void CGoogleDriveFileSystem::normalizedName(bool normalize, const TString& path, TString& out, EErrorCode& status) {
  if (!normalize) {
    out = path;
    status.clear();
    return;
  }
  normalizeName(path, out, status);
}

void CGoogleDriveFileSystem::workingPath(const TString& path, TString& working, EErrorCode& status) {
  TString request;
  networkConnections()->requestPath(path, request, status);
  if (status.isFailure()) return;
  // Normalizing comes after the pool's rewriting, so it covers whatever requestPath put into the
  // path. The cache compares names byte for byte, so the path must have the same form as the
  // listed names.
  normalizedName(m_bnormalize, request, working, status);
}

SCBItem* CGoogleDriveFileSystem::listedItem(map<TString, SCBItem>& items, const TString& name,
                                            const TString& folder) {
  // A name already in the map yields its existing entry, so a repeated page or a second item of
  // the same name overwrites and does not add.
  if (isListableName(name)) return &items[name];
  // The name itself may hold a zero byte, so the line shows what comes before it.
  if (m_pFeedback) {
    m_pFeedback->messagef(kLevelDetail, "listing of %s names an item \"%s\" that a folder cannot hold, it is left out",
                          folder.c_str(), name.c_str());
  } else {
    logMessage(kTraceAlways, "listing of %s names an item \"%s\" that a folder cannot hold, it is left out", folder.c_str(),
               name.c_str());
  }
  return nullptr;
}

void CGoogleDriveFileSystem::loadFolder(const TString& path, const TString& id, const TString& server,
                                        SCBFolder& folder, EErrorCode& status) {
  // Lowered before the old items go, and raised only at the very end. A failure on any page thus
  // leaves a partial listing that is not taken for a complete one, and the next use lists the
  // folder from the start.
  folder.filled = false;
  folder.items.removeAll();
  bool complete = false;
  // Lives outside the loop and the retried body, so a failed page is asked for again from its own
  // token while the pages before it stay in the map.
  TString pageToken;
  // Every page under the retry discipline of its own, so each starts again at attempt 0.
  while (!complete) {
    retryRequest(
        [&](CHttpDialog*& sent, EErrorCode& status) {
          CHttpDialog* dialog = acquireDialog(server, status);
          if (!dialog) return;
          fillCacheFolder(dialog, path, id, folder.items, &complete, pageToken, status);
          sent = dialog;
        },
        status);
    if (status.isFailure()) return;
  }
  // A back-end that put names into the map directly gets the same check as listedItem's.
  list<TString> unlistable;
  for (auto& node : folder.items)
    if (!isListableName(node.m_key)) unlistable.addTail(node.m_key);
  for (const TString& name : unlistable) {
    folder.items.removeKey(name);
    // listedItem is called here only for its message. It refuses the name, so nothing enters this
    // throwaway map.
    map<TString, SCBItem> scratch;
    listedItem(scratch, name, path);
  }
  folder.filled = true;
}

// Walks from the root to the folder, holding one folder lock at a time. On success the target
// stays locked for the caller. A missing component or a failed load during the walk returns with
// no lock held and `folder` null.
void CGoogleDriveFileSystem::resolveFolder(const TString& url, bool& missing, SCBFolder*& folder,
                                           SCBFolder*& lockedFolder, TString& id, EErrorCode& status) {
  missing = false;
  folder = nullptr;
  id = TString();
  // The slot's old folder goes first: no folder lock may be held while the tree lock is taken.
  if (lockedFolder) {
    lockedFolder->lock.unlock();
    lockedFolder = nullptr;
  }
  TString rootId;
  rootFolderId(rootId, status);
  if (status.isFailure()) return;

  const TString path = m_storageLocation.itemPath(url);
  const TString server = m_storageLocation.itemServer(url);
  if (path.isEmpty() || path == "/") {
    SCBFolder* root = nullptr;
    {
      CTyLockGuard tree(m_cache.m_treeLock);
      root = m_cache.folderFor(path);
      // Locked while the tree lock is still held; otherwise another thread could remove a folder
      // between finding it and locking it. The tree lock is then released, so a slow listing does
      // not block the whole cache.
      root->lock.lock();
    }
    // The slot is filled before loading, so if the root's listing fails, the root is still locked
    // on return and the caller must release it through `lockedFolder`.
    lockedFolder = root;
    if (!root->filled) {
      loadFolder(url, rootId, server, *root, status);
      if (status.isFailure()) return;
    }
    folder = root;
    id = rootId;
    status.clear();
    return;
  }

  TString cachePath;
  TString rest = path;
  TString currentId = rootId;
  TString requestPrefix = urlScheme(url) + server;
  // For "/a/b" there are three rounds: the root is loaded and "a" looked up, "a" is loaded and "b"
  // looked up, then "b" is loaded and, with no name left, returned. `cachePath`, `requestPrefix`
  // and `currentId` advance together and describe the same folder in each round.
  for (;;) {
    SCBFolder* current = nullptr;
    {
      CTyLockGuard tree(m_cache.m_treeLock);
      current = m_cache.folderFor(cachePath);
      current->lock.lock();
    }
    if (!current->filled) {
      loadFolder(requestPrefix, currentId, server, *current, status);
      if (status.isFailure()) {
        current->lock.unlock();
        return;
      }
    }
    TString name;
    CCBCache::nextComponent(rest, name);
    if (name.isEmpty()) {
      lockedFolder = current;
      folder = current;
      id = currentId;
      status.clear();
      return;
    }
    const SCBItem* item = current->items.lookup(name);
    // A name that is not listed is an answer and not a failure: `missing` is set and the status is
    // clear.
    if (!item) {
      missing = true;
      current->lock.unlock();
      status.clear();
      return;
    }
    // `item` points into the locked folder's map, so the identifier is copied before the unlock
    // below.
    currentId = item->id;
    cachePath = appendPath(cachePath, name);
    requestPrefix = appendPath(requestPrefix, name);
    // Released before the next round takes the tree lock, as the lock order demands. If another
    // thread removes the next folder meanwhile, folderFor makes it anew, not filled, and it is
    // listed again.
    current->lock.unlock();
  }
}

void CGoogleDriveFileSystem::lookupItem(const TString& url, SNode& node, bool& exists, TString& id,
                                        TString& parentId, SCBFolder*& parent, SCBFolder*& lockedFolder,
                                        EErrorCode& status) {
  exists = false;
  id = TString();
  parentId = TString();
  parent = nullptr;
  const TString path = m_storageLocation.itemPath(url);
  if (path.isEmpty() || path == "/") {
    // This branch does not reach resolveFolder, which would otherwise release the slot's old
    // folder, so it does so itself.
    if (lockedFolder) {
      lockedFolder->lock.unlock();
      lockedFolder = nullptr;
    }
    const int64_t now = getTickFromEpoch(status);
    if (status.isFailure()) return;
    rootFolderId(id, status);
    if (status.isFailure()) return;
    // The root stands in no parent's listing, so its facts are made up here: a folder with the
    // current time and size 0, always existing.
    node = SNode{node_folder, now, 0, 0};
    exists = true;
    status.clear();
    return;
  }
  const TString parentUrl = parentFolder(url);
  const TString name = lastPathComponent(url);
  bool missing = false;
  resolveFolder(parentUrl, missing, parent, lockedFolder, parentId, status);
  if (status.isFailure()) return;
  // `missing` is tested first because `parent` is null then. Callers can tell the two cases of a
  // missing item apart: with a null `parent` the way to it is missing, otherwise only the name is.
  const SCBItem* item = missing ? nullptr : parent->items.lookup(name);
  if (item) {
    node = item->node;
    exists = true;
    id = item->id;
  } else {
    node = SNode{node_node, 0, 0, 0};
  }
  status.clear();
}

void CGoogleDriveFileSystem::statItem(const TString& url, SNode& node, bool& exists, TString& id,
                                      EErrorCode& status) {
  TString parentId;
  SCBFolder* parent = nullptr;
  SCBFolder* locked = nullptr;
  lookupItem(url, node, exists, id, parentId, parent, locked, status);
  // Runs whatever the status says, because a failed load of the root leaves it locked in the slot.
  // The results are copies, so they stay good after the unlock.
  if (locked) locked->lock.unlock();
}
