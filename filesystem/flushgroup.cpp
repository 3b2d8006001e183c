#include "filesystem/flushgroup.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "filesystem/flushfiles.h"
#include "filesystem/unixstatus.h"
#include "foundation/pathutil.h"
#include "platform/filesync.h"

namespace {

// The open groups of the process. Most runs open none: flushTogether then looks at one counter.
std::atomic<int> g_openGroups{0};
std::mutex g_registryLock;
std::vector<std::pair<CBaseFileSystem*, CFlushGroup*>> g_registry;

}  // namespace

CFlushGroup::~CFlushGroup() { close(); }

void CFlushGroup::open(CBaseFileSystem* fileSystem, const TString& anchor, const SFlushGroupSettings& settings) {
  close();
  // Set up whole before other threads can find it in the registry.
  std::lock_guard<std::mutex> guard(g_registryLock);
  for (const auto& entry : g_registry)
    if (entry.first == fileSystem) return;
  m_fileSystem = fileSystem;
  m_settings = settings;
  m_open = true;
  // Opened before anything of the group is written: the file-system flush reports the write-back
  // failures that came after this open.
  if (m_settings.m_diskPaths && platform::fileSystemSyncReportsErrors()) {
    long long device = -1;
    m_anchor = platform::openFileSystemAnchor(anchor.c_str(), device);
    m_anchorDevice = m_anchor >= 0 ? device : -1;
  }
  g_registry.emplace_back(fileSystem, this);
  g_openGroups.fetch_add(1, std::memory_order_acq_rel);
}

void CFlushGroup::close() {
  if (!m_open) return;
  {
    std::lock_guard<std::mutex> guard(g_registryLock);
    for (auto it = g_registry.begin(); it != g_registry.end(); ++it) {
      if (it->second != this) continue;
      g_registry.erase(it);
      g_openGroups.fetch_sub(1, std::memory_order_acq_rel);
      break;
    }
  }
  {
    // A caller that found the group before it left the registry, or a member, still uses it.
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait(guard, [&] { return m_users == 0; });
    // A commit never flushed must not run in a later opening: its journal may by then be another
    // transaction's.
    m_heldFiles.removeAll();
    m_ranks.clear();
    m_rankSeen.clear();
    m_rankedFolders = 0;
    m_commits.clear();
    m_heldKeys.removeAll();
    m_heldItems.removeAll();
    m_heldAbove.removeAll();
    m_heldMade.removeAll();
    m_heldMadeWith.removeAll();
  }
  m_open = false;
  if (m_anchor >= 0) ::close(m_anchor);
  m_anchor = -1;
  m_anchorDevice = -1;
}

CFlushGroup* CFlushGroup::acquire(CBaseFileSystem* fileSystem) {
  if (g_openGroups.load(std::memory_order_acquire) == 0) return nullptr;
  std::lock_guard<std::mutex> guard(g_registryLock);
  for (const auto& entry : g_registry) {
    if (entry.first != fileSystem) continue;
    std::lock_guard<std::mutex> use(entry.second->m_lock);
    ++entry.second->m_users;
    return entry.second;
  }
  return nullptr;
}

void CFlushGroup::release() {
  std::lock_guard<std::mutex> guard(m_lock);
  --m_users;
  m_changed.notify_all();
}

bool CFlushGroup::flushNow(CBaseFileSystem* fileSystem, const array<TString>& paths, bool folders, EErrorCode& status,
                           array<EErrorCode>* each) {
  CFlushGroup* group = acquire(fileSystem);
  if (!group) return false;
  const bool commits = !group->m_settings.m_deferFolders;
  if (commits) group->flushWithOthers(paths, folders, status, each);
  group->release();
  return commits;
}

bool CFlushGroup::record(CBaseFileSystem* fileSystem, const array<TString>& paths, bool folders, EErrorCode& status,
                         array<EErrorCode>* each) {
  CFlushGroup* group = acquire(fileSystem);
  if (!group) return false;
  group->recordHere(paths, folders, status, each);
  group->release();
  return true;
}

