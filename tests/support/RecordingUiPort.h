// A UI port for tests: it records every box and question, answers questions from a script (else
// "Cancel") and three-button alerts from a script of codes (else 0, "Cancel"), and returns from the
// fatal box after recording it.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/IUiPort.h"

namespace testsupport {

class CRecordingUiPort : public IUiPort {
 public:
  struct SCall {
    // "message", "question", "fatal" or "alert"; the update check's steps: "show application",
    // "progress", "stop progress", "notice", "update"
    std::string kind;
    std::string title;
    std::string message;
    std::vector<std::string> buttons = {};  // an alert's buttons in order: default, "Cancel", other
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

  int32_t runAlert(const TString& title, const TString& message, const TString& defaultButton,
                   const TString& otherButton) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back(SCall{"alert", title.c_str(), message.c_str(), {defaultButton.c_str(), "Cancel", otherButton.c_str()}});
    if (m_alertAnswers.empty()) return 0;
    int32_t answer = m_alertAnswers.front();
    m_alertAnswers.pop_front();
    return answer;
  }

  void showApplication() override { record("show application", "", ""); }
  void showProgress(const TString& text) override { record("progress", "", text); }
  void stopProgress() override { record("stop progress", "", ""); }
  void showNotice(const TString& caption, const TString& text) override { record("notice", caption, text); }
  void updateApplication(const TString& path) override { record("update", "", path); }

  // The next answers of runAlert, in order: 1 default button, 0 "Cancel", -1 the other button.
  void scriptAlert(int32_t answer) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_alertAnswers.push_back(answer);
  }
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
  std::deque<int32_t> m_alertAnswers;
};

}  // namespace testsupport
