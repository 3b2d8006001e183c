#include <cstdlib>

#include "engine/runs/CBackup.h"
#include "engine/passes/savednodes.h"
#include "engine/format/storageformat.h"
#include "engine/kit/CTmpPathGuard.h"
#include "engine/kit/folderlisting.h"
#include "engine/txn/CTransactionJournal.h"
#include "engine/records/continuefile.h"
#include "engine/runs/runpreparation.h"
#include "engine/format/storageflags.h"
#include "engine/tree/storagenaming.h"
#include "engine/records/CBackupDestination.h"
#include "engine/records/CFolderNode.h"
#include "engine/records/generationview.h"
#include "engine/records/nodefile.h"
#include "filesystem/CBaseFileSystem.h"
#include "filesystem/flushfiles.h"
#include "filesystem/flushgroup.h"
#include "filesystem/nodecopy.h"
#include "filesystem/nodequeries.h"
#include "foundation/CCalculate.h"
#include "foundation/COperationFeedback.h"
#include "foundation/crypto.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"

namespace {

// The components of a path ("/a/b" gives a, b).
array<TString> components(const TString& path) {
  array<TString> parts;
  int32_t start = 0;
  while (start < path.length()) {
    int32_t slash = path.find('/', start);
    const int32_t end = slash < 0 ? path.length() : slash;
    if (end > start) parts.add(path.mid(start, end - start));
    if (slash < 0) break;
    start = slash + 1;
  }
  return parts;
}

// The deepest folder every rule of the include tree lies in, stopping at the first folder that holds
// rules of its own; empty for a whole tree.
TString commonRoot(const CMatchTree& include) {
  if (include.m_matchAll) return TString();
  TString path;
  const SMatchFolder* folder = &include.m_folder;
  while (folder->m_items.isEmpty() && folder->m_folders.count() == 1) {
    const auto& only = *folder->m_folders.begin();
    path = path + "/" + only.m_key;
    folder = &only.m_value;
  }
  return path == "/" ? TString() : path;
}

int64_t attributeTime(const CFileSystemNode& version) {
  const TString* value = version.m_attributes.attributes.lookup(TString("attr_mtime"));
  if (!value || value->isEmpty()) return -1;
  return std::strtoll(value->c_str(), nullptr, 10);
}

// Where a restore starts on the storage: the stored folder of the common root (or the folder holding
// the packed folder the root lies in) and what the walk needs of it.
struct SRestoreStart {
  TString sourcePath;
  TString storageFolder;
  TString nodeFileName;
  int64_t folderTime = -1;
  bool packed = false;      // the root lies in a folder stored packed whole
  TString packedSubPath;    // then: the root's path below the folder that holds the packed folder
};

// Walks the folders of `root` down from the storage's root record at the generation; every folder on
// the way must be a current folder with a safe stored name. Stops at a folder stored packed whole.
void findRestoreStart(CBackup& engine, CCalculate* calc, const TString& root, SRestoreStart& start,
                      EErrorCode& status) {
  const int64_t generation = engine.m_option.m_restoreOption.m_generation;
  const int64_t wanted = generation < 0 ? INT64_MAX : generation;
  start.storageFolder = engine.m_option.m_storageLocation;
  start.nodeFileName = TString(kNodeRecordName);
  int32_t level = 0;
  const array<TString> parts = components(root);
  for (uint64_t i = 0; i < parts.count(); ++i) {
    const TString& name = parts[i];
    CFolderNode folder;
    folder.setupFolders(level, {TString(), start.storageFolder, TString()}, folder_shouldexist, start.nodeFileName,
                        nullptr, status);
    if (status.isSuccess()) {
      SRunContext lookUp;
      lookUp.m_storage = engine.m_pStorageFileSystem;
      lookUp.m_feedback = engine.m_pFeedback;
      lookUp.m_hashEngine = calc;
      lookUp.m_option = &engine.m_option;
      int32_t place = 0, compressed = 0;
      bool plainNodes = true;
      folderTransactionSettings(engine.m_option.m_nodesMode, place, plainNodes, compressed);
      CTransactionJournal transaction(place, plainNodes, compressed);
      loadNodesAsLeft(lookUp, folder, transaction, status, false);
    }
    if (status.isFailure()) {
      status.addPrefix("cannot restore folder, ");
      return;
    }
    CFileSystemNode* node = folder.m_nodes.lookup(name);
    if (!node) {
      status.setFailuref("cannot find node with %s name", name.c_str());
      return;
    }
    const CFileSystemNode* version = node->provideNodeWithGeneration(wanted);
    if (!version) {
      status.setFailuref("cannot find history node with %s name, generation %lli", name.c_str(),
                         static_cast<long long>(generation));
      return;
    }
    if (version->m_node.type != node_folder || version->m_state.state != node_current) {
      status.setFailuref("history node %s has incorrect type %s or state %s", name.c_str(),
                         nodeTypeName(version->m_node.type).c_str(), nodeStateName(version->m_state.state).c_str());
      return;
    }
    if (!isSafeBodyName(version->m_fileSystemName)) {
      status.setFailuref("invalid stored name %s", version->m_fileSystemName.c_str());
      return;
    }
    if (version->m_file.flags & kFilePackedFolder) {
      for (uint64_t j = i; j < parts.count(); ++j) start.packedSubPath = start.packedSubPath + "/" + parts[j];
      start.packed = true;
      return;
    }
    start.storageFolder = appendPath(start.storageFolder, version->m_fileSystemName);
    start.folderTime = attributeTime(*version);
    start.nodeFileName = version->m_nodeFileName;
    start.sourcePath = start.sourcePath + "/" + name;
    ++level;
  }
}

// Gathers the files and the folders below `folder` (itself included) on the file system.
void gatherTree(CBaseFileSystem& local, const TString& folder, array<TString>& files, array<TString>& folders,
                EErrorCode& status) {
  folders.add(folder);
  list<SNameNode> entries;
  listWholeFolder(local, folder, entries, status);
  for (const SNameNode& entry : entries) {
    if (status.isFailure()) return;
    const TString path = appendPath(folder, entry.name);
    if (entry.node.type == node_folder) gatherTree(local, path, files, folders, status);
    else if (entry.node.type == node_file) files.add(path);
  }
}

// Copies what a restore through a temporary folder left at `from` into the final target, and flushes
// the copies (files, then folders and the target's own entries) as the folder restore flushes what
// it writes.
void copyPackedResult(CBaseFileSystem& local, const TString& from, const TString& finalTarget, EErrorCode& status) {
  int32_t handle = -1;
  local.openFolder(from, handle, status);
  if (status.isFailure()) return;
  list<TString> names;
  bool done = false;
  while (!done && status.isSuccess()) local.listFolder(handle, 1000, names, done, status);
  EErrorCode closing;
  local.closeFolder(handle, closing);
  if (status.isFailure()) return;
  COperationFeedback quiet;
  for (const TString& name : names) {
    copyFolderBetween(&local, appendPath(from, name), &local, appendPath(finalTarget, name), &quiet, status);
    if (status.isFailure()) return;
  }
  array<TString> files, folders;
  for (const TString& name : names) {
    const TString copied = appendPath(finalTarget, name);
    SNode node;
    bool exists = false;
    local.statNode(copied, node, exists, status);
    if (status.isFailure()) return;
    if (exists && node.type == node_folder) gatherTree(local, copied, files, folders, status);
    else if (exists && node.type == node_file) files.add(copied);
    if (status.isFailure()) return;
  }
  folders.add(finalTarget);
  flushTogether(&local, files, false, status);
  if (status.isSuccess()) flushTogether(&local, folders, true, status);
}

// Once the walk is over, every folder kept open to its owner gets its stored mode back (the deepest
// first). A walk that failed leaves them open: a resumed run owes them through its continue state, and a
// new run opens them again on its way down.
void closeRestoredFolders(CBackup& engine, const char* prefix, EErrorCode& status) {
  if (status.isFailure() || engine.m_option.m_bestimate) return;
  engine.m_folderModes.apply(engine.targetFileSystem(), status);
  if (status.isFailure()) status.addPrefix(prefix);
}

// What the steps of one restore run share: the engine, its hash workers, the continue state and the
// guards that clean up after the run.
struct SRestoreRun {
  CBackup& engine;
  CCalculate* calc;
  SContinueScope& scope;
  CDeleteNodeGuard& continueGuard;
  CTmpPathGuard& tmpGuard;
  const char* prefix;
  CFlushGroup& flushes;
};

// The run flushes its target through a flush group: the folders' flushes of the folder restores wait
// in the group, and so do the download transactions' files and commits (their journals go once the
// group made what they wrote durable); the group is flushed before the walk's success or its continue
// file, and a batch of files gets one flush of the file system where that is the same. `anchor`: the
// target, or where it will be made. The file-system flush is allowed only for the engine's own local
// file system, whose paths are the disk's.
void openTargetFlushGroup(CBackup& engine, CFlushGroup& flushes, const TString& anchor) {
  if (engine.m_option.m_bestimate) return;
  SFlushGroupSettings settings;
  settings.m_diskPaths = engine.targetFileSystem() == &engine.m_localFileSystem;
  flushes.open(engine.targetFileSystem(), anchor.isEmpty() ? TString("/") : anchor, settings);
}

// A new restore run (no continue state): the walk from the start folder into the target. A root inside
// a packed folder is restored into a temporary folder first (tmpGuard removes it) and copied from there.
void runNewRestore(const SRestoreRun& run, const TString& root, const TString& ticket, EErrorCode& status) {
  CBackup& engine = run.engine;
  const char* prefix = run.prefix;
  const bool estimate = engine.m_option.m_bestimate;
  SRestoreStart start;
  findRestoreStart(engine, run.calc, root, start, status);
  if (status.isFailure()) return;
  TString target = engine.m_option.m_restoreOption.m_target;
  if (target.isEmpty()) target = start.sourcePath.isEmpty() ? TString("/") : start.sourcePath;
  const TString finalTarget = target;
  const bool throughTmp = start.packed && !estimate;
  if (throughTmp) {
    TString tmp;
    engine.targetFileSystem()->tmpFolder(TString("/tmp/restoreXXXXX"), tmp, status);
    if (status.isFailure()) {
      status.addPrefix(prefix);
      return;
    }
    run.tmpGuard.m_path = tmp;
    run.tmpGuard.m_bkeep = false;
    target = tmp;
  }
  engine.m_folderModes.clear();
  openTargetFlushGroup(engine, run.flushes, target);
  engine.copyFolder(start.sourcePath, start.storageFolder, target, start.nodeFileName, start.folderTime,
                    folder_shouldexist, status);
  if (status.isSuccess()) engine.startThreads(status, engine.m_pFeedback, operationRestore);
  if (status.isFailure()) {
    status.addPrefix(prefix);
    return;
  }
  // A run through a temporary folder starts over: its folder is gone once this run ends.
  finishRunWalk(engine, {run.scope, ticket, operationRestore, run.continueGuard, &run.flushes}, !start.packed, prefix,
                status);
  run.flushes.close();
  closeRestoredFolders(engine, prefix, status);
  if (status.isFailure() || !throughTmp) return;
  const TString& sub = start.packedSubPath;
  copyPackedResult(*engine.targetFileSystem(), appendPath(target, sub.mid(1, sub.length() - 1)), finalTarget, status);
  if (status.isFailure()) status.addPrefix(prefix);
}

// The run of restoreFolder once its guards are in place: the storage's description, the restore list,
// then a resumed run (from the continue state) or a new one.
void runRestore(const SRestoreRun& run, EErrorCode& status) {
  CBackup& engine = run.engine;
  CCalculate* calc = run.calc;
  const char* prefix = run.prefix;
  SContinueScope& scope = run.scope;
  const bool estimate = engine.m_option.m_bestimate;
  COperationFeedback* feedback = engine.m_pFeedback;
  COperationFeedback& fb = feedbackOr(feedback);
  engine.initHistoryFileSystem(estimate, status);
  if (status.isFailure()) {
    status.addPrefix(prefix);
    return;
  }
  CFileSystemGuard localGuard(&engine.m_localFileSystem, &status);
  CFileSystemGuard storageGuard(engine.m_pStorageFileSystem);
  CBaseFileSystem* storage = engine.m_pStorageFileSystem;

  const TString computerFolder = computerFolderPath(engine.m_option.m_storageLocation);
  const TString location = descriptionPath(computerFolder);
  CBackupDestination destination(storage, calc, feedback, location);
  fb.messagef(kLevelDetail, "version: %s", kEngineVersion);
  loadRunDescription(engine, destination, computerFolder, location, prefix, true, status);
  if (status.isFailure()) return;
  // A restore changes nothing on the storage: a broken node file is reported and left as it is.
  engine.m_option.m_nodeFileRecovery |= kNodeFileLeaveBroken;
  verifyModeForFileSystem(storage, feedback, engine.m_option.m_verifyMode);
  {
    TString id;
    EErrorCode ignored;
    base64EncodeLine(destination.m_computerId.data(), static_cast<uint32_t>(destination.m_computerId.length()), id,
                     ignored);
    fb.messagef(kLevelDetail, "read backup destination, computer: %s (%s)", destination.m_computerName.c_str(),
                id.c_str());
  }

  const TString root = commonRoot(engine.m_restoreList.m_include);
  // The rules name source paths; they are looked up on the local disk only for their devices,
  // which a restore does not use.
  engine.m_restoreList.init(&engine.m_localFileSystem, false, TString(), status);
  if (status.isFailure()) {
    status.addPrefix(prefix);
    return;
  }

  bool resume = false;
  bool finished = false;
  if (scope.m_continue) {
    continueFromFile(scope, destination.m_backupTicket, operationRestore, resume, finished, run.continueGuard, status);
    if (status.isFailure()) return;
  }
  if (!resume) {
    runNewRestore(run, root, destination.m_backupTicket, status);
    if (status.isSuccess()) status.clear();
    return;
  }
  openTargetFlushGroup(engine, run.flushes, engine.m_option.m_restoreOption.m_target);
  resumeRunWalk(engine, finished, prefix, status);
  if (status.isFailure() || finished) return;
  finishRunWalk(engine, {scope, destination.m_backupTicket, operationRestore, run.continueGuard, &run.flushes}, true,
                prefix, status);
  run.flushes.close();
  closeRestoredFolders(engine, prefix, status);
  if (status.isFailure()) return;
  status.clear();
}

}  // namespace

