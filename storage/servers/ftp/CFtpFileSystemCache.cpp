// The FTP file system's folder cache: listings kept per folder, `statNode` and the folder handles.
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"
#include "foundation/timeutil.h"
#include "foundation/tracelog.h"
#include "storage/servers/ftp/CFtpFileSystem.h"
#include "storage/servers/ftp/ftplisting.h"

// Keeps what the server's folder listings said in a tree of records, one level per path component,
// and answers stats and folder handles from it. cacheFolder is the centre: it finds or makes a
// record, fills it by CWD and LIST while it is unlisted, and returns it locked; statNode,
// openFolder and listFolder read it and then unlock it. A record is looked up under m_cacheLock
// and locked before that lock is released, and whoever frees records holds m_cacheLock and first
// waits for the locks of the subtree.
SFtpFolder* CFtpFileSystem::cachedFolderRecord(const TString& serverPath) {
  SFtpFolder* record = &m_folderCache;
  TString rest = serverPath;
  while (!rest.isEmpty() && !(rest == "/")) {
    TString component, next;
    firstPathComponent(rest, component, next);
    record = &record->m_folders[component];
    rest = next;
  }
  return record;
}

// Unlike cachedFolderRecord it makes no levels: null means nothing is known of the folder, and a
// mere cache update leaves no empty records behind.
SFtpFolder* CFtpFileSystem::findCachedFolder(const TString& serverPath) {
  SFtpFolder* record = &m_folderCache;
  TString rest = serverPath;
  while (!rest.isEmpty() && !(rest == "/")) {
    TString component, next;
    firstPathComponent(rest, component, next);
    record = record->m_folders.lookup(component);
    if (!record) return nullptr;
    rest = next;
  }
  return record;
}

void CFtpFileSystem::invalidateFolder(const TString& path, bool forgetRecord) {
  m_cacheLock.lock();
  SFtpFolder* record = findCachedFolder(m_storageLocation.itemPath(path));
  if (record) {
    // Taken before m_cacheLock is released; in a gap between the two another thread could free the
    // record.
    record->m_lock.lock();
    m_cacheLock.unlock();
    record->m_bListed = false;
    record->m_items.removeAll();
    record->m_lock.unlock();
  } else {
    m_cacheLock.unlock();
  }
  // forgetCachedPath takes m_cacheLock itself. The folder's item stays in its parent's listing, so
  // a stat of the folder can still be answered from there.
  if (forgetRecord) forgetCachedPath(m_storageLocation.itemTarget(path), true);
}

void CFtpFileSystem::forgetCachedPath(const TString& serverPath, bool keepItem) {
  const TString name = lastPathComponent(serverPath);
  const TString parent = parentFolder(serverPath);
  CTyLockGuard cacheGuard(m_cacheLock);
  SFtpFolder* record = findCachedFolder(parent);
  if (!record) return;
  CTyLockGuard recordGuard(record->m_lock);
  if (!keepItem) record->m_items.removeKey(name);
  SFtpFolder* child = record->m_folders.lookup(name);
  if (child) {
    // Waits until no thread uses that record or any record below it.
    child->lockTree(true);
    // Given back before the removal, because the locks go away with the records; m_cacheLock,
    // still held, keeps other threads from reaching them meanwhile.
    child->lockTree(false);
    record->m_folders.removeKey(name);
  }
}

// The caller must hold no record lock. The operations therefore unlock their `held` record at the
// end of each attempt, before a retry drops the cache. The root record is a member, so it is
// emptied rather than removed.
void CFtpFileSystem::clearFolderCache() {
  CTyLockGuard cacheGuard(m_cacheLock);
  CTyLockGuard clearGuard(m_cacheClearLock);
  m_folderCache.lockTree(true);
  m_folderCache.lockTree(false);
  m_folderCache.m_folders.removeAll();
  m_folderCache.m_items.removeAll();
  m_folderCache.m_bListed = false;
}

// `work` runs without m_cacheLock and must not take it: another thread may own m_cacheLock while
// it waits for this very record.
bool CFtpFileSystem::withParentRecord(const TString& path, const std::function<void(SFtpFolder&)>& work) {
  m_cacheLock.lock();
  SFtpFolder* record = findCachedFolder(m_storageLocation.itemPath(parentFolder(path)));
  if (!record) {
    m_cacheLock.unlock();
    return false;
  }
  record->m_lock.lock();
  m_cacheLock.unlock();
  work(*record);
  record->m_lock.unlock();
  return true;
}

