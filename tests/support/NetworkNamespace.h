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

// Changes to the links of the calling thread's network namespace, made through the kernel's routing
// socket (no tool is run). Each waits for the kernel's answer, so every notice of the change has been
// sent when it returns. False with a reason when the kernel refused.
//
// Adds a link that leads nowhere, down: of kind "dummy" where the kernel has it, else "ifb".
bool addStandaloneLink(const std::string& name, std::string& reason);
// Gives the link an IPv4 address ("10.1.2.3") with the prefix length.
bool addIpv4Address(const std::string& name, const std::string& address, int prefixLength, std::string& reason);
bool deleteLink(const std::string& name, std::string& reason);

}  // namespace testsupport
