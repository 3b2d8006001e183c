/*
 * Drives the job list from the main thread and writes what the runs do to a progress stream. A
 * command gets work started through the list and then sits in waitForJobs until no job works or is
 * marked and no run thread can still call back. The operation threads report through the feedback
 * methods, which leave a run's job and times in atomics for the main thread to read. Problems are
 * found by comparing a job's history with its length before the run, so that length must be taken
 * before work starts. start has to succeed first, since it sets the list the commands use.
 */
#include "app/services/CHeadlessApplication.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/services/sessionservices.h"
#include "app/services/errorhints.h"
#include "app/services/makersettings.h"
#include "engine/jobs/CUserAction.h"
#include "engine/records/CBackupDestination.h"
#include "engine/records/CComputer.h"
#include "engine/runs/runpreparation.h"
#include "filesystem/CLocalFileSystem.h"
#include "filesystem/createFileSystem.h"
#include "foundation/CCalculate.h"
#include "foundation/mainthreadwork.h"
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"
#include "foundation/threads.h"
#include "platform/paths.h"

namespace {

constexpr int kPassSeconds = 5;
constexpr int kTickMilliseconds = 50;

// Divides by 1000 until the value is below 1000 or TB is reached: 999 gives "999 B" and 1500000
// gives "1.5 MB".
std::string sizeText(double bytes) {
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  int unit = 0;
  while (bytes >= 1000 && unit < 4) {
    bytes /= 1000;
    ++unit;
  }
  char text[32];
  snprintf(text, sizeof text, unit ? "%.1f %s" : "%.0f %s", bytes, units[unit]);
  return text;
}

// The restore's end, as the job's restore run reports it.
class CRestoreDone : public CUserAction {
 public:
  void run(const EErrorCode& status) override {
    m_status = status;
    // Set after the status is copied, so that a main thread that sees the flag also finds the
    // complete status.
    m_done = true;
  }
  EErrorCode m_status;
  std::atomic<bool> m_done{false};
};

}  // namespace

void CHeadlessApplication::start(EErrorCode& status) {
  CComputer::instance(CLocalFileSystem::instance(), nullptr, nullptr, status);
  if (status.isFailure()) {
    status.addPrefix("cannot load this computer's identity, ");
    return;
  }
  m_pList = CBackupList::instance(status);
  if (status.isFailure()) {
    status.addPrefix("cannot load backup list, ");
    return;
  }
  status.clear();
  m_pList->m_pApplicationFeedback = this;
  const unsigned cores = std::thread::hardware_concurrency();
  for (CBackupOutward& job : m_pList->m_jobs) {
    job.m_pApplicationFeedback = this;
    job.m_engine.m_pApplicationFeedback = this;
    // A job with a thread number of its own keeps it. The others get the core count held between 2
    // and 8: 0 (count unknown) or 1 gives 2, 6 gives 6, 16 gives 8.
    if (job.m_threadNumber < 1) job.m_threadNumber = static_cast<int32_t>(cores < 2 ? 2 : cores > 8 ? 8 : cores);
  }
  // The start has shown a settings file that cannot be read already; here it leaves the defaults.
  EErrorCode settings;
  m_settings.load(settings);
  SMakerSettings maker;
  readMakerSettings(maker);  // missing or not trusted: no host, nothing is sent
  m_submitReport.m_pappSettings = &m_settings;
  m_submitReport.m_makerHost = maker.host;
  m_submitReport.m_makerTls = maker.tls;
  m_submitReport.startUploadThreads();
}

void CHeadlessApplication::addLog(const TString& logPath, const EErrorCode& status) {
  if (status.isStopped()) return;
  m_submitReport.addLog(logPath);
}

void CHeadlessApplication::runEnding() { m_runEnds.runEnding(); }

// Once the waiter sees the count, this call no longer touches the object.
void CHeadlessApplication::runNext() { m_runEnds.runEnded(); }

bool CHeadlessApplication::isAnyBackupRunning() {
  if (!m_pList) return false;
  for (CBackupOutward& job : m_pList->m_jobs) {
    if (job.m_workState != work_nothing) return true;
  }
  return false;
}

// Only raises each job's stop flag and returns; the runs end later on their own threads, which is
// why runUntilStopped waits afterwards. The result is true even without a list.
bool CHeadlessApplication::stopAll() {
  if (m_pList) {
    for (CBackupOutward& job : m_pList->m_jobs) job.m_runFeedback.m_stopRequest = true;
  }
  return true;
}

