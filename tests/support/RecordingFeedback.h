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

  // Answers true (with "stopped", level 2) from the `stopAfter`-th question on; counts the questions.
  bool checkStop(EErrorCode& status) override {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_stopQuestions;
    if (m_stopAfter > 0 && m_stopQuestions >= m_stopAfter) {
      status.setFailure("stopped");
      return true;
    }
    return false;
  }

  void stopFromQuestion(int n) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopAfter = n;
  }
  // Forgets the recorded messages.
  void clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_messages.clear();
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
  int m_stopAfter = 0;
  int m_stopQuestions = 0;
};

}  // namespace testsupport
