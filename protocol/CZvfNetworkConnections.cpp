/*
 * Gives each thread its own connection to one server, opens it on demand and logs it in by ticket
 * or by RSA key exchange. connect drives the work: it takes the thread's session, connects the
 * socket and calls login, whose requests go back through connect and pass straight on because the
 * socket is up by then. requestSession ties the pool to one server name until the sessions are
 * closed. Session tables, broken marks and server name share m_lock, which must be re-entrant,
 * since methods holding it call others that take it. A finished thread's session can be parked,
 * still logged in, for another thread.
 */
#include "protocol/CZvfNetworkConnections.h"

#include <openssl/crypto.h>

#include <chrono>
#include <mutex>
#include <string>

#include "filesystem/CLocalServerSettings.h"
#include "foundation/COperationFeedback.h"
#include "foundation/crypto.h"
#include "foundation/messagelevels.h"
#include "foundation/tracelog.h"
#include "net/CConnectionInformation.h"
#include "net/rsakeys.h"
#include "platform/threadid.h"
#include "protocol/commandexchange.h"
#include "protocol/loginsignature.h"
#include "protocol/logincommands.h"
#include "protocol/serverkeypins.h"

namespace {

// Compares the exact text, so another spelling of the local address counts as a remote server.
bool isLocalServer(const TString& server) { return server == "localhost" || server == "127.0.0.1"; }

// Clears a text that held a secret before it is released.
void wipe(TString& text) {
  if (text.length() > 0) OPENSSL_cleanse(text.prepareWrite(text.length()), static_cast<size_t>(text.length()));
  text = TString();
}

// One exchange of a request for its answer on the thread's connection; the status takes the answer's
// level and message.
template <class TRequest, class TAnswer>
void exchange(CZvfNetworkConnections& pool, TRequest& request, TAnswer& answer, EErrorCode& status) {
  // During a login this call comes from inside connect itself; it returns at once because the
  // socket is already connected, which ends the recursion.
  pool.connect(status);
  if (status.isFailure()) return;
  exchangeCommand(request, answer, status);
}

// Proves knowledge of the password without sending it: the server hands out a ticket, and the
// reply is the SHA-256 of ticket, user name and password digest. Only the user name and that hash
// go out.
void ticketExchange(const TString& server, const TString& userName, const TString& password, TString& answerText,
                    CZvfNetworkConnections& pool, EErrorCode& status) {
  TString passwordDigest;
  sha256Buffer(password.data(), static_cast<uint32_t>(password.length()), passwordDigest, status);
  if (status.isFailure()) return;
  // The trace lines carry fixed labels; the values themselves must stay out of the log.
  logMessage(kTraceCall, "userName");
  logMessage(kTraceCall, "password hash");

  CSession* session = pool.requestSession(server, status);
  if (status.isFailure()) return;
  CSocket* socket = session->socket();

  TString ticket, serverText;
  CLoginTicketRequest ticketRequest(socket);
  CLoginTicketAnswer ticketAnswer(socket, &ticket, &serverText);
  exchange(pool, ticketRequest, ticketAnswer, status);
  if (status.isFailure()) {
    status.addPrefix(", cannot log user in");
    return;
  }
  answerText = serverText;

  // The parts are joined without separators in the order ticket, user name, digest. With the
  // ticket in front, the same password gives a different hash for a different ticket.
  TString credential = ticket;
  credential.append(userName);
  credential.append(passwordDigest);
  logMessage(kTraceCall, "ticket");
  logMessage(kTraceCall, "credential");
  TString clientAnswer;
  sha256Buffer(credential.data(), static_cast<uint32_t>(credential.length()), clientAnswer, status);
  // Cleared before the status is looked at, so a failed hash does not leave them in memory.
  wipe(credential);
  wipe(passwordDigest);
  if (status.isFailure()) return;
  logMessage(kTraceCall, "clientAnswer");

  TString name = userName;
  uint8_t accepted = 0;
  CTicketLoginRequest loginRequest(socket, &name, &clientAnswer);
  CTicketLoginAnswer loginAnswer(socket, &accepted);
  exchange(pool, loginRequest, loginAnswer, status);
  if (status.isFailure()) {
    status.addPrefix(", cannot log user in");
    return;
  }
  // A successful exchange only means that an answer arrived; the verdict on the password is in
  // this byte.
  if (accepted == 0) {
    status.setFailure("incorrect password, please try again");
    return;
  }
  status.clear();
}

// Encrypts one value from offset 0 of a new AES-CTR stream keyed by the login secret.
void encryptWithSecret(const TString& secret, const TString& plain, TString& cipher, EErrorCode& status) {
  SAesCtrInstance* instance = nullptr;
  createAesCtrInstance(secret, 0, true, instance, status);
  if (status.isFailure()) return;
  TString out;
  aesCtrProcess(instance, plain, out, status);
  // Freed before the status check, so a failed encryption does not leak the instance; cipher is
  // written only on success.
  delete instance;
  if (status.isFailure()) return;
  cipher = out;
  status.clear();
}

}  // namespace

