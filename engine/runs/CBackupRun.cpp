// The backup run of CBackup: preparation, the walk with the worker threads, and the estimate's results
// or the commit of the storage description.
#include <time.h>

#include "engine/runs/CBackup.h"
#include "engine/format/storageformat.h"
#include "engine/records/CChangeState.h"
#include "engine/txn/CNullListener.h"
#include "engine/txn/CTransactionJournal.h"
#include "engine/runs/changewalks.h"
#include "engine/records/continuefile.h"
#include "engine/runs/runpreparation.h"
#include "engine/format/storageflags.h"
#include "engine/records/CBackupDestination.h"
#include "engine/records/CComputer.h"
#include "engine/records/CFolderNode.h"
#include "filesystem/flushgroup.h"
#include "filesystem/mountpoints.h"
#include "filesystem/nodeoperations.h"
#include "filesystem/nodequeries.h"
#include "foundation/CCalculate.h"
#include "foundation/COperationFeedback.h"
#include "foundation/crypto.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"
#include "foundation/timeutil.h"
#include "foundation/tracelog.h"
#include "platform/timesource.h"

namespace {

// The verify bits of the description's writes: node files, file bodies, re-upload. (The walk's own
// writes verify as the options' verify mode says.)
constexpr uint32_t kVerifyAll = verify_nodesfiles | verify_filesbody | verify_reupload;

const char* yesNo(bool value) { return value ? "true" : "false"; }

TString base64Text(const TString& bytes) {
  TString text;
  EErrorCode ignored;
  base64EncodeLine(bytes.data(), static_cast<uint32_t>(bytes.length()), text, ignored);
  return text;
}

const char* deviceName(const TString& device) { return device.isEmpty() ? "/" : device.c_str(); }

// What the preparation hands to the walk and the commit.
struct SRun {
  COperationFeedback* feedback = nullptr;
  CBaseFileSystem* storage = nullptr;
  bool estimate = false;
  const char* context = "";
  TString computerFolder;
  TString descriptionPath;
  TString deviceText;
  bool newStorage = false;
  uint8_t mark = 2;
};

}  // namespace

bool CBackup::runContinueScope(SContinueScope&) { return false; }

