#include "daemon/CDaemonFeedback.h"

#include <cstdio>

CDaemonFeedback g_daemonFeedback;

void CDaemonFeedback::message(const int&, bool, const TString& text) {
  // One call per line, so lines of several threads never interleave; flushed at once so the log is
  // complete whenever the process ends.
  std::printf("%s\r\n", text.c_str());
  std::fflush(stdout);
}

bool CDaemonFeedback::checkStop(EErrorCode& status) {
  if (!m_bstop.load()) return false;
  status.setFailure("stopped by user");
  return true;
}
