#include "tests/support/program/stopwait.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace runservers {

void waitForStopOrEnd(const std::function<void(const std::string& line)>& onLine) {
  sigset_t stops;
  sigemptyset(&stops);
  for (int each : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, each);
  sigprocmask(SIG_BLOCK, &stops, nullptr);
  const int signals = signalfd(-1, &stops, SFD_CLOEXEC);
  pollfd watched[2] = {{signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  std::string pending;
  for (;;) {
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[0].revents) break;
    if (watched[1].revents) {
      char bytes[256];
      const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
      if (got <= 0) break;
      if (!onLine) continue;
      pending.append(bytes, static_cast<size_t>(got));
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
        onLine(pending.substr(0, end));
    }
  }
  if (signals >= 0) close(signals);
}

}  // namespace runservers
