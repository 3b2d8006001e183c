/*
 * Prepares the files a real wardend process needs, starts it and points this process at its port.
 * start() first redirects the environment, then writes "local.server" and the daemon's settings
 * with matching credentials, and only then launches the program. stop() ends the process before it
 * takes the redirection away.
 */
#include "tests/support/DaemonZvfWardend.h"

#include <csignal>
#include <cstdlib>

#include "daemon/CServerSessings.h"
#include "filesystem/CLocalServerSettings.h"
#include "filesystem/CUnixFileSystem.h"
#include "foundation/crypto.h"

namespace testsupport {

namespace {

// The settings hold digests, not passwords; hashing by length includes zero bytes.
TString digestOf(const TString& text) {
  TString digest;
  EErrorCode status;
  sha256Buffer(text.data(), static_cast<uint32_t>(text.length()), digest, status);
  return digest;
}

}  // namespace

const char* const CZvfWardend::kUser = "zvf tester";
// The lone byte 0xAA is not valid UTF-8, so the password's bytes must travel unconverted.
const char* const CZvfWardend::kPassword = "zvf \xAA password";

CZvfWardend::CZvfWardend(std::string program) : m_program(std::move(program)) {}

CZvfWardend::~CZvfWardend() { stop(); }

bool CZvfWardend::start(std::string& reason) {
  // Must come before local.save(), which would otherwise write into the real home folder.
  m_system = std::make_unique<CRedirectedSystem>();
  m_process = std::make_unique<CWardendProcess>();
  if (!m_keptFolder.empty() && !m_process->keepFoldersAt(m_keptFolder + "/root", m_keptFolder + "/home")) {
    reason = "cannot make the daemon's folders in " + m_keptFolder;
    return false;
  }
  EErrorCode status;
  CLocalServerSettings local;
  local.save(status);
  if (status.isFailure()) {
    reason = std::string("cannot write local.server: ") + status.m_message.c_str();
    return false;
  }
  const std::string settingsPath = m_process->fixedPath("/Users/Shared/tessaly/server.settings");
  CUnixFileSystem fs;
  CServerSessings stored(TString(settingsPath.c_str()), &fs, nullptr, nullptr);
  stored.m_users[local.m_userName] = digestOf(local.m_password);
  // A remote user named like the local one would replace the entry made just above.
  stored.m_users[TString(m_user.c_str())] = digestOf(TString(m_password.c_str()));
  stored.m_bremoteAccess = true;
  if (!m_localOwner.empty()) stored.m_userOwners[local.m_userName] = m_localOwner.c_str();
  stored.save(status);
  if (status.isFailure()) {
    reason = std::string("cannot write server.settings: ") + status.m_message.c_str();
    return false;
  }
  if (!m_process->start(m_program)) {
    reason = "wardend did not start: " + m_process->log();
    return false;
  }
  const char* old = getenv("TESSALY_PORT_5642");
  // Remembers whether the variable existed, since an empty value and an unset one are restored
  // differently.
  m_hadPort = old != nullptr;
  if (old) m_oldPort = old;
  setenv("TESSALY_PORT_5642", std::to_string(m_process->commandPort()).c_str(), 1);
  return true;
}

void CZvfWardend::stop() {
  if (m_process && m_process->running()) {
    m_process->signal(SIGTERM);
    int exitCode = -1;
    m_process->waitForExit(10, exitCode);
  }
  m_process.reset();
  // Once m_system is gone, a further call leaves the environment alone.
  if (m_system) {
    if (m_hadPort) {
      setenv("TESSALY_PORT_5642", m_oldPort.c_str(), 1);
    } else {
      unsetenv("TESSALY_PORT_5642");
    }
    m_system.reset();
  }
}

TString CZvfWardend::remoteUrl(const std::string& path) const {
  return TString(("zvf://" + remoteServer() + path).c_str());
}

std::string CZvfWardend::remoteServer() const { return "127.0.0.2:" + std::to_string(port()); }

}  // namespace testsupport
