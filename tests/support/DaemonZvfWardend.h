// A real wardend for the tests of the protocol client file system: the program started as a process
// (CWardendProcess) whose server.settings knows two users, the credentials of this process's
// "local.server" (the ticket road to 127.0.0.1) and a daemon user for the key road, with remote
// access on, so "zvf://127.0.0.2:<port>/..." is served too.
//
// While it runs, this process's HOME and TESSALY_ROOT point at fresh folders (the "local.server"
// and the pinned server keys live there) and TESSALY_PORT_5642 names the daemon's port, so a new
// CZvfFileSystem reaches it for plain paths. stop() (or the destructor) puts them back.
//
// Threads: one test thread drives it.
#pragma once

#include <memory>
#include <string>

#include "foundation/TString.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WardendProcess.h"

namespace testsupport {

class CZvfWardend {
 public:
  static const char* const kUser;
  static const char* const kPassword;

  explicit CZvfWardend(std::string program);
  ~CZvfWardend();
  CZvfWardend(const CZvfWardend&) = delete;
  CZvfWardend& operator=(const CZvfWardend&) = delete;

  // Records `uid` as the account that handed the local helper's user over, so that wardend takes its
  // ticket logins from that account too (not only from root). Call it before start.
  void setLocalUserOwner(unsigned uid) { m_localOwner = std::to_string(uid); }
  // The daemon user of the remote road (default kUser with kPassword). Call before start.
  void setRemoteUser(const std::string& name, const std::string& password) {
    m_user = name;
    m_password = password;
  }
  const std::string& remoteUser() const { return m_user; }
  const std::string& remotePassword() const { return m_password; }
  // Keeps the daemon's root and home in <folder>/root and <folder>/home (made when missing) instead
  // of temporary ones, for a daemon that `make run` starts again. Call before start.
  void keepFoldersAt(const std::string& folder) { m_keptFolder = folder; }

  // Writes "local.server" and server.settings and starts the program; false with the reason when it
  // cannot run.
  bool start(std::string& reason);
  void stop();
  bool running() const { return m_process && m_process->running(); }

  int port() const { return m_process ? m_process->commandPort() : 0; }
  // "zvf://127.0.0.2:<port>" followed by the path.
  TString remoteUrl(const std::string& path) const;
  // "127.0.0.2:<port>".
  std::string remoteServer() const;
  CWardendProcess& process() { return *m_process; }

 private:
  std::string m_program;
  std::unique_ptr<CRedirectedSystem> m_system;
  std::unique_ptr<CWardendProcess> m_process;
  std::string m_oldPort;
  bool m_hadPort = false;
  std::string m_localOwner;
  std::string m_user = kUser;
  std::string m_password = kPassword;
  std::string m_keptFolder;
};

}  // namespace testsupport
