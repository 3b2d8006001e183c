#include "engine/controller/CDPBackupList.h"

#include <time.h>

#include "engine/kit/CSpeedCalculator.h"
#include "engine/format/storageflags.h"
#include "filesystem/CAppSettings.h"
#include "foundation/timeutil.h"

namespace {

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

// The backup information of a job, copied under its run feedback's lock.
struct SBackupInfo {
  bool provided = false;
  array<int64_t> times;
  array<int64_t> generations;
  int64_t storedSize = -1;
  int64_t lastBackupTime = -1;
};

SBackupInfo copyInfo(CBackupOutward& job) {
  SBackupInfo info;
  COutwardFeedback& feedback = job.m_runFeedback;
  CTyLockGuard guard(feedback.m_lock);
  info.provided = feedback.m_backupInfoProvided;
  info.times = feedback.m_generationTimes;
  info.generations = feedback.m_generations;
  if (info.provided) {
    info.storedSize = feedback.m_storedSize;
    info.lastBackupTime = feedback.m_lastBackupTime;
  }
  return info;
}

bool isBackupKind(int32_t work) {
  return work == schedule_deleteandbackup || work == schedule_backup || work == schedule_verify ||
         work == schedule_info;
}

struct SStateFlags {
  bool indeterminate, progressHidden, operationHidden, stopHidden, historyHidden;
};

const SStateFlags kStateFlags[] = {
    {false, true, true, true, false},     // 0 idle
    {true, false, false, false, false},   // 1 preparing a backup
    {false, false, false, false, true},   // 2 backing up
    {true, false, true, true, false},     // 3 preparing a restore
    {false, true, true, true, false},     // 4 deleting
    {false, true, false, true, false},    // 5 preparing a deletion
    {false, false, false, false, true},   // 6 restoring
    {true, false, true, false, false},    // 7 collecting information
    {false, true, true, true, false},     // 8 idle, refused for lack of rights
    {false, false, false, false, true},   // 9 verifying
};

// Where both record builders start: nothing shown, state 0.
void resetState(SBackupInterfaceState& state) {
  state.m_state = 0;
  state.m_lines.removeAll();
  state.m_linesHidden.removeAll();
  for (int i = 0; i < 5; ++i) {
    state.m_lines.add(TString());
    state.m_linesHidden.add(true);
  }
  state.m_progressHidden = state.m_operationProgressHidden = state.m_installServerHidden = true;
  state.m_lastErrorHidden = state.m_stopHidden = state.m_historyHidden = true;
  state.m_historyShown = false;
}

// Bytes per second over the buckets of the newest 150 seconds, from the start of the oldest of them
// to now; -1 with fewer than five buckets. The caller holds the meter's lock.
int64_t measuredSpeed(const CSpeedCalculator& meter, int64_t nowMicroseconds) {
  int64_t newest = -1;
  for (int32_t i = 0; i < CSpeedCalculator::bucketCount; ++i)
    if (meter.m_seconds[i] > newest) newest = meter.m_seconds[i];
  if (newest == -1) return -1;
  const int64_t floor = newest - 150 > 0 ? newest - 150 : 0;
  __int128 sum = 0;
  int32_t taken = 0;
  int64_t oldest = -1, start = 0;
  for (int32_t i = 0; i < CSpeedCalculator::bucketCount; ++i) {
    if (meter.m_seconds[i] < floor) continue;
    sum += meter.m_bytes[i];
    ++taken;
    if (oldest == -1 || meter.m_seconds[i] < oldest) {
      oldest = meter.m_seconds[i];
      start = meter.m_startTimes[i];
    }
  }
  // A clock that has not moved since the oldest bucket began gives no rate rather than a division
  // by zero.
  if (taken < 5 || nowMicroseconds <= start) return -1;
  const __int128 speed = sum * 1000000 / (nowMicroseconds - start);
  return speed > INT64_MAX ? INT64_MAX : static_cast<int64_t>(speed);
}

// The volume a running pass has done, as the bar counts it. The statistic's done counter takes a folder
// only once its work is committed (a failed folder is done again), so while one large folder is being
// stored it stays at the folders finished before; the run feedback counts every step as it is made.
// The larger of the two, the live count held to the total it is counted against: the line and the bar
// then read the same figure, and a folder done again never shows more than the run's total.
int64_t doneVolume(CBackupOutward& job, int64_t estimated) {
  const int64_t committed = CStatistic::read(job.m_statistic.m_process);
  int64_t live = 0;
  {
    CTyLockGuard guard(job.m_runFeedback.m_lock);
    live = job.m_runFeedback.m_processed;
  }
  const int64_t ceiling = estimated > committed ? estimated : committed;
  if (live > ceiling) live = ceiling;
  return live > committed ? live : committed;
}

TString remainingText(int64_t remaining) {
  // Any negative value is "no estimate": a clock step must not print negative fields.
  if (remaining < 0) return TString("Remaining time: calculating");
  const int64_t days = remaining / 86400, rest = remaining % 86400;
  const int hours = static_cast<int>(rest / 3600), minutes = static_cast<int>(rest / 60 % 60),
            seconds = static_cast<int>(rest % 60);
  TString clock("%.2i:%.2i:%.2i", hours, minutes, seconds);
  if (days == 0) return TString("Remaining time: %s", clock.c_str());
  // The days as a 64-bit number: a wild estimate still prints its true count.
  return TString("Remaining time: %lli days %s", static_cast<long long>(days), clock.c_str());
}

struct SPhaseLines {
  int32_t phase;
  const char* line3;  // "Total size: %s" or null
  const char* line4;  // with the total or the done size, or null
  bool line4Done;     // line 4 shows the done size
  bool speedLines;    // lines 0 and 1 shown
  int32_t state;
};

const SPhaseLines kPhaseLines[] = {
    {jobPhase_estimateBackup, nullptr, "Preparing to back up: %s", false, false, 1},
    {jobPhase_backup, "Total size: %s", "Backed up: %s", true, true, 2},
    {jobPhase_estimateRestore, nullptr, "Preparing to restore: %s", false, false, 3},
    {jobPhase_restore, "Total size: %s", "Restored: %s", true, true, 6},
    {jobPhase_estimateDelete, nullptr, "Preparing to delete: %s", false, false, 5},
    {jobPhase_delete, "Total size: %s", "Deleted: %s", true, true, 4},
    {jobPhase_verify, "Total size: %s", "Verified: %s", true, false, 9},
};

}  // namespace