void CHeadlessApplication::storeKeychainPassword(const TString& name, const TString& password) {
  EErrorCode status;
  // The leading :: picks the free function, as the bare name would mean this method. The method
  // returns nothing, so a failure is told on stderr.
  if (::storeKeychainPassword(name, password, &status) != 0) std::fprintf(stderr, "Tessaly: %s\n", status.m_message.c_str());
}

bool CHeadlessApplication::keychainPassword(const TString& name, TString& password) {
  EErrorCode status;
  if (findKeychainPassword(name, password, &status)) return true;
  if (status.isFailure()) std::fprintf(stderr, "Tessaly: %s\n", status.m_message.c_str());
  return false;
}

void CHeadlessApplication::showProgress(CBackupOutward& job) {
  if (!m_pProgress) return;
  int64_t processed, remaining;
  int32_t permille;
  {
    // One lock for all three figures, so that they belong to the same moment; it is released
    // before the slower printing.
    CTyLockGuard guard(job.m_runFeedback.m_lock);
    processed = job.m_runFeedback.m_processed;
    remaining = job.m_runFeedback.m_remaining;
    permille = job.m_runFeedback.m_permille;
  }
  // The speed is the growth of the very count shown as done, so the two always agree.
  m_rate.add(progressClockMicroseconds(), processed);
  const double speed = m_rate.bytesPerSecond();
  const int64_t items = CStatistic::read(job.m_statistic.m_fileCount) + CStatistic::read(job.m_statistic.m_folderCount);
  const char* phase = job.m_phase == jobPhase_estimateBackup  ? "estimate"
                      : job.m_phase == jobPhase_backup        ? "backup"
                      : job.m_phase == jobPhase_estimateRestore ? "restore estimate"
                      : job.m_phase == jobPhase_restore       ? "restore"
                      : job.m_phase == jobPhase_estimateDelete || job.m_phase == jobPhase_delete ? "delete"
                      : job.m_phase == jobPhase_verify        ? "verify"
                                                              : "preparing";
  char left[32] = "-";
  // A negative time is unknown and stays "-". 125 seconds print as "2:05"; there is no hour field,
  // so 3700 print as "61:40".
  if (remaining >= 0) snprintf(left, sizeof left, "%lld:%02lld", static_cast<long long>(remaining / 60), static_cast<long long>(remaining % 60));
  const bool terminal = isatty(fileno(m_pProgress));
  // On a terminal the line before is erased and no newline follows; elsewhere each call adds a
  // line. A permille of 456 shows as 45.6%.
  fprintf(m_pProgress, "%s%s %s: %lld items, %s done, %s, %s left, %d.%d%%%s", terminal ? "\r\033[K" : "",
          job.m_name.c_str(), phase, static_cast<long long>(items), sizeText(processed < 0 ? 0 : processed).c_str(),
          speed < 0 ? "-" : (sizeText(speed) + "/s").c_str(), left, permille / 10, permille % 10, terminal ? "" : "\n");
  fflush(m_pProgress);
  m_lineOpen = terminal;
}

// Null means that the running one ended. It leaves m_pLastRun alone, so that the closing line can
// still name a run that is over.
void CHeadlessApplication::setRunningBackup(CBackupOutward* job) {
  if (job) {
    m_runStartMicroseconds = progressClockMicroseconds();
    m_runEndMicroseconds = 0;
    m_pLastRun = job;
    // Raised after the job and the start time are stored: followNewRun watches this count and then
    // reads both.
    ++m_runStarts;
  } else {
    m_runEndMicroseconds = progressClockMicroseconds();
  }
  m_pRunning = job;
}

