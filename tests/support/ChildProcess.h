// Runs a piece of a test in a forked child, for cases that change process-wide limits.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace testsupport {

// Forks; the child drops to the account "nobody" when it runs as root, lowers its process limit
// (RLIMIT_NPROC) to 1 so that no further thread can be created, runs body and exits with 0 when
// body answered true. Answers true when the child exited with 0. body may only use what a freshly
// forked single-thread child may use (no gtest assertions: answer false instead).
bool runInChildWithoutNewThreads(bool (*body)());

// Forks; the child (run as root) takes the nice value 0, drops its supplementary groups and becomes
// the account (real, effective and saved user and group), runs body and hands its text back through a
// pipe. Answers true, with the text in `output`, when the child could change accounts and exited
// normally. body may start threads of its own; it must not use gtest assertions.
bool runInChildAsAccount(uid_t uid, gid_t gid, const std::function<std::string()>& body, std::string& output);
// The same, with `ready` run in the parent once the child has become the account and before it runs
// body (e.g. to start a program that serves that process); when `ready` answers false the child ends
// without running body and the answer is false.
bool runInChildAsAccount(uid_t uid, gid_t gid, const std::function<std::string()>& body, std::string& output,
                         const std::function<bool(pid_t child)>& ready);
// The same within a bound: when the child has not ended `seconds` after the fork, it and its process
// group (the group of a body that made a session of its own, with the programs it started there) are
// killed and reaped, `timedOut` is set and the answer is false; `output` keeps what the child handed
// back before. A null `ready` is allowed.
bool runInChildAsAccount(uid_t uid, gid_t gid, const std::function<std::string()>& body, std::string& output,
                         const std::function<bool(pid_t child)>& ready, int seconds, bool& timedOut);

}  // namespace testsupport
