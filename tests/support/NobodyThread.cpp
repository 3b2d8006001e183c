#include "tests/support/NobodyThread.h"

#include <sys/fsuid.h>
#include <unistd.h>

#include <thread>

namespace testsupport {

bool runAsNobody(const std::function<void()>& body) {
  if (geteuid() != 0) return false;
  bool ran = false;
  std::thread worker([&] {
    // Both calls change only the calling thread; the thread ends with them, so nothing is restored.
    setfsgid(kNobodyId);
    setfsuid(kNobodyId);
    if (static_cast<unsigned>(setfsuid(static_cast<uid_t>(-1))) != kNobodyId) return;
    ran = true;
    body();
  });
  worker.join();
  return ran;
}

}  // namespace testsupport
