// The desktop session's keyring: secrets kept by the Secret Service on the session bus that
// DBUS_SESSION_BUS_ADDRESS names. Every call opens a connection of its own to that address and closes
// it before answering, so a bus or a keyring that went away since the last call costs nothing but that
// call. Nothing here prompts: a locked keyring is answered as unavailable, never unlocked.
// A secret never appears in a reason.
//
// Threads: any thread; calls do not share state.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform {

// Attribute names and values an entry is filed under. The names a call may use: "name" (a generic
// entry), "server", "protocol", "account" (a server's login).
using TSecretAttributes = std::vector<std::pair<std::string, std::string>>;

enum class ESecretAnswer {
  done,        // stored, found or removed
  none,        // nothing matches (find and remove)
  unavailable  // no keyring answered, or it is locked; `reason` says which
};

// Whether this build talks to a keyring at all (built with libsecret-1).
bool secretServiceBuiltIn();

// Whether the session bus (DBUS_SESSION_BUS_ADDRESS) has an owner of the Secret Service's name, or can
// start one. False when the variable is unset or the bus cannot be reached.
bool secretServiceOffered();

// Keeps `secret` in the keyring's default collection under exactly `attributes`, replacing an entry
// filed under the same ones; `label` is what a keyring browser shows. unavailable leaves the keyring as
// it was.
ESecretAnswer storeSecret(const TSecretAttributes& attributes, const std::string& label, const std::string& secret,
                          std::string& reason);
// The first entry filed under (at least) `match`: its secret, and with `found` all its attributes.
// unavailable when the keyring cannot be asked or the entry is locked.
ESecretAnswer findSecret(const TSecretAttributes& match, std::string& secret, TSecretAttributes* found,
                         std::string& reason);
// Removes every entry filed under (at least) `match`; none when there was none.
ESecretAnswer removeSecrets(const TSecretAttributes& match, std::string& reason);

}  // namespace platform
