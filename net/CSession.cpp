/*
 * Puts a live connection into a session, either by connecting out or by accepting one on the
 * loopback address. Both ways build it in a local CSocket and move it over with assign, which
 * leaves the local one without a descriptor, so the closes at the end release just what was not
 * handed over. The outgoing way then calls runSession; the accepting way returns with the session
 * connected but not run.
 */
#include "net/CSession.h"

#include "foundation/COperationFeedback.h"
#include "net/CConnectionInformation.h"
#include "platform/paths.h"

CSession::CSession() : m_socket(10) {}

CSession::~CSession() {
  EErrorCode ignored;
  m_socket.close(ignored, nullptr, 1);
}

void CSession::runSession(EErrorCode& status) { status.clear(); }

CSocket* CSession::socket() { return &m_socket; }

void initiateConnection(const CConnectionInformation& information, CSession& session, COperationFeedback* feedback,
                        EErrorCode& status, int timeout) {
  CSocket socket(timeout == -1 ? 10 : timeout);
  bool tried = false;
  bool connected = false;
  status.clear();
  if (!information.m_host.isEmpty()) {
    tried = true;
    socket.connect(information.m_host, information.m_port, information.m_tls, feedback, status);
    connected = status.isSuccess();
  }
  bool stopped = false;
  if (!connected) {
    EErrorCode stop;
    // The answer goes into a status of its own, so that the connect failure is still there for the
    // prefix below.
    stopped = feedback && feedback->checkStop(stop);
    if (stopped) {
      status = stop;
    } else if (!information.m_address.isEmpty()) {
      tried = true;
      socket.connect(information.m_address, information.m_port, information.m_tls, feedback, status);
      connected = status.isSuccess();
    }
  }
  if (!stopped) {
    EErrorCode stop;
    // Asked again even after a successful connect: a stop that arrives late keeps the session from
    // running, and the new connection is closed below.
    if (feedback && feedback->checkStop(stop)) {
      status = stop;
    } else if (!connected) {
      if (tried)
        status.addPrefix("cannot initiate connection, ");
      else
        status.setFailure("cannot initiateConnection, empty CConnectionInformation");
    } else {
      session.m_socket.assign(socket);
      session.runSession(status);
    }
  }
  EErrorCode ignored;
  socket.close(ignored, nullptr, -1);
}

void acceptOAuthRedirect(CSession& session, COperationFeedback* feedback, EErrorCode& status) {
  CSocket listening(-1);
  // The browser runs on this machine: nobody else may hand us its sign-in answer.
  listening.prepareListening("127.0.0.1", platform::fixedPort(3534), nullptr, status);
  if (status.isSuccess()) {
    CSocket accepted(-1);
    if (!(feedback && feedback->checkStop(status))) {
      listening.listen(accepted, feedback, status);
      if (status.isSuccess()) {
        session.m_feedback = feedback;
        session.m_socket.assign(accepted);
        session.m_socket.setTimeout(-1);
        status.clear();
      }
    }
    EErrorCode ignored;
    accepted.close(ignored, nullptr, -1);
  }
  EErrorCode ignored;
  listening.close(ignored, nullptr, -1);
}
