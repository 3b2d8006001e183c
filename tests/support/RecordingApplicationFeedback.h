// An application feedback for tests of jobs: it records every call as a line ("runNext",
// "setRunningBackup <job name>" or "setRunningBackup null", "addLog <level>", "stopAll",
// "updateRunningBackup <job name>"), answers isAnyBackupRunning from m_anyRunning, answers
// keychainPassword from m_keychain (by the keychain name; nothing is stored there), and on
// updateRunningBackup copies the job's settings into the engine as the application's main thread does.
// Header-only; needs the engine library.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/jobs/CApplicationFeedback.h"
#include "engine/jobs/CBackupOutward.h"
#include "foundation/CTyEvent.h"

namespace testsupport {

class CRecordingApplicationFeedback : public CApplicationFeedback {
 public:
  void runNext() override {
    record("runNext");
    m_runNext.set();
  }
  void setRunningBackup(CBackupOutward* job) override {
    record(std::string("setRunningBackup ") + (job ? job->m_name.c_str() : "null"));
  }
  void addLog(const TString& logPath, const EErrorCode& status) override {
    record("addLog " + std::to_string(status.m_level));
    std::lock_guard<std::mutex> guard(m_lock);
    m_logPaths.emplace_back(logPath.c_str());
  }
  bool requestStoragePassword(const TString&, TString&) override { return false; }
  void storeKeychainPassword(const TString&, const TString&) override {}
  bool keychainPassword(const TString& name, TString& password) override {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_keychain.find(name.c_str());
    if (found == m_keychain.end()) return false;
    password = TString(found->second.c_str());
    return true;
  }
  bool isAnyBackupRunning() override { return m_anyRunning; }
  bool stopAll() override {
    record("stopAll");
    return true;
  }
  void updateRunningBackup(CBackup* engine, CBackupOutward* job) override {
    record(std::string("updateRunningBackup ") + job->m_name.c_str());
    CBackup::copySettings(engine, job);
  }

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
  }
  std::vector<std::string> logPaths() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_logPaths;
  }

  void clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.clear();
    m_logPaths.clear();
  }

  bool m_anyRunning = false;
  std::map<std::string, std::string> m_keychain;  // set while no run works
  CTyEvent m_runNext;  // set by every runNext: a run has ended

 private:
  void record(const std::string& call) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back(call);
  }
  std::mutex m_lock;
  std::vector<std::string> m_calls;
  std::vector<std::string> m_logPaths;
};

}  // namespace testsupport
