#include "storage/servers/sftp/CSshNetworkConnections.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "foundation/COperationFeedback.h"
#include "foundation/CTyCriticalSection.h"
#include "foundation/crypto.h"
#include "foundation/messagelevels.h"
#include "net/CConnectionInformation.h"
#include "net/CSession.h"
#include "net/SBandwidthThrottle.h"
#include "platform/threadid.h"
#include "protocol/serverkeypins.h"
#include "storage/servers/sftp/sftpentries.h"
#include "storage/servers/sftp/ssherrors.h"

namespace {

using TSendFunction = ssize_t (*)(libssh2_socket_t, const void*, size_t, int, void**);
using TReceiveFunction = ssize_t (*)(libssh2_socket_t, void*, size_t, int, void**);

// libssh2's own socket send and receive, which the metering callbacks call. Written once, under the
// lock, by the first login of the process; read without it afterwards.
TSendFunction g_defaultSend = nullptr;
TReceiveFunction g_defaultReceive = nullptr;

// The process's socket counts (sshSocketCounts).
std::atomic<int64_t> g_emptyReceives{0};
std::atomic<int64_t> g_waits{0};
std::atomic<int64_t> g_undirected{0};

CTyCriticalSection& callbackLock() {
  static CTyCriticalSection lock;
  return lock;
}

LIBSSH2_SEND_FUNC(sshSendCallback) {
  const ssize_t sent = g_defaultSend(socket, buffer, length, flags, abstract);
  if (sent <= 0) return sent;
  auto* pool = static_cast<CSshNetworkConnections*>(*abstract);
  EErrorCode metered;
  throttleSend(0, sent, pool->m_feedback, metered);
  // A stop during the throttle's sleep fails the transfer as a socket failure.
  if (metered.isFailure()) return -ETIMEDOUT;
  return sent;
}

LIBSSH2_RECV_FUNC(sshReceiveCallback) {
  const ssize_t received = g_defaultReceive(socket, buffer, length, flags, abstract);
  if (received == -EAGAIN || received == -EWOULDBLOCK) g_emptyReceives.fetch_add(1, std::memory_order_relaxed);
  if (received <= 0) return received;
  auto* pool = static_cast<CSshNetworkConnections*>(*abstract);
  EErrorCode metered;
  throttleReceive(0, received, pool->m_feedback, metered);
  if (metered.isFailure()) return -ETIMEDOUT;
  return received;
}

void installCallbacks(LIBSSH2_SESSION* session) {
  CTyLockGuard guard(callbackLock());
  void* previousSend = libssh2_session_callback_set(session, LIBSSH2_CALLBACK_SEND,
                                                    reinterpret_cast<void*>(&sshSendCallback));
  void* previousReceive = libssh2_session_callback_set(session, LIBSSH2_CALLBACK_RECV,
                                                       reinterpret_cast<void*>(&sshReceiveCallback));
  if (!g_defaultSend) g_defaultSend = reinterpret_cast<TSendFunction>(previousSend);
  if (!g_defaultReceive) g_defaultReceive = reinterpret_cast<TReceiveFunction>(previousReceive);
}

// Answers the server's questions only when there is exactly one (the password prompt).
LIBSSH2_USERAUTH_KBDINT_RESPONSE_FUNC(keyboardInteractiveResponse) {
  (void)name;
  (void)name_len;
  (void)instruction;
  (void)instruction_len;
  (void)prompts;
  if (num_prompts != 1) return;
  auto* pool = static_cast<CSshNetworkConnections*>(*abstract);
  // libssh2 frees the answer with the system's free.
  responses[0].text = strdup(pool->m_password.c_str());
  responses[0].length = responses[0].text ? static_cast<unsigned int>(pool->m_password.length()) : 0;
}

// Repeats a login step while libssh2 answers EAGAIN. False when a wait failed (status filled).
template <class TCall>
bool repeatLoginCall(LIBSSH2_SESSION* session, CSocket* socket, TCall call, int& result, EErrorCode& status) {
  for (;;) {
    result = call();
    if (result != LIBSSH2_ERROR_EAGAIN) return true;
    if (!waitSshSocket(session, socket, status)) return false;
  }
}

// The clean-up of a failed login once a session exists; the status keeps the failure.
void endFailedLogin(LIBSSH2_SESSION* session, CSocket* socket, EErrorCode& status) {
  int result = 0;
  EErrorCode waited;
  const auto waitFailed = [&] {
    waited.addPrefix("cannot wait during ssh session destruct, ");
    status.add(waited);
  };
  const auto disconnect = [&] {
    return libssh2_session_disconnect_ex(session, SSH_DISCONNECT_BY_APPLICATION,
                                         "Normal shutdown. Thank you for playing", "");
  };
  if (!repeatLoginCall(session, socket, disconnect, result, waited)) return waitFailed();
  if (result != 0) {
    EErrorCode failed;
    failed.setFailure(formatSshError("cannot libssh2_session_disconnect", session, nullptr));
    status.add(failed);
  }
  forgetSshSessionUnsound(session);
  if (!repeatLoginCall(session, socket, [&] { return libssh2_session_free(session); }, result, waited)) {
    return waitFailed();
  }
  if (result != 0) {
    EErrorCode failed;
    failed.setFailuref("cannot libssh2_session_free (unknown error (error %d))", result);
    status.add(failed);
  }
}

}  // namespace

