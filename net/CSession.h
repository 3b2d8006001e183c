// CSession: one connection of one thread, and the two ways a connection is handed to one.
#pragma once

#include "foundation/EErrorCode.h"
#include "net/CSocket.h"

class COperationFeedback;
class CConnectionInformation;

class CSession {
 public:
  // A socket with no connection and a time-out of 10 s; no feedback.
  CSession();
  // Closes the socket (waiting at most one second for a TLS close), result ignored.
  virtual ~CSession();
  CSession(const CSession&) = delete;
  CSession& operator=(const CSession&) = delete;

  // Runs the session once its socket holds the connection. The base only clears the status;
  // the helper daemon's sessions serve their peer here.
  virtual void runSession(EErrorCode& status);
  // The session's socket; owned by the session.
  virtual CSocket* socket();

  CSocket m_socket;
  COperationFeedback* m_feedback = nullptr;  // not owned; null in the pools' sessions
};

// Connects to the information's host (then, when that is empty or fails, to its second host text)
// with its port and TLS flag, hands the connection to the session (its socket must be idle) and
// runs it. `timeout` is the new socket's time-out in seconds (-1: 10). Failures: the last connect
// failure with "cannot initiate connection, " in front; both texts empty "cannot
// initiateConnection, empty CConnectionInformation" without any traffic; a stop gives the stop
// status. Nothing stays open on failure. Any thread.
void initiateConnection(const CConnectionInformation& information, CSession& session, COperationFeedback* feedback,
                        EErrorCode& status, int timeout);

// Listens on 127.0.0.1 at the sign-in port (3534, moved by TESSALY_PORT_3534), waits for one
// connection (in one-second steps asking the feedback) and hands it to the session, whose feedback
// becomes `feedback` and whose socket time-out -1. The listening port is free again on return.
// `feedback` is required.
void acceptOAuthRedirect(CSession& session, COperationFeedback* feedback, EErrorCode& status);
