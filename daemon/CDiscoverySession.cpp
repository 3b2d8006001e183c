/*
 * Answers discovery queries by letting the ordinary command reader and writer work on memory
 * instead of a connection. serveDiscovery receives a datagram and wraps it in a session, whose run
 * decodes one command from it; a query leads to answer, and send gathers the reply in m_answer.
 * Only after run has ended does the loop pass those bytes to the UDP socket, so the reply leaves
 * in one piece. Each exchange has its own status, so its failure is logged and the loop goes on.
 */
#include "daemon/CDiscoverySession.h"

#include <cstring>

#include "daemon/CDaemonFeedback.h"
#include "daemon/CPrepareProcess.h"
#include "daemon/CServerSessings.h"
#include "daemon/daemoncommands.h"
#include "foundation/CAutoRefPtr.h"
#include "foundation/COperationFeedback.h"
#include "foundation/CTyCriticalSection.h"
#include "foundation/messagelevels.h"
#include "net/CUdpSocket.h"
#include "platform/paths.h"
#include "protocol/TDataContainerCommand.h"

namespace {

const char kVersionText[] = "2.5.104242";

}  // namespace

void CDiscoverySession::receive(void* buffer, int length, EErrorCode& status) {
  // The position never passes the length, so the subtraction cannot wrap. With 5 of 9 bytes read,
  // a request for 4 passes and one for 5 fails without moving the position. The negative test
  // comes first because the cast would turn such a length into a huge one.
  if (length < 0 || static_cast<size_t>(length) > m_length - m_position) {
    status.clear();
    status.m_level = EErrorCode::levelFailure;
    status.m_message = "the datagram ends inside its frame";
    return;
  }
  std::memcpy(buffer, m_datagram + m_position, static_cast<size_t>(length));
  m_position += static_cast<size_t>(length);
  status.clear();
}

void CDiscoverySession::send(const void* buffer, int length, EErrorCode& status) {
  m_answer.append(static_cast<const char*>(buffer), length);
  status.clear();
}

void CDiscoverySession::run(EErrorCode& status) {
  m_banswer = false;
  m_answer = TString();
  CAutoRefPtr<CDataCommand> request;
  receiveCommand(*this, request, nullptr, status);
  if (status.isFailure()) return;
  if (m_position != m_length) {
    status.clear();
    status.m_level = EErrorCode::levelFailure;
    status.m_message.format("the datagram holds %zu bytes after its frame", m_length - m_position);
    return;
  }
  if (request->id() != CDiscoveryRequest::kIdentifier) {
    status.clear();
    return;
  }
  answer(status);
}

void CDiscoverySession::answer(EErrorCode& status) {
  TString name;
  {
    CTyLockGuard guard(m_settings->m_lock);
    name = m_settings->m_serverName;
  }
  TOwnedCommand<CDiscoveryAnswer> reply(this);
  EErrorCode level;
  if (name.isEmpty()) {
    // This failure travels to the peer inside the reply; status tells only whether the reply could
    // be built, so a server without a name still answers.
    level.m_level = EErrorCode::levelFailure;
    level.m_message = "no hostname registered for the server";
  } else {
    reply.value<3>() = name;
    reply.value<4>() = TString(kVersionText);
  }
  reply.setStatus(level);
  reply.send(status);
  if (status.isFailure()) return;
  // Set last, so a reply that failed halfway is not sent by serveDiscovery.
  m_banswer = true;
}

void serveDiscovery(CUdpSocket& socket, CServerSessings* settings, COperationFeedback* feedback, EErrorCode& status) {
  // One buffer per thread, reused for each datagram and kept off the stack; a session points into
  // it and so must not outlive its pass of the loop.
  static thread_local uint8_t datagram[CUdpSocket::kMaxDatagram];
  for (;;) {
    size_t length = 0;
    socket.receiveDatagram(datagram, sizeof(datagram), length, feedback, status);
    if (status.isFailure()) return;
    const TString peer = socket.peerText();
    feedback->messagef(kLevelFineDetail, "local discovery client has connected to %s", peer.c_str());
    CDiscoverySession session(datagram, length, settings);
    EErrorCode exchange;
    session.run(exchange);
    if (exchange.isSuccess() && session.m_banswer) {
      socket.send(session.m_answer.c_str(), static_cast<size_t>(session.m_answer.length()), exchange);
      if (exchange.isFailure()) exchange.addPrefix("unable to send answer to the client ");
    }
    if (exchange.isFailure()) {
      feedback->messagef(kLevelFineDetail, "local discovery datagram from %s dropped: %s", peer.c_str(),
                         exchange.m_message.c_str());
    } else {
      feedback->messagef(kLevelFineDetail, "local discovery client has disconnected from %s", peer.c_str());
    }
  }
}

void* localDiscoveryThread(void* settings) {
  EErrorCode status;
  setUtf8Locale(status);
  if (status.isFailure()) printDaemonFailure("local discovery preparation error: ", status);
  CUdpSocket socket;
  socket.open(platform::fixedPort(5645), "", status);
  if (status.isSuccess()) serveDiscovery(socket, static_cast<CServerSessings*>(settings), &g_daemonFeedback, status);
  socket.close();
  if (status.isFailure()) printDaemonFailure("local discovery awaiting connection error:", status);
  return nullptr;
}