void CHeadlessApplication::showFinalProgress(CBackupOutward& job, int64_t startMicroseconds) {
  if (!m_pProgress) return;
  const int64_t items = CStatistic::read(job.m_statistic.m_fileCount) + CStatistic::read(job.m_statistic.m_folderCount);
  const int64_t bytes = CStatistic::read(job.m_statistic.m_process);
  int64_t end = m_runEndMicroseconds;
  // The end is 0 while none is recorded, also when a later run has already reset it; the present
  // time is used then.
  if (end < startMicroseconds) end = progressClockMicroseconds();
  const double seconds = static_cast<double>(end - startMicroseconds) / 1e6;
  // For a millisecond or less the quotient would be meaningless or a division by zero, so the byte
  // count itself serves as the rate: 5000 bytes in 0 s print as 5.0 KB/s.
  const double speed = seconds > 0.001 ? static_cast<double>(bytes) / seconds : static_cast<double>(bytes);
  const bool terminal = isatty(fileno(m_pProgress));
  fprintf(m_pProgress, "%s%s finished: %lld items, %s done, %s/s, 0:00 left, %.1f s\n", terminal ? "\r\033[K" : "",
          job.m_name.c_str(), static_cast<long long>(items), sizeText(bytes < 0 ? 0 : static_cast<double>(bytes)).c_str(),
          sizeText(speed).c_str(), seconds);
  fflush(m_pProgress);
  m_lineOpen = false;
}

// Work must be marked or running before the call, else the loop is never entered. Each turn sleeps
// for a tick or until a run ends, does the main thread's work, makes a scheduler pass if one is
// due and allowed, and then prints.
void CHeadlessApplication::waitForJobs(bool schedule) {
  auto busy = [this]() {
    for (CBackupOutward& job : m_pList->m_jobs) {
      if (job.m_workState != work_nothing || job.m_scheduledWork != schedule_nothing) return true;
    }
    // A job turns idle before its run thread's last call here (runNext) has returned.
    return !m_runEnds.allEnded();
  };
  // The end of a run wakes the wait at once (runNext); passes and progress lines keep their own
  // times on the monotonic clock.
  using Clock = std::chrono::steady_clock;
  const auto linePeriod = std::chrono::milliseconds(m_pProgress && isatty(fileno(m_pProgress)) ? 200 : 2000);
  auto nextPass = Clock::now() + std::chrono::seconds(kPassSeconds);
  auto nextLine = Clock::now() + linePeriod;
  // Every run gets a line as it is first seen and a last one with its final figures, however short.
  CBackupOutward* following = nullptr;
  int64_t startedAt = 0;
  auto followNewRun = [&]() {
    const int32_t starts = m_runStarts;
    if (starts == m_runsShown) return false;
    // The previous run's closing line goes out before its job and start time are replaced below.
    if (following) showFinalProgress(*following, startedAt);
    m_runsShown = starts;
    m_rate.reset();
    following = m_pLastRun;
    startedAt = m_runStartMicroseconds;
    return true;
  };
  while (busy()) {
    m_runEnds.waitForRunEnd(kTickMilliseconds);
    runMainThreadWork();  // boxes handed over by background threads
    const auto now = Clock::now();
    if (schedule && now >= nextPass) {
      m_pList->m_scheduler.runPass();
      nextPass = now + std::chrono::seconds(kPassSeconds);
    }
    const bool started = followNewRun();
    if (started || now >= nextLine) {
      nextLine = now + linePeriod;
      // Read once into a local, because an operation thread can set the atomic to null between the
      // test and the use.
      CBackupOutward* running = m_pRunning;
      if (running) showProgress(*running);
    }
  }
  // Every run has ended and returned from its last call here: its thread is joined now rather than
  // at the next run of its job, so that none is left running on when the program ends.
  CRunEndCounter::joinEndedRuns(*m_pList);
  // Picks up a run that started and ended during the loop's last turn, so that it too gets its
  // closing line.
  followNewRun();
  if (following) showFinalProgress(*following, startedAt);
  if (m_lineOpen && m_pProgress) fprintf(m_pProgress, "\n");
  m_lineOpen = false;
}

uint64_t CHeadlessApplication::historyLength(CBackupOutward& job) {
  list<SBackupEvent> events;
  job.m_schedule.copyEvents(events, false);
  return events.count();
}