// Puts the context in front of the inner failure, for example "cannot authorize local operation:
// incorrect password, please try again".
void ticketLogin(const TString& server, const TString& userName, const TString& password, TString& answer,
                 CZvfNetworkConnections& pool, EErrorCode& status) {
  ticketExchange(server, userName, password, answer, pool, status);
  if (status.isFailure()) status.addPrefix("cannot authorize local operation: ");
}

// Sends a random ticket and a public key, and gets back a login secret encrypted for that key, a
// signature and the server's key. The order matters: signature and pin are both checked before the
// secret is used, so user name and password are not sent to a server that fails either check.
void rsaLogin(const TString& server, const TString& userName, const TString& password, TString& answer,
              CZvfNetworkConnections& pool, EErrorCode& status) {
  TString clientTicket;
  randomBytes32(clientTicket, status);
  if (status.isFailure()) return;
  TString privateKey, publicKey;
  pool.loginKeyPair(privateKey, publicKey, status);
  if (status.isFailure()) return;

  CSession* session = pool.requestSession(server, status);
  if (status.isFailure()) return;
  CSocket* socket = session->socket();

  TString signature, encryptedSecret, serverKey;
  {
    CRsaExchangeRequest request(socket, &clientTicket, &publicKey);
    CRsaExchangeAnswer reply(socket, &signature, &encryptedSecret, &serverKey);
    exchange(pool, request, reply, status);
    if (status.isFailure()) {
      status.addPrefix(", cannot log user in");
      return;
    }
  }

  // The signature covers the client's ticket followed by the encrypted secret. Because the ticket
  // is new for this login, a signed answer recorded from an earlier login does not match.
  TString signed_ = clientTicket;
  signed_.append(encryptedSecret);
  TString digest;
  sha256Buffer(signed_.data(), static_cast<uint32_t>(signed_.length()), digest, status);
  if (status.isFailure()) return;
  checkLoginSignature(serverKey, digest, signature, status);
  if (status.isFailure()) return;
  // The signature only proves that the sender holds the key it sent; the key must also be the one
  // this server had before.
  const CConnectionInformation where = makeConnectionInformation(server, pool.m_port);
  // Pins are kept per host and port: host h at port 5642 is looked up as "h:5642", so two servers
  // on one computer can have different keys.
  TString hostPort = where.m_host;
  hostPort.append(":");
  hostPort.append(TString(std::to_string(where.m_port).c_str()));
  checkServerKeyPin(hostPort, serverKey, status);
  if (status.isFailure()) return;

  TString secret;
  rsaDecryptMessage(privateKey, encryptedSecret, secret, status);
  wipe(privateKey);
  if (status.isFailure()) return;

  TString encryptedUser, encryptedPassword;
  encryptWithSecret(secret, userName, encryptedUser, status);
  if (status.isSuccess()) encryptWithSecret(secret, password, encryptedPassword, status);
  // Both values are encrypted by now, or one has failed; the secret is not needed again in either
  // case.
  wipe(secret);
  if (status.isFailure()) return;

  uint8_t accepted = 0;
  TString serverText;
  CRsaLoginRequest request(socket, &encryptedUser, &encryptedPassword);
  CRsaLoginAnswer reply(socket, &accepted, &serverText);
  exchange(pool, request, reply, status);
  if (status.isFailure()) return;
  // Handed over before the verdict is checked, so the caller gets the server's text for a refused
  // login too.
  answer = serverText;
  if (accepted == 0) {
    status.setFailure("wrong user name or password");
    return;
  }
  status.clear();
}

CZvfNetworkConnections::CZvfNetworkConnections() = default;

CZvfNetworkConnections::~CZvfNetworkConnections() {
  EErrorCode ignored;
  baseCloseSessions(ignored);
}

// Returns a copy made under the lock, because another thread may bind or clear the name meanwhile.
TString CZvfNetworkConnections::server() {
  CTyLockGuard guard(m_lock);
  return m_server;
}

