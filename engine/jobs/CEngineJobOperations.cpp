// The runs' operations on the real engine.
#include "engine/backup/CBackupOutward.h"
#include "engine/backup/CTransactionJournal.h"
#include "engine/backup/continuefile.h"
#include "engine/jobs/jobruns.h"
#include "engine/records/CBackupDestination.h"
#include "filesystem/nodequeries.h"
#include "foundation/CCalculate.h"
#include "foundation/pathutil.h"

namespace {

constexpr int32_t kVerifyOperation = 3;
const int kLevelAlways = 0;
const int kLevelDetail = 1;

// The engine's backup, deletion and restore passes and the storage's password check belong to the
// engine's run layer; until it is linked here each fails plainly instead of pretending to have worked.
void unavailable(const char* what, EErrorCode& status) {
  status.setFailuref("cannot %s, the engine's pass is not available in this build", what);
}

// Proves the storage's password against its description (CBackupDestination::checkPassword): fills
// the option's encryption key and password.
void checkStoragePassword(CBackupDestination&, const TString&, CBackupOption&, COperationFeedback*,
                          CApplicationFeedback*, EErrorCode& status) {
  unavailable("check storage password", status);
}

TString descriptionPath(const TString& root) { return appendPath(root, TString("backup.destination")); }

class CEngineJobOperations : public IJobOperations {
 public:
  void backupFolder(CBackupThreads&, bool deleteFirst, EErrorCode& status) override {
    unavailable(deleteFirst ? "delete and back up" : "back up", status);
  }
  void deleteBackup(CBackupThreads&, EErrorCode& status) override { unavailable("delete generations", status); }
  void restoreFolder(CBackupThreads&, EErrorCode& status) override { unavailable("restore", status); }
  void initRestoreMatchList(CBackupThreads&, int64_t, EErrorCode& status) override {
    unavailable("initiate restore match list", status);
  }
  void verifyBackup(CBackupOutward& job, EErrorCode& status) override;
  void readBackupInfo(CBackupOutward& job, SBackupInformation& information, EErrorCode& status) override;
};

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
  feedback->messagef(kLevelAlways, "version: %s", "2.5.104242");
  const TString url = engine.m_option.m_storageLocation;
  const TString root = appendPath(url, TString(".computer"));
  const TString path = descriptionPath(root);
  CDeleteNodeGuard continueFile(&engine.m_localFileSystem, &status, TString());
  {
    CBackupDestination record(engine.m_pStorageFileSystem, &g_calculate, &g_defaultFeedback, path);
    verifyModeForFileSystem(engine.m_pStorageFileSystem, feedback, engine.m_option.m_verifyMode);
    engine.rollbackComputerTransaction(root, calculate, feedback, status);
    if (status.isFailure()) {
      status.addPrefix("cannot verify backup, ");
      return;
    }
    record.load(status);
    if (status.isFailure()) return;
    if (!record.m_bloaded) {
      status.setFailuref("cannot load backup storage, %s", path.c_str());
      return;
    }
    feedback->messagef(kLevelDetail, "backup destination version: %i", record.m_storageInfo.m_version);
    checkStoragePassword(record, path, engine.m_option, feedback, job.m_pApplicationFeedback, status);
    if (status.isFailure()) {
      status.addPrefix("cannot verify backup, ");
      return;
    }
    if (record.m_generationList.count() == 0) {
      // Nothing stored yet: nothing to verify.
      status.clear();
      return;
    }
    feedback->backupInfoProvided(true, record.m_generationTimes, record.m_generationList, TString(),
                                 record.m_storageSize, record.m_lastBackupTime);
    job.m_statistic.m_estimatedSize = record.m_storageSize;
    job.m_statistic.m_estimatedProcess = record.m_storageSize;
    feedback->resetProgress(static_cast<uint64_t>(record.m_storageSize));
    engine.m_option.m_nodesMode = record.m_nodesMode;
    const bool localDisk = (engine.m_pStorageFileSystem->capabilities() & fs_localdisk) != 0;
    engine.m_option.m_nodeFileRecovery = record.m_nodesMode < 2 || localDisk ? 2 : 3;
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
      engine.copyFolder(TString(), url, TString(), TString("nodes.nds"), -1, 1, status);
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
  const TString url = engine.m_option.m_storageLocation;
  const TString root = appendPath(url, TString(".computer"));
  const TString path = descriptionPath(root);
  CBackupDestination record(engine.m_pStorageFileSystem, engine.calculator(), feedback, path);
  engine.rollbackComputerTransaction(root, engine.calculator(), feedback, status);
  if (status.isFailure()) {
    status.addPrefix("cannot get backup information, ");
    return;
  }
  record.load(status);
  if (status.isFailure()) return;
  if (!record.m_bloaded) {
    status.setFailuref("cannot load backup storage, %s", path.c_str());
    return;
  }
  checkStoragePassword(record, path, engine.m_option, feedback, job.m_pApplicationFeedback, status);
  if (status.isFailure()) {
    status.addPrefix("cannot get backup information, ");
    return;
  }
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
