#include "tests/support/NetworkNamespace.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace testsupport {

bool runInOwnNetworkNamespace(const std::function<void()>& body, std::string& reason) {
  bool ran = false;
  std::thread worker([&] {
    // unshare moves only this thread: the namespace belongs to the task, not to the process.
    if (unshare(CLONE_NEWNET) != 0) {
      reason = std::string("cannot make a network namespace: ") + strerror(errno);
      return;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
      request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
      up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (fd >= 0) close(fd);
    if (!up) {
      reason = std::string("cannot bring the loopback interface up: ") + strerror(errno);
      return;
    }
    ran = true;
    body();
  });
  worker.join();
  return ran;
}

}  // namespace testsupport
