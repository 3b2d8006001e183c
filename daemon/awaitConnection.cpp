/*
 * Accepts connections until a stop or a failure and runs each on its own released thread.
 * awaitConnection() gives the session its feedback and socket before starting sessionThreadMain(),
 * which runs and deletes it. Once the thread has started, the loop must not touch the session. The
 * feedback must not be null here, since it is asked for a stop before each accept.
 */
#include "daemon/awaitConnection.h"

#include <arpa/inet.h>

#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/threads.h"
#include "net/CSocket.h"
#include "platform/utf8locale.h"

void awaitConnection(FSessionFactory factory, int port, EErrorCode& status, void* argument,
                     COperationFeedback* feedback) {
  CSocket listening(-1);
  listening.connect(TString(), port, false, nullptr, status);
  if (status.isFailure()) return;
  for (;;) {
    CSocket client(-1);
    if (feedback->checkStop(status)) break;
    listening.listen(client, feedback, status);
    if (status.isFailure()) break;

    CSession* session = factory(argument);
    session->m_feedback = feedback;
    session->m_socket.assign(client);
    session->m_socket.setTimeout(-1);
    SThreadHandle* thread = startThread(sessionThreadMain, session);
    if (!thread) {
      // No thread took over the session, so it is still owned here.
      delete session;
      status.setFailure("failed to create new thread");
      break;
    }
    releaseThread(thread);
  }
  // A separate status keeps a failing close from replacing the reason the loop ended.
  EErrorCode ignored;
  listening.close(ignored, nullptr, -1);
}

void* sessionThreadMain(void* argument) {
  CSession* session = static_cast<CSession*>(argument);
  // Per thread: the process's own locale is set once by main.
  platform::CUtf8TextScope utf8;
  EErrorCode status;
  session->runSession(status);
  if (status.isFailure() && session->m_feedback) session->m_feedback->message(kLevelAlways, true, status.m_message);
  delete session;
  return nullptr;
}

TString peerAddressText(const CSocket& socket) {
  char address[125] = {};
  const sockaddr_in& peer = socket.otherAddress();
  if (!inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address)) address[0] = 0;
  TString text;
  text.format("ip: %s, port: %i", address, static_cast<int>(ntohs(peer.sin_port)));
  return text;
}

bool peerIsLoopback(const CSocket& socket) { return (ntohl(socket.otherAddress().sin_addr.s_addr) >> 24) == 127; }
