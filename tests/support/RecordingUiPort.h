// A UI port for tests: it records every box and question, answers questions from a script (else
// "Cancel"), and returns from the fatal box after recording it.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/IUiPort.h"

namespace testsupport {

class CRecordingUiPort : public IUiPort {
 public:
  struct SCall {
    std::string kind;  // "message", "question" or "fatal"
    std::string title;
    std::string message;
  };

  void showMessage(const TString& title, const TString& message) override { record("message", title, message); }
  TString askQuestion(const TString& title, const TString& message, const TString& button) override {
    record("question", title, message);
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_answers.empty()) return TString("Cancel");
    std::string answer = m_answers.front();
    m_answers.pop_front();
    return answer == "button" ? button : TString(answer.c_str());
  }
  void showErrorAndExit(const TString& title, const TString& message) override { record("fatal", title, message); }

  // The next answers of askQuestion, in order: a button text, or "button" for the named button.
  void scriptAnswer(const std::string& answer) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_answers.push_back(answer);
  }
  std::vector<SCall> calls() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
  }

 private:
  void record(const char* kind, const TString& title, const TString& message) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back(SCall{kind, title.c_str(), message.c_str()});
  }
  std::mutex m_lock;
  std::vector<SCall> m_calls;
  std::deque<std::string> m_answers;
};

}  // namespace testsupport
