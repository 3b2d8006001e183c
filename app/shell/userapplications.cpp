/*
 * Keeps the pids whose real user id equals this process's own; a non-zero result from the owner
 * lookup drops the pid.
 */
#include "app/shell/userapplications.h"

#include <unistd.h>

#include "platform/processes.h"

std::vector<pid_t> filterUserApplications(const std::vector<pid_t>& applications, const std::string& procRoot) {
  std::vector<pid_t> kept;
  const uid_t own = getuid();
  for (pid_t pid : applications) {
    if (pid <= 0) continue;
    uid_t owner = 0;
    if (platform::processRealUser(pid, owner, procRoot) == 0 && owner == own) kept.push_back(pid);
  }
  return kept;
}
