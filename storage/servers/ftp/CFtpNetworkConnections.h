// CFtpNetworkConnections: the connection pool of the FTP back-end. Beside each thread's control
// connection (the base pool's CSession) it keeps the thread's SFtpSession: the control connection's
// line dialog, the data connection and the folder the control connection was last moved to.
//
// A thread's session is made by its first command (sessionForThread connects and logs in) and removed
// by closeThreadSession (the thread's own), closeSessions (every thread's) or the destructor; removing
// it closes its data connection and forgets its current folder.
//
// Threads: the base pool's recursive lock guards both maps; it is released while a thread connects
// and logs in, so logins of different threads run in parallel. A thread touches only its own session's
// dialog and data connection.
#pragma once

#include <cstdint>

#include "foundation/map.h"
#include "net/CFtpSessionDialog.h"
#include "net/CSession.h"
#include "protocol/CZvfNetworkConnections.h"

// One thread's FTP session.
struct SFtpSession {
  // The control connection's line dialog; its socket is the thread's CSession in the base pool.
  CFtpSessionDialog m_dialog;
  // The data connection (idle while no transfer runs).
  CSession m_dataSession;
  // The server path last made current with CWD; empty in a new session.
  TString m_currentFolder;
  // The number of the transfer the data connection carries (0: none); numbers are never reused.
  uint64_t m_transfer = 0;
};

class CFtpNetworkConnections : public CZvfNetworkConnections {
 public:
  // Port 21; no TLS. Control and data connections wait 60 s for the server.
  CFtpNetworkConnections();
  // Forgets every FTP session, then the base pool's end.
  ~CFtpNetworkConnections() override;

  // The base operation (every control connection closed, the pool unbound), then every FTP session
  // removed; both under the lock.
  void closeSessions(EErrorCode& status) override;
  // The calling thread's FTP session removed (its data connection closed), then the base operation.
  void closeThreadSession(EErrorCode& status) override;

  // The login the base `connect` runs on a new control connection: greeting, USER, PASS (only after a
  // 3xx answer to USER), SYST, TYPE I. `answer` gets the greeting's text without line breaks (for the
  // base's "Logged in to the: %s ..." line). `session` is not used; `reconnect` is always false.
  // Failures: "cannot login to server %s (%i)" (greeting not 2xx), "Login denied, %s (%i)" (USER not
  // 2xx/3xx, PASS not 2xx), "cannot set file type, %s (%i)"; exchange failures with "cannot login user,
  // ", "cannot login user (USER command), " ... in front. The replies to USER and SYST are written to
  // the feedback at level 1.
  void login(const TString& server, const TString& userName, const TString& password, TString& answer,
             CSession* session, bool& reconnect, EErrorCode& status) override;

  // The calling thread's control dialog, connecting and logging in to `server` when the thread has no
  // session. On failure the thread has no session, the status says why and the answer is a dialog
  // without a socket on which every exchange fails ("CBaseDialog::... socket is empty"). The dialog
  // belongs to the pool; it stays valid until the thread's session is removed.
  CFtpSessionDialog* sessionForThread(const TString& server, EErrorCode& status);

  // The calling thread's session, or null when it has none. The caller may use it until it removes
  // the session itself (closeThreadSession); other threads never remove it.
  SFtpSession* threadFtpSession();
  // The calling thread's current folder ("" without a session), and setting it (nothing without one).
  TString currentFolder();
  void setCurrentFolder(const TString& folder);

  // The dialog returned with a failure.
  static CFtpSessionDialog* fallbackDialog();

 private:
  void removeFtpSessions();

  map<int32_t, SFtpSession*> m_ftpSessions;
};