namespace {

// Writes the description in a transaction of ".computer" with every verification and waits for it;
// a failure gets the run's context and answers false.
bool commitDescription(CBackup& engine, const SRun& run, CBackupDestination& description, EErrorCode& status) {
  CTransactionJournal transaction(0, true, 0);
  CNullListener listener;
  SRecordWrite write;
  write.m_serializer = &description;
  write.m_target = kDescriptionName;
  write.m_overwrite = true;
  transaction.addSerialize(write, nullptr, run.storage, &listener, 0, status);
  if (status.isSuccess()) {
    uint32_t verifyMode = kVerifyAll;
    SRunContext context;
    context.m_local = &engine.m_localFileSystem;
    context.m_storage = run.storage;
    context.m_feedback = run.feedback;
    context.m_executor = engine.transOperExecutor();
    context.m_hashEngine = engine.calculator();
    context.m_time = engine.m_pTime;
    transaction.execute(context, run.computerFolder, run.computerFolder, &verifyMode, nullptr, false, status);
  }
  if (status.isFailure()) {
    status.addPrefix(run.context);
    return false;
  }
  return true;
}

// The steps of the preparation: each answers false with the status set when the run ends there.

// True, with the run's context put before the failure, when the status holds a failure.
bool failed(const SRun& run, EErrorCode& status) {
  if (status.isSuccess()) return false;
  status.addPrefix(run.context);
  return true;
}

// This computer's record, and the computer folder on the storage: it must exist and, for a backup
// that writes, honour ownership.
bool openComputerFolder(CBackup& engine, const SRun& run, CComputer*& computer, EErrorCode& status) {
  CBaseFileSystem* storage = run.storage;
  computer = CComputer::instance(CLocalFileSystem::instance(), engine.calculator(), engine.m_pFeedback, status);
  if (!computer) {
    status.addPrefix(run.context);
    return false;
  }
  bool exists = false;
  storage->isNodeExist(run.computerFolder, exists, status);
  if (failed(run, status)) return false;
  if (!exists) {
    status.setFailuref("folder %s does not exist", redactUrl(run.computerFolder).c_str());
    return false;
  }
  if (!run.estimate && (storage->capabilities() & fs_noflags) == 0) {
    storage->respectOwnership(run.computerFolder, status);
    if (failed(run, status)) return false;
  }
  return true;
}

// The log lines of the run's settings: the computer, the rules, the storage and its device (into the
// run), the verify mode (which it sets in the options) and the selection's lists.
bool reportRunSettings(CBackup& engine, SRun& run, const CComputer& computer, EErrorCode& status) {
  COperationFeedback* feedback = run.feedback;
  CBaseFileSystem* storage = run.storage;
  CBackupOption& options = engine.m_option;
  const TString& location = options.m_storageLocation;
  feedback->messagef(kLevelAlways, "backup computer %s (%s)", computer.m_computerName.c_str(),
                     base64Text(computer.m_identifier).c_str());
  {
    array<TString> rules;
    engine.m_backupSelection.m_include.paths(rules);
    TString text;
    for (const TString& rule : rules) {
      text.append(rule);
      text.append(";");
    }
    if (text.isEmpty()) text = "none;";
    feedback->messagef(kLevelAlways, "backup rules: %s", text.c_str());
  }
  if (!location.isEmpty()) {
    deviceInformation(storage, location, run.deviceText, status);
    if (failed(run, status)) return false;
    feedback->messagef(kLevelAlways, "backup storage: %s (%s)", redactUrl(location).c_str(), run.deviceText.c_str());
  } else {
    feedback->messagef(kLevelAlways, "backup storage: not specified");
  }
  verifyModeForFileSystem(storage, feedback, options.m_verifyMode);
  feedback->messagef(kLevelAlways, "file inclusion list: %s exclusion list: %s",
                     engine.m_backupSelection.rulesText(true, false).c_str(),
                     engine.m_backupSelection.rulesText(false, false).c_str());
  feedback->messagef(kLevelAlways, "folder inclusion list: %s exclusion list: %s",
                     engine.m_backupSelection.rulesText(true, true).c_str(),
                     engine.m_backupSelection.rulesText(false, true).c_str());
  return true;
}

// Whether `folder` holds exactly one item, named `name` (false when it cannot be listed).
bool folderHoldsOnly(CBaseFileSystem* storage, const TString& folder, const char* name) {
  EErrorCode status;
  int32_t handle = -1;
  storage->openFolder(folder, handle, status);
  if (status.isFailure()) return false;
  list<TString> names;
  bool finished = false;
  for (int32_t round = 0; !finished && status.isSuccess() && names.count() <= 1 && round < 64; ++round) {
    list<TString> batch;
    storage->listFolder(handle, 2, batch, finished, status);
    for (const TString& each : batch) names.addTail(each);
  }
  EErrorCode closing;
  storage->closeFolder(handle, closing);
  return status.isSuccess() && finished && names.count() == 1 && names.head()->m_element.equalBytes(TString(name));
}

// A first run that ended after writing the root's empty node record and before the description leaves
// that record alone in an otherwise empty storage: the storage's making was unfinished, it holds no
// backup data, and the run makes it anew (which replaces the record).
bool onlyAnUnfinishedMaking(CBaseFileSystem* storage, const TString& computerFolder) {
  return folderHoldsOnly(storage, computerFolder, kNodeRecordName) &&
         folderHoldsOnly(storage, parentFolder(computerFolder), kComputerFolderName);
}

// The description, after the roll-back of an unfinished ".computer" transaction: loaded, refused when
// it is missing beside backup data, its password checked, its namespace mode taken into the options.
bool loadBackupDescription(CBackup& engine, const SRun& run, CBackupDestination& description, EErrorCode& status) {
  COperationFeedback* feedback = run.feedback;
  CBaseFileSystem* storage = run.storage;
  CBackupOption& options = engine.m_option;
  engine.rollbackComputerTransaction(run.computerFolder, engine.calculator(), feedback, status);
  if (failed(run, status)) return false;
  description.load(status);
  if (failed(run, status)) return false;
  // A missing description on a storage that still holds node records or prefix folders is damage,
  // not a new storage: making it new would write over the backup's records.
  if (!description.m_bloaded && !onlyAnUnfinishedMaking(storage, run.computerFolder)) {
    for (const TString& item : {TString(kNodeRecordName), prefixFolderName(0), TString(kHistoryFolderName)}) {
      bool found = false;
      storage->isNodeExist(appendPath(run.computerFolder, item), found, status);
      if (failed(run, status)) return false;
      if (found) {
        status.setFailuref("backup storage description %s is missing, but the storage holds backup data",
                           redactUrl(run.descriptionPath).c_str());
        return false;
      }
    }
  }
  feedback->messagef(kLevelDetail, "backup destination version: %i", description.m_storageInfo.m_version);
  options.m_copyOption.m_namespaceMode = static_cast<int32_t>(description.m_namespaceMode);

  description.checkPassword(run.descriptionPath, options, feedback, engine.m_pApplicationFeedback, status);
  return !failed(run, status);
}

// The storage's abilities, probed once and kept in the description; an unowned computer folder is
// made first.
bool probeStorageAbilities(CBackup& engine, const SRun& run, CBackupDestination& description, EErrorCode& status) {
  if (description.m_computerId.isEmpty()) {
    makeSureFolderExists(run.storage, run.computerFolder, status);
    if (failed(run, status)) return false;
  }
  if (description.m_abilities == 0) {
    engine.detectFileSystemAbilities(run.computerFolder, description.m_abilities, status);
    if (failed(run, status)) return false;
    if ((description.m_abilities & abilityProbed) == 0) {
      status.setFailure("filesystem ability mode detection failed");
      return false;
    }
  }
  return true;
}

// A storage owned by a computer must be owned by this one.
bool checkOwner(const SRun& run, const CComputer& computer, const CBackupDestination& description,
                EErrorCode& status) {
  COperationFeedback* feedback = run.feedback;
  feedback->messagef(kLevelDetail, "read backup destination, computer: %s (%s)", description.m_computerName.c_str(),
                     base64Text(description.m_computerId).c_str());
  // Byte for byte: identifiers are raw random bytes and may hold zero bytes.
  if (!description.m_computerId.equalBytes(computer.m_identifier)) {
    feedback->messagef(kLevelAlways, "this backup is not from this computer. Backup created from %s (%s)",
                       description.m_computerName.c_str(), base64Text(description.m_computerId).c_str());
    status.setFailuref("this backup is not from this computer. Backup created from %s (%s)",
                       description.m_computerName.c_str(), base64Text(description.m_computerId).c_str());
    return false;
  }
  return true;
}

// A storage no computer owns becomes this computer's: its namespace probed (unless names are random),
// a new description with a new ticket, and the root's empty node record of the flat layout. Marks the
// run's storage as new.
bool makeNewStorage(CBackup& engine, SRun& run, const CComputer& computer, CBackupDestination& description,
                    bool localDisk, EErrorCode& status) {
  COperationFeedback* feedback = run.feedback;
  CBaseFileSystem* storage = run.storage;
  CBackupOption& options = engine.m_option;
  if ((description.m_namespaceMode & ns_randomnames) == 0) {
    engine.detectFileSystemNamespace(run.computerFolder, description.m_namespaceMode, status);
    if (failed(run, status)) return false;
  }
  options.m_copyOption.m_namespaceMode = static_cast<int32_t>(description.m_namespaceMode);
  description.m_computerId = computer.m_identifier;
  description.m_computerName = computer.m_computerName;
  description.m_nextPrefix = 0;
  description.m_nodesMode = kNewStorageNodesMode;
  options.m_nodeFileRecovery = nodeFileRecovery(kNewStorageNodesMode, localDisk);
  randomKeyText(description.m_backupTicket, status);
  if (failed(run, status)) return false;
  // The root's empty node record of the flat layout.
  const TString rootNodes = appendPath(run.computerFolder, kNodeRecordName);
  storage->deleteFile(rootNodes, false, status);
  if (status.isSuccess()) {
    CFolderNode root;
    root.m_version = 1;
    bool compressed = false;
    SEncryptionParams params;
    nodeRecordFrame(description.m_nodesMode, options.m_encryptionKey, compressed, params);
    SSha256 sha;
    root.serialize(compressed, rootNodes, params, sha, storage, engine.calculator(), feedback, status, true, true);
  }
  if (status.isFailure()) {
    status.addPrefix("cannot serialize, ");
    status.addPrefix(run.context);
    return false;
  }
  description.save(status);
  if (failed(run, status)) return false;
  status.clear();
  feedback->messagef(kLevelAlways, "empty backup destination, computer: %s", description.m_computerName.c_str());
  run.newStorage = true;
  return true;
}

// The copy options the storage allows: the layout mode, zips for small items, links and moves into the
// history; logged.
void applyStorageToCopyOptions(CBackup& engine, const SRun& run, const CBackupDestination& description,
                               bool localDisk) {
  COperationFeedback* feedback = run.feedback;
  CBackupOption& options = engine.m_option;
  options.m_nodesMode = description.m_nodesMode;
  options.m_nodeFileRecovery = nodeFileRecovery(description.m_nodesMode, localDisk);

  CCopyOption& copy = options.m_copyOption;
  copy.m_bsmallFilesInZips = (engine.m_jobFlags & 1) != 0;
  copy.m_bsmallFoldersInZips = (engine.m_jobFlags & 1) != 0;
  if (copy.m_smallFilesInZips != -1) copy.m_bsmallFilesInZips = copy.m_smallFilesInZips != 0;
  if (copy.m_smallFoldersInZips != -1) copy.m_bsmallFoldersInZips = copy.m_smallFoldersInZips != 0;
  feedback->messagef(kLevelDetail, "store small files in zips: %s", yesNo(copy.m_bsmallFilesInZips));
  feedback->messagef(kLevelDetail, "store small folders in zips: %s", yesNo(copy.m_bsmallFoldersInZips));
  copy.m_bcopyLinks = !((description.m_abilities & abilityNoLinks) || copy.m_bnoLinks);
  copy.m_bmoveFoldersToHistory = !((description.m_abilities & abilityNoFolderRename) || copy.m_bnoFolderHistory);
  copy.m_bmoveFilesToHistory = !((description.m_abilities & abilityNoFileRename) || copy.m_bnoFileHistory);
  feedback->messagef(kLevelDetail, "backup storage namespace mode: %s",
                     namespaceModeText(static_cast<uint32_t>(copy.m_namespaceMode)).c_str());
  feedback->messagef(kLevelDetail, "copy links: %s", yesNo(copy.m_bcopyLinks));
  feedback->messagef(kLevelDetail, "move folders to history: %s", yesNo(copy.m_bmoveFoldersToHistory));
  feedback->messagef(kLevelDetail, "move files to history: %s", yesNo(copy.m_bmoveFilesToHistory));
}

// The run's generation and transaction numbers: a requested full scan drops the continue state; a
// storage without generations starts at 0 with a full scan; the flat layout starts a new range of
// copy-folder transactions. The stored generations must descend and lie below the new one.
bool startGeneration(CBackup& engine, const SRun& run, CBackupDestination& description, EErrorCode& status) {
  CBackupOption& options = engine.m_option;
  CCopyOption& copy = options.m_copyOption;
  copy.m_bfullScan = false;
  if (copy.m_bfullScanRequested) {
    SContinueScope scope;
    if (engine.runContinueScope(scope)) {
      deleteContinueFile(scope, operationBackup, status);
      if (failed(run, status)) return false;
    }
    copy.m_bfullScan = true;
  }
  const bool hasGenerations = !description.m_generationList.isEmpty();
  if (hasGenerations) {
    copy.m_generation = description.m_nextGeneration;
    if (!isFlatNodesMode(options.m_nodesMode)) copy.m_transactionId = static_cast<uint64_t>(copy.m_generation + 1);
  } else {
    copy.m_generation = 0;
    copy.m_bfullScan = true;
    if (!isFlatNodesMode(options.m_nodesMode)) copy.m_transactionId = 1;
  }
  if (isFlatNodesMode(options.m_nodesMode)) {
    CCopyFolderTransactions& transactions = copy.m_copyFolderTransactions;
    CTyLockGuard lock(transactions.m_lock);
    transactions.m_commitedCopyFolderTransactions.removeAll();
    transactions.m_toCommitCopyFolderTransactions.removeAll();
    uint64_t counter = description.m_storageInfo.m_copyFolderTransactionCounter;
    counter = ((counter >> 32) + 1) << 32;
    description.m_storageInfo.m_copyFolderTransactionCounter = counter;
    transactions.m_copyFolderTransaction = counter;
    for (auto& entry : description.m_storageInfo.m_committedTransactions)
      transactions.m_commitedCopyFolderTransactions[entry.m_key] = true;
  }
  if (hasGenerations) {
    const TGenerationArray& generations = description.m_generationList;
    for (uint64_t i = 0; i < generations.count(); ++i) {
      if (i > 0 && generations[i] >= generations[i - 1]) {
        status.setFailure("broken generations");
        return false;
      }
      if (generations[i] >= copy.m_generation) {
        status.setFailuref("the generation of backup %lli is later than the current generation %lli",
                           static_cast<long long>(generations[i]), static_cast<long long>(copy.m_generation));
        return false;
      }
    }
  }
  return true;
}

// The preparation of a backup run, step by step (see above); on success the description and the
// options hold the run's storage settings and generation, and the feedback has the backup's facts.
bool prepareRun(CBackup& engine, SRun& run, CComputer*& computer, CBackupDestination& description,
                EErrorCode& status) {
  COperationFeedback* feedback = run.feedback;
  const TString& location = engine.m_option.m_storageLocation;
  feedback->messagef(kLevelAlways, "version: %s", kEngineVersion);
  if (!openComputerFolder(engine, run, computer, status)) return false;
  if (!reportRunSettings(engine, run, *computer, status)) return false;
  if (!loadBackupDescription(engine, run, description, status)) return false;
  const bool owned = !description.m_computerId.isEmpty();
  if (!probeStorageAbilities(engine, run, description, status)) return false;
  if (!run.estimate) {
    const TString warning = storageAccessWarning(*run.storage, location);
    if (!warning.isEmpty()) feedback->messagef(kLevelAlways, "%s", warning.c_str());
  }
  const bool localDisk = (run.storage->capabilities() & fs_localdisk) != 0;
  if (owned ? !checkOwner(run, *computer, description, status)
            : !makeNewStorage(engine, run, *computer, description, localDisk, status))
    return false;
  applyStorageToCopyOptions(engine, run, description, localDisk);

  engine.m_backupSelection.init(engine.sourceFileSystem(), true, location, status);
  if (failed(run, status)) return false;
  if (!description.m_deletingGenerations.isEmpty()) {
    status.setFailuref("Deletion of old backup for backup storage %s was not finished",
                       redactUrl(location).c_str());
    return false;
  }
  if (!startGeneration(engine, run, description, status)) return false;
  status.clear();
  feedback->backupInfoProvided(true, description.m_generationTimes, description.m_generationList, run.deviceText,
                               description.m_storageSize, description.m_lastBackupTime);
  return true;
}

// The preparation's last steps: the change state, the monitor, the prefix and the pending write.
bool prepareChanges(CBackup& engine, SRun& run, CBackupDestination& description, EErrorCode& status) {
  COperationFeedback* feedback = run.feedback;
  CBackupOption& options = engine.m_option;
  CCopyOption& copy = options.m_copyOption;
  const bool hasGenerations = !description.m_generationList.isEmpty();
  CChangeState& state = changeStateFor(description.m_changeStates, engine.m_backupSelection);
  array<TString> forced;
  state.m_forcedFolders.paths(forced);
  if (!state.m_events.isEmpty()) {
    for (auto& entry : state.m_events)
      feedback->messagef(kLevelDetail, "file monitor event for %s is %llu", deviceName(entry.m_key), entry.m_value);
    if (!forced.isEmpty()) {
      feedback->messagef(kLevelDetail, "Changes build based on another match list (Force process folders):");
      for (const TString& path : forced) feedback->messagef(kLevelDetail, "- %s", path.c_str());
    }
  } else {
    feedback->messagef(kLevelAlways, "cannot find file monitor event");
  }
  if (run.estimate) {
    engine.m_monitor.clearState();
    engine.m_monitor.m_matchList = &engine.m_backupSelection;
    engine.m_monitor.m_startEvents = state.m_events;
    for (const TString& path : forced) engine.m_monitor.collectChange(withoutTrailingSlash(path), true, true);
    status.clear();
  }
  if (copy.m_bfullScan && !hasGenerations) {
    feedback->messagef(kLevelDetail, "List of changes: full scan");
  } else {
    CFolderChanges& changes = engine.m_folderChanges;
    changes.m_treeLock.lock();
    changes.m_rootLock.lock();
    const bool empty = !changes.m_fullChange && changes.m_folder.m_nodes.isEmpty() && changes.m_folder.m_folders.isEmpty();
    if (empty) {
      feedback->messagef(kLevelDetail, "Changes list: no changes");
    } else {
      feedback->messagef(kLevelDetail, "Changes list:");
      if (changes.m_fullChange && !state.m_forcedFolders.m_matchAll)
        feedback->messagef(kLevelDetail, "%s, recursively=%s", "", yesNo(changes.m_root.m_recursively));
      reportUncoveredChanges(TString(), changes.m_folder, status, feedback, state.m_forcedFolders);
    }
    changes.m_rootLock.unlock();
    changes.m_treeLock.unlock();
  }
  status.clear();
  if (state.m_events.isEmpty()) {
    copy.m_bfullScan = true;
    if (run.estimate) engine.m_monitor.collectChange(TString(), true, true);
  }
  run.mark = hasGenerations ? 1 : 2;
  if (!run.estimate)
    feedback->messagef(kLevelAlways, "backup generation %lli", static_cast<long long>(copy.m_generation));
  options.m_generations.copy(description.m_generationList);
  feedback->messagef(kLevelDetail, "scan mode: %s", copy.m_bfullScan ? "full scan" : "incremental scan");
  feedback->messagef(kLevelAlways, "backup storage ticket is %s", description.m_backupTicket.c_str());
  feedback->messagef(kLevelAlways, options.m_encryptionKey.isEmpty() ? "backup storage is NOT encrypted"
                                                                     : "backup storage is encrypted");
  bool used = false;
  engine.openNodesPrefix(description, used, status);
  if (status.isFailure()) {
    status.addPrefix(run.context);
    return false;
  }
  if (run.estimate) return true;

  // This selection's state becomes pending; a pending state of another selection hands its numbers
  // over, so that no change it still owes is lost.
  bool ownPending = false;
  for (CChangeState& other : description.m_changeStates) {
    if (!other.m_pending) continue;
    if (&other == &state) {
      ownPending = true;
      break;
    }
    other.m_pending = false;
    state.m_pendingEvents = engine.m_folderChanges.m_eventNumbers;
    state.m_pending = true;
    for (auto& entry : other.m_pendingEvents) state.m_pendingEvents[entry.m_key] = entry.m_value;
    other.m_pendingEvents.removeAll();
    ownPending = true;
    break;
  }
  if (!ownPending) {
    state.m_pendingEvents = engine.m_folderChanges.m_eventNumbers;
    state.m_pending = true;
  }
  if (!commitDescription(engine, run, description, status)) return false;
  status.clear();
  return true;
}

// Keeps what the estimate learned: event numbers, the node-record estimate and the folder sizes.
bool finishEstimate(CBackup& engine, const CBackupDestination& description, EErrorCode& status) {
  {
    CCopyFolderTransactions& transactions = engine.m_option.m_copyOption.m_copyFolderTransactions;
    CTyLockGuard lock(transactions.m_lock);
    transactions.m_commitedCopyFolderTransactions.removeAll();
    transactions.m_toCommitCopyFolderTransactions.removeAll();
  }
  CFolderChanges& changes = engine.m_folderChanges;
  changes.m_eventNumbers = engine.m_monitor.m_lastEvents;
  for (auto& entry : engine.m_monitor.m_startEvents)
    if (!changes.m_eventNumbers.contains(entry.m_key)) changes.m_eventNumbers[entry.m_key] = entry.m_value;
  status.clear();

  if (isPlainNodesMode(description.m_nodesMode) && engine.m_pStatistic) {
    int64_t count = 0;
    bool anything, everything, fullChange;
    {
      CTyLockGuard tree(changes.m_treeLock);
      CTyLockGuard root(changes.m_rootLock);
      fullChange = changes.m_fullChange;
      anything = fullChange || !changes.m_folder.m_nodes.isEmpty() || !changes.m_folder.m_folders.isEmpty();
      everything = fullChange && changes.m_root.m_recursively;
    }
    if (anything && !everything) {
      if (!fullChange) {
        count = 1;
        logMessage(kTraceStep, "estimate not changed: root");
      }
      changes.m_treeLock.lock();
      countUnchangedFolders(TString(), changes.m_folder, status, count);
      changes.m_treeLock.unlock();
      if (status.isFailure()) return false;
    }
    const int32_t product = static_cast<int32_t>(static_cast<uint32_t>(count) * 256u);
    CStatistic::add(engine.m_pStatistic->m_estimatedProcess, static_cast<int64_t>(product));
  }

  CFolderSizes& sizes = engine.m_folderSizes;
  sizes.m_lock.lock();
  sumFolderSizes(TString(), sizes.m_rootSizes, nullptr, status);
  sizes.m_lock.unlock();
  if (status.isFailure()) return false;
  CFolderSizes small;
  storeSmallFolderSizes(TString(), sizes.m_rootSizes, status, engine.m_option.m_partSize, small);
  if (status.isFailure()) return false;
  sizes.m_lock.lock();
  sizes.m_lock2.lock();
  sizes.clear();
  sizes.copy(small);
  sizes.m_lock2.unlock();
  sizes.m_lock.unlock();
  status.clear();
  return true;
}

// Makes a backed-up system volume bootable when the storage location is a volume's root holding a
// system. Whether the volume was made bootable or not is only logged (the backup stands either way); a
// failure to find the location's mount point ends the run.
bool blessVolume(CBackup& engine, SRun& run, EErrorCode& status) {
  CBaseFileSystem* storage = run.storage;
  if (storage->capabilities() & fs_noflags) return true;
  const TString& location = engine.m_option.m_storageLocation;
  TString mountPoint;
  mountPointWithPath(storage, location, mountPoint, status);
  if (status.isFailure()) {
    status.addPrefix(run.context);
    return false;
  }
  status.clear();
  TString volume = withoutTrailingSlash(location);
  TString root = withoutTrailingSlash(mountPoint);
  if (!volume.equalBytes(root)) return true;
  bool bootFile = false, services = false;
  SNode node;
  bool exists = false;
  storage->statNode(appendPath(volume, "System/Library/CoreServices/boot.efi"), node, exists, status);
  bootFile = status.isSuccess() && exists && node.type == node_file;
  storage->statNode(appendPath(volume, "System/Library/CoreServices"), node, exists, status);
  services = status.isSuccess() && exists && node.type == node_folder;
  status.clear();
  if (!bootFile || !services) return true;
  EErrorCode blessed;
  storage->makeBootable(location, "/", blessed);
  if (blessed.isSuccess())
    run.feedback->messagef(kLevelDetail, "volume %s blessed", location.c_str());
  else
    run.feedback->messagef(kLevelAlways, "%s", blessed.m_message.c_str());
  return true;
}

// The backup time of the commit: the current second once no generation of the description holds it
// (two backups may not share a second: the times tell the generations apart). A failure of the clock
// gets the run's context and answers false.
bool waitForFreeSecond(const SRun& run, const CBackupDestination& description, int64_t& now, EErrorCode& status) {
  for (;;) {
    now = getTickFromEpoch(status);
    if (status.isFailure()) {
      status.addPrefix(run.context);
      return false;
    }
    bool taken = false;
    for (int64_t time : description.m_generationTimes)
      if (time == now) taken = true;
    if (!taken) return true;
    // The tick counter reads the process's time source: the wait must move that one on.
    platform::processTime().sleepMilliseconds(100);
  }
}

// The commit of a backup: the description takes the run's generation, a backup time of its own
// second, the committed event numbers and the statistics, in one transaction in ".computer".
bool commitBackup(CBackup& engine, SRun& run, CBackupDestination& description, int64_t sizeBefore,
                  EErrorCode& status) {
  COperationFeedback* feedback = run.feedback;
  CCopyOption& copy = engine.m_option.m_copyOption;
  int64_t now = 0;
  if (!waitForFreeSecond(run, description, now, status)) return false;
  TGenerationArray generations, times;
  generations.add(copy.m_generation);
  times.add(now);
  for (int64_t g : description.m_generationList) generations.add(g);
  for (int64_t t : description.m_generationTimes) times.add(t);
  description.m_generationList.copy(generations);
  description.m_generationTimes.copy(times);
  description.m_nextGeneration += 1;
  for (CChangeState& state : description.m_changeStates) {
    if (!state.m_pending) continue;
    state.m_events = state.m_pendingEvents;
    state.m_pendingEvents.removeAll();
    state.m_pending = false;
    state.m_forcedFolders.clear();
  }
  CChangeState& own = changeStateFor(description.m_changeStates, engine.m_backupSelection);
  {
    // The folders that hold items the backup cannot keep are scanned by the next run too, changed or
    // not, so that it names those items again: a run replaying the journal enters no other folder.
    CChangeMonitor& monitor = engine.m_monitor;
    CTyLockGuard guard(monitor.m_lock);
    for (auto& entry : monitor.m_skippedItemFolders)
      if (entry.m_value) own.m_forcedFolders.addPath(entry.m_key);
  }
  for (auto& entry : own.m_events)
    feedback->messagef(kLevelDetail, "save file monitor event number for %s is %llu", deviceName(entry.m_key),
                       entry.m_value);
  if (engine.m_pStatistic) {
    const CStatistic& s = *engine.m_pStatistic;
    description.m_storageSize += s.m_size - sizeBefore;
    description.m_storageInfo.m_runTotal1 += s.m_fileCount;
    description.m_storageInfo.m_runTotal2 += s.m_folderCount;
    description.m_storageInfo.m_runTotal3 += s.m_nodeFileCount;
  }
  description.m_lastBackupTime = getTickFromEpoch(status);
  if (status.isFailure()) {
    status.addPrefix(run.context);
    return false;
  }
  {
    CCopyFolderTransactions& transactions = copy.m_copyFolderTransactions;
    CTyLockGuard lock(transactions.m_lock);
    if (isFlatNodesMode(description.m_nodesMode)) {
      TString list;
      for (auto& entry : transactions.m_toCommitCopyFolderTransactions) {
        list.append(TString("%llx", static_cast<unsigned long long>(entry.m_key)));
        list.append(", ");
        description.m_storageInfo.m_committedTransactions[entry.m_key] = true;
      }
      logMessage(kTraceCall, "%s = %s", "m_toCommitCopyFolderTransactions", list.c_str());
    }
    transactions.m_commitedCopyFolderTransactions.removeAll();
    transactions.m_toCommitCopyFolderTransactions.removeAll();
  }
  bool removed = false;
  engine.closeNodesPrefix(description, removed, status);
  if (status.isFailure()) {
    status.addPrefix(run.context);
    return false;
  }
  if (!commitDescription(engine, run, description, status)) return false;
  feedback->backupInfoProvided(true, description.m_generationTimes, description.m_generationList, run.deviceText,
                               description.m_storageSize, description.m_lastBackupTime);
  static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
  struct tm local {};
  const time_t seconds = static_cast<time_t>(now);
  localtime_r(&seconds, &local);
  TString stamp("%.2i %s %i %.2i:%.2i:%.2i", local.tm_mday, kMonths[local.tm_mon % 12], local.tm_year + 1900,
                local.tm_hour, local.tm_min, local.tm_sec);
  feedback->messagef(kLevelDetail, "add timestamp %s to backup (unix time from epoch %lli)", stamp.c_str(),
                     static_cast<long long>(now));
  status.clear();
  engine.m_monitor.clearState();
  engine.m_folderChanges.clear();
  engine.m_folderSizes.m_lock.lock();
  engine.m_folderSizes.m_lock2.lock();
  engine.m_folderSizes.clear();
  engine.m_folderSizes.m_lock2.unlock();
  engine.m_folderSizes.m_lock.unlock();
  return true;
}

// The walk and the end of the run (after the preparation succeeded).
void walkAndFinish(CBackup& engine, SRun& run, CBackupDestination& description, EErrorCode& status) {
  // Closed as the run ends, once the workers (its members) are done.
  CFlushGroup commits;
  openStorageCommitGroup(engine, commits, true);
  SContinueScope scope;
  if (!engine.runContinueScope(scope)) {
    status.setFailure("CBackup does not support continueFolder");
    status.addPrefix(run.context);
    return;
  }
  CDeleteNodeGuard continueGuard(&engine.m_localFileSystem, &status);
  bool resume = false, estimateDone = false;
  continueFromFile(scope, description.m_backupTicket, operationBackup, resume, estimateDone, continueGuard, status);
  if (status.isFailure()) {
    status.addPrefix(run.context);
    return;
  }
  const int64_t sizeBefore = engine.m_pStatistic ? engine.m_pStatistic->m_size : 0;
  if (resume && !run.newStorage) {
    engine.continueFolder(estimateDone, status, run.feedback);
    if (status.isFailure()) {
      status.addPrefix(run.context);
      return;
    }
    if (estimateDone) {
      run.feedback->messagef(kLevelAlways, "operation finished and read from continue file");
      status.clear();
      return;
    }
  } else {
    engine.copyFolder(TString(), engine.m_option.m_storageLocation, TString(), kNodeRecordName, -1, run.mark, status);
    if (status.isSuccess()) engine.startThreads(status, run.feedback, operationBackup);
    if (status.isFailure()) {
      status.addPrefix(run.context);
      return;
    }
  }
  bool interrupted = false;
  engine.finishThreads(interrupted, status);
  {
    // The commits the group still holds are durable before a continue file or the description names
    // what they wrote; what runs after the walk commits by itself.
    EErrorCode flushed;
    commits.flush(flushed);
    commits.close();
    if (flushed.isFailure()) {
      interrupted = false;
      if (status.isSuccess()) status = flushed;
      else status.add(flushed);
    }
  }
  if (status.isFailure()) {
    status.addPrefix(run.context);
    if (interrupted) {
      EErrorCode saved;
      saveContinueFile(scope, description.m_backupTicket, operationBackup, continueGuard, saved);
      if (saved.isFailure()) status.add(saved);
    }
    return;
  }
  if (run.estimate) {
    if (!finishEstimate(engine, description, status)) return;
  } else {
    if (!blessVolume(engine, run, status)) return;
    if (!commitBackup(engine, run, description, sizeBefore, status)) return;
  }
  {
    CChangeMonitor& monitor = engine.m_monitor;
    CTyLockGuard lock(monitor.m_lock);
    monitor.m_collectedChanges.clear();
    monitor.m_matchList = nullptr;
  }
  status.clear();
}

}  // namespace

