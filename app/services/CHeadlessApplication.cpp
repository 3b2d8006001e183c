#include "app/services/CHeadlessApplication.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/jobs/CUserAction.h"
#include "engine/records/CBackupDestination.h"
#include "engine/records/CComputer.h"
#include "filesystem/CLocalFileSystem.h"
#include "foundation/CCalculate.h"
#include "foundation/pathutil.h"
#include "platform/paths.h"

namespace {

constexpr int kPassSeconds = 5;
constexpr int kTickMilliseconds = 200;

std::string keychainPath() { return platform::homeFolder() + "/Library/Keychains/tessaly.keychain"; }

std::string hexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool bytesOfHex(const std::string& hex, std::string& out) {
  out.clear();
  if (hex.size() % 2) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    for (size_t j = i; j < i + 2; ++j) {
      const char c = hex[j];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    out += static_cast<char>(value);
  }
  return true;
}

std::vector<std::pair<std::string, std::string>> readKeychain() {
  std::vector<std::pair<std::string, std::string>> entries;
  std::ifstream in(keychainPath());
  std::string nameHex, passwordHex;
  while (in >> nameHex >> passwordHex) {
    std::string name, password;
    if (bytesOfHex(nameHex, name) && bytesOfHex(passwordHex, password)) entries.emplace_back(name, password);
  }
  return entries;
}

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
    if (job.m_threadNumber < 1) job.m_threadNumber = static_cast<int32_t>(cores < 2 ? 2 : cores > 8 ? 8 : cores);
  }
}

void CHeadlessApplication::runNext() {
  {
    std::lock_guard<std::mutex> guard(m_endLock);
    m_runEnded = true;
  }
  m_endSignal.notify_all();
}

bool CHeadlessApplication::isAnyBackupRunning() {
  if (!m_pList) return false;
  for (CBackupOutward& job : m_pList->m_jobs) {
    if (job.m_workState != work_nothing) return true;
  }
  return false;
}

bool CHeadlessApplication::stopAll() {
  if (m_pList) {
    for (CBackupOutward& job : m_pList->m_jobs) job.m_runFeedback.m_stopRequest = true;
  }
  return true;
}

void CHeadlessApplication::storeKeychainPassword(const TString& name, const TString& password) {
  auto entries = readKeychain();
  const std::string key(name.c_str());
  bool replaced = false;
  for (auto& entry : entries) {
    if (entry.first == key) {
      entry.second = password.c_str();
      replaced = true;
    }
  }
  if (!replaced) entries.emplace_back(key, password.c_str());
  const std::string path = keychainPath();
  ::mkdir((platform::homeFolder() + "/Library").c_str(), 0700);
  ::mkdir((platform::homeFolder() + "/Library/Keychains").c_str(), 0700);
  const std::string next = path + ".new";
  const mode_t old = ::umask(077);
  {
    std::ofstream out(next, std::ios::trunc);
    for (const auto& entry : entries) out << hexOf(entry.first) << ' ' << hexOf(entry.second) << '\n';
  }
  ::umask(old);
  ::chmod(next.c_str(), 0600);
  ::rename(next.c_str(), path.c_str());
}

bool CHeadlessApplication::keychainPassword(const TString& name, TString& password) {
  for (const auto& entry : readKeychain()) {
    if (entry.first == name.c_str()) {
      password = TString::fromBytes(entry.second.data(), static_cast<int32_t>(entry.second.size()));
      return true;
    }
  }
  return false;
}

