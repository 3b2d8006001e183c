/*
 * Applies a nice value or a disk priority to the whole process, one thread at a time. Both public
 * functions wrap a single system call in a lambda that returns 0 or errno, and forEveryThread runs
 * it over the thread list, with `done` keeping a thread from being changed twice.
 */
#include "platform/priority.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <set>

namespace platform {
namespace {

constexpr int kIoprioWhoProcess = 1;  // a thread id, despite the name
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassBestEffort = 2;
constexpr int kThrottledLevel = 7;

// Applies `change` to every thread until a pass meets no new one; 0 or the first error number.
int forEveryThread(const std::function<int(pid_t)>& change) {
  std::set<pid_t> done;
  for (;;) {
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return errno;
    bool anyNew = false;
    int error = 0;
    while (struct dirent* entry = readdir(dir)) {
      char* end = nullptr;
      long tid = strtol(entry->d_name, &end, 10);
      if (entry->d_name[0] == '.' || *end != '\0' || done.count(static_cast<pid_t>(tid))) continue;
      done.insert(static_cast<pid_t>(tid));
      anyNew = true;
      int result = change(static_cast<pid_t>(tid));
      // A thread that ended since the listing gives ESRCH; it stays in `done` and the walk goes
      // on.
      if (result != 0 && result != ESRCH) {
        error = result;
        break;
      }
    }
    closedir(dir);
    if (error != 0) return error;
    if (!anyNew) return 0;
  }
}

}  // namespace

int setProcessNice(int nice) {
  return forEveryThread([nice](pid_t tid) { return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0 ? 0 : errno; });
}

int setProcessIoThrottle(bool throttle) {
  // With `throttle` this is (2 << 13) | 7 = 16391, the class from bit 13 up and the level below
  // it.
  const int priority = throttle ? (kIoprioClassBestEffort << kIoprioClassShift) | kThrottledLevel : 0;
  return forEveryThread([priority](pid_t tid) {
    return syscall(SYS_ioprio_set, kIoprioWhoProcess, static_cast<int>(tid), priority) == 0 ? 0 : errno;
  });
}

}  // namespace platform
