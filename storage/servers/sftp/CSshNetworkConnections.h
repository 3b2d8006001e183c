// CSshNetworkConnections: the connection pool of an SFTP storage. Every calling thread gets its own
// TCP connection (a CSession of the base pool) and, on it, its own libssh2 session with its own SFTP
// channel; no thread ever uses another thread's session for its own work.
//
// libssh2 runs in non-blocking mode only: a call that would block answers LIBSSH2_ERROR_EAGAIN and the
// caller waits on the thread's socket in the direction libssh2 names (waitSshSocket), then repeats the
// call. The session's send and receive go through callbacks that meter every byte through the
// process-wide bandwidth throttle, loopback connections included.
//
// The login (the password, or the key file that a "usekey://" password names, which is then never
// sent as a password; then keyboard-interactive for a plain password) runs outside the pool's lock, so
// the threads of a pool log in at the same time (each login waits about a second for the server's
// password check). Only the first login runs alone: until one login of the pool, or one of the
// process with the same server, user and password within the last ten minutes, has succeeded (or a
// kept login was taken), a thread that comes while another logs in waits for that login's end
// and, when it failed, answers its failure without trying itself, so that a wrong password is tried
// once and reported with the server's own answer, not once per thread. The server's host key is
// trusted on first use: the first login records its SHA-256 fingerprint per "host:port" in the user's
// pinned-key store (protocol/serverkeypins.h) and says so through the feedback; a later login that
// meets another key ends before any authentication.
//
// Threads: any number of threads call one pool at once. The recursive lock guards the session map
// and the bound server; it is not held while the base's connect connects and logs in. A thread's
// session is made, used and ended by that thread alone (the owner's `closeSessions` aside). The
// login gate has a lock of its own. `closeSessions` is the owner's alone, called when no other thread
// uses the pool.
#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "foundation/map.h"
#include "protocol/CZvfNetworkConnections.h"

class CSocket;

// One logged-in thread: its session, the SFTP channel opened on it and the socket every wait uses (the
// socket of the thread's CSession, owned by the base pool).
struct SSshSession {
  LIBSSH2_SESSION* m_session = nullptr;
  LIBSSH2_SFTP* m_sftp = nullptr;
  CSocket* m_socket = nullptr;
  // A volume query was abandoned unanswered: libssh2 takes the next one for its continuation, so that
  // answer belongs to the old question.
  bool m_bStatvfsPending = false;
};

class CSshNetworkConnections : public CZvfNetworkConnections {
 public:
  // Port 22 (a "host:port" server text names another); the base's defaults otherwise.
  CSshNetworkConnections();
  // Forgets the session records without ending them (the owner's `destroy` has ended them), then the
  // base's end closes the sockets.
  ~CSshNetworkConnections() override;

  // Ends every thread's SSH session (closeSshSession) into the status, forgets them, then closes every
  // socket and unbinds the pool (the base's closeSessions, merged); the next login is a first login
  // again. A result below level 2 is cleared.
  void closeSessions(EErrorCode& status) override;
  // Ends and forgets the calling thread's SSH session when it has one, then closes its socket (that
  // close's result is dropped). A result below level 2 is cleared.
  void closeThreadSession(EErrorCode& status) override;
  // The SSH login on the connection the base's connect has just made (after the login gate above):
  // handshake, host-key check,
  // authentication, SFTP channel; the calling thread's record is stored on success and `info` becomes
  // the server text, a blank and the server's banner (the server text alone without a banner).
  // `reconnect` is always false. Failures (level 2, no flags) leave no record and end the libssh2
  // session ("Normal shutdown. Thank you for playing"); the base then closes the socket:
  //   "cannot libssh2_session_init"; "Failure establishing SSH session (...)"; the pinned-key store's
  //   refusal of a changed host key; "Failure establishing SSH session user auth list (...)"; "Wrong
  //   username or password (...)" (a method failed otherwise than by refusal); "Wrong username,
  //   password or private/public key pair" (every method refused); "cannot libssh2_sftp_init (...)".
  //   A thread that waited for the pool's first login gets that login's failure, its connection
  //   unused. Any thread, for its own connection; the pool's lock is not held.
  void login(const TString& server, const TString& userName, const TString& password, TString& info,
             CSession* session, bool& reconnect, EErrorCode& status) override;

  // The calling thread's session for `server`, logging the thread in when it has none yet. Binds the
  // unbound pool to the server. Answers true with `session` filled; false with the status failed:
  // "cannot request session for empty server"; "cannot request session for %s, because this session
  // is already set up for %s" (nothing sent); the connect's or login's failure; "cannot perform login
  // %s" (a connect that left no channel).
  bool requestSshSession(const TString& server, SSshSession& session, EErrorCode& status);
  // The session of thread `thread` (a platform::currentThreadId value): true with `session` filled, or
  // false with "cannot find sshsRequestSession for thread". Sends nothing.
  bool findThreadSession(int32_t thread, SSshSession& session, EErrorCode& status);
  // The number of threads with a session (for tests and diagnostics).
  int32_t sessionCount();
  // The number of logins talking to the server now, from their handshake to the end of their
  // exchange (for tests and diagnostics). Any thread.
  int32_t loginsUnderway() const { return m_loginsUnderway.load(); }
  // The number of threads waiting at the gate for the pool's first login to end (for tests).
  int32_t loginsWaiting() const { return m_loginsWaiting.load(); }
  // Marks the thread's session as having an abandoned volume query (or none any more).
  void setStatvfsPending(int32_t thread, bool pending);

