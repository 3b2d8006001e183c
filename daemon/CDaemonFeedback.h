// The helper daemon's feedback: every log line of the daemon goes to standard output (which the
// service manager sends to "/var/log/wardend.log"), and every wait of the daemon asks it whether the
// daemon is stopping.
//
// g_daemonFeedback is process-wide because signal handlers set its stop flag and every session,
// socket and service thread of the daemon polls it; it is constant-initialised, so it is usable
// before main runs and in signal handlers. Both flags only ever change from false to true.
//
// Threads: any thread may call it; the flags are lock-free atomics (safe in signal handlers).
#pragma once

#include <atomic>

#include "foundation/COperationFeedback.h"

class CDaemonFeedback : public COperationFeedback {
 public:
  constexpr CDaemonFeedback() = default;

  // Writes the text and "\r\n" to standard output and flushes it; level and error are ignored.
  void message(const int& level, bool error, const TString& text) override;
  // While m_bstop is set: the status becomes "stopped by user" (level 2, no flag) and the answer true.
  bool checkStop(EErrorCode& status) override;

  std::atomic<bool> m_brestart{false};  // a restart of the daemon was requested (request 93)
  std::atomic<bool> m_bstop{false};     // the daemon is stopping
};

extern CDaemonFeedback g_daemonFeedback;

// Lines written straight to standard output, outside any feedback, each flushed at once. Any thread.
// A failure of a daemon thread's start or end: "<prefix> <message>" and a line end.
void printDaemonFailure(const char* prefix, const EErrorCode& status);
// The one result line of a command-line mode: "<name>-ok", or "<name>-error: <message>". Answers the
// process's exit status (0 on success, 1 on failure).
int printCommandResult(const char* name, const EErrorCode& status);
