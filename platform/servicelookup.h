// Resolving a named service of the local network (multicast DNS service discovery) to its addresses,
// through the local discovery daemon's client library (libavahi-client, when the build has it: the CMake
// option TESSALY_AVAHI). Without the library, or without a running daemon, a lookup ends at once with
// `noClient`.
//
// Tests never reach the network's discovery: they install a resolver of their own (setServiceResolver).
// Every function may run on any thread.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Where a failure comes from, numbered as the share storage's messages tell them apart.
enum EServiceErrorDomain : int {
  serviceErrorPosix = 1,        // `code` is an errno value
  serviceErrorSystemStatus = 2,  // `code` is a status code of the system's frameworks
  serviceErrorNetServices = 10,  // `code` is one of the service codes below
};

// Service codes (the numbers the storage's message table knows).
constexpr int kServiceErrorUnknown = -72000;  // the resolution failed
constexpr int kServiceErrorTimeout = -72007;  // no answer within the time-out

enum class EServiceOutcome {
  found,     // `addresses` holds what the service answered (it may be empty)
  noClient,  // no discovery client could be made (no library, no daemon)
  failed,    // the resolution failed: `domain` and `code`
};

struct SServiceAddress {
  int family = 0;    // AF_INET or AF_INET6
  std::string text;  // the address as text
};

struct SServiceLookup {
  EServiceOutcome outcome = EServiceOutcome::noClient;
  int domain = 0;
  int code = 0;
  std::vector<SServiceAddress> addresses;
};

// Resolves the instance `name` of the service type `type` (e.g. "_afpovertcp._tcp") in `domain`
// ("local" on the local network), waiting at most `timeoutSeconds`.
class IServiceResolver {
 public:
  virtual ~IServiceResolver() = default;
  virtual void resolve(const std::string& name, const std::string& type, const std::string& domain, int timeoutSeconds,
                       SServiceLookup& result) = 0;
};

// Resolves through the installed resolver (the system's unless a test installed another).
void resolveService(const std::string& name, const std::string& type, const std::string& domain, int timeoutSeconds,
                    SServiceLookup& result);

// Installs `resolver` for the whole process (null: the system's) and answers the previous one.
// Process-wide for the same reason as the system's own discovery client: one per process. Set it
// before lookups start.
IServiceResolver* setServiceResolver(IServiceResolver* resolver);

}  // namespace platform