// One key pair serves the logins of every pool in the process and is replaced once it is more than
// ten minutes old. The lock stays held while a pair is generated, so logins starting together wait
// and share the result instead of each making their own.
void CZvfNetworkConnections::loginKeyPair(TString& privateKey, TString& publicKey, EErrorCode& status) {
  struct SLoginKeys {
    std::mutex lock;
    TString privateKey, publicKey;
    std::chrono::steady_clock::time_point made;
  };
  // Never destroyed: a login may run while static destructors do.
  static SLoginKeys* keys = new SLoginKeys();
  constexpr auto kKeyLife = std::chrono::minutes(10);
  std::lock_guard<std::mutex> guard(keys->lock);
  const auto now = std::chrono::steady_clock::now();
  if (keys->privateKey.isEmpty() || now - keys->made > kKeyLife) {
    TString madePrivate, madePublic;
    rsaGeneratePrivateKey(madePrivate, madePublic, status);
    // On failure the stored pair and its time stay as they were, so the next call tries to
    // generate again.
    if (status.isFailure()) return;
    wipe(keys->privateKey);
    keys->privateKey = madePrivate;
    keys->publicKey = madePublic;
    keys->made = now;
  }
  privateKey = keys->privateKey;
  publicKey = keys->publicKey;
  status.clear();
}

CSession* CZvfNetworkConnections::threadSession() {
  CTyLockGuard guard(m_lock);
  // A reference into the table: assigning to it below stores the session for this thread. A parked
  // session is preferred to a new one because connect then finds it connected and skips the login.
  CSession*& session = m_sessions[platform::currentThreadId()];
  if (!session && !m_released.empty()) {
    session = m_released.back();
    m_released.pop_back();
  }
  if (!session) session = new CSession();
  return session;
}

void CZvfNetworkConnections::releaseThreadSession(EErrorCode& status) {
  CTyLockGuard guard(m_lock);
  const int32_t thread = platform::currentThreadId();
  CSession** session = m_sessions.lookup(thread);
  // The mark is taken away even when the thread has no session, so it cannot hit a later
  // connection of the same thread.
  const bool broken = m_broken.erase(thread) > 0;
  if (!session) return;
  if (broken || !(*session)->m_socket.isConnected() || m_released.size() >= kReleasedSessions) {
    closeThreadSession(status);
    return;
  }
  // Must come before removeKey, because session points into the table entry that is removed there.
  m_released.push_back(*session);
  m_sessions.removeKey(thread);
  status.clear();
}

// The thread's own session stays in place until it is released or closed; the parked ones are
// dropped now, so the next new thread logs in afresh instead of inheriting one of them.
void CZvfNetworkConnections::markThreadSessionBroken() {
  CTyLockGuard guard(m_lock);
  m_broken.insert(platform::currentThreadId());
  forgetReleasedSessions();
}

void CZvfNetworkConnections::forgetReleasedSessions() {
  CTyLockGuard guard(m_lock);
  for (CSession* session : m_released) {
    EErrorCode ignored;
    session->m_socket.close(ignored, nullptr, 1);
    delete session;
  }
  m_released.clear();
}

size_t CZvfNetworkConnections::releasedSessions() {
  CTyLockGuard guard(m_lock);
  return m_released.size();
}

