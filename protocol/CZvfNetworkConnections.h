// CZvfNetworkConnections: the connection pool of one server. Every calling thread gets its own
// CSession (one socket), connected and logged in through the pool; no socket is shared between
// threads. Threads are told apart by platform::currentThreadId.
//
// This class is the pool of the helper daemon's protocol: its login runs wardend's ticket login
// (to "localhost" or "127.0.0.1") or RSA login (to any other server). Other protocols derive their own
// pools and replace login; CHelperToolNetworkConnections logs in with nothing.
//
// Calling order of a client thread: requestSession (binds the pool, gives the thread's session), connect,
// its own exchanges on the session's socket; markThreadSessionBroken after an exchange that failed on
// the wire; releaseThreadSession when done (the connection stays logged in for the next thread) or
// closeThreadSession (the next connect connects anew); the owner ends with closeSessions, which only it
// calls, when no other thread uses the pool.
//
// Released connections: a thread that is done hands its connected, logged-in session back to the pool
// unless an exchange on it broke; a thread without a session takes one of those before a new one is
// made, so threads that come and go (flush helpers, short jobs) log in once per connection, not once
// per thread. The server holds no state of a connection besides its login and its handles, which the
// releasing thread closes first. Released connections are dropped by closeSessions, by
// forgetReleasedSessions (new credentials) and as soon as any thread marks its session broken.
//
// Threads: any number of threads call one pool at once. The recursive lock guards the session map
// and the bound server; it is not held while connect connects or logs in, so threads connect in
// parallel. closeSessions and closeThreadSession close sockets while holding it.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "foundation/CTyCriticalSection.h"
#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "foundation/map.h"
#include "net/CSession.h"

class COperationFeedback;

class CZvfNetworkConnections {
 public:
  CZvfNetworkConnections();
  // Closes every connection (the base closeSessions, result discarded).
  virtual ~CZvfNetworkConnections();
  CZvfNetworkConnections(const CZvfNetworkConnections&) = delete;
  CZvfNetworkConnections& operator=(const CZvfNetworkConnections&) = delete;

  // Makes sure the calling thread's session is connected and logged in. A connected session is left
  // alone (success). Otherwise: connects (for "localhost" or "127.0.0.1" with the local-helper flag to
  // 127.0.0.1 at the pool's port without TLS, with the credentials of "local.server"; else to the
  // server text with the pool's port and TLS flag, with the pool's user and password), runs login and
  // writes "Logged in to the local helper tools" or "Logged in to the: %s with user name %s successful
  // (%s)" to the feedback. A login that asks for a reconnect gets a new connection, at most six times;
  // the seventh request fails with "cannot connect to server %s with username %s, port %i, ssl %s" and
  // leaves that connection open. Failures: "cannot authorize operation: " + the connection failure (an
  // unbound pool: "cannot initiateConnection, empty CConnectionInformation"); the credentials' or the
  // login's status, the socket then closed; "reconnect error, " + a close failure.
  virtual void connect(EErrorCode& status);

  // Binds the pool to `server` ("host" or "host:port") or checks that it is bound to it, and returns the
  // calling thread's session (made when absent) in every case; the pointer stays valid until the
  // thread's entry is removed. Failures: "cannot request session for %s, because this session is
  // already set up for %s"; "cannot request session for empty server".
  virtual CSession* requestSession(const TString& server, EErrorCode& status);

  // Closes every thread's connection, forgets every session and unbinds the pool. Success unless a
  // close failed (the close failures merged).
  virtual void closeSessions(EErrorCode& status);

  // Closes and forgets the calling thread's session (waiting at most one second for a TLS close). A
  // thread without a session leaves the status unchanged.
  virtual void closeThreadSession(EErrorCode& status);

  // The calling thread is done with its session: a connected one that no exchange broke is kept,
  // logged in, for the next thread that asks for a session (at most kReleasedSessions are kept; the
  // rest close); any other is closed as by closeThreadSession. The thread must have closed its
  // server handles first. Status as closeThreadSession's.
  void releaseThreadSession(EErrorCode& status);
  static constexpr size_t kReleasedSessions = 32;

  // An exchange on the calling thread's session failed on the wire: the session will not be kept by
  // releaseThreadSession, and every kept session is closed now (their server may be gone too).
  void markThreadSessionBroken();

  // Closes the kept sessions (for instance because the credentials changed). Any thread.
  void forgetReleasedSessions();

  // Sessions kept by releaseThreadSession right now (tests).
  size_t releasedSessions();

  // The key pair (PEM texts) whose public half rsaLogin sends the server: made by the process's first
  // RSA login (rsaGeneratePrivateKey, a tenth of a second and more of CPU) and used by its later ones
  // for ten minutes (monotonic clock), then made anew; the old private text is wiped. It lives only in
  // memory. Failures are the generation's. Any thread.
  void loginKeyPair(TString& privateKey, TString& publicKey, EErrorCode& status);

  // The protocol's login on a connection connect has just made; called only by connect. Fills
  // `answer` with the server's text; sets `reconnect` to ask connect for a new connection (then it
  // reports success). This pool: wardend's ticket login for "localhost" and "127.0.0.1" and whenever
  // m_ticketLogin is set, else rsaLogin with "cannot login user, " in front of its failures.
  virtual void login(const TString& server, const TString& userName, const TString& password, TString& answer,
                     CSession* session, bool& reconnect, EErrorCode& status);

  // The settings the owner sets before use.
  TString m_user;
  TString m_password;
  COperationFeedback* m_feedback = nullptr;  // not owned
  int32_t m_port = 5642;
  int32_t m_timeout = -1;  // seconds for each new socket; -1: initiateConnection's 10 s
  bool m_btls = false;
  bool m_blocalHelper = false;
  // Log in through the ticket exchange whatever the server (the maker's server takes its update
  // check that way); the credentials stay the pool's own unless m_blocalHelper applies.
  bool m_ticketLogin = false;

  // The bound server ("" while unbound); read it under the lock.
  TString server();

 protected:
  // The calling thread's session; when absent, a kept one or else a new one. Takes the lock.
  CSession* threadSession();
  void baseCloseSessions(EErrorCode& status);

  CTyCriticalSection m_lock;
  map<int32_t, CSession*> m_sessions;
  std::vector<CSession*> m_released;  // connected, logged in, owned; handed to threads without a session
  std::set<int32_t> m_broken;         // threads whose session broke
  TString m_server;
};

// wardend's RSA login on the calling thread's connection to pool's server: the pool's key pair
// (loginKeyPair), request 72, the server's signature checked and its key compared with the one
// trusted for the server (the first login trusts it), the login secret decrypted, request 74 with the
// user name and password encrypted by it. `answer` gets 75's text. Failures carry the step's message (no prefix of its own).
void rsaLogin(const TString& server, const TString& userName, const TString& password, TString& answer,
              CZvfNetworkConnections& pool, EErrorCode& status);

// wardend's ticket login (requests 46 and 48) on the calling thread's connection. `answer` gets 47's
// text. Failures carry "cannot authorize local operation: " in front.
void ticketLogin(const TString& server, const TString& userName, const TString& password, TString& answer,
                 CZvfNetworkConnections& pool, EErrorCode& status);