void CFlushGroup::recordHere(const array<TString>& paths, bool folders, EErrorCode& status, array<EErrorCode>* each) {
  if (!m_settings.m_deferFolders) {
    flushWithOthers(paths, folders, status, each);
    return;
  }
  status.clear();
  if (!folders) {
    // Files are flushed now: their caller commits on their durability (a transaction removes the
    // journal that would undo them). The group only chooses how: one flush of the file system where
    // that covers them all.
    if (!sameFileSystem(paths, array<TString>())) {
      flushTogetherAtOnce(m_fileSystem, paths, false, status, each);
      return;
    }
    flushItems(paths, array<TString>(), status);
  } else {
    bool full = false;
    add(paths, full);
    if (full) flush(status);
  }
  if (each) {
    each->removeAll();
    for (uint64_t i = 0; i < paths.count(); ++i) each->add(status);
  }
}

void CFlushGroup::add(const array<TString>& paths, bool& full) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_folders.isEmpty() && m_commits.empty() && m_heldFiles.isEmpty()) m_first = std::chrono::steady_clock::now();
  for (const TString& path : paths) {
    if (m_folderSeen.contains(path)) continue;
    m_folderSeen[path] = true;
    m_folders.add(path);
  }
  full = fullNow();
}

bool CFlushGroup::fullNow() const {
  const bool any = !m_folders.isEmpty() || !m_commits.empty() || !m_heldFiles.isEmpty();
  return any && (m_folders.count() + m_rankedFolders >= m_settings.m_folders ||
                 std::chrono::steady_clock::now() - m_first >= m_settings.m_window);
}

bool CFlushGroup::holdsCommits(CBaseFileSystem* fileSystem) {
  CFlushGroup* group = acquire(fileSystem);
  if (!group) return false;
  const bool holds = group->holding();
  group->release();
  return holds;
}

bool CFlushGroup::holdCommit(CBaseFileSystem* fileSystem, SHeldCommit&& commit, EErrorCode& status) {
  CFlushGroup* group = acquire(fileSystem);
  if (!group) return false;
  if (!group->holding()) {
    group->release();
    return false;
  }
  status.clear();
  bool full = false;
  {
    std::lock_guard<std::mutex> guard(group->m_lock);
    if (group->m_folders.isEmpty() && group->m_commits.empty() && group->m_heldFiles.isEmpty())
      group->m_first = std::chrono::steady_clock::now();
    for (const TString& file : commit.m_files) group->m_heldFiles.add(file);
    for (uint64_t rank = 0; rank < commit.m_folders.count(); ++rank) {
      if (group->m_ranks.size() <= rank) {
        group->m_ranks.resize(rank + 1);
        group->m_rankSeen.resize(rank + 1);
      }
      const TString& folder = commit.m_folders[rank];
      if (group->m_rankSeen[rank].contains(folder)) continue;
      group->m_rankSeen[rank][folder] = true;
      group->m_ranks[rank].add(folder);
      ++group->m_rankedFolders;
    }
    uint64_t& count = group->m_heldKeys[commit.m_key];
    ++count;
    for (const TString& item : commit.m_items) {
      ++group->m_heldItems[item];
      for (TString above = parentFolder(item); !above.isEmpty() && above != item; above = parentFolder(above)) {
        ++group->m_heldAbove[above];
        if (above == "/") break;
      }
    }
    for (const SHeldCommit::SMade& made : commit.m_made) {
      ++group->m_heldMade[made.m_folder];
      for (const TString& item : made.m_with) group->m_heldMadeWith[item] = made.m_folder;
    }
    group->m_commits.push_back(std::move(commit));
    full = group->m_settings.m_deferFolders
               ? group->fullNow()
               : group->m_commits.size() >= group->m_settings.m_heldCommits ||
                     std::chrono::steady_clock::now() - group->m_first >= group->m_settings.m_heldWindow;
  }
  if (full) group->flush(status);
  group->release();
  return true;
}

void CFlushGroup::settle(CBaseFileSystem* fileSystem, const TString& key, EErrorCode& status) {
  status.clear();
  CFlushGroup* group = acquire(fileSystem);
  if (!group) return;
  bool held = false;
  {
    std::lock_guard<std::mutex> guard(group->m_lock);
    held = group->m_heldKeys.contains(key);
  }
  if (held) group->flush(status);
  group->release();
}

