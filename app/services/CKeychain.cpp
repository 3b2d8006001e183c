#include "app/services/CKeychain.h"

#include <atomic>

#include "foundation/tracelog.h"
#include "platform/secretservice.h"

namespace {

platform::TSecretAttributes attributesOf(const std::string& name) { return {{"name", name}}; }

// The keyring was offered but could not take the call: one line, the reason only.
void traceFallback(const char* call, const std::string& reason) {
  logMessage(0, "keychain: the session's keyring could not %s (%s); the keychain file is used", call, reason.c_str());
}

// Whether a keyring answered since the process started (or since it was last seen going): a keyring
// that goes away is told once, a session that never had one not at all.
std::atomic<bool> s_keyringSeen{false};

// Whether the session offers a keyring now; a keyring seen before and gone now writes its one line.
bool keyringOffered(const char* call) {
  if (platform::secretServiceOffered()) {
    s_keyringSeen = true;
    return true;
  }
  if (s_keyringSeen.exchange(false)) traceFallback(call, "it is no longer on the session bus");
  return false;
}

}  // namespace

bool CKeychain::find(const std::string& name, std::string& password, EErrorCode& status) {
  m_usedKeyring = false;
  if (keyringOffered("find a password")) {
    std::string reason;
    switch (platform::findSecret(attributesOf(name), password, nullptr, reason)) {
      case platform::ESecretAnswer::done:
        m_usedKeyring = true;
        status.clear();
        return true;
      case platform::ESecretAnswer::none:
        m_usedKeyring = true;
        break;
      default:
        traceFallback("find a password", reason);
        break;
    }
  }
  return m_file.find(name, password, status);
}

void CKeychain::store(const std::string& name, const std::string& password, EErrorCode& status) {
  m_usedKeyring = false;
  if (keyringOffered("keep a password")) {
    std::string reason, kept;
    platform::ESecretAnswer answer = platform::storeSecret(attributesOf(name), "Tessaly " + name, password, reason);
    // The file's entry goes only once the keyring gives the password back.
    if (answer == platform::ESecretAnswer::done) {
      answer = platform::findSecret(attributesOf(name), kept, nullptr, reason);
      if (answer == platform::ESecretAnswer::done && kept != password) {
        answer = platform::ESecretAnswer::unavailable;
        reason = "it gave back another password";
      } else if (answer == platform::ESecretAnswer::none) {
        answer = platform::ESecretAnswer::unavailable;
        reason = "it did not give the password back";
      }
    }
    if (answer == platform::ESecretAnswer::done) {
      m_usedKeyring = true;
      m_file.remove(name, status);
      if (status.isFailure()) {
        // The keyring holds the password; the file's old entry stays until a later store removes it.
        logMessage(0, "keychain: %s", status.m_message.c_str());
        status.clear();
      }
      return;
    }
    traceFallback("keep a password", reason);
  }
  m_file.store(name, password, status);
}

void CKeychain::remove(const std::string& name, EErrorCode& status) {
  m_usedKeyring = false;
  if (keyringOffered("remove a password")) {
    std::string reason;
    if (platform::removeSecrets(attributesOf(name), reason) == platform::ESecretAnswer::unavailable) {
      traceFallback("remove a password", reason);
    } else {
      m_usedKeyring = true;
    }
  }
  m_file.remove(name, status);
}
