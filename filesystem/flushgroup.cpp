#include "filesystem/flushgroup.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "filesystem/flushfiles.h"
#include "filesystem/unixstatus.h"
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
  {
    std::lock_guard<std::mutex> guard(g_registryLock);
    for (const auto& entry : g_registry)
      if (entry.first == fileSystem) return;
    g_registry.emplace_back(fileSystem, this);
    g_openGroups.fetch_add(1, std::memory_order_acq_rel);
  }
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
  m_open = false;
  if (m_anchor >= 0) ::close(m_anchor);
  m_anchor = -1;
  m_anchorDevice = -1;
}

bool CFlushGroup::record(CBaseFileSystem* fileSystem, const array<TString>& paths, bool folders, EErrorCode& status,
                         array<EErrorCode>* each) {
  if (g_openGroups.load(std::memory_order_acquire) == 0) return false;
  CFlushGroup* group = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_registryLock);
    for (const auto& entry : g_registry)
      if (entry.first == fileSystem) group = entry.second;
  }
  if (!group) return false;
  status.clear();
  if (!folders) {
    // Files are flushed now: their caller commits on their durability (a transaction removes the
    // journal that would undo them). The group only chooses how: one flush of the file system where
    // that covers them all.
    if (!group->sameFileSystem(paths, array<TString>())) {
      flushTogetherAtOnce(fileSystem, paths, false, status, each);
      return true;
    }
    group->flushItems(paths, array<TString>(), status);
  } else {
    bool full = false;
    group->add(paths, full);
    if (full) group->flush(status);
  }
  if (each) {
    each->removeAll();
    for (uint64_t i = 0; i < paths.count(); ++i) each->add(status);
  }
  return true;
}

void CFlushGroup::add(const array<TString>& paths, bool& full) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_folders.isEmpty()) m_first = std::chrono::steady_clock::now();
  for (const TString& path : paths) {
    if (m_folderSeen.contains(path)) continue;
    m_folderSeen[path] = true;
    m_folders.add(path);
  }
  full = m_folders.count() >= m_settings.m_folders ||
         std::chrono::steady_clock::now() - m_first >= m_settings.m_window;
}

void CFlushGroup::flush(EErrorCode& status) {
  array<TString> folders;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_failure.isFailure()) {
      status = m_failure;
      return;
    }
    folders = m_folders;
    m_folders.removeAll();
    m_folderSeen.removeAll();
  }
  status.clear();
  if (folders.isEmpty()) return;
  flushItems(array<TString>(), folders, status);
  std::lock_guard<std::mutex> guard(m_lock);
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
