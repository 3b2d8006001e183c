// The inner feedbacks that the backup-list controller gives the jobs' run feedbacks: the selected job
// reports to the user feedback (the main window), every other job to the tray feedback (the menu-bar
// item). Headless forms: the user feedback collects the log lines not yet shown and carries the
// window's stop flag; the tray feedback shows nothing. The windowed application grows both into
// feedbacks that hand their refreshes to the main thread (app/shell's CUserFeedback and CTrayFeedback)
// and points the controller at them (CDPBackupList::m_pUserFeedback, m_pTrayFeedback).
//
// Threads: the jobs' operation threads call them through the run feedback, under its lock; the main
// thread sets the stop flag and takes the collected text.
#pragma once

#include <atomic>

#include "foundation/COperationFeedback.h"
#include "foundation/CTyCriticalSection.h"

class CListUserFeedback : public COperationFeedback {
 public:
  // Collects the line for the log view, followed by "\n".
  void message(const int& level, bool error, const TString& text) override;
  // "stopped by user" (level 0x10) while the stop flag is set.
  bool checkStop(EErrorCode& status) override;
  // Hands out the collected text and empties it.
  void takeMessages(TString& text) override;

  void setStopped(bool stopped) { m_bstopped = stopped; }
  bool stopped() const { return m_bstopped; }

 protected:
  // Appends the line and "\n" to the pending text; the caller holds m_lock.
  void appendLocked(const TString& text);

  std::atomic<bool> m_bstopped{false};
  CTyCriticalSection m_lock;  // recursive; guards m_pending and what a grown feedback adds
  TString m_pending;
};

class CListTrayFeedback : public COperationFeedback {};
