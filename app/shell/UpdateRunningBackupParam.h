// The carrier of a running job's request for its settings: the main thread copies the job's settings
// into the engine that runs its operation (CBackup::copySettings).
//
// Threads: filled by the sender, used by the main thread only while the sender waits. Neither pointer
// is owned; both outlive the request because the sender's run holds them.
#pragma once

class CBackup;
class CBackupOutward;

struct UpdateRunningBackupParam {
  CBackup* m_pruningBackup = nullptr;         // the engine the job's operation runs with
  const CBackupOutward* m_pbackup = nullptr;  // the job, read only
};
