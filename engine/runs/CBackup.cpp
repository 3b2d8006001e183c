#include "engine/runs/CBackup.h"

#include "engine/txn/CTransactionJournal.h"
#include "filesystem/createFileSystem.h"
#include "foundation/CCalculate.h"
#include "foundation/COperationFeedback.h"

CReentrantScope::CReentrantScope(CGuardReentrant& guard, EErrorCode& status) {
  CTyLockGuard lock(guard.m_lock);
  if (guard.m_bentered) {
    status.setFailure("Internal Tessaly problem: Reentrant guard. Ask the support");
    return;
  }
  guard.m_bentered = true;
  m_pGuard = &guard;
}

CReentrantScope::~CReentrantScope() {
  if (!m_pGuard) return;
  CTyLockGuard lock(m_pGuard->m_lock);
  m_pGuard->m_bentered = false;
}

CFileSystemGuard::~CFileSystemGuard() {
  if (!m_pFileSystem) return;
  EErrorCode result;
  m_pFileSystem->destroy(result);
  if (m_pStatus) m_pStatus->add(result);
}

CBackup::CBackup(COperationFeedback* feedback, CStatistic* statistic) : CEngineState(feedback, statistic) {}

CBackup::~CBackup() {
  resetStorageFileSystem(true);
  EErrorCode ignored;
  if (m_monitor.m_stream) m_monitor.stopMonitor(ignored);
}

void CBackup::continueFolder(bool, EErrorCode& status, COperationFeedback*) {
  status.setFailure("CBackup does not support continueFolder");
}

void CBackup::copyFolder(const TString&, const TString&, const TString&, const TString&, int64_t, uint8_t,
                         EErrorCode& status) {
  status.setFailure("CBackup does not support copyFolder");
}

void CBackup::startThreads(EErrorCode& status, COperationFeedback*, int32_t) { status.clear(); }

void CBackup::finishThreads(bool&, EErrorCode& status) { status.clear(); }

void CBackup::resetStorageFileSystem(bool releaseOnly) {
  if (m_pStorageFileSystem) {
    EErrorCode ignored;
    m_pStorageFileSystem->destroy(ignored);
    delete m_pStorageFileSystem;
    m_pStorageFileSystem = nullptr;
  }
  if (releaseOnly) return;
  // A location no back-end serves gives the null file system, whose operations then fail.
  EErrorCode ignored;
  if (m_storageMaker) m_pStorageFileSystem = m_storageMaker(m_option.m_storageLocation);
  if (!m_pStorageFileSystem) m_pStorageFileSystem = createFileSystem(m_option.m_storageLocation, ignored);
  m_pStorageFileSystem->setup(m_option.m_storageLocation, m_option.m_storageUser, m_option.m_storagePassword);
  m_pStorageFileSystem->setFeedback(m_pFeedback);
}

void CBackup::requireSources(EErrorCode& status) {
  // Looked at now, not at an earlier run's pass: a disk may have gone or come back since.
  m_backupSelection.m_include.m_devicesReady = false;
  m_backupSelection.m_include.initDevices(sourceFileSystem(), status);
  if (status.isFailure()) return;
  array<TString> missing;
  m_backupSelection.m_include.missingPaths(missing);
  if (!missing.isEmpty()) status.setFailuref("source folder %s does not exist", missing[0].c_str());
}

void CBackup::initHistoryFileSystem(bool clearChanges, EErrorCode& status) {
  m_localFileSystem.setup(TString(), m_option.m_storageUser, m_option.m_storagePassword);
  m_localFileSystem.setFeedback(m_pFeedback);  // reaches its unix and helper sides too
  resetStorageFileSystem(false);
  m_backupSelection.init(sourceFileSystem(), true, m_option.m_storageLocation, status);
  if (status.isFailure()) return;
  if (clearChanges) {
    m_folderChanges.clear();
    m_monitor.clearState();
  }
  status.clear();
}

void CBackup::rollbackComputerTransaction(const TString& computerFolder, CCalculate* calculator,
                                          COperationFeedback* feedback, EErrorCode& status) {
  if (!feedback) feedback = &g_defaultFeedback;
  CTransactionJournal journal(0, true, 0);
  bool clean = true;
  journal.checkPrevious(computerFolder, clean, m_pStorageFileSystem, feedback, status);
  if (status.isFailure()) return;
  if (!clean) {
    feedback->messagef(1, "Transaction for computer %s is not finished - roll back", computerFolder.c_str());
    uint32_t verifyMode = verify_nodesfiles | verify_filesbody | verify_reupload;
    SRunContext run;
    run.m_storage = m_pStorageFileSystem;
    run.m_feedback = feedback;
    run.m_executor = transOperExecutor();
    run.m_hashEngine = calculator;
    run.m_time = m_pTime;
    journal.rollback(run, computerFolder, computerFolder, &verifyMode, status);
    if (status.isFailure()) {
      feedback->messagef(1, "Transaction for computer %s: rollback error %s", computerFolder.c_str(),
                         status.m_message.c_str());
      return;
    }
    feedback->messagef(1, "Transaction for computer %s rolled back", computerFolder.c_str());
  }
  status.clear();
}
