#include "app/services/CKeychain.h"

#include <atomic>

#include "foundation/tracelog.h"
#include "platform/secretservice.h"

namespace {

platform::TSecretAttributes attributesOf(const std::string& name) { return {{"name", name}}; }

// The keyring was offered but could not take the call: one line, the reason only.
void traceFallback(const char* call, const std::string& reason) {
  logMessage(kTraceAlways, "keychain: the session's keyring could not %s (%s); the keychain file is used", call, reason.c_str());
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

bool CKeychain::findInKeyring(const platform::TSecretAttributes& match, std::string& password,
                              platform::TSecretAttributes* found) {
  m_usedKeyring = false;
  if (!keyringOffered("find a password")) return false;
  std::string reason;
  switch (platform::findSecret(match, password, found, reason)) {
    case platform::ESecretAnswer::done:
      m_usedKeyring = true;
      return true;
    case platform::ESecretAnswer::none:
      m_usedKeyring = true;
      return false;
    default:
      traceFallback("find a password", reason);
      return false;
  }
}

bool CKeychain::keepInKeyring(const platform::TSecretAttributes& attributes, const std::string& label,
                              const std::string& password) {
  m_usedKeyring = false;
  if (!keyringOffered("keep a password")) return false;
  std::string reason, kept;
  platform::ESecretAnswer answer = platform::storeSecret(attributes, label, password, reason);
  // The file's entry may go only once the keyring gives the password back.
  if (answer == platform::ESecretAnswer::done) {
    answer = platform::findSecret(attributes, kept, nullptr, reason);
    if (answer == platform::ESecretAnswer::done && kept != password) {
      answer = platform::ESecretAnswer::unavailable;
      reason = "it gave back another password";
    } else if (answer == platform::ESecretAnswer::none) {
      answer = platform::ESecretAnswer::unavailable;
      reason = "it did not give the password back";
    }
  }
  if (answer != platform::ESecretAnswer::done) {
    traceFallback("keep a password", reason);
    return false;
  }
  m_usedKeyring = true;
  return true;
}

void CKeychain::forgetInFile(EErrorCode& status) {
  if (status.isFailure()) {
    // The keyring holds the password; the file's old entry stays until a later store removes it.
    logMessage(kTraceAlways, "keychain: %s", status.m_message.c_str());
    status.clear();
  }
}

bool CKeychain::find(const std::string& name, std::string& password, EErrorCode& status) {
  status.clear();
  if (findInKeyring(attributesOf(name), password, nullptr)) return true;
  return m_file.find(name, password, status);
}

void CKeychain::store(const std::string& name, const std::string& password, EErrorCode& status) {
  if (keepInKeyring(attributesOf(name), "Tessaly " + name, password)) {
    m_file.remove(name, status);
    forgetInFile(status);
    return;
  }
  m_file.store(name, password, status);
}

bool CKeychain::findInternet(const std::string& server, const std::string& protocol, std::string& account,
                             std::string& password, EErrorCode& status) {
  status.clear();
  platform::TSecretAttributes found;
  if (findInKeyring({{"server", server}, {"protocol", protocol}}, password, &found)) {
    account.clear();
    for (const auto& [name, value] : found) {
      if (name == "account") account = value;
    }
    return true;
  }
  return m_file.findInternet(server, protocol, account, password, status);
}

void CKeychain::storeInternet(const std::string& server, const std::string& protocol, const std::string& account,
                              const std::string& password, EErrorCode& status) {
  if (keepInKeyring({{"server", server}, {"protocol", protocol}, {"account", account}},
                    "Tessaly " + account + " at " + protocol + "://" + server, password)) {
    m_file.removeInternet(server, protocol, account, status);
    forgetInFile(status);
    return;
  }
  m_file.storeInternet(server, protocol, account, password, status);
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
