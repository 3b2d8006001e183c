/*
 * Runs a test body beside a real avahi-daemon without changing the machine's network or files. A
 * worker thread enters fresh mount and network namespaces, where prepare builds the link, lays
 * over the daemon's fixed paths and writes its configuration. A private system bus starts next,
 * then the daemon, as it has to find the bus at the address in the environment. The body runs once
 * the daemon's log shows every publication announced; afterwards daemon, bus and environment
 * variable are undone in that order.
 */
#include "tests/support/AvahiDaemon.h"

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "tests/support/PrivatePolkit.h"
#include "tests/support/SystemTools.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitFor.h"

namespace testsupport {

namespace {

const char* const kAvahiDaemon = "/usr/sbin/avahi-daemon";
const char* const kServicesFolder = "/etc/avahi/services";
const char* const kHostsFile = "/etc/avahi/hosts";
const char* const kLink = "tyav0";

// Counts matches that do not overlap. A log that cannot be read counts as 0, so a caller that
// polls just keeps waiting until the daemon has created it.
size_t countIn(const std::string& path, const std::string& text) {
  std::string bytes;
  if (!readFileBytes(path, bytes)) return 0;
  size_t count = 0;
  for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + text.size())) ++count;
  return count;
}

// The namespaces, the link and the daemon's files; false with the reason.
bool prepare(const CTempFolder& folder, const SAvahiPublication& publication, std::string& reason) {
  // unshare moves the calling thread alone into the new namespaces, so this has to run on a thread
  // that ends afterwards; the other threads of the process stay in the machine's own.
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
    reason = std::string("cannot make the namespaces: ") + strerror(errno);
    return false;
  }
  // Private propagation comes first: without it the mounts below could spread back to the
  // machine's namespace. The new tmpfs is empty, so the daemon's runtime folder has to be made in
  // it.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0 || mkdir("/run/avahi-daemon", 0755) != 0) {
    reason = std::string("cannot lay a tmpfs over /run: ") + strerror(errno);
    return false;
  }
  // One end of a virtual pair: a link that takes multicast, which a dummy one may not.
  const bool linked = runTool({"ip", "link", "set", "lo", "up"}) &&
                      runTool({"ip", "link", "add", kLink, "type", "veth", "peer", "name", "tyav1"}) &&
                      runTool({"ip", "link", "set", "tyav1", "up"}) &&
                      runTool({"ip", "link", "set", kLink, "multicast", "on", "up"}) &&
                      runTool({"ip", "addr", "add", publication.address + "/24", "dev", kLink});
  if (!linked) {
    reason = "cannot make the daemon's link";
    return false;
  }
  const std::string services = folder.sub("services"), hosts = folder.sub("hosts");
  mkdir(services.c_str(), 0755);
  int index = 0;
  for (const SAvahiPublication::SService& service : publication.services) {
    // Files are numbered 0.service, 1.service and so on, so an instance name may hold characters
    // that a file name cannot. The name enters the XML as it is and must already be valid there.
    const std::string file = services + "/" + std::to_string(index++) + ".service";
    const std::string text = "<?xml version=\"1.0\" standalone='no'?>\n<service-group>\n  <name>" + service.name +
                             "</name>\n  <service><type>" + service.type + "</type><port>" +
                             std::to_string(service.port) + "</port>" +
                             (service.host.empty() ? "" : "<host-name>" + service.host + "</host-name>") +
                             "</service>\n</service-group>\n";
    if (!writeFileBytes(file, text)) {
      reason = "cannot write " + file;
      return false;
    }
  }
  std::string lines;
  for (const SAvahiPublication::SHost& host : publication.hosts) lines += host.address + " " + host.name + "\n";
  // A bind mount needs an existing target, so the services folder and hosts file that the package
  // installs must be present; they are covered, not changed.
  if (!writeFileBytes(hosts, lines) || mount(services.c_str(), kServicesFolder, nullptr, MS_BIND, nullptr) != 0 ||
      mount(hosts.c_str(), kHostsFile, nullptr, MS_BIND, nullptr) != 0) {
    reason = std::string("cannot lay the publications over the daemon's files: ") + strerror(errno);
    return false;
  }
  // Only the virtual link is served, over IPv4.
  const std::string configuration =
      "[server]\nhost-name=" + publication.hostName + "\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=" + kLink +
      "\nenable-dbus=yes\nratelimit-interval-usec=1000000\nratelimit-burst=1000\n"
      "[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n";
  if (!writeFileBytes(folder.sub("avahi-daemon.conf"), configuration)) {
    reason = "cannot write the daemon's configuration";
    return false;
  }
  return true;
}

}  // namespace

bool avahiDaemonAvailable(std::string& reason) {
  if (access(kAvahiDaemon, X_OK) != 0) {
    reason = std::string(kAvahiDaemon) + " is missing (Debian package avahi-daemon)";
    return false;
  }
  if (access("/usr/bin/dbus-daemon", X_OK) != 0) {
    reason = "/usr/bin/dbus-daemon is missing (Debian package dbus-daemon)";
    return false;
  }
  return true;
}

bool runWithAvahiDaemon(const SAvahiPublication& publication, const std::function<void()>& body, std::string& reason) {
  bool ran = false;
  // The thread's end also drops its namespaces, and with them the mounts and the link. An
  // exception that left body here would end the process, as nothing on this thread catches it.
  std::thread worker([&] {
    CTempFolder folder;
    // Opens the folder to other accounts, so that a process not running as root can reach the
    // socket inside.
    chmod(folder.path().c_str(), 0755);
    if (!prepare(folder, publication, reason)) return;
    const std::string socket = folder.sub("system_bus_socket"), log = folder.sub("avahi-daemon.log");
    const pid_t bus = startPrivateSystemBus(folder, socket, reason);
    if (bus <= 0) return;
    const char* previous = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Copied at once, because setenv below may invalidate the pointer that getenv returned.
    const std::string kept = previous ? previous : "";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
    const pid_t daemon = startLoggedProgram(
        {kAvahiDaemon, "-f", folder.sub("avahi-daemon.conf"), "--no-drop-root", "--no-chroot", "--no-rlimits"}, log);
    // Ready once it has announced its host and each publication.
    const size_t expected = publication.services.size() + publication.hosts.size();
    // The count must match exactly: two services and one host need three "successfully
    // established" lines, besides the startup line, within the limit given to waitFor.
    if (daemon > 0 && waitFor([&] {
          return countIn(log, "Server startup complete") == 1 && countIn(log, "successfully established") == expected;
        }, 30)) {
      ran = true;
      body();
    } else {
      std::string text;
      readFileBytes(log, text);
      reason = "avahi-daemon did not announce what it publishes: " + text;
    }
    stopProgram(daemon);
    stopProgram(bus);
    if (previous) setenv("DBUS_SYSTEM_BUS_ADDRESS", kept.c_str(), 1);
    else unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  });
  // The worker uses the caller's arguments and ran by reference, so it has to finish before this
  // function returns.
  worker.join();
  return ran;
}

}  // namespace testsupport