// The time text of one history entry: "%.2i %s %i %.2i:%.2i:%.2i" in local time.
static TString historyTimeText(int64_t t) {
  const time_t value = static_cast<time_t>(t);
  struct tm parts {};
  localtime_r(&value, &parts);
  return TString("%.2i %s %i %.2i:%.2i:%.2i", parts.tm_mday, kMonths[parts.tm_mon % 12], parts.tm_year + 1900,
                 parts.tm_hour, parts.tm_min, parts.tm_sec);
}

EBackupStatus CDPBackupList::isStorageSetup(CBackupOutward* job) {
  if (!job) return status_none;
  const int32_t phase = job->m_phase;
  if (phase >= jobPhase_estimateBackup && phase <= jobPhase_verify) return status_work;
  if (phase != jobPhase_idle && phase != jobPhase_info) return status_none;

  // A run publishes the last status as it starts (cleared) and as it ends; while the job works (an
  // information run too) it is not yet the run's outcome, so it counts only once the work state says
  // the run has ended.
  if (job->m_workState == work_nothing) {
    const EErrorCode last = job->lastStatus();
    if (last.m_level >= EErrorCode::levelFailure && !(last.m_level & EErrorCode::levelStopped)) {
      if (!isBackupKind(job->m_runningOperation)) return status_error;
      return job->m_schedule.isBackupOverdue() ? status_error : status_warning;
    }
  }

  CBackupList* list = backupListOfItem(job);
  if (!list) return status_none;
  const bool local = isLocalBackupList(list);
  bool found = false;
  EErrorCode status;
  list->hasStorageOfBackup(job->m_name, found, status);
  if (status.isFailure()) {
    m_pUiPort->showErrorAndExit(TString("cannot isStorageSetup"),
                                TString("cannot isStorageSetup, error: %s (%i)", status.m_message.c_str(),
                                        static_cast<int>(status.m_level)));
    return status_none;
  }
  if (!local) return found ? status_none : status_no;
  if (!found) return status_no;

  int64_t previous = 0, period = 0;
  bool failedEvent = false;
  {
    CTyLockGuard guard(job->m_schedule.m_lock);
    const auto* head = job->m_schedule.m_events.head();
    failedEvent = head && !head->m_element.m_error.isEmpty();
    previous = job->m_schedule.m_previousBackupTime;
    period = job->m_schedule.m_schedulePeriod;
  }
  if (failedEvent) return job->m_schedule.isBackupOverdue() ? status_error : status_warning;
  if (previous + period == 0) return status_schedule;
  if (period == -1) return status_ok;
  EErrorCode clock;
  const int64_t now = getTickFromEpoch(clock);
  return now > previous + period ? status_schedule : status_ok;
}