bool CFlushGroup::conflicts(const TString& key, const TString& folder, const array<TString>& items, bool all,
                            bool& madeHeld) const {
  madeHeld = false;
  if (m_commits.empty() && m_heldKeys.isEmpty()) return false;
  if (all || m_heldKeys.contains(key)) return true;
  // A folder a held commit made: what lies below it and what was written with it may change (the
  // exception of flushgroup.h), where no held item lies below the changed one; the held items it
  // meets on its way up must be made folders too.
  madeHeld = !m_settings.m_deferFolders && !folder.isEmpty() && m_heldMade.contains(folder);
  const TString below = madeHeld ? (folder.endsWith("/") ? folder : folder + "/") : TString();
  for (const TString& item : items) {
    const TString* with = madeHeld ? m_heldMadeWith.lookup(item) : nullptr;
    const bool madeWith = with && *with == folder;
    const bool inside = madeHeld && (madeWith || item.startsWith(below.c_str()));
    if (m_heldAbove.contains(item)) return true;
    if (m_heldItems.contains(item) && !madeWith) return true;
    for (TString above = parentFolder(item); !above.isEmpty() && above != item; above = parentFolder(above)) {
      if (m_heldItems.contains(above) && !(inside && m_heldMade.contains(above))) return true;
      if (above == "/") break;
    }
  }
  return false;
}

void CFlushGroup::settle(CBaseFileSystem* fileSystem, const TString& key, const array<TString>& items, bool all,
                         EErrorCode& status) {
  bool madeHeld = false;
  settleIn(fileSystem, key, TString(), items, all, madeHeld, status);
}

void CFlushGroup::settleIn(CBaseFileSystem* fileSystem, const TString& key, const TString& folder,
                           const array<TString>& items, bool all, bool& madeHeld, EErrorCode& status) {
  status.clear();
  madeHeld = false;
  CFlushGroup* group = acquire(fileSystem);
  if (!group) return;
  bool held = false;
  {
    std::lock_guard<std::mutex> guard(group->m_lock);
    // A failed flush dropped the commits it took, and forgot their items: their journals stay, and no
    // transaction may go on as if they were committed.
    if (group->m_failure.isFailure()) status = group->m_failure;
    else held = group->conflicts(key, folder, items, all, madeHeld);
  }
  if (status.isFailure()) {
    group->release();
    return;
  }
  if (!held && madeHeld) group->joinMaker(key, folder, items, all, held, madeHeld, status);
  // After the flush the maker is committed, and the folder durable where it stands.
  if (held) {
    madeHeld = false;
    group->flush(status);
  }
  group->release();
}

void CFlushGroup::joinMaker(const TString& key, const TString& folder, const array<TString>& items, bool all,
                            bool& held, bool& madeHeld, EErrorCode& status) {
  // No flush runs from here until the files are out of the held ones: a flush at work would open
  // them while the joining transaction moves them.
  std::lock_guard<std::mutex> serial(m_flushLock);
  array<TString> files;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_failure.isFailure()) {
      status = m_failure;
      madeHeld = false;
      return;
    }
    // A flush may have committed the maker meanwhile.
    held = conflicts(key, folder, items, all, madeHeld);
    if (held || !madeHeld) return;
    map<TString, bool> moved;
    for (const TString& item : items) {
      const TString* with = m_heldMadeWith.lookup(item);
      if (with && *with == folder) moved[item] = true;
    }
    if (moved.isEmpty()) return;
    array<TString> kept;
    for (const TString& file : m_heldFiles) {
      if (moved.contains(file)) files.add(file);
      else kept.add(file);
    }
    m_heldFiles = kept;
  }
  if (files.isEmpty()) return;
  flushItems(files, array<TString>(), status);
  std::lock_guard<std::mutex> guard(m_lock);
  if (status.isFailure() && m_failure.isSuccess()) m_failure = status;
}