void CBackup::backupFolder(EErrorCode& status) {
  status.clear();
  CReentrantScope scope(m_guard, status);
  if (!scope.owns()) return;
  SRun run;
  run.feedback = m_pFeedback ? m_pFeedback : &g_defaultFeedback;
  run.estimate = m_option.m_bestimate;
  run.context = run.estimate ? "cannot estimate folder, " : "can not back up folder, ";
  m_bnodesPrefixOpen = false;
  {
    // The process-wide hash engine stays in direct mode; an engine of its own gets workers for the run.
    CCalculate* hashEngine = calculator();
    const bool ownHashEngine = hashEngine != &g_calculate;
    if (ownHashEngine) hashEngine->startThreads(status);
    CCalculateThreadsGuard hashWorkers(&status, ownHashEngine ? hashEngine : nullptr);
    if (status.isSuccess()) {
      status.clear();
      initHistoryFileSystem(run.estimate, status);
      if (status.isSuccess()) requireSources(status);
      if (status.isFailure()) {
        status.addPrefix(run.context);
      } else {
        CFileSystemGuard localGuard(&m_localFileSystem, &status);
        CFileSystemGuard storageGuard(m_pStorageFileSystem);
        run.storage = m_pStorageFileSystem;
        run.computerFolder = computerFolderPath(m_option.m_storageLocation);
        run.descriptionPath = descriptionPath(run.computerFolder);
        CBackupDestination description(m_pStorageFileSystem, calculator(), m_pFeedback, run.descriptionPath);
        CComputer* computer = nullptr;
        if (prepareRun(*this, run, computer, description, status) &&
            prepareChanges(*this, run, description, status))
          walkAndFinish(*this, run, description, status);
      }
    }
  }
  if (status.isFailure()) run.feedback->messagef(status.isStopped() ? 1 : 0, "%s", status.m_message.c_str());
}
