// What the file browser does once a restore it asked for has ended: the restored file is opened with
// the desktop's default application (on the main thread, where a desktop session exists), or, after a
// failure, the box "cannot restore" says "cannot restore %s, error %s".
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

// Hands the restore's end to the main thread (postToMainThread): a status below level 2 opens the path
// through the opener (openPathWithOpener), or with `reveal` its folder, in a desktop session only; an
// opener that fails there shows nothing, as the restore did not fail. A failure of the restore shows
// the application's "cannot restore" box with "cannot restore %s, error %s". Nothing without
// hand-backs, and nothing once the application terminates (judged on the main thread when the work
// runs there). Any thread; returns at once.
void handRestoreEndToMainThread(CGuiCommand* command, const TString& path, const EErrorCode& status, bool reveal);