namespace {

// Each folder's level is one above that of the folder before it in every held commit (the longest
// such chain); a folder comes once, with its level. False when the orders contradict each other (no
// level fits; `levels` then empty).
bool folderLevels(const std::vector<SHeldCommit>& commits, std::vector<array<TString>>& levels) {
  levels.clear();
  map<TString, uint64_t> level;
  array<TString> folders;
  for (const SHeldCommit& commit : commits) {
    for (const TString& folder : commit.m_folders) {
      if (level.contains(folder)) continue;
      level[folder] = 0;
      folders.add(folder);
    }
  }
  bool settled = false;
  for (uint64_t round = 0; round <= folders.count() && !settled; ++round) {
    settled = true;
    for (const SHeldCommit& commit : commits) {
      uint64_t next = 0;
      for (const TString& folder : commit.m_folders) {
        uint64_t& mine = level[folder];
        if (mine < next) {
          mine = next;
          settled = false;
        }
        next = mine + 1;
      }
    }
  }
  if (!settled) return false;
  for (const TString& folder : folders) {
    const uint64_t at = level[folder];
    if (levels.size() <= at) levels.resize(at + 1);
    levels[at].add(folder);
  }
  return true;
}

}  // namespace

void CFlushGroup::flushInLevels(const std::vector<SHeldCommit>& commits, EErrorCode& status) {
  // Orders that contradict each other are flushed commit by commit, each in its own order.
  std::vector<array<TString>> levels;
  if (!folderLevels(commits, levels)) {
    for (const SHeldCommit& commit : commits) {
      for (const TString& folder : commit.m_folders) {
        array<TString> one;
        one.add(folder);
        flushItems(array<TString>(), one, status);
        if (status.isFailure()) return;
      }
    }
    return;
  }
  for (const array<TString>& group : levels) {
    if (!group.isEmpty()) flushItems(array<TString>(), group, status);
    if (status.isFailure()) return;
  }
}

void CFlushGroup::flush(EErrorCode& status) {
  // One flush at a time: a settle that finds its commit held waits here until the flush that took it
  // has run it.
  std::lock_guard<std::mutex> serial(m_flushLock);
  array<TString> folders;
  array<TString> files;
  std::vector<SHeldCommit> commits;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_failure.isFailure()) {
      status = m_failure;
      return;
    }
    folders = m_folders;
    m_folders.removeAll();
    m_folderSeen.removeAll();
    files = m_heldFiles;
    m_heldFiles.removeAll();
    m_ranks.clear();
    m_rankSeen.clear();
    m_rankedFolders = 0;
    commits.swap(m_commits);
  }
  status.clear();
  if (folders.isEmpty() && files.isEmpty() && commits.empty()) return;
  if (!m_settings.m_deferFolders) {
    flushHeldInOrder(files, commits, status);
    finishFlush(commits, status);
    return;
  }
  // Barrier 1: what the held transactions wrote, then the folders in levels that keep every held
  // commit's order (orders that contradict each other: the files, then each commit's folders one by
  // one); the recorded folders (no order among them) with the last level, each folder flushed once
  // where no order asks for more.
  std::vector<array<TString>> ranks;
  if (!folderLevels(commits, ranks)) {
    if (!files.isEmpty()) flushItems(files, array<TString>(), status);
    files.removeAll();
    for (const SHeldCommit& commit : commits) {
      for (const TString& folder : commit.m_folders) {
        if (status.isFailure()) break;
        array<TString> one;
        one.add(folder);
        flushItems(array<TString>(), one, status);
      }
    }
    // What came before is flushed: the recorded folders need no order.
    ranks.clear();
    if (status.isFailure()) {
      finishFlush(commits, status);
      return;
    }
  }
  if (ranks.empty()) ranks.resize(1);
  {
    map<TString, bool> ranked;
    for (const array<TString>& rank : ranks)
      for (const TString& folder : rank) ranked[folder] = true;
    for (const TString& folder : folders)
      if (!ranked.contains(folder)) ranks.back().add(folder);
  }
  if (!files.isEmpty()) flushItems(files, ranks.size() == 1 ? ranks[0] : array<TString>(), status);
  for (uint64_t at = files.isEmpty() || ranks.size() > 1 ? 0 : 1; at < ranks.size(); ++at) {
    if (status.isFailure()) break;
    if (!ranks[at].isEmpty()) flushItems(array<TString>(), ranks[at], status);
  }
  // Barrier 2: the commits, then their folders once; the clean-ups, then theirs.
  for (auto step : {&SHeldCommit::m_commit, &SHeldCommit::m_cleanup}) {
    array<TString> changed;
    map<TString, bool> seen;
    array<TString> each;
    for (SHeldCommit& commit : commits) {
      if (status.isFailure()) break;
      if (!(commit.*step)) continue;
      each.removeAll();
      (commit.*step)(each, status);
      for (const TString& folder : each) {
        if (seen.contains(folder)) continue;
        seen[folder] = true;
        changed.add(folder);
      }
    }
    if (status.isSuccess() && !changed.isEmpty()) flushItems(array<TString>(), changed, status);
  }
  finishFlush(commits, status);
}

