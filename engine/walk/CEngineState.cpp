/*
 * Gathers pointers to one engine's own members into the contexts that the continue-file functions
 * and the runs work through, so the engine must outlive both.
 */
#include "engine/walk/CEngineState.h"

#include "foundation/CCalculate.h"

ITransOperExecutor* CEngineState::transOperExecutor() { return nullptr; }

CCalculate* CEngineState::calculator() { return &g_calculate; }

SContinueScope CEngineState::continueScope() {
  SContinueScope scope;
  scope.m_continue = &m_continue;
  scope.m_localFileSystem = targetFileSystem();
  scope.m_calculate = calculator();
  scope.m_feedback = m_pFeedback;
  scope.m_jobName = m_name;
  scope.m_option = &m_option;
  scope.m_backupSelection = &m_backupSelection;
  // Takes the list a restore works on, not m_restoreSelection, which holds the job list file's
  // form.
  scope.m_restoreSelection = &m_restoreList;
  return scope;
}

SRunContext CEngineState::runContext(int32_t mode) {
  SRunContext run;
  // Deletion (2) and verification (3) reach the last branch, so they bypass a substituted source
  // or target file system.
  run.m_local = mode == operationBackup    ? sourceFileSystem()
                : mode == operationRestore ? targetFileSystem()
                                           : &m_localFileSystem;
  run.m_storage = m_pStorageFileSystem;
  run.m_feedback = m_pFeedback;
  run.m_executor = transOperExecutor();
  run.m_hashEngine = calculator();
  run.m_statistic = m_pStatistic;
  run.m_option = &m_option;
  run.m_time = m_pTime;
  run.m_selection = mode == operationRestore ? &m_restoreList : &m_backupSelection;
  run.m_changes = &m_folderChanges;
  run.m_sizes = &m_folderSizes;
  run.m_monitor = &m_monitor;
  // Other modes leave this field at SRunContext's default.
  if (mode == operationRestore) run.m_folderModes = &m_folderModes;
  return run;
}
