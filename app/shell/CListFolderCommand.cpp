#include "app/shell/CListFolderCommand.h"

#include <limits.h>
#include <stdlib.h>

#include <set>
#include <vector>

#include "app/shell/CDPFileSystem.h"
#include "app/shell/CGuiWorker.h"
#include "engine/jobs/CBackupList.h"
#include "engine/jobs/backuppresets.h"
#include "engine/records/CHistoryFileSystem.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"
#include "foundation/mainthreadwork.h"
#include "foundation/timeutil.h"
#include "platform/favourites.h"
#include "platform/removablemedia.h"
#include "platform/systemvolumes.h"
#include "platform/volumes.h"

namespace {

TString displayName(const TString& path) { return TString(platform::displayNameAtPath(path.c_str()).c_str()); }

// The path with its links resolved, or unchanged when it cannot be resolved.
TString resolvedPath(const TString& path) {
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return path;
  return TString(resolved);
}

// The root has its own first row; the system's device, network and home roots are never rows of
// their own, whether the mount table lists them as mount points or as volumes.
bool neverListed(const TString& path) {
  return path.isEmpty() || path.compare("/") == 0 || path.compare("/dev") == 0 || path.compare("/net") == 0 ||
         path.compare("/home") == 0;
}

SNode presentFolderStat() {
  EErrorCode ignored;
  SNode stat;
  stat.type = node_folder;
  stat.mtime = getTickFromEpoch(ignored);
  stat.size = 0;
  stat.device = 0;
  return stat;
}

}  // namespace

std::vector<TDPFileSystemNodeArray> SListingBatches::take() {
  CTyLockGuard guard(m_lock);
  std::vector<TDPFileSystemNodeArray> batches;
  batches.swap(m_ready);
  m_handOffQueued = false;
  return batches;
}

CListFolderCommand::CListFolderCommand(CDPFileSystem& model, const TString& path, const TString& rootName,
                                       bool topLevel, std::shared_ptr<SListingBatches> batches)
    : m_fileSystem(model.m_fileSystem),
      m_path(path),
      m_rootName(rootName),
      m_rootTitle(model.m_rootTitle),
      m_model(&model),
      m_backupList(model.m_backupList),
      m_backupName(model.m_backupName),
      m_generation(model.m_generation),
      m_topLevel(topLevel),
      m_showFinderFavorites(model.m_showFinderFavorites),
      m_allowMissing(model.m_allowMissing),
      m_selectPending(model.m_selectPending),
      m_selectPath(model.m_selectPath),
      m_resolveLinks(model.m_resolveLinks),
      m_sources(model.m_sources),
      m_batches(std::move(batches)) {}

void CListFolderCommand::stop() {
  IAsyncGuiCommand::stop();
  if (m_batches) m_batches->m_cancelled = true;
}

void CListFolderCommand::handOff(TDPFileSystemNodeArray batch) {
  {
    CTyLockGuard guard(m_batches->m_lock);
    m_batches->m_ready.push_back(std::move(batch));
    if (m_batches->m_handOffQueued) return;
    m_batches->m_handOffQueued = true;
  }
  // The model outlives every listing it has not cancelled: it cancels them all when it is reset or
  // goes, on the main thread, before such a hand-off can run.
  postToMainThread([batches = m_batches, model = m_model] {
    if (!batches->m_cancelled.load()) model->installBatches(*batches);
  });
}

CDPFileSystemNode& CListFolderCommand::appendNode() { return m_result->emplace_back(); }

void CListFolderCommand::execute(CGuiWorker& worker) {
  EErrorCode status;
  m_result = std::make_shared<CDPFileSystemNodeArray>();
  // Cancelled while it waited behind other commands (its folder was left): nothing to read.
  if (m_batches && m_batches->m_cancelled.load()) return;
  if (m_fileSystem.isEmpty()) openBackupFileSystem(status);
  if (status.isSuccess() && !m_fileSystem.isEmpty()) {
    m_fileSystem->setFeedback(&worker);
    if (m_fileSystem->capabilities() & fs_webdav) m_fileSystem->setTested();
    if (m_topLevel)
      listTopLevel(status);
    else
      listFolder(status);
  }
  if (status.isFailure()) appendNode().makeMessage(TString("error: %s", status.m_message.c_str()), false);
}

