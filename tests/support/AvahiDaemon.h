// The local network's discovery daemon (avahi-daemon, Debian's package) for a test: it runs in a
// network namespace of its own, on one end of a virtual link with a private address, with its own
// system bus in a temporary folder, publishing what the test asks. Nothing of the machine changes: the
// daemon's fixed folders (/run, its services and hosts files) are laid over in a mount namespace.
// Needs root.
//
// Threads: runWithAvahiDaemon runs its body on a thread of its own and waits for it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct SAvahiPublication {
  std::string hostName;  // the daemon's own host name (".local" follows), published with `address`
  std::string address;   // the daemon's IPv4 address on its link
  struct SService {
    std::string name;  // the instance's name
    std::string type;  // e.g. "_smb._tcp"
    int port = 0;
    std::string host;  // the host that serves it, one of `hosts`; empty: the daemon's own
  };
  std::vector<SService> services;  // published on the daemon's host
  struct SHost {
    std::string name;  // a further host name, e.g. "printer.local"
    std::string address;
  };
  std::vector<SHost> hosts;  // static host names the daemon publishes besides its own
};

// Whether avahi-daemon and dbus-daemon are installed; false with the missing package otherwise.
bool avahiDaemonAvailable(std::string& reason);

// Runs body on a new thread inside fresh network and mount namespaces where avahi-daemon runs with
// `publication` and has announced all of it; during body DBUS_SYSTEM_BUS_ADDRESS names the daemon's
// private bus, so the discovery client library of this process reaches it (the variable is put back
// after). False with a reason, and body not run, when the daemon could not be made ready.
bool runWithAvahiDaemon(const SAvahiPublication& publication, const std::function<void()>& body, std::string& reason);

}  // namespace testsupport