// Visits just the events added since the length was taken, and none if the history is no longer
// than before. With length 4 and 7 events now, say a run's end, problem B and problem A, three are
// visited; B and A are collected and then added as A, B.
void CHeadlessApplication::problemsSince(CBackupOutward& job, uint64_t length, SRunProblems& problems) {
  list<SBackupEvent> events;
  job.m_schedule.copyEvents(events, false);
  // The history is newest first: a run's end comes before the problems it recorded.
  uint64_t added = events.count() > length ? events.count() - length : 0;
  bool verification = false;
  array<TString> newestFirst;
  for (const SBackupEvent& event : events) {
    if (added-- == 0) break;
    if (!event.m_consistencyProblem) {
      // An event that is no item problem stands for a run's end; its kind holds for the older
      // problems after it, up to the next such event.
      verification = event.m_verification;
      continue;
    }
    newestFirst.add(event.m_error);
    if (verification) problems.m_verification = true;
  }
  // A run meets an item in its estimate and again in its main pass (a broken node file is loaded by
  // both): the same problem counts once.
  for (uint64_t i = newestFirst.count(); i > 0; --i) {
    const TString& item = newestFirst[i - 1];
    bool seen = false;
    // The comparison covers everything already in the result, including what earlier calls for
    // other jobs added.
    for (uint64_t j = 0; j < problems.m_items.count() && !seen; ++j) seen = problems.m_items[j].equalBytes(item);
    if (!seen) problems.m_items.add(item);
  }
}

void CHeadlessApplication::runUntilIdle(SRunProblems& problems, EErrorCode& status) {
  status.clear();
  problems = SRunProblems();
  array<uint64_t> lengths;
  for (CBackupOutward& job : m_pList->m_jobs) {
    // The old outcome is cleared and the history measured for every job before any work starts, so
    // that what is read after the wait comes from these runs.
    job.m_lastStatus.clear();
    lengths.add(historyLength(job));
  }
  // Needed before the wait: with nothing marked or running, waitForJobs would return without
  // reaching a pass of its own.
  m_pList->m_scheduler.runPass();
  waitForJobs(true);
  uint64_t index = 0;
  for (CBackupOutward& job : m_pList->m_jobs) {
    if (index < lengths.count()) problemsSince(job, lengths[index++], problems);
    // The first failure in list order is kept, while problems are still gathered from every job.
    if (job.m_lastStatus.isFailure() && status.isSuccess()) {
      status = job.m_lastStatus;
      addActionHint(status, job.m_storageUrl);
      status.addPrefix((job.m_name + ": ").c_str());
    }
  }
  saveList(status);
}

void CHeadlessApplication::runUntilStopped(const std::atomic<bool>& stop, EErrorCode& status) {
  status.clear();
  using Clock = std::chrono::steady_clock;
  auto nextPass = Clock::now();
  while (!stop) {
    if (Clock::now() >= nextPass) {
      m_pList->m_scheduler.runPass();
      nextPass = Clock::now() + std::chrono::seconds(kPassSeconds);
    }
    m_runEnds.waitForRunEnd(kTickMilliseconds);
    runMainThreadWork();
  }
  EErrorCode cleared;
  // Marked work is dropped before the stop, so that a job that ends is not followed by work still
  // waiting. The wait then makes no passes that could mark more.
  m_pList->clearScheduledWork(cleared);
  stopAll();
  waitForJobs(false);
  saveList(status);
}

void CHeadlessApplication::saveList(EErrorCode& status) {
  EErrorCode saved;
  m_pList->save(saved);
  // A failed save is reported only when nothing failed before it, so that a run's own error is not
  // replaced.
  if (saved.isFailure() && status.isSuccess()) status = saved;
}

void CHeadlessApplication::runUserWork(CBackupOutward& job, int32_t work, EErrorCode& status) {
  EErrorCode cleared;
  m_pList->clearScheduledWork(cleared);
  {
    CTyLockGuard guard(job.m_schedule.m_lock);
    if (work == schedule_verify) job.m_schedule.m_verifyFailures = -1;
    else job.m_schedule.m_backupFailures = -1;
    job.m_pPendingCompletion = nullptr;
    job.m_scheduledWork = work;
    job.m_initiator = "User";
  }
  // Emptied before the start, so that the status read after the wait is not left over from an
  // earlier run.
  job.m_lastStatus.clear();
  m_pList->startScheduledWork(status);
  if (status.isFailure()) return;
  // Idle with the mark still in place means that nothing took the work. The mark has to go,
  // because waitForJobs counts a marked job as busy and would go on waiting.
  if (job.m_workState == work_nothing && job.m_scheduledWork == work) {
    // The dispatcher left it waiting: the job's storage is not one of the list's storage entries.
    job.m_scheduledWork = schedule_nothing;
    status.setFailuref("cannot run %s, its storage %s is not set up", job.m_name.c_str(),
                       urlWithoutLogin(job.m_storageUrl).c_str());
    return;
  }
  waitForJobs(false);
  status = job.m_lastStatus;
  addActionHint(status, job.m_storageUrl);
  if (status.isFailure()) status.addPrefix((job.m_name + ": ").c_str());
  saveList(status);
}

