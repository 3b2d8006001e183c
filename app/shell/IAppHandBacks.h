// What the application object does on the main thread for work that ends elsewhere: a restored file is
// opened or shown in the file viewer, a failure of another thread is put before the user, and the
// engine's feedbacks (CUserFeedback, CTrayFeedback, CUserApplicationFeedback) hand over refreshes of
// the menu-bar item, the start of the next due work, and the questions the engine waits on.
//
// Threads: every operation runs on the main thread only; other threads reach them by handing work to
// the main thread (postToMainThread, or mainthreadhandoff.h where the sender waits for the answer).
// The object outlives every command and action that names it. A hand-back that arrives while the
// application terminates is not delivered (mainthreadhandoff.h). Later parts of the application add
// their hand-backs here.
#pragma once

#include "app/shell/AskAccessParam.h"
#include "app/shell/PasswordRequest.h"
#include "app/shell/UpdateAccessParam.h"
#include "app/shell/UpdateRunningBackupParam.h"
#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CTrayFeedback;

class IAppHandBacks {
 public:
  virtual ~IAppHandBacks() = default;

  // Opens the file or folder at `path` (absolute) with the desktop's default application, through the
  // system's opener tool. A failure is shown as the message box "cannot open" with "cannot open %s"
  // (the path). The default does exactly that.
  virtual void openPath(const TString& path);
  // Shows the item at `path` in the desktop's file viewer: its folder is opened through the opener
  // tool. A failure is shown as openPath shows it. The default does exactly that.
  virtual void selectInFileViewer(const TString& path);
  // A message box with the caption and the text, answered by its one button. The default shows it
  // with showMessage.
  virtual void showAlert(const TString& caption, const TString& text);

  // ---- the engine's feedbacks ----
  // A run ended: the next due work may start (the dispatcher). Default: nothing.
  virtual void runNext() {}
  // A job's state changed (`text` is for tracing only): the menu-bar item shows the running job's
  // state and name, and the tray feedback may post its next progress (CTrayFeedback::allowProgress).
  // Default: only the latter.
  virtual void updateTrayInterface(const TString& text);
  // The running job's progress changed: the menu-bar item shows it, and the tray feedback may post
  // again (CTrayFeedback::allowProgress). Default: only the latter.
  virtual void updateTrayProgress();
  // The password sheet for `request.m_backupStorage`; the sender waits. On OK: m_ok true and
  // m_password the entered text (empty is an answer); on Cancel both stay as they came. Default:
  // declines (nothing changes). The password is never logged.
  virtual void requestPassword(PasswordRequest& request) { (void)request; }
  // The consent sheet for `param.m_path` with `param.m_text`; the sender waits. Writes the answer
  // through m_result and, when granted, the user name and password through the other two pointers.
  // Default: declines (*m_result false, the strings untouched).
  virtual void askAccess(AskAccessParam& param);
  // New credentials for a place: stored in every storage entry of that place of every job list, and
  // the lists saved. Default: nothing.
  virtual void updateAccessParam(const UpdateAccessParam& param) { (void)param; }
  // Copies the job's settings into its running engine; the sender waits. Default: nothing.
  virtual void updateRunningBackup(UpdateRunningBackupParam& param) { (void)param; }

  // The feedbacks whose flags the tray hand-backs re-arm (not owned; null: none). Set on the main
  // thread before the jobs run.
  CTrayFeedback* m_pTrayFeedback = nullptr;
};

// Opens `path` (absolute) with the opener tool (platform/toolpaths.h, ESystemTool::urlOpener) as a
// "file://" address whose every byte outside letters, digits, "/", "-", ".", "_" and "~" is written as
// %XX, so no name can be taken for an option or a second argument. Fails with "cannot open %s" (the
// path) for a relative or empty path, or when the tool cannot be run or reports a failure. Blocks
// until the tool ended or about five seconds passed. Any thread.
void openPathWithOpener(const TString& path, EErrorCode& status);
