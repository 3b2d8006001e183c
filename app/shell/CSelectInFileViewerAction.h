// What the file browser does once a restore it asked for has ended: the restored item is shown in the
// desktop's file viewer (its folder opened on the main thread, where a desktop session exists), or,
// after a failure, the box "cannot restore" says "cannot restore %s, error %s".
//
// Life: as COpenPathAction: `run` is called once, on the job's operation thread (or the main thread),
// and the action deletes itself there.
#pragma once

#include "engine/jobs/CUserAction.h"
#include "foundation/TString.h"

struct CGuiCommand;

class CSelectInFileViewerAction : public CUserAction {
 public:
  // `command` (not owned) names the application's hand-backs; it outlives the action.
  CSelectInFileViewerAction(const TString& path, CGuiCommand* command) : m_path(path), m_command(command) {}
  void run(const EErrorCode& status) override;

  TString m_path;
  CGuiCommand* m_command;
};
