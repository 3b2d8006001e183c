// A client of a running wardend for tests: a CSocket on 127.0.0.1 and the protocol's own command
// classes, with the ticket login done the way the application does it.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "net/CSocket.h"
#include "protocol/TDataContainerCommand.h"

namespace testsupport {

class CDaemonClient {
 public:
  // Connects to 127.0.0.1:port (no TLS); ok() tells whether it worked.
  explicit CDaemonClient(int port);
  bool ok() const { return m_status.isSuccess(); }
  const EErrorCode& status() const { return m_status; }
  CSocket& socket() { return m_socket; }
  // The local port of the connection (as the daemon logs it).
  int localPort() const;

  // Sends the request and receives the answer into `answer`; false when either fails (status()).
  bool exchange(CDataCommand& request, CDataCommand& answer);
  // Sends one command; false on failure.
  bool send(CDataCommand& command);
  // Receives the next whole frame as bytes (header included); false on failure.
  bool receiveFrame(std::string& frame);

  // Ticket login: 46, then 48 with SHA-256(ticket + user + SHA-256(password)). Answers 49's 'a'
  // (0 or 1), or -1 when an exchange failed or 47 carried a failure.
  int login(const TString& user, const TString& password);
  // The level and message of the last login answer (49).
  const EErrorCode& loginAnswer() const { return m_loginAnswer; }
  // The 32-byte SHA-256 digest of a text.
  static TString digest(const TString& text);

 private:
  CSocket m_socket;
  EErrorCode m_status;
  EErrorCode m_loginAnswer;
};

// The same exchange on a plain descriptor (a socket the test made itself, for example one bound to
// another source address): the command's frame out, then one frame in, read into `answer`.
bool sendCommandOn(int descriptor, CDataCommand& command);
bool receiveCommandOn(int descriptor, CDataCommand& answer);

}  // namespace testsupport