void CListFolderCommand::openBackupFileSystem(EErrorCode& status) {
  if (!m_backupList) {
    status.setFailure("no file system to list");
    return;
  }
  CBackupOutward* job = m_backupList->backupWithName(m_backupName, status);
  if (!job) return;
  const CBackupStorage* storage = nullptr;
  for (const CBackupStorage& entry : m_backupList->m_storages.m_storages)
    if (entry.m_url.equalBytes(job->m_storageUrl)) {
      storage = &entry;
      break;
    }
  if (!storage) {
    status.setFailuref("cannot find storage path %s", urlWithoutLogin(job->m_storageUrl).c_str());
    return;
  }
  job->m_option.m_storageLocation = storage->m_url;
  job->m_option.m_storageUser = storage->m_user;
  job->m_option.m_storagePassword = storage->m_password;
  // The storage file system must be the one of the location just copied.
  job->resetStorageFileSystem(false);
  CHistoryFileSystem view;
  job->initRestoreMatchList(view, m_generation, status);
  if (status.isFailure()) return;
  m_fileSystem.attach(view.clone());
}

void CListFolderCommand::listFolder(EErrorCode& status) {
  int32_t handle = -1;
  m_fileSystem->openFolder(m_path, handle, status);
  if (status.isSuccess()) {
    bool finished = false;
    while (!finished && status.isSuccess()) {
      if (m_batches && m_batches->m_cancelled.load()) break;
      list<SNameNode> items;
      m_fileSystem->listFolderStat(handle, m_path, kBatchSize, items, finished, status);
      // Shown in batches: each batch goes to the main thread in an array of its own.
      TDPFileSystemNodeArray batch = m_batches ? std::make_shared<CDPFileSystemNodeArray>() : m_result;
      for (const SNameNode& item : items) {
        CDPFileSystemNode& node = batch->emplace_back();
        node.m_name = item.name;
        node.m_title = item.name;
        node.m_stat = item.node;
        node.m_hidden = item.hidden;
        if (m_resolveLinks && item.node.type == node_link) followLink(node);
      }
      if (m_batches && !batch->empty()) handOff(std::move(batch));
    }
    // A failure of the close alone does not spoil a complete listing.
    EErrorCode closing;
    m_fileSystem->closeFolder(handle, closing);
  }
  if (status.isFailure() && m_allowMissing && m_selectPending && m_selectPath.startsWith(m_path.c_str())) {
    const TString component = firstPathComponent(m_selectPath.mid(m_path.length(), m_selectPath.length()));
    if (!component.isEmpty() && component.compare("/") != 0) {
      CDPFileSystemNode& node = appendNode();
      node.m_name = component;
      node.m_title = component;
      node.m_stat = presentFolderStat();
      EErrorCode ignored;
      const TString user = m_fileSystem->user(), password = m_fileSystem->password();
      m_fileSystem->destroy(ignored);
      m_fileSystem->setTested();
      m_fileSystem->setup(CStorageLocation(appendPath(m_path, component)), user, password);
    }
  }
}

void CListFolderCommand::followLink(CDPFileSystemNode& node) {
  // A link counts as a folder when its target can be listed to its end. The file systems never follow
  // a link at the path they are given, so the target is read and listed itself, one step only: a loop
  // or a chain of links, and a dangling link, fail here and the row stays a plain link.
  const TString path = appendPath(m_path, node.m_name);
  TString target;
  int32_t options = 0;
  EErrorCode linkStatus;
  m_fileSystem->statLinkTarget(path, target, options, linkStatus);
  if (linkStatus.isSuccess() && target.isEmpty()) linkStatus.setFailure("empty link target");
  if (linkStatus.isSuccess()) {
    const TString resolved = target.startsWith("/") ? target : appendPath(m_path, target);
    int32_t handle = -1;
    m_fileSystem->openFolder(resolved, handle, linkStatus);
    if (linkStatus.isSuccess()) {
      bool finished = false;
      while (!finished && linkStatus.isSuccess()) {
        list<TString> names;
        m_fileSystem->listFolder(handle, kBatchSize, names, finished, linkStatus);
      }
      EErrorCode closing;
      m_fileSystem->closeFolder(handle, closing);
    }
  }
  node.m_linkToFolder = linkStatus.isSuccess();
  if (node.m_linkToFolder) node.m_linkTarget = target;
}

void CListFolderCommand::listTopLevel(EErrorCode& status) {
  SNode stat;
  bool exists = false;
  // A storage URL without a path part names its root with a "/"; a path is looked at as it is (a
  // trailing "/" would follow a link there, and a version's view knows no such form).
  TString statPath = m_path;
  if (m_path.isEmpty())
    statPath = TString("/");
  else if (urlPath(m_path).isEmpty())
    statPath = appendPath(m_path, TString());
  m_fileSystem->statNode(statPath, stat, exists, status);
  if (status.isSuccess() && exists) {
    CDPFileSystemNode& node = appendNode();
    node.m_name = m_path;
    node.m_title = m_rootTitle;
    node.m_stat = stat;
  } else if (m_allowMissing) {
    status.clear();
    EErrorCode ignored;
    m_fileSystem->destroy(ignored);
    m_fileSystem->setTested();
    CDPFileSystemNode& node = appendNode();
    node.m_name = m_path;
    node.m_title = m_rootTitle;
    node.m_stat = presentFolderStat();
  } else {
    m_result->clear();
    return;
  }
  if (m_path.isEmpty()) listComputer(status);
}

