/*
 * Sets the process's character type and signal handlers, where the stop handler merely stores a
 * flag that waits notice later through CDaemonFeedback::checkStop.
 */
#include "daemon/CPrepareProcess.h"

#include <signal.h>

#include <cerrno>

#include "daemon/CDaemonFeedback.h"
#include "platform/utf8locale.h"

void setUtf8Locale(EErrorCode& status) {
  // Cleared so that a stale value is not reported; if the call fails without setting errno, ENOENT
  // is used.
  errno = 0;
  if (!platform::setProcessUtf8Locale()) {
    const int error = errno != 0 ? errno : ENOENT;
    status.setErrno(errnoMessage("cannot setlocale", error), error);
    return;
  }
  status.clear();
}

void onStopSignal(int) { g_daemonFeedback.m_bstop.store(true); }

// An empty handler differs from SIG_IGN, under which the system would discard the exit status of
// ended children before a wait could fetch it.
void onChildSignal(int) {}

// Installed without SA_RESTART, so its signals can make a blocking system call return with EINTR
// instead of resuming.
void onAlarmSignal(int) {}

namespace {

bool installHandler(int signalNumber, void (*handler)(int), int flags, const char* failure, EErrorCode& status) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  if (sigaction(signalNumber, &action, nullptr) == 0) return true;
  // Saved at once, before building the message can change errno.
  const int error = errno;
  status.setErrno(errnoMessage("%s", error, failure), error);
  return false;
}

}  // namespace

void CPrepareProcess::initilization(EErrorCode& status) {
  setUtf8Locale(status);
  if (status.isFailure()) return;
  // SIGIO by its name: its number differs between systems, and its default action would end the daemon.
  if (!installHandler(SIGINT, onStopSignal, SA_RESTART, "cannot setup SIGINT signal", status) ||
      !installHandler(SIGTERM, onStopSignal, SA_RESTART, "cannot setup SIGTERM signal", status) ||
      !installHandler(SIGCHLD, onChildSignal, SA_RESTART, "cannot setup SIGCHLD signal", status) ||
      !installHandler(SIGALRM, onAlarmSignal, 0, "cannot setup SIGALRM signal", status) ||
      !installHandler(SIGIO, onAlarmSignal, 0, "cannot setup SIGIO signal", status)) {
    return;
  }
  status.clear();
}
