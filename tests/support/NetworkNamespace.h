// Runs a piece of a test inside a network namespace of its own, with only the loopback interface
// (up), so the test may listen on fixed ports such as 80, 443 or 8080 without meeting any other
// program on the machine. Needs root (the tests run as root; elsewhere callers skip).
#pragma once

#include <functional>
#include <string>

namespace testsupport {

// Runs body on a new thread that has moved into a fresh network namespace, and waits for it.
// Threads that body starts inherit the namespace. Answers false with a reason (and does not run
// body) when the namespace could not be made.
bool runInOwnNetworkNamespace(const std::function<void()>& body, std::string& reason);

}  // namespace testsupport