bool CDPBackupList::hasGenerations(CBackupOutward* job) {
  if (!job) return false;
  const SBackupInfo info = copyInfo(*job);
  return info.provided && info.generations.count() > 0;
}

void CDPBackupList::historyEntries(CBackupOutward* job, SBackupInterfaceState& state) {
  resetState(state);
  state.m_progress = 0;
  if (!job) return;

  state.m_name = job->m_name;
  SBackupInfo info = copyInfo(*job);
  const bool local = isLocalBackupList(backupListOfItem(job));
  if (!local && m_selectedGeneration == -1 && info.provided && info.generations.count() > 0) {
    // Other computers' backups have no present time: show their newest generation.
    selectBackup(indexOfBackup(job), 0);
  }
  jobStatus(job, -1, -1, info.storedSize, info.lastBackupTime, state);
  const int32_t s = state.m_state;
  const SStateFlags& flags = kStateFlags[(s >= 0 && s <= 9) ? s : 0];
  state.m_progressIndeterminate = flags.indeterminate;
  state.m_progressHidden = flags.progressHidden;
  state.m_operationProgressHidden = flags.operationHidden;
  state.m_stopHidden = flags.stopHidden;
  state.m_installServerHidden = s != 8;
  // An external job's information counts only with at least one generation time.
  const bool present = local ? info.provided : info.provided && info.times.count() > 0;
  state.m_historyHidden = !present || flags.historyHidden || !m_selectedBackup;
  state.m_historyShown = !state.m_historyHidden;
  if (!present) {
    if (s == 1 || s == 2 || s == 3 || s == 6 || s == 7 || s == 9)
      state.m_rightPartMode = 1;
    else if (!local || m_selectedGeneration != -1)
      state.m_rightPartMode = 2;
    else
      state.m_rightPartMode = 0;
    return;
  }
  state.m_rightPartMode = 0;
  state.m_history.removeAll();
  if (local) state.m_history.add(TString("Present time"));
  for (uint64_t i = 0; i < info.times.count(); ++i) {
    const int64_t t = info.times[i];
    TString entry = historyTimeText(t);
    int32_t earlier = 0;
    for (uint64_t j = 0; j < i; ++j)
      if (info.times[j] == t) ++earlier;
    if (earlier > 0) entry += TString(" %i", earlier);
    entry += " - ";
    entry += relativeTimeText(t);
    state.m_history.add(entry);
  }
}

void CDPBackupList::progressStatus(CBackupOutward* job, SBackupInterfaceState& state) {
  resetState(state);
  if (!job) return;
  COutwardFeedback& feedback = job->m_runFeedback;
  int64_t speed = -1, remaining = -1, storedSize = -1, lastBackupTime = -1;
  {
    CTyLockGuard guard(feedback.m_lock);
    state.m_progressText = feedback.m_item;
    state.m_progress = feedback.m_permille;
    remaining = feedback.m_remaining;
    speed = measuredSpeed(feedback.m_speed, progressClockMicroseconds());
  }
  {
    CTyLockGuard guard(feedback.m_lock);
    storedSize = feedback.m_storedSize;
    lastBackupTime = feedback.m_lastBackupTime;
  }
  jobStatus(job, speed, remaining, storedSize, lastBackupTime, state);
}

