// The run feedback of a job: the engine, its file systems and its workers report to it. It keeps what
// the interface later shows about the job (the collected log text, the current item, progress in
// thousandths, the remaining time, the transfer speed, the storage's generations and sizes), writes
// every line to the job's log file, answers the stop question from the job's stop request, records
// consistency problems in the job's schedule, and passes the calls on to an inner feedback (the
// interface's, attached by the job list).
//
// Passing on: when m_feedback is set, the same operation is called on it and its answer returned;
// without one nothing more happens and the answer is false or 0.
//
// Threads: every thread of a running operation calls it while the main thread reads its members.
// m_lock (recursive) guards every member and is held across a whole line, so lines of different
// threads never interleave in the file or in m_logText. The interface reads m_item, m_permille,
// m_remaining, m_storedSize, m_lastBackupTime, m_speed and the generation arrays under m_lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/kit/CBackupSchedule.h"
#include "engine/kit/CLog.h"
#include "engine/kit/COperationProgress.h"
#include "engine/kit/CSpeedCalculator.h"
#include "foundation/COperationFeedback.h"
#include "foundation/CTyCriticalSection.h"

class COutwardFeedback : public COperationFeedback {
 public:
  // The log is kept in `logFolder` ("~/Library/Logs/Quorvel" for a job) under the job's `name`, which
  // must outlive the feedback; `schedule` receives the consistency events (not owned).
  COutwardFeedback(const TString& logFolder, const TString* name, CBackupSchedule* schedule);

  // Appends the line and "\n" to m_logText (cut when it reaches 1 MiB), writes it to the log file and
  // passes it on. A line the file did not take still reaches m_logText and the inner feedback, which
  // first gets a level-0 line "cannot create log," and the reason.
  void message(const int& level, bool error, const TString& text) override;
  // With the stop request set: "stopped by user", level 0x10, no flags, true, without asking the inner
  // feedback; otherwise passed on.
  bool checkStop(EErrorCode& status) override;
  // Counts the bytes (for the speed meter too unless flag bit 0 is set), remembers a non-empty item,
  // updates per-mille and remaining time, then passes on.
  void progress(const TString& item, int64_t bytes, const int& flags) override;
  // A new count: total, and every done counter 0. Not passed on.
  void resetProgress(uint64_t total) override;
  // The done value from which the rate is measured. Not passed on.
  void setProgressValue(uint64_t value) override;
  // `text` becomes the collected log text; then passed on.
  void takeMessages(TString& text) override;
  // Resets the processed bytes, the item and the progress counters (not the collected text); passed on.
  void updateInterface(const TString& reason) override;
  // Keeps the storage's facts (the device only when one is given); passed on.
  void backupInfoProvided(bool valid, const array<int64_t>& times, const array<int64_t>& generations,
                          const TString& device, int64_t storedSize, int64_t lastBackupTime) override;
  // Records the text as a consistency problem in the schedule, with the log's path. Not passed on.
  void addEvent(const TString& word, const TString& event) override;
  bool askAccess(const TString& path, const TString& prompt, TString& user, TString& password) override;
  void updateAccessParam(const TString& path, const TString& user, const TString& password) override;
  int64_t reservedOperation13(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f, int64_t g) override;
  int64_t reservedOperation14(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e) override;

  // The storage's facts as the last information or verify run handed them over (available false, both
  // arrays empty and the last backup time -1 before any): copies of both arrays, the available flag,
  // the stored size and the last backup time, taken under m_lock. The device text is not copied. Any
  // thread.
  void copyGenerations(bool& available, array<int64_t>& times, array<int64_t>& generations, int64_t& storedSize,
                       int64_t& lastBackupTime);

  // Attaches the inner feedback (null: none). Any thread.
  void setInnerFeedback(COperationFeedback* feedback);

  CBackupSchedule* m_schedule;
  COperationFeedback* m_feedback = nullptr;  // changed under m_lock
  CTyCriticalSection m_lock;
  bool m_backupInfoProvided = false;
  array<int64_t> m_generationTimes;          // backup time of each generation, seconds since 1970
  array<int64_t> m_generations;              // the storage's generations, newest first
  TString m_device;                          // description of the storage device
  int64_t m_storedSize = -1;                 // stored bytes; -1 until the storage told
  int64_t m_lastBackupTime = -1;
  TString m_logText;                         // every line of the job, each ended by "\n"
  bool m_truncated = false;                  // m_logText was cut; the interface reads and clears it
  TString m_item;                            // the item the operation works on now
  int64_t m_processed = -1;                  // bytes of the current count; -1 until the first count
  CSpeedCalculator m_speed;
  int32_t m_permille = 0;
  int64_t m_remaining = -1;                  // seconds; -1 without an estimate
  COperationProgress m_progress;
  std::atomic<bool> m_stopRequest{false};    // set and cleared by the job and the job list
  CLog m_log;

 private:
  // Cuts m_logText at a line start behind its first half once it holds 1 MiB. Under m_lock.
  void truncateLogText();
  COperationFeedback* innerFeedback();
};
