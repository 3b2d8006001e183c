// A feedback for tests: it records every message (level and text) and can be told to ask for a stop.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/COperationFeedback.h"

namespace testsupport {

class CRecordingFeedback : public COperationFeedback {
 public:
  void message(const int& level, bool error, const TString& text) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_messages.emplace_back(level, std::string(text.c_str()));
    (void)error;
  }

  void addEvent(const TString& word, const TString& event) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_events.emplace_back(std::string(word.c_str()), std::string(event.c_str()));
  }
  // The (word, event) pairs of addEvent, in order.
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_events;
  }

  // Answers true (with "stopped", level 2 unless setStopLevel says otherwise) from the `stopAfter`-th
  // question on; counts the questions.
  bool checkStop(EErrorCode& status) override {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_stopQuestions;
    if (m_stopAfter > 0 && m_stopQuestions >= m_stopAfter) {
      status.setFailure("stopped");
      status.m_level = m_stopLevel;
      return true;
    }
    return false;
  }

  // The level a stop reports: below 2 is a stop that is not a failure (a pause that ended, say).
  void setStopLevel(uint8_t level) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopLevel = level;
  }

  void stopFromQuestion(int n) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopAfter = n;
  }
  // Forgets the recorded messages and events (the stop plan stays).
  void clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_messages.clear();
    m_events.clear();
  }
  // The answer askAccess gives (default: declined); every question is recorded with its prompt.
  void answerAccess(bool given, const std::string& user = "", const std::string& password = "") {
    std::lock_guard<std::mutex> guard(m_lock);
    m_accessGiven = given;
    m_accessUser = user;
    m_accessPassword = password;
  }
  bool askAccess(const TString&, const TString& prompt, TString& user, TString& password) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_accessPrompts.emplace_back(prompt.c_str());
    if (!m_accessGiven) return false;
    user = m_accessUser.c_str();
    password = m_accessPassword.c_str();
    return true;
  }
  void updateAccessParam(const TString& path, const TString& user, const TString& password) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_accessUpdates.push_back({path.c_str(), user.c_str(), password.c_str()});
  }
  std::vector<std::string> accessPrompts() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_accessPrompts;
  }
  // {path, user, password} of every updateAccessParam.
  std::vector<std::vector<std::string>> accessUpdates() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_accessUpdates;
  }

  std::vector<std::pair<int, std::string>> messages() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_messages;
  }
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> out;
    for (auto& m : m_messages) out.push_back(m.second);
    return out;
  }
  int stopQuestions() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_stopQuestions;
  }

 private:
  std::mutex m_lock;
  std::vector<std::pair<int, std::string>> m_messages;
  std::vector<std::pair<std::string, std::string>> m_events;
  bool m_accessGiven = false;
  std::string m_accessUser;
  std::string m_accessPassword;
  std::vector<std::string> m_accessPrompts;
  std::vector<std::vector<std::string>> m_accessUpdates;
  int m_stopAfter = 0;
  int m_stopQuestions = 0;
  uint8_t m_stopLevel = 2;
};

}  // namespace testsupport