  // Logins kept across pools (CSshNetworkConnectionsShelf.cpp). shelveSessions moves every sound
  // session of the pool (SFTP channel open, no volume query or failed wait left in it, nothing unread on
  // its socket) to the process's shelf under `key` (server, user and a digest of the password); the
  // owner then ends the rest with closeSessions. takeShelvedSession gives the calling thread, when it
  // has no session yet and the pool is unbound or bound to `server`, the newest quiet session shelved
  // under `key` within the last minute: true when it took one, which then counts as this pool's and
  // opens the login gate (the credentials are proven). Older ones are ended on the way; the process's end ends what is left. Sends nothing otherwise.
  // Any thread; shelveSessions only while no other thread uses the pool.
  void shelveSessions(const TString& key);
  bool takeShelvedSession(const TString& server, const TString& key);
  // The number of sessions on the process's shelf (for tests).
  static int32_t shelvedSessionCount();
  // The number of live sessions marked unsound by a failed wait (for tests).
  static int32_t unsoundSessionCount();

 private:
  // The gate of the first login: waits while another thread's first login runs; false with that
  // login's failure when it failed. True when this thread may log in; `first` then tells whether it
  // runs the first login, which it ends with leaveLoginGate.
  bool enterLoginGate(const std::string& proofKey, bool& first, EErrorCode& status);
  void leaveLoginGate(const std::string& proofKey, bool first, const EErrorCode& status);
  void openLoginGate();

  map<int32_t, SSshSession> m_sshSessions;
  std::mutex m_gateLock;
  std::condition_variable m_gateChanged;
  bool m_loginProven = false;       // a login of this binding succeeded: logins run at once
  bool m_firstLoginRuns = false;    // a first login is talking to the server
  uint64_t m_firstLoginRound = 0;   // counts the first logins begun
  uint64_t m_failedLoginRound = 0;  // the round of the last first login that failed
  EErrorCode m_firstLoginFailure;   // and its failure
  std::atomic<int32_t> m_loginsUnderway{0};
  std::atomic<int32_t> m_loginsWaiting{0};
};

// The append probe's verdicts of this process (CSshNetworkConnectionsShelf.cpp), so that a run that
// sets the same storage up again (another object, a clone, a `setup` after `destroy`) probes it once:
// `key` names the server, the user and the storage's path. findSshProbeVerdict answers true with
// `append` when a verdict for the key was kept within the last ten minutes (monotonic clock); a server
// changed meanwhile is probed again after that. Any thread.
bool findSshProbeVerdict(const TString& key, bool& append);
void keepSshProbeVerdict(const TString& key, bool append);

// Waits until the session's socket is ready in the direction libssh2 is blocked in (readable for
// inbound, writable for outbound; readable when libssh2 names none, as what it lacks then can only
// come from the server), with `timeout` as CSocket::waitReady takes it (-1: the socket's own), so a
// call answered EAGAIN is never repeated before the socket moved. False with the wait's failure (a
// time-out, a poll error, a stop).
bool waitSshSocket(LIBSSH2_SESSION* session, CSocket* socket, EErrorCode& status, int timeout = -1);

// What the process's SSH sessions met at their sockets, counted since the process began (for tests
// and diagnostics): receives that found nothing to read (EAGAIN), waits on a socket after a call
// answered EAGAIN (waitSshSocket), and of those the ones where libssh2 named no direction. Any thread.
struct SSshSocketCounts {
  int64_t m_emptyReceives = 0;
  int64_t m_waits = 0;
  int64_t m_undirected = 0;
};
SSshSocketCounts sshSocketCounts();

// Cuts the session's connection (its socket shut down both ways, when it has one): every later send and
// receive of libssh2 on it fails at once, so a request left unfinished by a failed wait can only end,
// never go on. The session itself is left to closeSshSession. Any thread, on a session no other thread
// uses at the time.
void cutSshSession(const SSshSession& session);

// Ends one session: the SFTP channel (libssh2_sftp_shutdown), the SSH session (a disconnect with
// "Normal Shutdown, Thank you for playing"), then libssh2_session_free, each repeated on EAGAIN. A
// failed step merges "cannot libssh2_sftp_shutdown", "cannot libssh2_session_disconnect" or "cannot
// libssh2_session_free" with libssh2's text and the end goes on. A failed wait (a stop asked through
// the socket's feedback, a time-out, a server gone) merges "cannot wait during ssh session destruct, "
// and the wait's text, shuts the socket down and skips to the free, so the session is freed whatever
// the server and the stop do; only a free that fails leaves it. The socket itself is left to the pool.
void closeSshSession(SSshSession& session, EErrorCode& status);
