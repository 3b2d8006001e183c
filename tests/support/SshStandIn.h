// The scriptable SSH and SFTP server of the SFTP storage's tests (sshstandin.py beside this file, on
// paramiko), for the answers a real OpenSSH never gives: several keyboard-interactive questions, an
// odd letter case in the method list, refused appends, missing or slow volume queries, hostile names.
// Started with /usr/bin/python3 on 127.0.0.1 at a free port, with an RSA host key of its own, and
// ended by its process id; what it saw is kept in its log.
//
// Threads: one test thread drives it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace testsupport {

class CSshStandIn {
 public:
  CSshStandIn() = default;
  // Stops the server when it runs.
  ~CSshStandIn();
  CSshStandIn(const CSshStandIn&) = delete;
  CSshStandIn& operator=(const CSshStandIn&) = delete;

  // Starts the script with these arguments after --host-key and --root (see the script for the
  // rest); waits until it listens. False with the reason when python3, paramiko or the key is missing.
  bool start(const std::string& script, const std::vector<std::string>& arguments, std::string& reason);
  void stop();

  int port() const { return m_port; }
  // "127.0.0.1:<port>".
  std::string address() const;
  // The folder served as the SFTP root.
  std::string root() const { return m_folder.sub("root"); }
  // What the server logged so far; how often a text occurs in it, waiting up to the time for `times`.
  std::string log() const;
  bool waitForLog(const std::string& text, int times, int timeoutSeconds) const;

 private:
  CTempFolder m_folder;
  pid_t m_pid = -1;
  int m_port = 0;
};

}  // namespace testsupport