void CHeadlessApplication::backupNow(const TString& jobName, SRunProblems& problems, EErrorCode& status) {
  problems = SRunProblems();
  CBackupOutward* job = m_pList->backupWithName(jobName, status);
  if (!job) return;
  const uint64_t length = historyLength(*job);
  runUserWork(*job, schedule_deleteandbackup, status);
  problemsSince(*job, length, problems);
}

void CHeadlessApplication::verifyNow(const TString& jobName, SRunProblems& problems, EErrorCode& status) {
  problems = SRunProblems();
  CBackupOutward* job = m_pList->backupWithName(jobName, status);
  if (!job) return;
  const uint64_t length = historyLength(*job);
  runUserWork(*job, schedule_verify, status);
  problemsSince(*job, length, problems);
  // Replaces the flag problemsSince derived from the end events: here any problem counts as a
  // verification's, even if no end was recorded.
  problems.m_verification = !problems.m_items.isEmpty();
}

// Reads the storage's description to learn the newest generation, closes that storage, puts
// generation and target on the job's options and runs the restore through the list. A failure
// returns before the next stage, so an unreadable description starts no restore.
void CHeadlessApplication::restoreNewest(const TString& jobName, const TString& target, SRunProblems& problems,
                                         EErrorCode& status) {
  problems = SRunProblems();
  CBackupOutward* job = m_pList->backupWithName(jobName, status);
  if (!job) return;
  // Read through the storage's own back-end, logged in with its entry's account, at the location the
  // entry parsed when the list was read.
  const CBackupStorage* entry = nullptr;
  for (const CBackupStorage& each : m_pList->m_storages.m_storages) {
    // There is no break, so among entries with the same URL the last one wins. With none, the
    // job's own URL gives the location and the login is empty.
    if (each.m_url.equalBytes(job->m_storageUrl)) entry = &each;
  }
  const CStorageLocation location = entry ? entry->location() : CStorageLocation(job->m_storageUrl);
  // The newest generation is the first of the storage description's list.
  const TString computerFolder = appendPath(location.text(), TString(".computer"));
  const TString path = appendPath(computerFolder, TString("backup.destination"));
  std::unique_ptr<CBaseFileSystem> storage(createFileSystem(location, status));
  if (status.isFailure()) return;
  storage->setup(location, entry ? entry->m_user : TString(), entry ? entry->m_password : TString());
  storage->setFeedback(&g_defaultFeedback);
  // A backup cut short while it rewrote the description keeps the committed one in a rollback folder.
  TString readFrom = path;
  committedDescriptionPath(storage.get(), &g_calculate, &g_defaultFeedback, computerFolder, readFrom, status);
  CBackupDestination description(storage.get(), &g_calculate, &g_defaultFeedback, readFrom);
  if (status.isSuccess()) description.load(status);
  EErrorCode ignored;
  // Errors of the teardown go to a status of their own, so that they neither hide a load error nor
  // spoil a good load. After this only what the description already holds in memory is read.
  storage->destroy(ignored);
  // Also guards the [0] below, as a description without generations has no first element.
  if (status.isSuccess() && (!description.m_bloaded || description.m_generationList.count() == 0)) {
    status.setFailuref("cannot restore %s, the storage %s holds no backup", jobName.c_str(),
                       location.withoutLogin().c_str());
  }
  if (status.isFailure()) return;
  // An empty selection restores everything.
  job->m_restoreSelection.clear();
  job->m_option.m_restoreOption.m_generation = description.m_generationList[0];
  job->m_option.m_restoreOption.m_target = target;
  // Lives on this stack while the restore holds its address, so the wait must come back before the
  // method returns.
  CRestoreDone done;
  const uint64_t length = historyLength(*job);
  m_pList->startRestore(jobName, &done, status);
  if (status.isFailure()) return;
  waitForJobs(false);
  problemsSince(*job, length, problems);
  // Without this test a restore that never reported would pass on the untouched initial status.
  if (!done.m_done) {
    status.setFailuref("cannot restore %s, the restore did not run", jobName.c_str());
    return;
  }
  status = done.m_status;
  addActionHint(status, job->m_storageUrl);
}
