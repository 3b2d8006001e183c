#include <cstdlib>

#include "engine/runs/CBackup.h"
#include "engine/format/storageformat.h"
#include "engine/kit/CTmpPathGuard.h"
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
#include "filesystem/nodecopy.h"
#include "filesystem/nodequeries.h"
#include "foundation/CCalculate.h"
#include "foundation/COperationFeedback.h"
#include "foundation/crypto.h"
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

}  // namespace

void CBackup::restoreFolder(EErrorCode& status) {
  status.clear();
  CReentrantScope reentrant(m_guard, status);
  if (!reentrant.owns()) return;
  COperationFeedback* feedback = m_pFeedback;
  COperationFeedback& fb = feedbackOr(feedback);
  const bool estimate = m_option.m_bestimate;
  const char* prefix = estimate ? "cannot estimate restore folder, " : "can not restore folder, ";
  const int64_t generation = m_option.m_restoreOption.m_generation;
  fb.messagef(0, "restore backup with generation %lli", static_cast<long long>(generation));
  fb.messagef(0, "file inclusion list: %s exclusion list: %s", m_restoreList.rulesText(true, false).c_str(),
              m_restoreList.rulesText(false, false).c_str());
  fb.messagef(0, "folder inclusion list: %s exclusion list: %s", m_restoreList.rulesText(true, true).c_str(),
              m_restoreList.rulesText(false, true).c_str());

  CCalculate* calc = calculator();
  CCalculateThreadsGuard hashGuard(nullptr, startOwnHashWorkers(calc));
  SContinueScope scope;
  if (!runContinueScope(scope)) scope.m_continue = nullptr;
  CDeleteNodeGuard continueGuard(&m_localFileSystem, &status);
  // Declared before the work so that it removes the temporary folder after every other guard.
  CTmpPathGuard tmpGuard(TString(), &status, true);

  [&] {
    initHistoryFileSystem(estimate, status);
    if (status.isFailure()) {
      status.addPrefix(prefix);
      return;
    }
    CFileSystemGuard localGuard(&m_localFileSystem, &status);
    CFileSystemGuard storageGuard(m_pStorageFileSystem);
    CBaseFileSystem* storage = m_pStorageFileSystem;

    const TString computerFolder = computerFolderPath(m_option.m_storageLocation);
    const TString location = descriptionPath(computerFolder);
    CBackupDestination destination(storage, calc, feedback, location);
    fb.messagef(1, "version: %s", kEngineVersion);
    loadRunDescription(*this, destination, computerFolder, location, prefix, status);
    if (status.isFailure()) return;
    verifyModeForFileSystem(storage, feedback, m_option.m_verifyMode);
    {
      TString id;
      EErrorCode ignored;
      base64EncodeLine(destination.m_computerId.data(), static_cast<uint32_t>(destination.m_computerId.length()), id,
                       ignored);
      fb.messagef(1, "read backup destination, computer: %s (%s)", destination.m_computerName.c_str(), id.c_str());
    }

    const TString root = commonRoot(m_restoreList.m_include);
    // The rules name source paths; they are looked up on the local disk only for their devices,
    // which a restore does not use.
    m_restoreList.init(&m_localFileSystem, false, TString(), status);
    if (status.isFailure()) {
      status.addPrefix(prefix);
      return;
    }

    bool resume = false;
    bool finished = false;
    if (scope.m_continue) {
      continueFromFile(scope, destination.m_backupTicket, operationRestore, resume, finished, continueGuard, status);
      if (status.isFailure()) return;
    }
    bool packed = false;
    if (resume) {
      resumeRunWalk(*this, finished, prefix, status);
      if (status.isFailure() || finished) return;
    } else {
      TString sourcePath;
      TString storageFolder = m_option.m_storageLocation;
      TString nodeFileName(kNodeRecordName);
      int32_t level = 0;
      int64_t folderTime = -1;
      TString packedSubPath;
      const int64_t wanted = generation < 0 ? INT64_MAX : generation;
      const array<TString> parts = components(root);
      for (uint64_t i = 0; i < parts.count(); ++i) {
        const TString& name = parts[i];
        CFolderNode folder;
        folder.setupFolders(level, TString(), storageFolder, TString(), folder_shouldexist, nodeFileName, nullptr,
                            status);
        if (status.isSuccess()) {
          SRunContext lookUp;
          lookUp.m_storage = storage;
          lookUp.m_feedback = feedback;
          lookUp.m_hashEngine = calc;
          lookUp.m_option = &m_option;
          loadSavedNodes(lookUp, folder, false, status);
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
                             nodeTypeName(version->m_node.type).c_str(),
                             nodeStateName(version->m_state.state).c_str());
          return;
        }
        if (!isSafeBodyName(version->m_fileSystemName)) {
          status.setFailuref("invalid stored name %s", version->m_fileSystemName.c_str());
          return;
        }
        if (version->m_file.flags & kFilePackedFolder) {
          for (uint64_t j = i; j < parts.count(); ++j) packedSubPath = packedSubPath + "/" + parts[j];
          packed = true;
          break;
        }
        storageFolder = appendPath(storageFolder, version->m_fileSystemName);
        folderTime = attributeTime(*version);
        nodeFileName = version->m_nodeFileName;
        sourcePath = sourcePath + "/" + name;
        ++level;
      }

      TString target = m_option.m_restoreOption.m_target;
      if (target.isEmpty()) target = sourcePath.isEmpty() ? TString("/") : sourcePath;
      const TString finalTarget = target;
      if (packed && !estimate) {
        TString tmp;
        m_localFileSystem.tmpFolder(TString("/tmp/restoreXXXXX"), tmp, status);
        if (status.isFailure()) {
          status.addPrefix(prefix);
          return;
        }
        tmpGuard.m_path = tmp;
        tmpGuard.m_bkeep = false;
        target = tmp;
      }
      copyFolder(sourcePath, storageFolder, target, nodeFileName, folderTime,
                 folder_shouldexist, status);
      if (status.isSuccess()) startThreads(status, feedback, operationRestore);
      if (status.isFailure()) {
        status.addPrefix(prefix);
        return;
      }
      // A run through a temporary folder starts over: its folder is gone once this run ends.
      finishRunWalk(*this, scope, destination.m_backupTicket, operationRestore, !packed, continueGuard, prefix,
                    status);
      if (status.isFailure()) return;
      if (packed && !estimate) {
        const TString from = appendPath(target, packedSubPath.mid(1, packedSubPath.length() - 1));
        int32_t handle = -1;
        m_localFileSystem.openFolder(from, handle, status);
        if (status.isFailure()) {
          status.addPrefix(prefix);
          return;
        }
        list<TString> names;
        bool done = false;
        while (!done && status.isSuccess()) m_localFileSystem.listFolder(handle, 1000, names, done, status);
        EErrorCode closing;
        m_localFileSystem.closeFolder(handle, closing);
        if (status.isFailure()) {
          status.addPrefix(prefix);
          return;
        }
        COperationFeedback quiet;
        for (const TString& name : names) {
          copyFolderBetween(&m_localFileSystem, appendPath(from, name), &m_localFileSystem,
                            appendPath(finalTarget, name), &quiet, status);
          if (status.isFailure()) {
            status.addPrefix(prefix);
            return;
          }
        }
      }
      status.clear();
      return;
    }
    finishRunWalk(*this, scope, destination.m_backupTicket, operationRestore, true, continueGuard, prefix, status);
    if (status.isFailure()) return;
    status.clear();
  }();

  if (status.isFailure()) fb.messagef(status.isStopped() ? 1 : 0, "%s", status.m_message.c_str());
}