void CFtpFileSystem::setCachedItem(const TString& path, const SNode& node) {
  withParentRecord(path, [&](SFtpFolder& parent) {
    // An unlisted record gets no item, since cacheFolder empties it before listing the folder
    // anyway.
    if (parent.m_bListed) parent.m_items[lastPathComponent(path)] = node;
  });
}

// The record stays locked through CWD and LIST, so a second thread asking for the same folder
// waits and then finds it listed instead of listing it again. m_bListed turns true only at the
// very end; after a failure the next caller starts over.
void CFtpFileSystem::cacheFolder(const TString& path, SFtpFolder*& folder, bool& missing, SFtpFolder*& held,
                                 EErrorCode& status) {
  folder = nullptr;
  missing = false;
  SFtpFolder* record;
  {
    CTyLockGuard cacheGuard(m_cacheLock);
    record = cachedFolderRecord(m_storageLocation.itemPath(path));
    record->m_lock.lock();
    held = record;
  }
  if (record->m_bListed) {
    folder = record;
    status.clear();
    return;
  }
  // An unlisted record can still hold items, such as those left when renameInCache only clears
  // m_bListed; they must not mix with the new listing.
  record->m_items.removeAll();

  bool refused = false;
  changeFolder(path, refused, status);
  // Tested before status, because changeFolder reports a refusal as a failure too. A CWD answered
  // with 550 thus ends as success with `missing` set.
  if (refused) {
    missing = true;
    status.clear();
    return;
  }
  if (status.isFailure()) {
    status.addPrefix("cannot cache folder, ");
    return;
  }

  const TString server = m_storageLocation.itemServer(path);
  if (m_bListLaSupported) {
    // A 500 comes back as a failed status, like a request to log in again, so only the reply code
    // tells an unknown option from a lost session.
    int32_t reply = -1;
    openDataTransfer(server, "LIST -la", TString(), refused, 0, status, &reply);
    // A server that does not know the option is listed without it; a 421 stays a reconnect.
    if (refused || (status.isFailure() && reply == 500)) {
      // Shared by all threads: after one refusal the following listings start with plain LIST.
      // This call falls through to it as well.
      m_bListLaSupported = false;
      status.clear();
    } else if (status.isFailure()) {
      return;
    }
  }
  if (!m_bListLaSupported) {
    openDataTransfer(server, "LIST", TString(), refused, 0, status);
    if (status.isFailure()) {
      status.addPrefix("cannot open folder, ");
      return;
    }
  }

  SFtpSession* session = m_connections.threadFtpSession();
  CSocket& data = session->m_dataSession.m_socket;
  TString listing;
  char buffer[4096];
  for (;;) {
    int count = 0;
    bool closed = false;
    data.receiveAvailable(buffer, sizeof buffer, &count, &closed, status);
    if (status.isFailure()) break;
    if (closed) break;
    if (count > 0) {
      // Checked before appending, so the text never exceeds the limit. With 67108864 bytes allowed
      // and 4096 just received, it fails once more than 67104768 are already held; a listing of
      // exactly the limit passes.
      if (listing.length() > m_maxListingBytes - count) {
        status.setFailuref("cannot cache folder, the listing of %s is longer than %i bytes", path.c_str(),
                           m_maxListingBytes);
        break;
      }
      listing.append(buffer, count);
    }
  }
  if (status.isFailure()) {
    // The transfer cannot be finished: its reply would answer the thread's next command.
    giveConnectionsBack();
    return;
  }
  logMessage(kTraceDetail, "%s", listing.c_str());

  // The closed data connection alone does not prove that the listing is whole. The transfer's
  // reply is judged before the text is used, so a listing the server reports as broken off is
  // never cached.
  finishDataTransfer(server, false, status);
  if (status.isFailure()) {
    status.addPrefix("cannot open folder, ");
    return;
  }
  fillFolderFromListing(listing, *record, status);
  if (status.isFailure()) return;
  record->m_bListed = true;
  folder = record;
  status.clear();
}

