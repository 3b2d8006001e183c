// The engine's operations as the application's job runs use them: the backup run, delete-and-backup,
// the deletion and the restore of the job's engine, with the verification and the information read as
// the job layer provides them (engineJobOperations).
//
// Threads: each operation runs on the job's operation thread. Ownership: one process-wide set
// (processOperations), never freed; installed with setJobOperations before any run starts.
#pragma once

#include "engine/jobs/jobruns.h"

class CAppJobOperations : public IJobOperations {
 public:
  // CBackup::backupFolder; with deleteFirst, CBackup::deleteAndBackupFolder, whose backup step is the
  // same backup run.
  void backupFolder(CBackupThreads& engine, bool deleteFirst, EErrorCode& status) override;
  void deleteBackup(CBackupThreads& engine, EErrorCode& status) override;
  void restoreFolder(CBackupThreads& engine, EErrorCode& status) override;
  // The restore run prepares its storage itself: this only fixes the generation on the options.
  void initRestoreMatchList(CBackupThreads& engine, int64_t generation, EErrorCode& status) override;
  void verifyBackup(CBackupOutward& job, EErrorCode& status) override;
  void readBackupInfo(CBackupOutward& job, SBackupInformation& information, EErrorCode& status) override;

  static CAppJobOperations* processOperations();
};
