/*
 * Works out what the backup list window shows for one job: a single status, whether it has
 * generations, and the display state with its history lines. A null job gets a neutral answer from
 * each of these. What a run has reported is copied under the feedback's lock first, so the texts
 * are built without holding it. The display state starts out hidden and idle, and is then opened
 * up from a table of flags and the copied information.
 */
#include "engine/jobs/CDPBackupList.h"

#include <time.h>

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

// The size and last backup time stay -1 unless information was provided, so a caller can tell
// "unknown" from zero.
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

// Kinds whose failure may be shown as a warning while the backup is not yet overdue; a failed
// restore or delete is an error at once.
bool isBackupKind(int32_t work) {
  return work == schedule_deleteandbackup || work == schedule_backup || work == schedule_verify ||
         work == schedule_info;
}

struct SStateFlags {
  bool indeterminate, progressHidden, operationHidden, stopHidden, historyHidden;
};

// Indexed by the state number, with the flags in the order SStateFlags declares them, so a new
// state needs its row at the matching position.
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

}  // namespace

// The time text of one history entry: "%.2i %s %i %.2i:%.2i:%.2i" in local time.
static TString historyTimeText(int64_t t) {
  const time_t value = static_cast<time_t>(t);
  struct tm parts {};
  localtime_r(&value, &parts);
  // tm_mon counts from 0 and tm_year from 1900: day 5, month 0, year 124 at 9:03:00 gives "05
  // January 2024 09:03:00".
  return TString("%.2i %s %i %.2i:%.2i:%.2i", parts.tm_mday, kMonths[parts.tm_mon % 12], parts.tm_year + 1900,
                 parts.tm_hour, parts.tm_min, parts.tm_sec);
}

// The first check that applies decides: the running phase, then the last run's failure, then what
// the list knows of the job's storage, and last the schedule. Reading backup information (phase 8)
// does not count as work and is judged like an idle job.
EBackupStatus CDPBackupList::isStorageSetup(CBackupOutward* job) {
  if (!job) return status_none;
  const int32_t phase = job->m_phase;
  if (phase >= jobPhase_estimateBackup && phase <= jobPhase_verify) return status_work;
  if (phase != jobPhase_idle && phase != jobPhase_info) return status_none;

  const EErrorCode& last = job->m_lastStatus;
  // A run that was stopped carries the stopped bit and is not shown as a failure.
  if (last.m_level >= EErrorCode::levelFailure && !(last.m_level & EErrorCode::levelStopped)) {
    if (!isBackupKind(job->m_runningOperation)) return status_error;
    return job->m_schedule.isBackupOverdue() ? status_error : status_warning;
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
  // For another computer's job the answer ends here, since the schedule checks below apply to
  // local jobs only.
  if (!local) return found ? status_none : status_no;
  if (!found) return status_no;

  int64_t previous = 0, period = 0;
  bool failedEvent = false;
  {
    // The three values are read under one lock so that they belong to the same moment of the
    // schedule.
    CTyLockGuard guard(job->m_schedule.m_lock);
    const auto* head = job->m_schedule.m_events.head();
    failedEvent = head && !head->m_element.m_error.isEmpty();
    previous = job->m_schedule.m_previousBackupTime;
    period = job->m_schedule.m_schedulePeriod;
  }
  if (failedEvent) return job->m_schedule.isBackupOverdue() ? status_error : status_warning;
  if (previous + period == 0) return status_schedule;
  // Must come before the comparison below: with a period of -1 the sum would be previous - 1,
  // which lies in the past, and the job would look due.
  if (period == -1) return status_ok;
  EErrorCode clock;
  const int64_t now = getTickFromEpoch(clock);
  // With previous 1000 and period 3600 the job is still ok at 4600 and due from 4601.
  return now > previous + period ? status_schedule : status_ok;
}

bool CDPBackupList::hasGenerations(CBackupOutward* job) {
  if (!job) return false;
  const SBackupInfo info = copyInfo(*job);
  return info.provided && info.generations.count() > 0;
}

void CDPBackupList::historyEntries(CBackupOutward* job, SBackupInterfaceState& state) {
  state.m_state = 0;
  state.m_lines.removeAll();
  state.m_linesHidden.removeAll();
  // Both lists get five entries, so a line and its hidden flag share an index.
  for (int i = 0; i < 5; ++i) {
    state.m_lines.add(TString());
    state.m_linesHidden.add(true);
  }
  state.m_progressHidden = state.m_operationProgressHidden = state.m_installServerHidden = true;
  state.m_lastErrorHidden = state.m_stopHidden = state.m_historyHidden = true;
  state.m_historyShown = false;
  state.m_progress = 0;
  if (!job) return;

  state.m_name = job->m_name;
  SBackupInfo info = copyInfo(*job);
  const bool local = isLocalBackupList(backupListOfItem(job));
  if (!local && m_selectedGeneration == -1 && info.provided && info.generations.count() > 0) {
    // Other computers' backups have no present time: show their newest generation.
    selectBackup(indexOfBackup(job), 0);
  }
  // The status lines, the error line and the helper mode come from the job status step; without it
  // the state stays 0 (idle).
  const int32_t s = state.m_state;
  // A state outside 0 to 9 uses the idle row instead of reading past the table.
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
    // These are the states with an operation under way; the others choose by whether the present
    // time (-1) of a local job is selected.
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
  // This row shifts a local job's list by one: generation 0 stands at row 1, while for another
  // computer it stands at row 0.
  if (local) state.m_history.add(TString("Present time"));
  for (uint64_t i = 0; i < info.times.count(); ++i) {
    const int64_t t = info.times[i];
    TString entry = historyTimeText(t);
    // Generations with equal times are told apart by a number: of three with the same time, the
    // first has none, the second gets " 1" and the third " 2".
    int32_t earlier = 0;
    for (uint64_t j = 0; j < i; ++j)
      if (info.times[j] == t) ++earlier;
    if (earlier > 0) entry += TString(" %i", earlier);
    entry += " - ";
    entry += relativeTimeText(t);
    state.m_history.add(entry);
  }
}
