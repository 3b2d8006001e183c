// What the file browser does once a restore it asked for has ended: the restored file is opened with
// the desktop's default application (the application's hand-back openPath, on the main thread), or,
// after a failure, the box "cannot restore" says "cannot restore %s, error %s".
//
// Life: made by the browser's action; `run` is called once, on the job's operation thread (or on the
// main thread when nothing had to be restored), and the action deletes itself there.
#pragma once

#include "engine/jobs/CUserAction.h"
#include "foundation/TString.h"

struct CGuiCommand;

class COpenPathAction : public CUserAction {
 public:
  // `command` (not owned) names the application's hand-backs; it outlives the action.
  COpenPathAction(const TString& path, CGuiCommand* command) : m_path(path), m_command(command) {}
  void run(const EErrorCode& status) override;

  TString m_path;
  CGuiCommand* m_command;
};

// Hands the restore's end to the application's hand-backs on the main thread (postToMainThread): a
// status below level 2 opens the path (openPath), or with `reveal` shows it in the file viewer
// (selectInFileViewer); a failure shows "cannot restore" with "cannot restore %s, error %s". Nothing
// without hand-backs. Any thread; returns at once.
void handRestoreEndToMainThread(CGuiCommand* command, const TString& path, const EErrorCode& status, bool reveal);