// Returns with a connected, logged-in session for the calling thread, or with a failure. m_lock is
// not held while connecting or logging in, so threads can do this side by side.
void CZvfNetworkConnections::connect(EErrorCode& status) {
  int reconnects = 0;
  for (;;) {
    // Read on every pass: a login that asks for a reconnect may have moved the pool to another server.
    const TString server = this->server();
    // Needs both a local name and the helper flag. Without the flag a local name is connected with
    // the pool's TLS setting and user name, though login still picks the ticket way from the name
    // alone.
    const bool local = isLocalServer(server) && m_blocalHelper;
    CSession* session = threadSession();
    if (session->m_socket.isConnected()) break;

    CConnectionInformation information;
    if (local) {
      // The process-wide record keeps the port of its first use; this pool's port is the one asked for.
      information = localhostConnectionInformation(m_port);
      information.m_port = m_port;
      // For an empty name the record keeps its defaults; even if a connection came up,
      // requestSession would refuse the empty name during login.
      information.m_tls = false;
    } else if (!server.isEmpty()) {
      information = makeConnectionInformation(server, m_port);
      information.m_tls = m_btls;
    }
    initiateConnection(information, *session, m_feedback, status, m_timeout);
    if (status.isFailure()) {
      status.addPrefix("cannot authorize operation: ");
      return;
    }

    TString answer;
    bool reconnect = false;
    if (local) {
      TString userName, password;
      readLocalServerCredentials(userName, password, status);
      if (status.isFailure()) {
        EErrorCode ignored;
        session->m_socket.close(ignored);
        return;
      }
      login(server, userName, password, answer, session, reconnect, status);
      wipe(password);
    } else {
      login(server, m_user, m_password, answer, session, reconnect, status);
    }
    if (status.isFailure()) {
      EErrorCode ignored;
      // The socket has to be closed after a failed login: the next connect takes a connected
      // socket as logged in and would skip the login. The close result is dropped so that the
      // login failure stays in the status.
      session->m_socket.close(ignored);
      return;
    }
    if (m_feedback) {
      if (local) {
        m_feedback->messagef(kLevelDetail, "Logged in to the local helper tools");
      } else {
        m_feedback->messagef(kLevelDetail, "Logged in to the: %s with user name %s successful (%s)", server.c_str(),
                             m_user.c_str(), answer.c_str());
      }
    }
    if (!reconnect) break;
    // Tested before counting, so six reconnects are allowed: the first six logins raise the count
    // from 0 to 6, and a seventh that still asks for a reconnect fails here. The login below sets
    // reconnect to false, which ends the loop after one pass.
    if (reconnects > 5) {
      if (m_feedback)
        m_feedback->messagef(kLevelFineDetail, "Reconnect requested, but maximum number of attempts reached");
      status.setFailuref("cannot connect to server %s with username %s, port %i, ssl %s", server.c_str(),
                         m_user.c_str(), m_port, m_btls ? "enable" : "disable");
      return;
    }
    if (m_feedback) m_feedback->messagef(kLevelFineDetail, "Reconnect requested");
    ++reconnects;
    // Deletes the session, so the pointer held in this pass is dead; the next pass fetches
    // another.
    closeThreadSession(status);
    if (status.isFailure()) {
      status.addPrefix("reconnect error, ");
      return;
    }
  }
  status.clear();
}

CSession* CZvfNetworkConnections::requestSession(const TString& server, EErrorCode& status) {
  CTyLockGuard guard(m_lock);
  if (!m_server.isEmpty()) {
    if (server == m_server) {
      status.clear();
    } else {
      status.setFailuref("cannot request session for %s, because this session is already set up for %s",
                         server.c_str(), m_server.c_str());
    }
  } else {
    m_server = server;
    if (server.isEmpty()) status.setFailure("cannot request session for empty server");
    else status.clear();
  }
  return threadSession();
}

// Closes the sessions of all threads, not just the caller's, so no other thread may still be using
// one. A failed close does not stop the rest; its result is added to the status. Clearing the name
// lets the pool be bound to another server.
void CZvfNetworkConnections::baseCloseSessions(EErrorCode& status) {
  CTyLockGuard guard(m_lock);
  status.clear();
  for (auto& node : m_sessions) {
    EErrorCode closed;
    node.m_value->m_socket.close(closed);
    status.add(closed);
  }
  for (auto& node : m_sessions) delete node.m_value;
  m_sessions.removeAll();
  for (CSession* session : m_released) {
    EErrorCode closed;
    session->m_socket.close(closed);
    status.add(closed);
    delete session;
  }
  m_released.clear();
  m_broken.clear();
  m_server = TString();
}

void CZvfNetworkConnections::closeSessions(EErrorCode& status) { baseCloseSessions(status); }

void CZvfNetworkConnections::closeThreadSession(EErrorCode& status) {
  CTyLockGuard guard(m_lock);
  const int32_t thread = platform::currentThreadId();
  CSession** session = m_sessions.lookup(thread);
  m_broken.erase(thread);
  // With no session the status stays as the caller passed it.
  if (!session) return;
  (*session)->m_socket.close(status, nullptr, 1);
  delete *session;
  m_sessions.removeKey(thread);
}

void CZvfNetworkConnections::login(const TString& server, const TString& userName, const TString& password,
                                   TString& answer, CSession* session, bool& reconnect, EErrorCode& status) {
  (void)session;
  reconnect = false;
  // session is not used, because both ways fetch the thread's session through requestSession.
  if (isLocalServer(server) || m_ticketLogin) {
    ticketLogin(server, userName, password, answer, *this, status);
    return;
  }
  rsaLogin(server, userName, password, answer, *this, status);
  if (status.isFailure()) status.addPrefix("cannot login user, ");
}
