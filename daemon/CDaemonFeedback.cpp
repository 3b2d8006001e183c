#include "daemon/CDaemonFeedback.h"

#include <cstdio>

CDaemonFeedback g_daemonFeedback;

void CDaemonFeedback::message(const int&, bool, const TString& text) {
  // One call per line, so lines of several threads never interleave; flushed at once so the log is
  // complete whenever the process ends.
  std::printf("%s\r\n", text.c_str());
  std::fflush(stdout);
}

void printDaemonFailure(const char* prefix, const EErrorCode& status) {
  std::printf("%s %s\n", prefix, status.m_message.c_str());
  std::fflush(stdout);
}

int printCommandResult(const char* name, const EErrorCode& status) {
  if (status.isSuccess())
    std::printf("%s-ok\n", name);
  else
    std::printf("%s-error: %s\n", name, status.m_message.c_str());
  std::fflush(stdout);
  return status.isSuccess() ? 0 : 1;
}

bool CDaemonFeedback::checkStop(EErrorCode& status) {
  if (!m_bstop.load()) return false;
  status.setFailure("stopped by user");
  return true;
}
