// The multi-threaded backup engine: a CBackup whose walks run on a pool of worker threads
// (CBackupWorkers) that serves this engine's state. The walk's operations go to the pool; its workers
// execute single transaction steps for the run (transOperExecutor), and the continue state of the
// engine is what its runs resume from.
//
// Threads: as for CBackup and CBackupWorkers.
#pragma once

#include <cstdint>

#include "engine/runs/CBackup.h"
#include "engine/walk/CBackupWorkers.h"

class CBackupThreads : public CBackup {
 public:
  static constexpr int32_t kMaxThreads = CBackupWorkers::kMaxThreads;

  // processor: not owned; may be set later through m_workers.m_pFolderProcessor, before a run.
  CBackupThreads(COperationFeedback* feedback, CStatistic* statistic, IFolderProcessor* processor = nullptr)
      : CBackup(feedback, statistic), m_workers(*this, processor) {}

  // The walk's operations of CBackup, on the pool (see CBackupWorkers).
  void continueFolder(bool restoreOnly, EErrorCode& status, COperationFeedback* feedback) override {
    m_workers.continueFolder(restoreOnly, status, feedback);
  }
  void copyFolder(const TString& sourcePath, const TString& destinationPath, const TString& restorePath,
                  const TString& nodeFileName, int64_t carry, uint8_t mark, EErrorCode& status) override {
    m_workers.copyFolder(sourcePath, destinationPath, restorePath, nodeFileName, carry, mark, status);
  }
  void startThreads(EErrorCode& status, COperationFeedback* feedback, int32_t mode) override {
    m_workers.startThreads(status, feedback, mode);
  }
  void finishThreads(bool& unfinished, EErrorCode& status) override { m_workers.finishThreads(unfinished, status); }
  ITransOperExecutor* transOperExecutor() override { return &m_workers; }
  bool runContinueScope(SContinueScope& scope) override {
    scope = continueScope();
    return true;
  }

  // Finishes its workers (when still running) before the engine's state goes.
  CBackupWorkers m_workers;
};
