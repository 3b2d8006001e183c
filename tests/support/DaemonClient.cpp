/*
 * Speaks the daemon's command protocol from the client side, either through a CSocket it owns or
 * on a bare descriptor. The constructor connects, exchange() sends one command and reads one
 * answer, and login() chains two such exchanges. The calls share m_status, so ok() and status()
 * tell of the latest step that wrote it, not just of the connection. Calls on one object must
 * follow one another, because answers are matched to requests by order alone.
 */
#include "tests/support/DaemonClient.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "foundation/crypto.h"
#include "protocol/commandfields.h"
#include "protocol/logincommands.h"
#include "tests/support/LoopbackServer.h"

namespace testsupport {

// Nothing is thrown or returned when the connection fails: it shows in m_status, so ask ok()
// before going on.
CDaemonClient::CDaemonClient(int port) : m_socket(10) {
  m_socket.connect(TString("127.0.0.1"), port, false, nullptr, m_status);
}

int CDaemonClient::localPort() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (getsockname(m_socket.descriptor(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return -1;
  return ntohs(local.sin_port);
}

bool CDaemonClient::send(CDataCommand& command) { return command.send(m_status).isSuccess(); }

bool CDaemonClient::exchange(CDataCommand& request, CDataCommand& answer) {
  if (request.send(m_status).isFailure()) return false;
  return answer.receive(m_status).isSuccess();
}

bool CDaemonClient::receiveFrame(std::string& frame) {
  uint8_t header[kCommandHeaderSize];
  m_socket.receive(header, sizeof header, m_status);
  if (m_status.isFailure()) return false;
  // The size word sits in bytes 5 to 8, lowest byte first: 2A 01 00 00 gives 0x12A, or 298, which
  // decodeSizeWord then turns into the size.
  const uint32_t word = static_cast<uint32_t>(header[5]) | static_cast<uint32_t>(header[6]) << 8 |
                        static_cast<uint32_t>(header[7]) << 16 | static_cast<uint32_t>(header[8]) << 24;
  const uint32_t size = decodeSizeWord(word);
  // The size counts the header too. The lower bound keeps the subtraction below from wrapping
  // around, the upper one limits what a bad header can make us allocate.
  if (size < kCommandHeaderSize || size > kMaxCommandSize) return false;
  frame.assign(reinterpret_cast<const char*>(header), sizeof header);
  frame.resize(size);
  if (size > kCommandHeaderSize) m_socket.receive(frame.data() + kCommandHeaderSize, static_cast<int>(size - kCommandHeaderSize), m_status);
  return m_status.isSuccess();
}

TString CDaemonClient::digest(const TString& text) {
  TString out;
  EErrorCode status;
  sha256Buffer(text.data(), static_cast<uint32_t>(text.length()), out, status);
  return out;
}

int CDaemonClient::login(const TString& user, const TString& password) {
  CLoginTicketRequest ticketRequest(&m_socket);
  TString ticket, description;
  CLoginTicketAnswer ticketAnswer(&m_socket, &ticket, &description);
  // Levels below 2 do not stop the login.
  if (!exchange(ticketRequest, ticketAnswer) || ticketAnswer.m_level >= 2) return -1;
  TString name = user;
  // The password enters as its raw 32-byte digest, directly after ticket and user with no
  // separator; the other side has to join them in the same order.
  TString answer = digest(ticket + user + digest(password));
  CTicketLoginRequest loginRequest(&m_socket, &name, &answer);
  uint8_t accepted = 0;
  CTicketLoginAnswer loginAnswer(&m_socket, &accepted);
  if (!exchange(loginRequest, loginAnswer)) return -1;
  // Kept for a refused login as well, so loginAnswer() can tell why 0 came back. On the -1 paths
  // it keeps its earlier value.
  loginAnswer.copyStatusTo(m_loginAnswer);
  return accepted;
}

bool sendCommandOn(int descriptor, CDataCommand& command) {
  // prepareFrame() supplies the frame's size and must run first; write() then fills a buffer of
  // exactly that length.
  std::string frame(command.prepareFrame(), '\0');
  command.write(reinterpret_cast<uint8_t*>(frame.data()));
  return sendAllBytes(descriptor, frame.data(), frame.size());
}

bool receiveCommandOn(int descriptor, CDataCommand& answer) {
  uint8_t header[kCommandHeaderSize];
  if (!receiveAllBytes(descriptor, header, sizeof header)) return false;
  const uint32_t word = static_cast<uint32_t>(header[5]) | static_cast<uint32_t>(header[6]) << 8 |
                        static_cast<uint32_t>(header[7]) << 16 | static_cast<uint32_t>(header[8]) << 24;
  const uint32_t size = decodeSizeWord(word);
  if (size < kCommandHeaderSize || size > kMaxCommandSize) return false;
  std::string frame(reinterpret_cast<const char*>(header), sizeof header);
  frame.resize(size);
  if (!receiveAllBytes(descriptor, frame.data() + kCommandHeaderSize, size - kCommandHeaderSize)) return false;
  // A null result means the bytes arrived whole but do not read as this kind of answer.
  return answer.read(reinterpret_cast<const uint8_t*>(frame.data()), size) != nullptr;
}

}  // namespace testsupport
