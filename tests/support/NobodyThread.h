// Running test code with the file access rights of the unprivileged account "nobody" (65534), while
// the tests themselves run as root: the code runs on a thread of its own whose file-system user and
// group are 65534, which also drops that thread's root overrides for file access. Other threads keep
// their rights.
#pragma once

#include <functional>

namespace testsupport {

constexpr unsigned kNobodyId = 65534;

// Runs `body` on a new thread with file-system user and group 65534 and waits for it to end.
// Returns false (and does not run `body`) when the thread could not take that identity, which happens
// only when the tests do not run as root; callers then skip with that reason.
bool runAsNobody(const std::function<void()>& body);

// The same with another account number as file-system user and group (it needs no entry in the
// password database). Sockets made in `body` belong to that account in the kernel's socket table for
// their whole life, so a test may make them there and use them afterwards on its own thread.
bool runAsAccount(unsigned account, const std::function<void()>& body);
// The same with all of the thread's ids: real and effective user and group `account`, no
// supplementary groups. For code whose peers learn the account from the process's ids (the ids the
// kernel attaches to a message on a local socket), not only from the file-system ids.
bool runAsAccountIds(unsigned account, const std::function<void()>& body);

}  // namespace testsupport
