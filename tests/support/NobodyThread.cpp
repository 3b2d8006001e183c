#include "tests/support/NobodyThread.h"

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace testsupport {

bool runAsNobody(const std::function<void()>& body) { return runAsAccount(kNobodyId, body); }

bool runAsAccount(unsigned account, const std::function<void()>& body) {
  if (geteuid() != 0) return false;
  bool ran = false;
  std::thread worker([&] {
    // Both calls change only the calling thread; the thread ends with them, so nothing is restored.
    setfsgid(account);
    setfsuid(account);
    if (static_cast<unsigned>(setfsuid(static_cast<uid_t>(-1))) != account) return;
    ran = true;
    body();
  });
  worker.join();
  return ran;
}

bool runAsAccountIds(unsigned account, const std::function<void()>& body) {
  if (geteuid() != 0) return false;
  bool ran = false;
  std::thread worker([&] {
    // The raw calls change only this thread (the C library's would change every thread); root stays
    // the saved id, and the thread ends with these ids.
    if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setresgid, account, account, 0) != 0 ||
        syscall(SYS_setresuid, account, account, 0) != 0)
      return;
    ran = true;
    body();
  });
  worker.join();
  return ran;
}

}  // namespace testsupport