void CBackup::restoreFolder(EErrorCode& status) {
  status.clear();
  CReentrantScope reentrant(m_guard, status);
  if (!reentrant.owns()) return;
  COperationFeedback& fb = feedbackOr(m_pFeedback);
  const char* prefix = m_option.m_bestimate ? "cannot estimate restore folder, " : "can not restore folder, ";
  fb.messagef(kLevelAlways, "restore backup with generation %lli",
              static_cast<long long>(m_option.m_restoreOption.m_generation));
  fb.messagef(kLevelAlways, "file inclusion list: %s exclusion list: %s", m_restoreList.rulesText(true, false).c_str(),
              m_restoreList.rulesText(false, false).c_str());
  fb.messagef(kLevelAlways, "folder inclusion list: %s exclusion list: %s", m_restoreList.rulesText(true, true).c_str(),
              m_restoreList.rulesText(false, true).c_str());

  CCalculate* calc = calculator();
  CCalculateThreadsGuard hashGuard(nullptr, startOwnHashWorkers(calc));
  SContinueScope scope;
  if (!runContinueScope(scope)) scope.m_continue = nullptr;
  CDeleteNodeGuard continueGuard(targetFileSystem(), &status);
  // Declared before the run so that it removes the temporary folder after every other guard.
  CTmpPathGuard tmpGuard(TString(), &status, true);
  CFlushGroup flushes;
  runRestore(SRestoreRun{*this, calc, scope, continueGuard, tmpGuard, prefix, flushes}, status);
  if (status.isFailure()) fb.messagef(status.isStopped() ? 1 : 0, "%s", status.m_message.c_str());
}
