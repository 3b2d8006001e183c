// The bodies of a job's operation threads: the backup, delete-and-backup, restore, delete, verify and
// information runs that the work dispatcher starts (engine/jobs/CWorkDispatcher.h), and the restore
// target check of the restore window.
//
// Every run shares one frame: it resets the job's last status; finds its storage entry in the job
// list's storage entries by the job's storage URL (byte for byte; none: the job goes back to
// work_nothing and the run ends at once, writing nothing); marks the run's start in the schedule;
// prepares the engine's options from the entry (storage URL, user and password; the encryption
// password and key emptied so that the storage's password check fills them anew); announces itself
// (setRunningBackup, updateInterface, its start line); runs its passes; writes its result lines; and
// ends: phase 0, work_nothing, setRunningBackup(null), updateInterface, runNext. After every pass a
// restart requested by the options window (work_restart) sets work_working again, clears the stop
// request and what the run clears, waits in updateRunningBackup until the main thread has copied the
// job's settings into the engine, writes the restarted line and starts over with a new storage
// look-up. A restarted run whose storage entry has meanwhile left the list still ends with the
// ordinary end, so the application never shows it running for ever.
//
// Run-log lines carry "%.2i %s %i %.2i:%.2i:%.2i GMT" (UTC, English month names) and go through the
// job's run feedback at detail level 0.
//
// Threads: each body runs on the job's operation thread; the main thread reads the phase, the work
// state and the last status meanwhile and sets work_restart and the stop request. A run fills a status
// of its own and publishes it as the job's last status (CBackupOutward::publishStatus) as each attempt
// starts and as the run ends, before the job turns idle.
#pragma once

#include <cstdint>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "foundation/array.h"

class CBackupOption;
class CBackupOutward;
class CBackupStorage;
class CBackupThreads;

// The storage's facts that an information run hands to the job's run feedback.
struct SBackupInformation {
  array<int64_t> m_generationTimes;  // seconds since 1970, newest first
  array<int64_t> m_generations;
  TString m_device;                  // "Device: %s, file system type: %s, available space: %s, total space: %s"
  int64_t m_storedSize = -1;
  int64_t m_lastBackupTime = -1;
};

// What the runs ask of the backup engine. The process has one set (the real engine's); tests install
// their own to drive the runs' bookkeeping through every outcome. Every operation works on the job's
// engine with the options the run prepared and fills the status (level 0x10 for a stop by the user,
// the network-problem flag for a storage that cannot be reached).
class IJobOperations {
 public:
  virtual ~IJobOperations() = default;
  // CBackup::backupFolder, or CBackup::deleteAndBackupFolder when deleteFirst: estimates while the
  // engine's estimate flag is set, else backs up.
  virtual void backupFolder(CBackupThreads& engine, bool deleteFirst, EErrorCode& status) = 0;
  // CBackup::deleteBackup: estimates or deletes the generations of the engine's delete options.
  virtual void deleteBackup(CBackupThreads& engine, EErrorCode& status) = 0;
  // CBackup::restoreFolder: estimates or restores the engine's restore list.
  virtual void restoreFolder(CBackupThreads& engine, EErrorCode& status) = 0;
  // CBackup::initRestoreMatchList: prepares the engine to restore the generation (storage description,
  // password check, history file system, match list).
  virtual void initRestoreMatchList(CBackupThreads& engine, int64_t generation, EErrorCode& status) = 0;
  // The verification of the job's storage by the engine's workers; hands the storage's backup
  // information to the job's run feedback when it lists generations. Writes its own failure line.
  virtual void verifyBackup(CBackupOutward& job, EErrorCode& status) = 0;
  // Reads the storage's backup information for the job's engine.
  virtual void readBackupInfo(CBackupOutward& job, SBackupInformation& information, EErrorCode& status) = 0;
};

// The real engine's operations (engine/jobs/CEngineJobOperations.cpp).
IJobOperations* engineJobOperations();
// The operations the runs use now. Any thread; installed only while no run works.
IJobOperations* jobOperations();
// Installs operations (null: the real engine's again). Tests only, while no run works.
void setJobOperations(IJobOperations* operations);

// The thread bodies, each given the job; each answers null.
void* backupThreadProc(void* job);
void* deleteAndBackupThreadProc(void* job);
void* restoreThreadProc(void* job);
void* deleteThreadProc(void* job);
void* verifyThreadProc(void* job);
void* infoThreadProc(void* job);

// The backup run (deleteFirst: delete old generations by the storage's retention rules first).
void runBackup(CBackupOutward& job, bool deleteFirst);

// The job's storage entry: the one of the job list's storage entries (CBackupOutward::m_pStorages)
// whose URL equals the job's storage URL byte for byte; null when the job has no list or the list no
// such entry. Any thread that may read the job list's storage table.
CBackupStorage* jobStorageEntry(CBackupOutward& job);

// Fills the options for work on the entry's storage as the job's runs and its browsing read it: the
// entry's URL with the value the entry parsed it into, user and password (the one the job list took
// from the keychain), and no encryption password or key, so that the storage's password check fills
// them anew. Leaves the rest of the options as they are.
void fillStorageOption(const CBackupStorage& entry, CBackupOption& option);

// The run-log date text of now: "05 March 2015 07:04:09 GMT".
TString runDateText();

// Whether a restore may go into the folder, read through the job's own local file system: a folder
// that cannot be opened (it does not exist yet) passes; one that holds any name but ".DS_Store"
// fails with "cannot restore to %s, because the folder is not empty". Main thread.
void checkRestoreTarget(CBackupOutward& job, const TString& path, EErrorCode& status);
