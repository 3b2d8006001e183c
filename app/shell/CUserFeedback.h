// The main window's feedback: the selected job's run reports here. It collects the log lines the
// window has not shown yet, drops lines finer than the interface's log level, and asks the file-tree
// window to refresh at most once until that window has taken the text (the may-post flag). It hands
// interface refreshes to the window and the menu-bar item, and the engine's access questions to the
// application's hand-backs. It never touches a window itself: everything goes to the main thread
// (mainthreadhandoff.h) and is delivered to the targets the CGuiCommand names at that moment, so a
// window closed meanwhile gets nothing and the text waits for the next one.
//
// Threads: the jobs' operation threads, several at once, call the feedback operations; the pending
// text and the may-post flag are guarded by the lock; the stop flag is atomic. refreshed runs on the
// main thread. askAccess waits for the main thread and must not be called on it while it holds a lock
// the main thread needs. Ownership: the CGuiCommand is not owned and outlives the feedback's runs.
#pragma once

#include "app/shell/CGuiCommand.h"
#include "engine/controller/backuplistfeedbacks.h"

class CUserFeedback : public CListUserFeedback {
 public:
  explicit CUserFeedback(CGuiCommand* command = nullptr) : m_pCommand(command) {}

  // Appends the line and "\n" when `level` is at most interfaceLogLevel (filesystem/CAppSettings.h);
  // then, when the may-post flag is set, clears it and posts showProgress to the owner view.
  void message(const int& level, bool error, const TString& text) override;
  // When the may-post flag is set, clears it and posts showProgress to the owner view.
  void progress(const TString& item, int64_t bytes, const int& flags) override;
  // Posts updateInterface(reason) to the owner view, then updateTrayInterface(reason) to the
  // application.
  void updateInterface(const TString& reason) override;
  // Posts updateInterface("Update interface, reason: backup info provided") to the owner view.
  void backupInfoProvided(bool valid, const array<int64_t>& times, const array<int64_t>& generations,
                          const TString& device, int64_t storedSize, int64_t lastBackupTime) override;
  // Asks the application (askAccess) and waits for the answer; false when declined, when there is no
  // application or it is terminating. The user name and password are written only when granted.
  bool askAccess(const TString& path, const TString& prompt, TString& user, TString& password) override;
  // Hands copies of the three to the application (updateAccessParam); does not wait.
  void updateAccessParam(const TString& path, const TString& user, const TString& password) override;

  // The owner's refresh, on the main thread: takes the pending text (emptying it) and sets the
  // may-post flag again, in one step under the lock.
  void refreshed(TString& text);
  // Whether a showProgress may be posted now. Any thread.
  bool mayPost();

  CGuiCommand* m_pCommand = nullptr;

 private:
  // Under the lock: clears the may-post flag and answers whether it was set.
  bool takePostLocked();
  void postShowProgress();

  bool m_bmayPost = true;  // under m_lock
};
