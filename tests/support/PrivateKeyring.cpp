/*
 * Starts a session bus and a gnome-keyring-daemon for one test and points the process's
 * environment at them. The constructor makes the folders, sets the variables, then starts the bus
 * and last the keyring; the order matters because the children inherit the environment at their
 * fork and the keyring needs a running bus. The first step found to fail fills m_why, which ok()
 * goes by, and ends the constructor. The destructor undoes the work in reverse, programs first and
 * variables after.
 */
#include "tests/support/PrivateKeyring.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/secretservice.h"
#include "tests/support/PrivatePolkit.h"
#include "tests/support/WaitFor.h"

namespace testsupport {

namespace {

const char* const kKeyringDaemon = "/usr/bin/gnome-keyring-daemon";
const char* const kBusDaemon = "/usr/bin/dbus-daemon";
const char* const kBusSend = "/usr/bin/dbus-send";
// The keyring's first collection, made and unlocked with the password the daemon reads at its start.
const char* const kLoginCollection = "/org/freedesktop/secrets/collection/login";

// Runs a program to its end (bounded); its exit status, or -1 when it did not end in time.
int runToEnd(const std::vector<std::string>& arguments, const std::string& log) {
  const pid_t child = startLoggedProgram(arguments, log);
  if (child <= 0) return -1;
  int status = 0;
  // The check itself reaps the child once it has ended, so stopProgram gets only a child that is
  // still to be reaped.
  if (!waitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 30)) {
    stopProgram(child);
    return -1;
  }
  // A child ended by a signal has no exit status and gives -1 too; 127 is what
  // startLoggedProgram's child exits with when the program could not be run.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Stops at the first thing missing and names it. dbus-send is needed because lock() runs it.
bool privateKeyringAvailable(std::string& reason) {
  const struct {
    const char* program;
    const char* package;
  } needed[] = {{kBusDaemon, "dbus-daemon"}, {kKeyringDaemon, "gnome-keyring"}, {kBusSend, "dbus-bin"}};
  for (const auto& entry : needed) {
    if (access(entry.program, X_OK) != 0) {
      reason = std::string(entry.program) + " is missing (Debian package " + entry.package + ")";
      return false;
    }
  }
  if (!platform::secretServiceBuiltIn()) {
    reason = "built without the keyring library (Debian package libsecret-1-dev)";
    return false;
  }
  return true;
}

CPrivateKeyring::CPrivateKeyring() {
  const std::string data = m_system.home() + "/.local/share", run = m_folder.sub("run");
  // mkdir makes one level at a time, so the parent comes first.
  mkdir((m_system.home() + "/.local").c_str(), 0700);
  mkdir(data.c_str(), 0700);
  mkdir(run.c_str(), 0700);
  const std::string socket = m_folder.sub("bus");
  const std::pair<const char*, std::string> variables[] = {
      {"XDG_DATA_HOME", data}, {"XDG_RUNTIME_DIR", run}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket}};
  // Variables that were not set are remembered apart, because restoring them as empty would not be
  // the same as unset.
  for (const auto& [name, value] : variables) {
    if (const char* old = getenv(name)) {
      m_kept.emplace_back(name, old);
    } else {
      m_unset.emplace_back(name);
    }
    setenv(name, value.c_str(), 1);
  }
  m_bus = startPrivateSessionBus(m_folder, socket, m_why);
  if (m_bus <= 0) return;
  // The keyring reads its password to the end of its input.
  const std::string password = m_folder.sub("password");
  // No line end follows the password, as it would be read as part of it.
  if (!writeFileBytes(password, "keyring test password") || chmod(password.c_str(), 0600) != 0) {
    m_why = "cannot write the keyring's password";
    return;
  }
  // "--foreground" keeps the daemon in the process started here, so stopProgram reaches it later.
  m_keyring = startLoggedProgram({kKeyringDaemon, "--foreground", "--unlock", "--components=secrets"},
                                 m_folder.sub("keyring.log"), password);
  if (m_keyring <= 0 || !waitFor([] { return platform::secretServiceOffered(); }, 30)) {
    m_why = "the keyring did not take its name on the private bus\n" + logs();
  }
}

// stopProgram ignores ids of 0 or less, so this also fits an object whose start failed half-way or
// whose keyring has vanished.
CPrivateKeyring::~CPrivateKeyring() {
  stopProgram(m_keyring);
  stopProgram(m_bus);
  for (const auto& [name, value] : m_kept) setenv(name.c_str(), value.c_str(), 1);
  for (const std::string& name : m_unset) unsetenv(name.c_str());
}

bool CPrivateKeyring::lock() {
  const std::string log = m_folder.sub("lock.log");
  // "--print-reply" makes dbus-send wait for the answer, so status 0 means the service replied
  // without an error. It finds the bus through the variable the constructor set.
  const int status = runToEnd({kBusSend, "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                               "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                               std::string("array:objpath:") + kLoginCollection},
                              log);
  if (status == 0) return true;
  std::string text;
  readFileBytes(log, text);
  m_why = "the keyring did not lock: " + text;
  return false;
}

bool CPrivateKeyring::vanish() {
  stopProgram(m_keyring);
  // The process is reaped, so the destructor must not signal its number again.
  m_keyring = -1;
  if (waitFor([] { return !platform::secretServiceOffered(); }, 30)) return true;
  m_why = "the keyring's name stayed on the bus\n" + logs();
  return false;
}

std::string CPrivateKeyring::logs() const {
  std::string bus, keyring;
  // startPrivateBus chooses the name bus.log; the two have to stay the same.
  readFileBytes(m_folder.sub("bus.log"), bus);
  readFileBytes(m_folder.sub("keyring.log"), keyring);
  return "--- the bus's log:\n" + bus + "\n--- the keyring's log:\n" + keyring;
}

}  // namespace testsupport
