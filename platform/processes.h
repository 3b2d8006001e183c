// The processes of this computer as /proc shows them: which account a running process belongs to.
// The /proc folder is a parameter so tests give a fixture tree. Thread-safe.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

// The real user id of the running process `pid`, from the "Uid:" line of <procRoot>/<pid>/status.
// Returns 0 with `uid` set; ESRCH when there is no such process (or `pid` is not above 0), EINVAL
// when its status cannot be understood, or the errno value of reading it; `uid` is then unchanged.
int processRealUser(pid_t pid, uid_t& uid, const std::string& procRoot = "/proc");

// When the running process `pid` started, in clock ticks after the computer's start: field 22 of
// <procRoot>/<pid>/stat. Two processes that read it for a third get the same value, so it orders
// processes the same way in each of them. Returns 0 with `ticks` set; ESRCH when there is no such
// process, EINVAL when its stat line cannot be understood, or the errno value of reading it; `ticks`
// is then unchanged.
int processStartTicks(pid_t pid, unsigned long long& ticks, const std::string& procRoot = "/proc");

// Asks the process `pid` to end (SIGTERM), or with `force` ends it (SIGKILL). Only a process whose real
// user is this process's own is signalled. Returns 0, or EPERM for another user's process, or the
// errno value of the check or the signal (ESRCH: no such process).
int endProcess(pid_t pid, bool force);

}  // namespace platform
