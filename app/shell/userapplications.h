// Which running applications belong to the account this process runs as: used at start-up to find
// another running instance of this application for the same account.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The process ids of `applications` whose process runs with this process's real user id, in the
// input's order. An entry that is not a process id (0 or below), a process that no longer runs and
// one whose owner cannot be read are left out. `procRoot` is the /proc folder (tests give a fixture
// tree). Any thread.
std::vector<pid_t> filterUserApplications(const std::vector<pid_t>& applications,
                                          const std::string& procRoot = "/proc");