void CFtpFileSystem::statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) {
  TString normalized;
  if (!beginPathOperation(path, normalized, status)) return;
  retryCommand(
      [&](EErrorCode& attempt) {
        exists = false;
        node.type = node_node;
        // The root has no parent whose listing could describe it, so it is answered from the clock
        // without asking the server.
        if (m_storageLocation.itemTarget(normalized) == "/") {
          const int64_t now = getTickFromEpoch(attempt);
          if (attempt.isFailure()) {
            attempt.addPrefix("cannot stat folder, ");
            return;
          }
          exists = true;
          node.type = node_folder;
          node.mtime = now;
          node.size = 0;
          node.device = 0;
          attempt.clear();
          return;
        }
        // A trailing "/" names a folder: "a/" is the folder a, and nothing when a is a file.
        const bool folderOnly = normalized.endsWith("/");
        // For "/a/b/" the listing of "/a" is searched for "b", and the item counts only when it is
        // a folder.
        const TString itemPath = folderOnly ? withoutTrailingSlash(normalized) : normalized;
        SFtpFolder* folder = nullptr;
        SFtpFolder* held = nullptr;
        bool missing = false;
        cacheFolder(parentFolder(itemPath), folder, missing, held, attempt);
        if (attempt.isSuccess()) {
          const SNode* item = folder ? folder->m_items.lookup(lastPathComponent(itemPath)) : nullptr;
          if (item && folderOnly && item->type != node_folder) item = nullptr;
          if (item) {
            exists = true;
            // Copied while the record is locked, because the item belongs to the record and may
            // vanish after the unlock.
            node = *item;
          } else {
            node = SNode();
          }
        }
        if (held) held->m_lock.unlock();
      },
      status);
}

void CFtpFileSystem::openFolder(const TString& path, int32_t& handle, EErrorCode& status) {
  handle = -1;
  TString normalized;
  if (!beginPathOperation(path, normalized, status)) return;
  retryCommand(
      [&](EErrorCode& attempt) {
        SFtpFolder* folder = nullptr;
        SFtpFolder* held = nullptr;
        bool missing = false;
        cacheFolder(normalized, folder, missing, held, attempt);
        if (attempt.isSuccess()) {
          if (missing) {
            attempt.setFailuref("cannot open folder %s, folder not found", normalized.c_str());
          } else {
            // The handle keeps the path, not the record, so the cache may be dropped while the
            // folder is open; listFolder then lists it again.
            auto record = std::make_shared<SFtpFolderHandle>();
            record->m_path = normalized;
            handle = m_folderHandles.addHandle(record);
          }
        }
        if (held) held->m_lock.unlock();
      },
      status);
}

void CFtpFileSystem::listFolder(const int32_t& handle, int32_t requestSize, list<TString>& names, bool& finished,
                                EErrorCode& status) {
  std::shared_ptr<SFtpFolderHandle> record;
  if (m_folderHandles.provideHandle(handle, record, status) != handle_found) return;
  SFtpFolder* folder = nullptr;
  SFtpFolder* held = nullptr;
  bool missing = false;
  cacheFolder(record->m_path, folder, missing, held, status);
  finished = false;
  names.removeAll();
  if (status.isSuccess()) {
    if (!folder) {
      // The folder vanished since it was opened: nothing more to hand out.
      finished = true;
    } else {
      int32_t skipped = 0;
      int32_t added = 0;
      // The position is a count, so each call walks from the start. With 2500 items and a request
      // size of 1000 the calls give 1000, 1000 and 500 names, the third one finished. If the
      // listing changes between calls, names can be skipped or repeated.
      auto item = folder->m_items.begin();
      for (; item != folder->m_items.end() && skipped < record->m_nextIndex; ++item) ++skipped;
      for (; item != folder->m_items.end() && added < requestSize; ++item, ++added) names.addTail(item->m_key);
      record->m_nextIndex += added;
      finished = !(item != folder->m_items.end());
    }
    status.clear();
  }
  if (held) held->m_lock.unlock();
}

void CFtpFileSystem::closeFolder(const int32_t& handle, EErrorCode& status) { m_folderHandles.removeHandle(handle, status); }