bool CListFolderCommand::addRow(const TString& path, const TString& title, bool foldersOnly, bool mustExist,
                                EErrorCode& status, CDPFileSystemNode** added) {
  if (added) *added = nullptr;
  for (const CDPFileSystemNode& row : *m_result)
    if (row.m_name.equalBytes(path)) return true;
  SNode stat;
  bool exists = false;
  m_fileSystem->statNode(path, stat, exists, status);
  if (status.isFailure()) return false;
  if (mustExist && !exists) return true;
  if (foldersOnly && stat.type != node_folder) return true;
  CDPFileSystemNode& node = appendNode();
  node.m_name = path;
  node.m_title = title;
  node.m_stat = stat;
  if (added) *added = &node;
  return true;
}

void CListFolderCommand::listComputer(EErrorCode& status) {
  list<TString> mountPoints;
  list<int32_t> devices;
  EErrorCode mountStatus;
  m_fileSystem->getMountPoints(TString("/"), mountPoints, devices, mountStatus);
  if (mountStatus.isFailure()) mountPoints.removeAll();
  // The kernel's pseudo and volatile file systems (/proc, /sys, /run ...) are no places of the user's.
  std::set<std::string> systemVolumes;
  std::vector<platform::SMountEntry> table;
  const int tableRead = m_sources.m_mountTable.empty() ? platform::readMountTable(table)
                                                      : platform::readMountTable(table, m_sources.m_mountTable);
  if (tableRead == 0)
    for (const platform::SSystemVolume& volume : platform::systemVolumesOf(table)) systemVolumes.insert(volume.mountPoint);
  for (const TString& mountPoint : mountPoints) {
    if (neverListed(mountPoint) || systemVolumes.count(mountPoint.c_str()) != 0) continue;
    if (!addRow(mountPoint, displayName(mountPoint), true, true, status)) return;
  }

  std::vector<std::string> local, removable;
  std::set<std::string> volumes;
  const bool ownTable = !m_sources.m_mountTable.empty();
  const int localRead = ownTable ? platform::mountedLocalVolumePaths(local, m_sources.m_mountTable)
                                 : platform::mountedLocalVolumePaths(local);
  if (localRead == 0) volumes.insert(local.begin(), local.end());
  // A given table is read with the given device tree only: removable media of a fixture table are
  // never looked for in the system's device tree.
  int removableRead = -1;
  if (!ownTable && m_sources.m_sysfsRoot.empty())
    removableRead = platform::mountedRemovableMedia(removable);
  else if (ownTable && !m_sources.m_sysfsRoot.empty())
    removableRead = platform::mountedRemovableMedia(removable, m_sources.m_sysfsRoot, m_sources.m_mountTable);
  if (removableRead == 0) volumes.insert(removable.begin(), removable.end());
  for (const std::string& volume : volumes) {
    const TString path(volume.c_str());
    if (neverListed(path)) continue;
    if (!addRow(path, displayName(path), true, true, status)) return;
  }

  for (const char* home : {"~", "~/Documents", "~/Downloads"}) {
    TString path(home);
    normalizeStoragePath(path);
    path = resolvedPath(path);
    const int32_t slash = path.reverseFind('/');
    const TString title = slash < 0 ? path : path.mid(slash + 1, path.length() - slash - 1);
    if (!addRow(path, title, false, true, status)) return;
  }

  if (m_showFinderFavorites) {
    std::vector<platform::SFavouriteFolder> favourites;
    if (platform::readFavouriteFolders(favourites, m_sources.m_bookmarks) == 0) {
      for (const platform::SFavouriteFolder& favourite : favourites) {
        if (favourite.path.empty() || favourite.path == "/" || favourite.displayName.empty()) continue;
        if (!addRow(TString(favourite.path.c_str()), TString(favourite.displayName.c_str()), true, true, status))
          return;
      }
    }
  }

  array<SOfferedPreset> presets;
  offeredBackupPresets(presets);
  for (const SOfferedPreset& preset : presets) {
    CDPFileSystemNode* added = nullptr;
    if (!addRow(preset.m_dataPath, preset.m_title, false, true, status, &added)) return;
    if (added) added->m_applicationPath = preset.m_applicationPath;
  }
}

void CListFolderCommand::ready() {
  CTyLockGuard guard(m_lock);
  if (m_stopped.load()) return;
  if (m_batches) {
    // A cancelled listing was already forgotten by the model.
    if (!m_batches->m_cancelled.load()) m_model->finishBatches(*m_batches, m_result, m_fileSystem);
    return;
  }
  m_model->installListing(m_result, m_fileSystem, m_path, m_rootName, m_topLevel);
}
