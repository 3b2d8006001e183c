// The set-up worker that checks a place for a new storage (engine/controller/storagechecks.h): whether
// it can be written, holds foreign items, accepts the names, links and renames a backup needs, and so
// on. The storage probes are the backup engine's own, run on an engine of the worker's.
//
// Threads: inputs filled on the main thread before start; run on the worker's thread; outputs read on
// the main thread after the wait saw the run finished (CSetupThread.h). The controller is only used
// for its report object (which has its own lock).
#pragma once

#include <functional>

#include "app/shell/CSetupThread.h"
#include "engine/controller/CDPBackupList.h"
#include "foundation/TString.h"
#include "foundation/array.h"

class CStorageProblemsThread : public CSetupThread {
 public:
  TString m_url;
  TString m_user;
  TString m_password;
  // Outputs: the problems found (also after a failure, up to it), the failure's text, and whether the
  // check ran to its end.
  array<SLocationProblem> m_problems;
  TString m_error;
  bool m_result = false;
  CDPBackupList* m_pbackupList = nullptr;  // not owned; must outlive the run
  // Called first on the worker's thread (tests hold the run here); may be empty.
  std::function<void()> m_onRun;

  void run() override;
  void startFailed(const TString& message) override;
};
