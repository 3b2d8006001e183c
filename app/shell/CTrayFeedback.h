// The menu-bar item's feedback: every job that is not selected in the main window reports here. It
// hands the application (IAppHandBacks) a progress refresh at most once until the application has
// refreshed the menu-bar item (the may-post flag, set again by allowProgress), and every interface
// refresh. Every other operation keeps COperationFeedback's default (no lines, never a stop).
//
// Threads: the jobs' operation threads call progress and updateInterface, several at once; the flag is
// guarded by the lock. allowProgress runs on the main thread (the application's tray hand-backs).
// Ownership: the CGuiCommand is not owned and outlives the feedback's runs.
#pragma once

#include "app/shell/CGuiCommand.h"
#include "foundation/COperationFeedback.h"
#include "foundation/CTyCriticalSection.h"

class CTrayFeedback : public COperationFeedback {
 public:
  explicit CTrayFeedback(CGuiCommand* command = nullptr) : m_pCommand(command) {}

  // When the may-post flag is set, clears it and posts updateTrayProgress to the application.
  void progress(const TString& item, int64_t bytes, const int& flags) override;
  // Posts updateTrayInterface(reason) to the application.
  void updateInterface(const TString& reason) override;

  // Sets the may-post flag again: the application has refreshed the menu-bar item.
  void allowProgress();
  bool mayPost();

  CGuiCommand* m_pCommand = nullptr;

 private:
  CTyCriticalSection m_lock;
  bool m_bmayPost = true;  // under m_lock
};
