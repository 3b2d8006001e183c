// A desktop session's keyring of the test's own: a dbus-daemon of the session bus's kind listening in a
// temporary folder and gnome-keyring-daemon (its secrets component only) on it, unlocked with a test
// password, keeping its keyrings under a temporary home. DBUS_SESSION_BUS_ADDRESS, HOME,
// XDG_DATA_HOME and XDG_RUNTIME_DIR point at the temporary folders for the object's lifetime and are
// put back after, so neither the machine's keyring nor the user's home is ever reached. The programs
// come from Debian's packages dbus-daemon and gnome-keyring.
//
// Threads: the test's main thread (the environment is the process's).
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/TempFolder.h"

namespace testsupport {

// Whether the programs are installed and this build uses a keyring; false with the missing program or
// library and its package otherwise.
bool privateKeyringAvailable(std::string& reason);

class CPrivateKeyring {
 public:
  // Starts the bus and the keyring and waits (bounded) until the keyring owns its name on the bus;
  // ok() is false with the reason, the programs' logs included, when it did not.
  CPrivateKeyring();
  // Stops both programs and puts the environment back.
  ~CPrivateKeyring();
  CPrivateKeyring(const CPrivateKeyring&) = delete;
  CPrivateKeyring& operator=(const CPrivateKeyring&) = delete;

  bool ok() const { return m_why.empty(); }
  const std::string& why() const { return m_why; }
  // The temporary home (where the keychain file lives).
  std::string home() const { return m_system.home(); }

  // Locks the keyring's default collection through the bus; false with the reason in why() when the
  // keyring did not answer.
  bool lock();
  // Stops the keyring and waits until its name has left the bus (the bus stays).
  bool vanish();
  // Both programs' logs, each under a heading, for a failure message.
  std::string logs() const;

 private:
  CRedirectedSystem m_system;
  CTempFolder m_folder;
  std::vector<std::pair<std::string, std::string>> m_kept;  // variables as they were (name, value)
  std::vector<std::string> m_unset;                         // variables that were not set
  pid_t m_bus = -1, m_keyring = -1;
  std::string m_why;
};

}  // namespace testsupport