bool waitSshSocket(LIBSSH2_SESSION* session, CSocket* socket, EErrorCode& status, int timeout) {
  const int directions = libssh2_session_block_directions(session);
  bool read = (directions & LIBSSH2_SESSION_BLOCK_INBOUND) != 0;
  const bool write = (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
  g_waits.fetch_add(1, std::memory_order_relaxed);
  if (!read && !write) {
    // Every request of ours is sent before libssh2 waits for its answer, so what it lacks is owed by
    // the server: repeating the call at once would only spin through empty receives until it came.
    g_undirected.fetch_add(1, std::memory_order_relaxed);
    read = true;
  }
  EErrorCode waited;
  socket->waitReady(read, write, waited, timeout);
  if (waited.isFailure()) {
    status = waited;
    return false;
  }
  return true;
}

SSshSocketCounts sshSocketCounts() {
  SSshSocketCounts counts;
  counts.m_emptyReceives = g_emptyReceives.load(std::memory_order_relaxed);
  counts.m_waits = g_waits.load(std::memory_order_relaxed);
  counts.m_undirected = g_undirected.load(std::memory_order_relaxed);
  return counts;
}

void cutSshSession(const SSshSession& session) {
  if (session.m_socket && session.m_socket->descriptor() != -1) shutdown(session.m_socket->descriptor(), SHUT_RDWR);
}

void closeSshSession(SSshSession& session, EErrorCode& status) {
  // Once a wait fails (a stop, a time-out, a server gone) the orderly end cannot go on; the connection
  // is then cut, so that every further send and receive of libssh2 fails at once, and the session is
  // freed all the same: a session left unfreed here has no owner any more.
  bool cut = false;
  const auto waitOrCut = [&] {
    if (cut) return;
    EErrorCode waited;
    if (waitSshSocket(session.m_session, session.m_socket, waited)) return;
    waited.addPrefix("cannot wait during ssh session destruct, ");
    status.add(waited);
    cutSshSession(session);
    cut = true;
  };
  // After a cut, libssh2 may still answer EAGAIN a few times while it unwinds a half-sent packet.
  const auto repeat = [&](const auto& call) {
    int result = 0;
    for (int cutRepeats = 0; cutRepeats < 64; ) {
      result = call();
      if (result != LIBSSH2_ERROR_EAGAIN) break;
      if (cut) ++cutRepeats;
      waitOrCut();
    }
    return result;
  };
  int result = 0;
  if (session.m_sftp) {
    result = repeat([&] { return libssh2_sftp_shutdown(session.m_sftp); });
    if (result != 0 && !cut) {
      EErrorCode failed;
      failed.setFailure(formatSshError("cannot libssh2_sftp_shutdown", session.m_session, nullptr));
      status.add(failed);
    }
    session.m_sftp = nullptr;
  }
  if (!session.m_session) return;
  if (!cut) {
    result = repeat([&] {
      return libssh2_session_disconnect_ex(session.m_session, SSH_DISCONNECT_BY_APPLICATION,
                                           "Normal Shutdown, Thank you for playing", "");
    });
    if (result != 0 && !cut) {
      EErrorCode failed;
      failed.setFailure(formatSshError("cannot libssh2_session_disconnect", session.m_session, nullptr));
      status.add(failed);
    }
  }
  forgetSshSessionUnsound(session.m_session);
  result = repeat([&] { return libssh2_session_free(session.m_session); });
  if (result != 0) {
    EErrorCode failed;
    failed.setFailuref("cannot libssh2_session_free (unknown error (error %d))", result);
    status.add(failed);
    return;
  }
  session.m_session = nullptr;
}

CSshNetworkConnections::CSshNetworkConnections() { m_port = 22; }

CSshNetworkConnections::~CSshNetworkConnections() { m_sshSessions.removeAll(); }

void CSshNetworkConnections::closeSessions(EErrorCode& status) {
  {
    // The pool may be bound anew, to another server or with other credentials.
    std::lock_guard<std::mutex> gate(m_gateLock);
    m_loginProven = false;
  }
  CTyLockGuard guard(m_lock);
  for (auto& node : m_sshSessions) closeSshSession(node.m_value, status);
  m_sshSessions.removeAll();
  EErrorCode sockets;
  baseCloseSessions(sockets);
  status.add(sockets);
  if (status.isSuccess()) status.clear();
}

void CSshNetworkConnections::closeThreadSession(EErrorCode& status) {
  CTyLockGuard guard(m_lock);
  const int32_t thread = platform::currentThreadId();
  if (SSshSession* session = m_sshSessions.lookup(thread)) {
    closeSshSession(*session, status);
    m_sshSessions.removeKey(thread);
  }
  EErrorCode socket;
  CZvfNetworkConnections::closeThreadSession(socket);
  if (status.isSuccess()) status.clear();
}

int32_t CSshNetworkConnections::sessionCount() {
  CTyLockGuard guard(m_lock);
  return static_cast<int32_t>(m_sshSessions.count());
}

void CSshNetworkConnections::setStatvfsPending(int32_t thread, bool pending) {
  CTyLockGuard guard(m_lock);
  if (SSshSession* session = m_sshSessions.lookup(thread)) session->m_bStatvfsPending = pending;
}

namespace {

// libssh2's process-wide set-up, which its first session would otherwise make unguarded.
int initializeSshLibrary() {
  static std::once_flag once;
  static int result = 0;
  std::call_once(once, [] { result = libssh2_init(0); });
  return result;
}

// Counts the logins talking to the server from the handshake on, to the end of the exchange.
class CLoginUnderway {
 public:
  explicit CLoginUnderway(std::atomic<int32_t>& count) : m_count(count) { ++m_count; }
  ~CLoginUnderway() { --m_count; }
  CLoginUnderway(const CLoginUnderway&) = delete;
  CLoginUnderway& operator=(const CLoginUnderway&) = delete;

 private:
  std::atomic<int32_t>& m_count;
};

// Calls `call` until it answers a value or fails otherwise than by "would block" (`result` null then;
// the session holds the error), waiting on the socket in between. False, with the status filled, when a
// wait failed.
template <typename TResult, typename TCall>
bool callUntilAnswered(LIBSSH2_SESSION* session, CSocket* socket, TCall call, TResult& result, EErrorCode& status) {
  for (;;) {
    result = call();
    if (result || libssh2_session_last_errno(session) != LIBSSH2_ERROR_EAGAIN) return true;
    if (!waitSshSocket(session, socket, status)) return false;
  }
}

// What one login sends: the server as the pool names it, the account and its password (or a
// "usekey://" reference to a private key file), and the thread's new connection it runs on.
struct SSshLoginRequest {
  const TString& server;
  const TString& userName;
  const TString& password;
  CSession* connection;
};

// A new non-blocking libssh2 session whose traffic goes through the pool's callbacks; null, with the
// status filled, when the library or the session cannot be made.
LIBSSH2_SESSION* openLoginSession(CSshNetworkConnections& pool, EErrorCode& status) {
  if (const int initialized = initializeSshLibrary(); initialized != 0) {
    status.setFailuref("libssh2 initialization failed (%d)\n", initialized);
    return nullptr;
  }
  LIBSSH2_SESSION* session = libssh2_session_init_ex(nullptr, nullptr, nullptr, &pool);
  if (!session) {
    status.setFailure("cannot libssh2_session_init");
    return nullptr;
  }
  installCallbacks(session);
  libssh2_session_set_blocking(session, 0);
  return session;
}

// The handshake, then the server's key: it must be the key the server showed the first time, before
// anything of the user's is sent (a key never seen is recorded and told through the pool's feedback).
// False with the status filled on any failure.
bool handshakeWithKnownServer(CSshNetworkConnections& pool, const TString& server, LIBSSH2_SESSION* session,
                              CSocket* socket, EErrorCode& status) {
  int result = 0;
  if (!repeatLoginCall(session, socket, [&] { return libssh2_session_handshake(session, socket->descriptor()); },
                       result, status)) {
    return false;
  }
  if (result != 0) {
    status.setFailure(formatSshError("Failure establishing SSH session", session, nullptr));
    return false;
  }
  const char* digest = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
  const CConnectionInformation where = makeConnectionInformation(server, pool.m_port);
  const TString hostPort("%s:%d", where.m_host.c_str(), where.m_port);
  bool recorded = false;
  if (!digest) {
    status.setFailuref("cannot check server key, no host key from %s", hostPort.c_str());
  } else {
    checkServerFingerprint(hostPort, TString::fromBytes(digest, 32), &recorded, status);
  }
  if (status.isFailure()) return false;
  if (recorded && pool.m_feedback) {
    TString hex;
    for (int i = 0; i < 32; ++i) hex.appendFormat("%02x", static_cast<unsigned char>(digest[i]));
    pool.m_feedback->messagef(kLevelFineDetail,
                              "The host key of %s was not known; it is trusted from now on (SHA-256 %s)",
                              hostPort.c_str(), hex.c_str());
  }
  return true;
}

// The methods the server offers this user (sshLoginMethods bits); false with the status filled when
// it names none or a wait failed.
bool offeredLoginMethods(LIBSSH2_SESSION* session, CSocket* socket, const TString& userName, uint32_t& methods,
                         EErrorCode& status) {
  char* list = nullptr;
  const auto authList = [&] {
    return libssh2_userauth_list(session, userName.c_str(), static_cast<unsigned int>(userName.length()));
  };
  if (!callUntilAnswered(session, socket, authList, list, status)) return false;
  if (!list) {
    status.setFailure(formatSshError("Failure establishing SSH session user auth list", session, nullptr));
    return false;
  }
  methods = sshLoginMethods(list);
  return true;
}

// Proves the user with the first of the offered methods that suits the password: the password itself,
// else the keyboard exchange; a key reference only with the key. A key reference names a file of ours:
// sending it as a password would tell the server where our keys lie and count as a failed login there.
// A method the server refuses passes to the next; one that fails otherwise ends the login. False with
// the status filled when no method proved the user or a step failed.
bool authenticateUser(LIBSSH2_SESSION* session, CSocket* socket, const SSshLoginRequest& request, uint32_t methods,
                      EErrorCode& status) {
  const TString& userName = request.userName;
  const TString& password = request.password;
  const auto userLength = static_cast<unsigned int>(userName.length());
  bool authenticated = false;
  // Runs one method's call; false when the login ends with it (a wait or the method failed).
  const auto tryMethod = [&](auto call) {
    int result = 0;
    if (!repeatLoginCall(session, socket, call, result, status)) return false;
    if (result == 0) authenticated = true;
    if (result == 0 || result == LIBSSH2_ERROR_AUTHENTICATION_FAILED) return true;
    status.setFailure(formatSshError("Wrong username or password", session, nullptr));
    return false;
  };
  const bool keyReference = password.startsWith("usekey://");
  if ((methods & sshmethod_password) && !keyReference) {
    const auto passwordLength = static_cast<unsigned int>(password.length());
    if (!tryMethod([&] {
          return libssh2_userauth_password_ex(session, userName.c_str(), userLength, password.c_str(),
                                              passwordLength, nullptr);
        })) {
      return false;
    }
  }
  if (keyReference) {
    const TString keyFile = password.mid(9, password.length() - 9);
    if (!authenticated && (methods & sshmethod_publickey) && !tryMethod([&] {
          return libssh2_userauth_publickey_fromfile_ex(session, userName.c_str(), userLength, nullptr,
                                                        keyFile.c_str(), "");
        })) {
      return false;
    }
  } else if (!authenticated && (methods & sshmethod_keyboard) && !tryMethod([&] {
               return libssh2_userauth_keyboard_interactive_ex(session, userName.c_str(), userLength,
                                                               &keyboardInteractiveResponse);
             })) {
    return false;
  }
  if (!authenticated) status.setFailure("Wrong username, password or private/public key pair");
  return authenticated;
}

// The SFTP channel on a proven session; null with the status filled when it cannot be opened.
LIBSSH2_SFTP* openSftpChannel(LIBSSH2_SESSION* session, CSocket* socket, EErrorCode& status) {
  LIBSSH2_SFTP* sftp = nullptr;
  if (!callUntilAnswered(session, socket, [&] { return libssh2_sftp_init(session); }, sftp, status)) return nullptr;
  if (!sftp) status.setFailure(formatSshError("cannot libssh2_sftp_init", session, nullptr));
  return sftp;
}

// The login's exchange on the thread's new connection; on success `made` holds the session and its
// channel and `info` the server and its banner. Touches nothing of the pool but its settings; counts
// itself in `underway` from the handshake on, to the end of the exchange. A failed login leaves no
// session behind (the status keeps the failure).
void loginOnConnection(CSshNetworkConnections& pool, std::atomic<int32_t>& underway, const SSshLoginRequest& request,
                       TString& info, SSshSession& made, EErrorCode& status) {
  LIBSSH2_SESSION* session = openLoginSession(pool, status);
  if (!session) return;
  CSocket* socket = request.connection->socket();
  const CLoginUnderway counted(underway);
  uint32_t methods = 0;
  LIBSSH2_SFTP* sftp = nullptr;
  if (!handshakeWithKnownServer(pool, request.server, session, socket, status) ||
      !offeredLoginMethods(session, socket, request.userName, methods, status) ||
      !authenticateUser(session, socket, request, methods, status) ||
      !(sftp = openSftpChannel(session, socket, status))) {
    endFailedLogin(session, socket, status);
    return;
  }
  made.m_session = session;
  made.m_sftp = sftp;
  made.m_socket = socket;
  info = request.server;
  if (const char* banner = libssh2_session_banner_get(session)) {
    info.append(" ");
    info.append(banner);
  }
  status.clear();
}

}  // namespace

namespace {

// The credentials a login of this process has proven lately, across pools (the worker objects of a
// run each have their own): server, user and the password's SHA-256, never the password itself.
constexpr auto kProofLife = std::chrono::minutes(10);

struct SProvenLogins {
  std::mutex m_lock;
  std::map<std::string, std::chrono::steady_clock::time_point> m_byKey;
};

// Never destroyed: a login may run while static destructors do.
SProvenLogins& provenLogins() {
  static SProvenLogins* made = new SProvenLogins();
  return *made;
}

// Empty when the digest cannot be made: such a login is never taken as proven.
std::string loginProofKey(const TString& server, const TString& userName, const TString& password) {
  TString digest;
  EErrorCode hashed;
  sha256Buffer(password.data(), static_cast<uint32_t>(password.length()), digest, hashed);
  if (hashed.isFailure()) return std::string();
  std::string key(server.c_str());
  key += '\n';
  key += userName.c_str();
  key += '\n';
  key.append(digest.data(), static_cast<size_t>(digest.length()));
  return key;
}

bool loginProven(const std::string& key) {
  if (key.empty()) return false;
  std::lock_guard<std::mutex> guard(provenLogins().m_lock);
  const auto found = provenLogins().m_byKey.find(key);
  if (found == provenLogins().m_byKey.end()) return false;
  if (std::chrono::steady_clock::now() - found->second > kProofLife) {
    provenLogins().m_byKey.erase(found);
    return false;
  }
  return true;
}

void keepLoginProof(const std::string& key, bool proven) {
  if (key.empty()) return;
  std::lock_guard<std::mutex> guard(provenLogins().m_lock);
  if (proven) {
    provenLogins().m_byKey[key] = std::chrono::steady_clock::now();
  } else {
    provenLogins().m_byKey.erase(key);
  }
}

}  // namespace

bool CSshNetworkConnections::enterLoginGate(const std::string& proofKey, bool& first, EErrorCode& status) {
  std::unique_lock<std::mutex> guard(m_gateLock);
  first = false;
  for (;;) {
    if (m_loginProven || loginProven(proofKey)) return true;
    if (!m_firstLoginRuns) {
      m_firstLoginRuns = true;
      ++m_firstLoginRound;
      first = true;
      return true;
    }
    const uint64_t round = m_firstLoginRound;
    ++m_loginsWaiting;
    m_gateChanged.wait(guard, [&] { return m_loginProven || !m_firstLoginRuns || m_firstLoginRound != round; });
    --m_loginsWaiting;
    if (!m_loginProven && m_failedLoginRound == round) {
      status = m_firstLoginFailure;
      return false;
    }
  }
}

void CSshNetworkConnections::leaveLoginGate(const std::string& proofKey, bool first, const EErrorCode& status) {
  // A refusal (not a lost connection) makes the next logins of these credentials wait for a first again.
  if (status.isSuccess() || !status.m_bNetwork) keepLoginProof(proofKey, status.isSuccess());
  std::lock_guard<std::mutex> guard(m_gateLock);
  if (status.isSuccess()) m_loginProven = true;
  if (first) {
    m_firstLoginRuns = false;
    if (status.isFailure()) {
      m_firstLoginFailure = status;
      m_failedLoginRound = m_firstLoginRound;
    }
  }
  m_gateChanged.notify_all();
}

void CSshNetworkConnections::openLoginGate() {
  std::lock_guard<std::mutex> guard(m_gateLock);
  m_loginProven = true;
  m_gateChanged.notify_all();
}

void CSshNetworkConnections::login(const TString& server, const TString& userName, const TString& password,
                                   TString& info, CSession* connection, bool& reconnect, EErrorCode& status) {
  reconnect = false;
  bool first = false;
  const std::string proofKey = loginProofKey(server, userName, password);
  if (!enterLoginGate(proofKey, first, status)) return;
  SSshSession made;
  loginOnConnection(*this, m_loginsUnderway, SSshLoginRequest{server, userName, password, connection}, info, made,
                    status);
  if (status.isSuccess()) {
    CTyLockGuard guard(m_lock);
    m_sshSessions[platform::currentThreadId()] = made;
  }
  leaveLoginGate(proofKey, first, status);
}

bool CSshNetworkConnections::requestSshSession(const TString& server, SSshSession& session, EErrorCode& status) {
  m_lock.lock();
  if (m_server.isEmpty()) {
    m_server = server;
    if (server.isEmpty()) {
      m_lock.unlock();
      status.setFailure("cannot request session for empty server");
      return false;
    }
  }
  if (!(m_server == server)) {
    status.setFailuref("cannot request session for %s, because this session is already set up for %s",
                       server.c_str(), m_server.c_str());
    m_lock.unlock();
    return false;
  }
  const int32_t thread = platform::currentThreadId();
  if (const SSshSession* found = m_sshSessions.lookup(thread)) {
    session = *found;
    m_lock.unlock();
    status.clear();
    return true;
  }
  m_lock.unlock();
  connect(status);
  if (status.isFailure()) return false;
  CTyLockGuard guard(m_lock);
  const SSshSession* found = m_sshSessions.lookup(thread);
  if (!found || !found->m_sftp) {
    status.setFailuref("cannot perform login %s", server.c_str());
    return false;
  }
  session = *found;
  status.clear();
  return true;
}

bool CSshNetworkConnections::findThreadSession(int32_t thread, SSshSession& session, EErrorCode& status) {
  CTyLockGuard guard(m_lock);
  const SSshSession* found = m_sshSessions.lookup(thread);
  if (!found) {
    status.setFailure("cannot find sshsRequestSession for thread");
    return false;
  }
  session = *found;
  status.clear();
  return true;
}