void CFlushGroup::flushHeldInOrder(const array<TString>& files, std::vector<SHeldCommit>& commits,
                                   EErrorCode& status) {
  // Barrier 1: what the held transactions wrote, then their folders in levels.
  if (!files.isEmpty()) flushItems(files, array<TString>(), status);
  if (status.isSuccess()) flushInLevels(commits, status);
  // Barrier 2: the commits in the order they were held, each one durable before the next runs; then
  // the clean-ups, which only tidy up after commits already durable, with one flush of their folders.
  array<TString> changed;
  for (SHeldCommit& commit : commits) {
    if (status.isFailure()) return;
    changed.removeAll();
    commit.m_commit(changed, status);
    if (status.isSuccess() && !changed.isEmpty()) flushItems(array<TString>(), changed, status);
  }
  changed.removeAll();
  map<TString, bool> seen;
  array<TString> each;
  for (SHeldCommit& commit : commits) {
    if (status.isFailure()) return;
    if (!commit.m_cleanup) continue;
    each.removeAll();
    commit.m_cleanup(each, status);
    for (const TString& folder : each) {
      if (seen.contains(folder)) continue;
      seen[folder] = true;
      changed.add(folder);
    }
  }
  if (status.isSuccess() && !changed.isEmpty()) flushItems(array<TString>(), changed, status);
}

void CFlushGroup::finishFlush(const std::vector<SHeldCommit>& commits, EErrorCode& status) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (const SHeldCommit& commit : commits) {
    uint64_t* count = m_heldKeys.lookup(commit.m_key);
    if (count && --*count == 0) m_heldKeys.removeKey(commit.m_key);
    for (const SHeldCommit::SMade& made : commit.m_made) {
      uint64_t* held = m_heldMade.lookup(made.m_folder);
      if (held && --*held == 0) m_heldMade.removeKey(made.m_folder);
      for (const TString& item : made.m_with) m_heldMadeWith.removeKey(item);
    }
    for (const TString& item : commit.m_items) {
      uint64_t* held = m_heldItems.lookup(item);
      if (held && --*held == 0) m_heldItems.removeKey(item);
      for (TString above = parentFolder(item); !above.isEmpty() && above != item; above = parentFolder(above)) {
        uint64_t* under = m_heldAbove.lookup(above);
        if (under && --*under == 0) m_heldAbove.removeKey(above);
        if (above == "/") break;
      }
    }
  }
  ++m_groups;
  if (status.isFailure() && m_failure.isSuccess()) m_failure = status;
  if (m_failure.isFailure()) status = m_failure;
}

bool CFlushGroup::sameFileSystem(const array<TString>& files, const array<TString>& folders) const {
  if (m_anchor < 0 || files.count() + folders.count() < m_settings.m_fileSystemSyncFrom) return false;
  for (const array<TString>* paths : {&files, &folders}) {
    for (const TString& path : *paths) {
      // An item this process cannot look at (written through the helper daemon) is flushed by path.
      if (platform::itemDevice(path.c_str()) != m_anchorDevice) return false;
    }
  }
  return true;
}

void CFlushGroup::flushItems(const array<TString>& files, const array<TString>& folders, EErrorCode& status) {
  if (sameFileSystem(files, folders)) {
    if (platform::syncFileSystem(m_anchor) == 0) {
      std::lock_guard<std::mutex> guard(m_lock);
      ++m_fileSystemSyncs;
      status.clear();
      return;
    }
    setErrnoStatus(status, errno, "cannot flush the written files, cannot flush their file system");
    return;
  }
  if (!files.isEmpty()) flushTogetherAtOnce(m_fileSystem, files, false, status);
  if (status.isSuccess() && !folders.isEmpty()) flushTogetherAtOnce(m_fileSystem, folders, true, status);
  if (status.isFailure()) status.addPrefix("cannot flush the written files, ");
}