void CDPBackupList::jobStatus(CBackupOutward* job, int64_t speed, int64_t remaining, int64_t storedSize,
                              int64_t lastBackupTime, SBackupInterfaceState& state) {
  if (!job) return;
  state.m_lines[0] = speed == -1 ? TString("Speed: calculating") : TString("Speed: %s/s", sizeText(speed).c_str());
  state.m_lines[1] = remainingText(remaining);
  state.m_helperMode = 0;
  const bool local = isLocalBackupList(backupListOfItem(job));

  const int64_t estimated = CStatistic::read(job->m_statistic.m_estimatedProcess);
  const int64_t done = doneVolume(*job, estimated);
  const TString total = estimated == 0 ? TString("starting") : sizeText(estimated);
  const TString doneText = done == 0 ? TString("starting") : sizeText(done);

  const int32_t phase = job->m_phase;
  if (phase == jobPhase_info) {
    state.m_lines[0] = TString("Collecting backup information");
    state.m_linesHidden[0] = false;
    state.m_state = 7;
    return;
  }
  for (const SPhaseLines& row : kPhaseLines) {
    if (row.phase != phase) continue;
    if (row.line3) {
      state.m_lines[3] = TString(row.line3, total.c_str());
      state.m_linesHidden[3] = false;
    }
    state.m_lines[4] = TString(row.line4, (row.line4Done ? doneText : total).c_str());
    state.m_linesHidden[4] = false;
    if (row.speedLines) state.m_linesHidden[0] = state.m_linesHidden[1] = false;
    state.m_state = row.state;
    return;
  }
  if (phase != jobPhase_idle) return;

  state.m_lastError = TString();
  state.m_state = 0;
  const EErrorCode last = job->lastStatus();  // a copy: a run may publish another meanwhile
  if (last.m_level >= EErrorCode::levelFailure) {
    const bool helperInstalled = m_appSettings ? m_appSettings->m_localServerInstalled : false;
    state.m_lastErrorHidden = false;
    if (last.m_bAccessDenied && !helperInstalled) {
      state.m_state = 8;
      state.m_lastError = TString(
          "Helper Tool is an additional program, which helps you back up files if the main copy of Tessaly does not "
          "have privileges.");
      state.m_lastError += ". You may drill permissions by installing the permission Helper Tool.";
    } else if (last.m_level & EErrorCode::levelStopped) {
      state.m_lastError = TString("Operation stopped by user");
    } else if (last.m_bNetwork) {
      // The URL without its user and password: the line may end up in a log or a screenshot.
      state.m_lastError = TString(
          "Backup storage %s is not available. The backup will continue as soon as the backup storage is available.",
          redactUrl(job->m_storageUrl).c_str());
    } else {
      state.m_lastError = last.m_message;
    }
  }
  if (!state.m_lastErrorHidden) return;

  if (!local) {
    for (uint64_t i = 0; i < 5; ++i) state.m_linesHidden[i] = true;
    state.m_helperMode = 2;
    return;
  }
  if (storedSize != -1) {
    state.m_lines[0] = TString("Storage size: %s", sizeText(storedSize).c_str());
    state.m_linesHidden[0] = false;
  }
  if (lastBackupTime == -1) {
    state.m_lines[1] = TString("Last backup time: backup has never been performed");
    for (uint64_t i = 0; i < 5; ++i) state.m_linesHidden[i] = true;
    state.m_helperMode = 1;
    return;
  }
  state.m_lines[1] = TString("Last backup time: %s", historyTimeText(lastBackupTime).c_str());
  state.m_lines[2] = TString("Next backup time: %s", job->m_schedule.nextScheduledTimeText().c_str());
  state.m_linesHidden[1] = state.m_linesHidden[2] = false;
}
