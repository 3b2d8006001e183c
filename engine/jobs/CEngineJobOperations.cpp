// The runs' operations on the real engine.
#include "engine/jobs/CBackupOutward.h"
#include "engine/format/storageformat.h"
#include "engine/kit/engineversion.h"
#include "engine/txn/CTransactionJournal.h"
#include "engine/records/continuefile.h"
#include "engine/runs/runpreparation.h"
#include "engine/jobs/jobruns.h"
#include "engine/records/CBackupDestination.h"
#include "engine/records/CHistoryFileSystem.h"
#include "filesystem/nodequeries.h"
#include "foundation/CCalculate.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"

namespace {

constexpr int32_t kVerifyOperation = 3;

// Proves the storage's password against its description at `path` (also the keychain's name for it):
// fills the option's encryption key and password, asking the application when needed.
void checkStoragePassword(CBackupThreads& engine, CBackupDestination& record, const TString& path,
                          EErrorCode& status) {
  record.checkPassword(path, engine.m_option, engine.m_pFeedback, engine.m_pApplicationFeedback, status);
}


class CEngineJobOperations : public IJobOperations {
 public:
  void backupFolder(CBackupThreads& engine, bool deleteFirst, EErrorCode& status) override {
    if (deleteFirst) engine.deleteAndBackupFolder(status);
    else engine.backupFolder(status);
  }
  void deleteBackup(CBackupThreads& engine, EErrorCode& status) override { engine.deleteBackup(status); }
  void restoreFolder(CBackupThreads& engine, EErrorCode& status) override { engine.restoreFolder(status); }
  void initRestoreMatchList(CBackupThreads& engine, int64_t generation, EErrorCode& status) override;
  void verifyBackup(CBackupOutward& job, EErrorCode& status) override;
  void readBackupInfo(CBackupOutward& job, SBackupInformation& information, EErrorCode& status) override;
};

// Prepares the engine to restore one generation: a new storage file system, the storage's description
// read and its password proved, and the restore list's rules resolved against the generation as the
// storage holds it (the history view), not against the local disk: an item that exists only in the
// backup is found all the same. The restore's own pass reads the generation's nodes.
void CEngineJobOperations::initRestoreMatchList(CBackupThreads& engine, int64_t generation, EErrorCode& status) {
  engine.m_option.m_restoreOption.m_generation = generation;
  engine.resetStorageFileSystem(false);
  // The storage was set up from the option's location parsed once; the view takes that value.
  const CStorageLocation& location = engine.m_pStorageFileSystem->storageLocation();
  const TString& url = location.text();
  const TString path = descriptionPath(computerFolderPath(url));
  CHistoryFileSystem history;
  history.setup(location, engine.m_option.m_storageUser, engine.m_option.m_storagePassword);
  history.setFeedback(engine.m_pFeedback);
  {
    // A backup cut short while it rewrote the description keeps the committed one in a rollback folder.
    TString readFrom = path;
    committedDescriptionPath(engine.m_pStorageFileSystem, engine.calculator(), engine.m_pFeedback,
                             computerFolderPath(url), readFrom, status);
    if (status.isFailure()) return;
    CBackupDestination record(engine.m_pStorageFileSystem, engine.calculator(), engine.m_pFeedback, readFrom);
    record.load(status);
    if (status.isFailure()) return;
    if (!record.m_bloaded) {
      status.setFailuref("cannot load backup.destination %s", path.c_str());
      return;
    }
    if (record.m_encryptionTicket.isEmpty()) {
      status.setFailure("cannot read backup.destination - m_encryptionTicket is empty");
      return;
    }
    checkStoragePassword(engine, record, path, status);
    if (status.isFailure()) return;
    history.init(engine.m_pStorageFileSystem, url, record.operationNodesMode(), TString(kNodeRecordName), generation,
                 engine.m_option.m_encryptionKey);
    // The rules' devices come from the view; the restore pass keeps them (a resolved list is not
    // resolved again on the local disk).
    engine.m_restoreList.m_include.m_devicesReady = false;
    engine.m_restoreList.init(&history, false, TString(), status);
    if (status.isFailure()) {
      status.addPrefix("cannot initiate restore match list, ");
      return;
    }
  }
  if (engine.m_pStorageFileSystem) {
    // The operation thread's connections are not needed until the pass opens them again.
    EErrorCode dropped;
    engine.m_pStorageFileSystem->destroyThread(dropped);
  }
  status.clear();
}

// The verification of the storage by the engine's workers in verify mode; the run holds the engine's
// reentrancy guard and writes the failure line.
void CEngineJobOperations::verifyBackup(CBackupOutward& job, EErrorCode& status) {
  CBackupThreads& engine = job.m_engine;
  COperationFeedback* feedback = &job.m_runFeedback;
  CCalculate* calculate = engine.calculator();
  calculate->startThreads(status);
  if (status.isFailure()) return;
  CCalculateThreadsGuard hashWorkers(&status, calculate);
  status.clear();
  engine.initHistoryFileSystem(true, status);
  if (status.isFailure()) return;
  CFileSystemGuard localScope(&engine.m_localFileSystem, &status);
  CFileSystemGuard storageScope(engine.m_pStorageFileSystem);
  feedback->messagef(kLevelAlways, "verify backup");
  feedback->messagef(kLevelAlways, "version: %s", kEngineVersion);
  // The location the storage was set up with: the option's, parsed once.
  const TString url = engine.m_pStorageFileSystem->storageLocation().text();
  const TString root = computerFolderPath(url);
  const TString path = descriptionPath(root);
  CDeleteNodeGuard continueFile(&engine.m_localFileSystem, &status, TString());
  {
    CBackupDestination record(engine.m_pStorageFileSystem, &g_calculate, &g_defaultFeedback, path);
    verifyModeForFileSystem(engine.m_pStorageFileSystem, feedback, engine.m_option.m_verifyMode);
    loadRunDescription(engine, record, root, path, "cannot verify backup, ", true, status);
    if (status.isFailure()) return;
    if (record.m_generationList.count() == 0) {
      // Nothing stored yet: nothing to verify.
      status.clear();
      return;
    }
    feedback->backupInfoProvided(true, record.m_generationTimes, record.m_generationList, TString(),
                                 record.m_storageSize, record.m_lastBackupTime);
    CStatistic::store(job.m_statistic.m_estimatedSize, record.m_storageSize);
    CStatistic::store(job.m_statistic.m_estimatedProcess, record.m_storageSize);
    feedback->resetProgress(static_cast<uint64_t>(record.m_storageSize));
    engine.m_option.m_nodesMode = record.m_nodesMode;
    const bool localDisk = (engine.m_pStorageFileSystem->capabilities() & fs_localdisk) != 0;
    // A verification changes nothing on the storage: a broken node file is reported and left as it is.
    engine.m_option.m_nodeFileRecovery = nodeFileRecovery(record.m_nodesMode, localDisk) | kNodeFileLeaveBroken;
    engine.m_option.m_generations = record.m_generationList;
    engine.m_option.m_verifyOption.m_generations.removeAll();
    for (const int64_t generation : record.m_generationList) engine.m_option.m_verifyOption.m_generations[generation] = true;
    bool resume = false;
    bool finished = false;
    continueFromFile(engine.continueScope(), record.m_backupTicket, kVerifyOperation, resume, finished, continueFile,
                     status);
    if (status.isFailure()) return;
    if (resume) {
      engine.continueFolder(finished, status, feedback);
      if (status.isSuccess() && finished) {
        feedback->messagef(kLevelAlways, "operation finished and read from continue file");
        status.clear();
        return;
      }
    } else {
      engine.copyFolder(TString(), url, TString(), TString(kNodeRecordName), -1, 1, status);
      if (status.isSuccess()) engine.startThreads(status, feedback, kVerifyOperation);
    }
    if (status.isFailure()) {
      status.addPrefix("cannot verify backup, ");
      return;
    }
    bool unfinished = false;
    engine.finishThreads(unfinished, status);
    if (status.isFailure()) {
      status.addPrefix("cannot verify backup, ");
      if (unfinished) {
        EErrorCode saved;
        saveContinueFile(engine.continueScope(), record.m_backupTicket, kVerifyOperation, continueFile, saved);
        status.add(saved);
      }
      return;
    }
    status.clear();
  }
}

void CEngineJobOperations::readBackupInfo(CBackupOutward& job, SBackupInformation& information, EErrorCode& status) {
  CBackupThreads& engine = job.m_engine;
  COperationFeedback* feedback = &job.m_runFeedback;
  engine.initHistoryFileSystem(false, status);
  if (status.isFailure()) {
    status.addPrefix("cannot get backup information, ");
    return;
  }
  CFileSystemGuard localScope(&engine.m_localFileSystem, &status);
  CFileSystemGuard storageScope(engine.m_pStorageFileSystem);
  feedback->messagef(kLevelAlways, "getting backup information");
  const TString url = engine.m_pStorageFileSystem->storageLocation().text();
  const TString root = computerFolderPath(url);
  const TString path = descriptionPath(root);
  CBackupDestination record(engine.m_pStorageFileSystem, engine.calculator(), feedback, path);
  loadRunDescription(engine, record, root, path, "cannot get backup information, ", true, status);
  if (status.isFailure()) return;
  deviceInformation(engine.m_pStorageFileSystem, url, information.m_device, status);
  if (status.isFailure()) return;
  information.m_generationTimes = record.m_generationTimes;
  information.m_generations = record.m_generationList;
  information.m_storedSize = record.m_storageSize;
  information.m_lastBackupTime = record.m_lastBackupTime;
  status.clear();
}

}  // namespace

IJobOperations* engineJobOperations() {
  static CEngineJobOperations s_operations;
  return &s_operations;
}
