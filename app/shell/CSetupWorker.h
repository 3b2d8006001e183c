// What the set-up workers share beyond the thread protocol of CSetupThread.h: the test hook that runs
// first, the error text and success flag that every run ends with, and the temporary engine that the
// workers driving the backup engine build for the length of their run.
//
// Threads: m_onRun and the inputs are set on the caller's (main) thread before the start; run, finish
// and CSetupEngine on the worker's thread; m_error and m_ok are read on the main thread after the wait
// saw the run finished (CSetupThread.h).
#pragma once

#include <functional>

#include "app/shell/CSetupThread.h"
#include "app/shell/CSubmitReportFeedback.h"
#include "engine/kit/CLogFeedback.h"
#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CBackup;
class CBackupOption;
class CDPBackupList;

class CSetupWorker : public CSetupThread {
 public:
  std::function<void()> m_onRun;  // called first on the worker's thread (tests hold the run here); may be empty

  // Outputs: m_ok, else m_error says why (the failed step's message).
  TString m_error;
  bool m_ok = false;

  // A run that could not begin: m_error is `message`, m_ok false.
  void startFailed(const TString& message) override;

 protected:
  friend class CSetupEngine;
  // Ends a run by its status: a failure's message goes to m_error; m_ok tells whether the run succeeded.
  // Answers m_ok.
  bool finish(const EErrorCode& status);
};

// The run log of a set-up worker's engine: a log file whose stop check answers "stopped by user" once
// the worker (when given) has been abandoned, so that a person's Stop ends the engine's steps at their
// next check instead of letting them go on changing the storage unseen.
class CSetupLogFeedback : public CLogFeedback {
 public:
  CSetupLogFeedback(const TString* name, const CSetupThread* worker) : CLogFeedback(name), m_worker(worker) {}
  bool checkStop(EErrorCode& status) override;

 private:
  const CSetupThread* m_worker;  // not owned; may be null (never stops)
};

// The temporary engine of a set-up worker: a run log under the worker's log name and an application
// feedback over the report object of the job list, which outlive the engines made on them.
class CSetupEngine {
 public:
  // `logName` names the run log; `backupList` (not owned, may be null) gives the report object that a
  // failed run's log goes to; `worker` (not owned, may be null) is the worker whose abandonment stops
  // the engine (CSetupLogFeedback).
  CSetupEngine(const char* logName, CDPBackupList* backupList, const CSetupThread* worker = nullptr);
  CSetupEngine(const CSetupEngine&) = delete;
  CSetupEngine& operator=(const CSetupEngine&) = delete;

  // Points the engine's options at a storage.
  static void useStorage(CBackup& engine, const TString& url, const TString& user, const TString& password);

  // The engine frame: a new engine, its options from their defaults and its storage `url`, `user` and
  // `password` (`moreOptions`, when given, sets the rest), the application feedback as its own; inside
  // the engine's reentrancy guard the opening line is logged and `steps` run, unless the worker was
  // abandoned by then ("stopped by user": nothing is done). A failure left in `status` is logged (as
  // detail when it was a stop). The engine is gone when this returns.
  void run(const TString& url, const TString& user, const TString& password,
           const std::function<void(CBackupOption&)>& moreOptions, const TString& openingLine,
           const std::function<void(CBackup&, EErrorCode&)>& steps, EErrorCode& status);

  // Ends a worker's run after the frame: its m_error and m_ok from `status` (CSetupWorker::finish), and
  // a failed run's log to the report object. Answers whether the run succeeded.
  bool finish(CSetupWorker& worker, const EErrorCode& status);

  CLogFeedback& log() { return m_log; }
  CSubmitReportFeedback& application() { return m_application; }

 private:
  const TString m_logName;  // the log keeps a pointer to it
  CSetupLogFeedback m_log;
  CSubmitReportFeedback m_application;
};
