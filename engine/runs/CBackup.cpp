#include "engine/runs/CBackup.h"

#include "engine/format/storageformat.h"
#include "engine/kit/folderlisting.h"
#include "engine/passes/savednodes.h"
#include "engine/records/CBackupDestination.h"
#include "engine/txn/CTransactionJournal.h"
#include "filesystem/createFileSystem.h"
#include "foundation/CCalculate.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"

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
  // One parse serves the factory and the back-end; a location that does not parse gives the null file
  // system too, and its reason stays with the value.
  EErrorCode ignored;
  const CStorageLocation location = m_option.storageLocation();
  if (m_storageMaker) m_pStorageFileSystem = m_storageMaker(m_option.m_storageLocation);
  if (!m_pStorageFileSystem) m_pStorageFileSystem = createFileSystem(location, ignored);
  m_pStorageFileSystem->setup(location, m_option.m_storageUser, m_option.m_storagePassword);
  m_pStorageFileSystem->setFeedback(m_pFeedback);
  // What a storage holds is the backed-up account's alone.
  m_pStorageFileSystem->keepNewItemsPrivate();
  // The storage is destroyed and made anew between the steps of a run: its logins serve the next one.
  m_pStorageFileSystem->keepLoginsAcrossDestroy();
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
  m_localFileSystem.setup(CStorageLocation(), m_option.m_storageUser, m_option.m_storagePassword);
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

namespace {

// Rolls back the unfinished transaction of one stored folder (journal place and frame of the run's
// node-record mode). The folder's node record and bodies are then as before the transaction.
void rollbackStoredFolder(const TString& folder, const TString& computerFolder, int32_t nodesMode,
                          const SRunContext& run, uint32_t verifyMode, EErrorCode& status) {
  int32_t place = 0, compressed = 0;
  bool plainNodes = true;
  folderTransactionSettings(nodesMode, place, plainNodes, compressed);
  CTransactionJournal journal(place, plainNodes, compressed);
  bool checked = false;
  rollbackUnfinishedTransaction(run, journal, folder, computerFolder, verifyMode, checked, status);
}

// The folder transactions a backup left unfinished. A run rewrites the root's node record near its
// end: one killed there leaves that record in the root's rollback folder, and no restore can start
// until it is back, so the root is always looked at. A run that never committed (a change state still
// pending) may have left any stored folder's transaction open, with its node record moved aside and a
// partial body in it that holds the space of a full disk: then every stored folder is looked at,
// before the run writes anything.
void rollbackFolderTransactions(CBaseFileSystem* storage, const TString& computerFolder, const SRunContext& run,
                                uint32_t verifyMode, EErrorCode& status) {
  // A storage without a description has no stored folders yet (and loading a missing one would draw
  // a ticket from the random source for nothing).
  const TString descriptionPath = appendPath(computerFolder, kDescriptionName);
  bool described = false;
  storage->isNodeExist(descriptionPath, described, status);
  if (status.isFailure() || !described) {  // the run's own load says why
    status.clear();
    return;
  }
  CBackupDestination description(storage, nullptr, nullptr, descriptionPath);
  description.load(status);
  if (status.isFailure() || !description.m_bloaded) {  // the run's own load of it says why
    status.clear();
    return;
  }
  const int32_t nodesMode = operationNodesMode(description.m_nodesMode);
  const TString root = parentFolder(computerFolder);
  bool unfinishedRun = false;
  for (const CChangeState& state : description.m_changeStates) unfinishedRun = unfinishedRun || state.m_pending;
  list<TString> folders;
  folders.addTail(root);
  while (!folders.isEmpty() && status.isSuccess()) {
    const TString folder = folders.head()->m_element;
    folders.removeHead();
    rollbackStoredFolder(folder, computerFolder, nodesMode, run, verifyMode, status);
    if (status.isFailure() || !unfinishedRun) return;
    list<SNameNode> entries;
    listWholeFolder(*storage, folder, entries, status);
    if (status.isFailure()) return;
    for (const SNameNode& entry : entries) {
      if (entry.node.type != node_folder || entry.name.equalBytes(TString(kHistoryFolderName))) continue;
      if (folder == root && entry.name.equalBytes(TString(kComputerFolderName))) continue;
      folders.addTail(appendPath(folder, entry.name));
    }
  }
}

}  // namespace

void CBackup::rollbackComputerTransaction(const TString& computerFolder, CCalculate* calculator,
                                          COperationFeedback* feedback, EErrorCode& status, bool readOnly) {
  if (!feedback) feedback = &g_defaultFeedback;
  CTransactionJournal journal(0, true, 0);
  journal.m_setAsideDamaged = true;
  bool clean = true;
  journal.checkPrevious(computerFolder, clean, m_pStorageFileSystem, feedback, status);
  if (status.isFailure()) return;
  if (readOnly) {
    if (!clean)
      feedback->messagef(kLevelAlways,
                         "the storage holds an unfinished transaction in %s of an interrupted backup, left as it "
                         "is until the next backup",
                         computerFolder.c_str());
    status.clear();
    return;
  }
  const uint32_t verifyMode = verify_nodesfiles | verify_filesbody | verify_reupload;
  SRunContext run;
  run.m_storage = m_pStorageFileSystem;
  run.m_feedback = feedback;
  run.m_executor = transOperExecutor();
  run.m_hashEngine = calculator;
  run.m_time = m_pTime;
  if (!clean) {
    feedback->messagef(kLevelDetail, "Transaction for computer %s is not finished - roll back", computerFolder.c_str());
    journal.rollback(run, computerFolder, computerFolder, &verifyMode, status);
    if (status.isFailure()) {
      feedback->messagef(kLevelDetail, "Transaction for computer %s: rollback error %s", computerFolder.c_str(),
                         status.m_message.c_str());
      return;
    }
    feedback->messagef(kLevelDetail, "Transaction for computer %s rolled back", computerFolder.c_str());
  }
  rollbackFolderTransactions(m_pStorageFileSystem, computerFolder, run, verifyMode, status);
  if (status.isFailure()) {
    status.addPrefix("cannot roll back a folder transaction, ");
    feedback->messagef(kLevelDetail, "%s", status.m_message.c_str());
    return;
  }
  status.clear();
}