// ---- the commit group ----------------------------------------------------------------------------------

// One caller waiting for its paths' flush: its answers are filled by the thread that flushed them.
struct CFlushGroup::SCaller {
  const array<TString>* paths = nullptr;
  bool folders = false;
  array<EErrorCode> each;
  EErrorCode status;
  bool done = false;
};

void CFlushGroup::flushWithOthers(const array<TString>& paths, bool folders, EErrorCode& status,
                                  array<EErrorCode>* each) {
  SCaller me;
  me.paths = &paths;
  me.folders = folders;
  std::unique_lock<std::mutex> guard(m_lock);
  m_callers.push_back(&me);
  m_changed.notify_all();
  while (!me.done) {
    if (m_flushing) {
      m_changed.wait(guard);
      continue;
    }
    // This caller flushes for everyone waiting: first for the members still at work, briefly.
    m_flushing = true;
    const uint64_t most = std::max<uint64_t>(1, m_settings.m_together);
    auto gathered = [&] { return m_callers.size() >= std::min<uint64_t>(most, std::max<uint64_t>(1, m_members)); };
    if (!gathered() && m_settings.m_gather.count() > 0)
      m_changed.wait_until(guard, std::chrono::steady_clock::now() + m_settings.m_gather, gathered);
    std::deque<SCaller*> batch;
    while (!m_callers.empty() && batch.size() < most) {
      batch.push_back(m_callers.front());
      m_callers.pop_front();
    }
    guard.unlock();
    flushCallers(batch);
    guard.lock();
    for (SCaller* caller : batch) caller->done = true;
    ++m_commitFlushes;
    m_flushing = false;
    m_changed.notify_all();
  }
  guard.unlock();
  status = me.status;
  if (each) *each = me.each;
}

void CFlushGroup::flushCallers(std::deque<SCaller*>& callers) {
  // Every path once, files before folders; where a path stands in the two lists.
  array<TString> paths[2];
  map<TString, uint64_t> at[2];
  for (SCaller* caller : callers) {
    const int kind = caller->folders ? 1 : 0;
    for (const TString& path : *caller->paths) {
      if (at[kind].contains(path)) continue;
      at[kind][path] = paths[kind].count();
      paths[kind].add(path);
    }
  }
  array<EErrorCode> answers[2];
  EErrorCode whole;
  const bool oneFlush = sameFileSystem(paths[0], paths[1]);
  if (oneFlush) {
    if (platform::syncFileSystem(m_anchor) == 0) {
      std::lock_guard<std::mutex> guard(m_lock);
      ++m_fileSystemSyncs;
    } else {
      setErrnoStatus(whole, errno, "cannot flush the written files, cannot flush their file system");
    }
  } else {
    for (int kind = 0; kind < 2; ++kind) {
      if (paths[kind].isEmpty()) continue;
      EErrorCode batch;
      flushTogetherAtOnce(m_fileSystem, paths[kind], kind == 1, batch, &answers[kind]);
    }
  }
  for (SCaller* caller : callers) {
    const int kind = caller->folders ? 1 : 0;
    caller->status.clear();
    caller->each.removeAll();
    for (const TString& path : *caller->paths) {
      const EErrorCode& answer = oneFlush ? whole : answers[kind][at[kind][path]];
      caller->each.add(answer);
      if (answer.isFailure() && caller->status.isSuccess()) caller->status = answer;
    }
    if (caller->status.isSuccess()) caller->status.clear();
  }
}

CFlushGroupMember::CFlushGroupMember(CBaseFileSystem* fileSystem) {
  CFlushGroup* group = CFlushGroup::acquire(fileSystem);
  if (!group) return;
  if (group->m_settings.m_deferFolders) {
    group->release();
    return;
  }
  std::lock_guard<std::mutex> guard(group->m_lock);
  ++group->m_members;
  m_group = group;
}

CFlushGroupMember::~CFlushGroupMember() {
  if (!m_group) return;
  {
    std::lock_guard<std::mutex> guard(m_group->m_lock);
    --m_group->m_members;
  }
  // A flush waiting for this member goes on without it; a close waiting for its users too.
  m_group->release();
}