void CHeadlessApplication::showProgress(CBackupOutward& job) {
  if (!m_pProgress) return;
  int64_t processed, remaining;
  int32_t permille;
  double speed = 0;
  {
    CTyLockGuard guard(job.m_runFeedback.m_lock);
    processed = job.m_runFeedback.m_processed;
    remaining = job.m_runFeedback.m_remaining;
    permille = job.m_runFeedback.m_permille;
    // The speed meter's last ten seconds.
    const CSpeedCalculator& meter = job.m_runFeedback.m_speed;
    const int64_t now = progressClockMicroseconds() / 1000000;
    int64_t bytes = 0;
    for (int32_t i = 0; i < CSpeedCalculator::bucketCount; ++i) {
      if (meter.m_seconds[i] >= 0 && meter.m_seconds[i] >= now - 10 && meter.m_seconds[i] < now) bytes += meter.m_bytes[i];
    }
    speed = static_cast<double>(bytes) / 10.0;
  }
  const int64_t items = CStatistic::read(job.m_statistic.m_fileCount) + CStatistic::read(job.m_statistic.m_folderCount);
  const char* phase = job.m_phase == jobPhase_estimateBackup  ? "estimate"
                      : job.m_phase == jobPhase_backup        ? "backup"
                      : job.m_phase == jobPhase_estimateRestore ? "restore estimate"
                      : job.m_phase == jobPhase_restore       ? "restore"
                      : job.m_phase == jobPhase_estimateDelete || job.m_phase == jobPhase_delete ? "delete"
                      : job.m_phase == jobPhase_verify        ? "verify"
                                                              : "preparing";
  char left[32] = "-";
  if (remaining >= 0) snprintf(left, sizeof left, "%lld:%02lld", static_cast<long long>(remaining / 60), static_cast<long long>(remaining % 60));
  const bool terminal = isatty(fileno(m_pProgress));
  fprintf(m_pProgress, "%s%s %s: %lld items, %s done, %s/s, %s left, %d.%d%%%s", terminal ? "\r\033[K" : "",
          job.m_name.c_str(), phase, static_cast<long long>(items), sizeText(processed < 0 ? 0 : processed).c_str(),
          sizeText(speed).c_str(), left, permille / 10, permille % 10, terminal ? "" : "\n");
  fflush(m_pProgress);
  m_lineOpen = terminal;
}

void CHeadlessApplication::waitForJobs(bool schedule) {
  auto busy = [this]() {
    for (CBackupOutward& job : m_pList->m_jobs) {
      if (job.m_workState != work_nothing || job.m_scheduledWork != schedule_nothing) return true;
    }
    return false;
  };
  // The end of a run wakes the wait at once (runNext); passes and progress lines keep their own
  // times on the monotonic clock.
  using Clock = std::chrono::steady_clock;
  const auto linePeriod = std::chrono::milliseconds(kTickMilliseconds * (m_pProgress && isatty(fileno(m_pProgress)) ? 1 : 10));
  auto nextPass = Clock::now() + std::chrono::seconds(kPassSeconds);
  auto nextLine = Clock::now() + linePeriod;
  while (busy()) {
    {
      std::unique_lock<std::mutex> lock(m_endLock);
      m_endSignal.wait_for(lock, std::chrono::milliseconds(kTickMilliseconds), [this] { return m_runEnded; });
      m_runEnded = false;
    }
    const auto now = Clock::now();
    if (schedule && now >= nextPass) {
      m_pList->m_scheduler.runPass();
      nextPass = now + std::chrono::seconds(kPassSeconds);
    }
    if (now >= nextLine) {
      nextLine = now + linePeriod;
      CBackupOutward* running = m_pRunning;
      if (running) showProgress(*running);
    }
  }
  if (m_lineOpen && m_pProgress) fprintf(m_pProgress, "\n");
  m_lineOpen = false;
}

void CHeadlessApplication::runUntilIdle(EErrorCode& status) {
  status.clear();
  for (CBackupOutward& job : m_pList->m_jobs) job.m_lastStatus.clear();
  m_pList->m_scheduler.runPass();
  waitForJobs(true);
  for (CBackupOutward& job : m_pList->m_jobs) {
    if (job.m_lastStatus.isFailure() && status.isSuccess()) {
      status = job.m_lastStatus;
      status.addPrefix((job.m_name + ": ").c_str());
    }
  }
  EErrorCode saved;
  m_pList->save(saved);
  if (saved.isFailure() && status.isSuccess()) status = saved;
}

void CHeadlessApplication::restoreNewest(const TString& jobName, const TString& target, EErrorCode& status) {
  CBackupOutward* job = m_pList->backupWithName(jobName, status);
  if (!job) return;
  // The newest generation is the first of the storage description's list.
  const TString path = appendPath(appendPath(job->m_storageUrl, TString(".computer")), TString("backup.destination"));
  CBackupDestination description(CLocalFileSystem::instance(), &g_calculate, &g_defaultFeedback, path);
  description.load(status);
  if (status.isSuccess() && (!description.m_bloaded || description.m_generationList.count() == 0)) {
    status.setFailuref("cannot restore %s, the storage %s holds no backup", jobName.c_str(), job->m_storageUrl.c_str());
  }
  if (status.isFailure()) return;
  // An empty selection restores everything.
  job->m_restoreSelection.clear();
  job->m_option.m_restoreOption.m_generation = description.m_generationList[0];
  job->m_option.m_restoreOption.m_target = target;
  CRestoreDone done;
  m_pList->startRestore(jobName, &done, status);
  if (status.isFailure()) return;
  waitForJobs(false);
  if (!done.m_done) {
    status.setFailuref("cannot restore %s, the restore did not run", jobName.c_str());
    return;
  }
  status = done.m_status;
}
