// The process preparation of the helper daemon's start: the UTF-8 character type and the signal
// handlers. SIGINT and SIGTERM ask the daemon to stop (g_daemonFeedback's stop flag); SIGCHLD,
// SIGALRM and SIGIO are caught and ignored, so none of them ends the daemon.
#pragma once

#include "foundation/EErrorCode.h"

class CPrepareProcess {
 public:
  // setUtf8Locale, then the handlers in the order SIGINT, SIGTERM (onStopSignal, SA_RESTART),
  // SIGCHLD (onChildSignal, SA_RESTART), SIGALRM and SIGIO (onAlarmSignal, no flags), each with an
  // empty mask. The first failure ends it: "cannot setup SIGINT signal", "... SIGTERM ...",
  // "... SIGCHLD ...", "... SIGALRM ..." or "... SIGIO ..." with the system's text. Call it on the
  // main thread before other threads start.
  static void initilization(EErrorCode& status);
};

// Sets the character type of the process to UTF-8 (platform/utf8locale.h: "UTF-8", else a stand-in).
// Failure: "cannot setlocale" with the system's text.
void setUtf8Locale(EErrorCode& status);

// The handlers: onStopSignal sets g_daemonFeedback.m_bstop and nothing else; the others do nothing.
void onStopSignal(int signalNumber);
void onChildSignal(int signalNumber);
void onAlarmSignal(int signalNumber);
