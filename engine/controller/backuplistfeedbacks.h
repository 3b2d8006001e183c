// The inner feedbacks that the backup-list controller gives the jobs' run feedbacks: the selected job
// reports to the user feedback (the main window), every other job to the tray feedback (the menu-bar
// item). Headless forms: the user feedback collects the log lines not yet shown and carries the
// window's stop flag; the tray feedback shows nothing.
//
// Threads: the jobs' operation threads call them through the run feedback, under its lock; the main
// thread sets the stop flag and takes the collected text.
#pragma once

#include <atomic>

#include "foundation/COperationFeedback.h"
#include "foundation/CTyCriticalSection.h"

class CUserFeedback : public COperationFeedback {
 public:
  // Collects the line for the log view.
  void message(const int& level, bool error, const TString& text) override;
  // "stopped by user" (level 0x10) while the stop flag is set.
  bool checkStop(EErrorCode& status) override;
  // Hands out the collected text and empties it.
  void takeMessages(TString& text) override;

  void setStopped(bool stopped) { m_bstopped = stopped; }
  bool stopped() const { return m_bstopped; }

 private:
  std::atomic<bool> m_bstopped{false};
  CTyCriticalSection m_lock;
  TString m_pending;
};

class CTrayFeedback : public COperationFeedback {};
