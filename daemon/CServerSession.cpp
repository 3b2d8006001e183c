#include "daemon/CServerSession.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdlib>

#include "daemon/CDaemonFeedback.h"
#include "daemon/CServerSessings.h"
#include "daemon/awaitConnection.h"
#include "daemon/commandregistry.h"
#include "daemon/daemoncommands.h"
#include "daemon/pamlogin.h"
#include "daemon/serverdescription.h"
#include "daemon/ticketlogin.h"
#include "foundation/CAutoRefPtr.h"
#include "foundation/CTyCriticalSection.h"
#include "foundation/crypto.h"
#include "foundation/messagelevels.h"
#include "protocol/loginsignature.h"
#include "platform/socketowner.h"
#include "protocol/TDataContainerCommand.h"
#include "protocol/answercommands.h"
#include "protocol/logincommands.h"
#include "protocol/requestcommands.h"

CSessionSlots CServerSession::s_slots;

namespace {

// Connections that may log in and hand over users before logging in.
bool passesWithoutLogin(int id) {
  return id == CLoginTicketRequest::kIdentifier || id == CTicketLoginRequest::kIdentifier ||
         id == CUsersListRequest::kIdentifier || id == CRsaExchangeRequest::kIdentifier ||
         id == CRsaLoginRequest::kIdentifier;
}

}  // namespace

CServerSession::CServerSession(CServerSessings* settings, CDaemonFeedback* daemon)
    : m_settings(settings),
      m_daemon(daemon ? daemon : &g_daemonFeedback),
      m_acceptedAt(deadlineClockNow()),
      m_deadline(m_daemon) {
  m_unixFileSystem.setFeedback(m_daemon);
}

CServerSession::~CServerSession() {
  if (m_bslotTaken) s_slots.giveBack(m_peer, m_bslotLoggedIn);
}

int CServerSession::liveSessions() { return s_slots.live(); }

CSession* createServerSession(void* settings) { return new CServerSession(static_cast<CServerSessings*>(settings)); }

void CServerSession::runSession(EErrorCode& status) {
  COperationFeedback* feedback = m_feedback ? m_feedback : m_daemon;
  const TString peer = peerAddressText(m_socket);
  m_peer = identifyPeer();
  int32_t beforeLogin;
  {
    CTyLockGuard guard(m_settings->m_lock);
    beforeLogin = m_settings->m_connectionsBeforeLogin;
  }
  TString refusal;
  if (!s_slots.take(m_peer, beforeLogin, refusal)) {
    feedback->messagef(kLevelFineDetail, "%s, the connection from %s is closed", refusal.c_str(), peer.c_str());
    status.clear();
    return;
  }
  m_bslotTaken = true;
  // Every wait of the socket asks the deadline from now on.
  m_deadline.wrap(feedback);
  m_socket.setFeedback(&m_deadline);
  startLoginDeadline(m_acceptedAt);
  feedback->messagef(kLevelFineDetail, "client has connected to %s", peer.c_str());
  for (;;) {
    if (!m_bauthorized && (frameTooLarge(kMaxFrameBeforeLogin, status) || status.isFailure())) return;
    CAutoRefPtr<CDataCommand> request;
    receiveCommand(m_socket, request, nullptr, status);
    if (status.isSuccess()) {
      const bool wasAuthorized = m_bauthorized;
      dispatchCommand(request.get(), status);
      if (m_daemon->m_brestart.load()) m_daemon->m_bstop.store(true);
      if (wasAuthorized != m_bauthorized) loginChanged(m_bauthorized);
    }
    request.release();
    if (status.isFailure()) return;
    if (feedback->checkStop(status)) {
      feedback->messagef(kLevelFineDetail, "client has disconnected from %s", peer.c_str());
      status.clear();
      return;
    }
  }
}

void CServerSession::loginChanged(bool authorized) {
  if (authorized) {
    // Logged in: requests may take as long as the client needs.
    m_deadline.clearDeadline();
    if (!m_bslotLoggedIn) s_slots.loggedIn(m_peer);
    m_bslotLoggedIn = true;
    return;
  }
  // Logged out by a refused login: a fresh pre-login time (its slot stays given back).
  startLoginDeadline(deadlineClockNow());
}

void CServerSession::startLoginDeadline(int64_t start) {
  const int32_t seconds = deadlineSeconds(kLoginDeadlineSeconds);
  m_deadline.setDeadline(start, seconds,
                         TString("no login within %i seconds, the connection from %s is closed", seconds,
                                 peerAddressText(m_socket).c_str()));
}

SSessionPeer CServerSession::identifyPeer() {
  SSessionPeer peer;
  uid_t uid = 0;
  if (platform::tcpPeerOwner(m_socket.descriptor(), uid) != 0) return peer;  // another computer, or gone
  peer.m_bknownAccount = true;
  peer.m_uid = uid;
  peer.m_bkept = uid == 0 || m_settings->ownsUser(uid);
  return peer;
}

bool CServerSession::frameTooLarge(uint32_t limit, EErrorCode& status) {
  uint8_t header[kCommandHeaderSize];
  // Waits until the whole header is queued (or the peer closed), in the socket's steps that ask the
  // deadline, and looks at it without taking it: the frame itself is read by receiveCommand.
  const int descriptor = m_socket.descriptor();
  int lowWater = static_cast<int>(sizeof header);
  setsockopt(descriptor, SOL_SOCKET, SO_RCVLOWAT, &lowWater, sizeof lowWater);
  m_socket.waitReady(true, false, status, -1);
  lowWater = 1;
  setsockopt(descriptor, SOL_SOCKET, SO_RCVLOWAT, &lowWater, sizeof lowWater);
  if (status.isFailure()) return false;
  const ssize_t got = recv(descriptor, header, sizeof header, MSG_PEEK | MSG_DONTWAIT);
  status.clear();
  if (got != static_cast<ssize_t>(sizeof header)) return false;  // the receive reports what is wrong
  if (header[0] != kFieldMarker || header[1] != kTagIdentifier || header[3] != kFieldMarker ||
      header[4] != kTagSize)
    return false;
  const uint32_t word = static_cast<uint32_t>(header[5]) | static_cast<uint32_t>(header[6]) << 8 |
                        static_cast<uint32_t>(header[7]) << 16 | static_cast<uint32_t>(header[8]) << 24;
  if (decodeSizeWord(word) <= limit) return false;
  status.setFailure("command size cannot be bigger then 20MB");
  return true;
}

bool CServerSession::peerIsLocal() const {
  char address[125] = {};
  inet_ntop(AF_INET, &m_socket.otherAddress().sin_addr, address, sizeof address);
  return TString(address) == TString("127.0.0.1");
}

void CServerSession::checkOwner(const TString& user, EErrorCode& status) {
  status.clear();
  if (!peerIsLoopback(m_socket)) return;
  // The login gives root's file access on behalf of a local account: only root or the account that
  // registered the user may use it.
  if (!m_peer.m_bknownAccount) {
    status.setErrno(errnoMessage("cannot tell which account connects", ENOENT), ENOENT);
    return;
  }
  m_settings->checkAccount(user, m_peer.m_uid, status);
}

CServerSession::EGate CServerSession::gate(int id, EErrorCode& refusal) {
  if (!m_bauthorized && !passesWithoutLogin(id)) {
    refusal.setFailure("no authorization to perform file operations");
    return EGate::refuse;
  }
  bool remoteAccess = false;
  {
    CTyLockGuard guard(m_settings->m_lock);
    remoteAccess = m_settings->m_bremoteAccess;
  }
  const bool local = peerIsLocal();
  if (!remoteAccess && !local) {
    refusal.setFailure("remote access is not allowed");
    return EGate::end;
  }
  if (local) return EGate::run;
  switch (id) {
    case CUsersListRequest::kIdentifier:
      refusal.setFailure("users can only be provided from the local computer");
      return EGate::refuse;
    case CServerSetupRequest::kIdentifier:
      refusal.setFailure("server can be setup only from the local computer");
      return EGate::refuse;
    case CLocalOnlyRequest::kIdentifier:
      refusal.setFailure("this request should be done only from local computer");
      return EGate::refuse;
    case CLoginTicketRequest::kIdentifier:
    case CTicketLoginRequest::kIdentifier:
      // The ticket login trusts the local account that connects; another computer has none to check.
      refusal.setFailure("the ticket login is only served to this computer");
      return EGate::refuse;
    default:
      return EGate::run;
  }
}

void CServerSession::ticketRequest(TString& ticket, TString& description, EErrorCode& status) {
  randomBytes32(m_ticket, status);
  if (status.isFailure()) m_ticket = TString();
  ticket = m_ticket;
  description = g_serverDescription;
}

void CServerSession::ticketLogin(const TString& user, const TString& answer, uint8_t& accepted, EErrorCode& status) {
  accepted = 0;
  TString credential;
  m_settings->credentialForUser(user, credential, status);
  if (status.isFailure()) return;
  status.clear();
  // A ticket serves one attempt; without one nothing can match.
  const TString ticket = m_ticket;
  m_ticket = TString();
  if (ticket.isEmpty()) return;

  checkOwner(user, status);
  if (status.isFailure()) return;

  TString expected;
  expectedTicketAnswer(ticket, credential, expected, status);
  if (status.isFailure()) return;
  if (ticketAnswerMatches(expected, answer)) {
    accepted = 1;
    m_bauthorized = true;
  }
  status.clear();
}

void CServerSession::usersList(const map<TString, TString>& users, EErrorCode& status) {
  CTyLockGuard guard(m_settings->m_lock);
  // Only a fresh daemon takes its first users without a login, and only from root on this computer
  // (the installer), so no other account can take it first.
  if (!m_bauthorized && (!m_settings->m_users.isEmpty() || !m_peer.m_bknownAccount || m_peer.m_uid != 0)) {
    status.setFailure("no authorization to perform file operations");
    return;
  }
  if (!m_peer.m_bknownAccount) {
    status.setErrno(errnoMessage("cannot tell which account connects", ENOENT), ENOENT);
    return;
  }
  for (const auto& entry : users) {
    m_settings->m_users[entry.m_key.c_str()] = entry.m_value;
    m_settings->m_userOwners[entry.m_key.c_str()] = TString("%u", static_cast<unsigned>(m_peer.m_uid));
  }
  m_settings->save(status);
}

void CServerSession::rsaExchange(const TString& clientTicket, const TString& clientKey, TString& signature,
                                 TString& encryptedKey, TString& serverKey, EErrorCode& status) {
  // The key changes even when a later step fails.
  randomBytes32(m_sessionKey, status);
  if (status.isFailure()) {
    m_sessionKey = TString();
    return;
  }
  rsaEncryptMessage(clientKey, m_sessionKey, encryptedKey, status);
  if (status.isFailure()) return;
  TString privateKey;
  {
    CTyLockGuard guard(m_settings->m_lock);
    privateKey = m_settings->m_privateKey;
    serverKey = m_settings->m_publicKey;
  }
  TString digest;
  const TString signedBytes = clientTicket + encryptedKey;
  sha256Buffer(signedBytes.data(), static_cast<uint32_t>(signedBytes.length()), digest, status);
  if (status.isFailure()) return;
  signLoginDigest(privateKey, digest, signature, status);
}

void CServerSession::rsaLogin(const TString& encryptedUser, const TString& encryptedPassword, uint8_t& accepted,
                              TString& description, EErrorCode& status) {
  accepted = 0;
  status.clear();
  EErrorCode lookup, ownerRefusal;
  bool known = false;
  // Without an exchange there is no key to decrypt under: nothing can be accepted.
  if (!m_sessionKey.isEmpty()) {
    TString user, password;
    decryptLoginText(encryptedUser, user, status);
    if (status.isSuccess()) decryptLoginText(encryptedPassword, password, status);
    if (status.isFailure()) {
      m_bauthorized = false;
      return;
    }
    // The password counts up to its first zero byte, as the client's text ends there.
    const TString passwordText(password.c_str());
    TString credential;
    m_settings->credentialForUser(user, credential, lookup);
    known = lookup.isSuccess();
    // A daemon user is checked like on the ticket road; the system's accounts stay as they are.
    if (known) checkOwner(user, ownerRefusal);
    if (known && ownerRefusal.isSuccess()) {
      TString digest;
      sha256Buffer(passwordText.data(), static_cast<uint32_t>(passwordText.length()), digest, status);
      if (status.isFailure()) {
        m_bauthorized = false;
        return;
      }
      if (ticketAnswerMatches(credential, user + digest)) accepted = 1;
    }
    if (!accepted && accountAccepted(user, passwordText, peerAddress())) accepted = 1;
  }
  if (accepted) {
    m_bauthorized = true;
    description = g_serverDescription;
    status.clear();
    return;
  }
  m_bauthorized = false;
  if (ownerRefusal.isFailure()) {
    status = ownerRefusal;
    return;
  }
  status.setFailure("wrong user name or password");
  if (!known && lookup.isFailure()) status.add(lookup);
}

void CServerSession::decryptLoginText(const TString& encrypted, TString& plain, EErrorCode& status) {
  SAesCtrInstance* instance = nullptr;
  createAesCtrInstance(m_sessionKey, 0, false, instance, status);
  if (status.isFailure()) return;
  plain = TString();
  aesCtrProcess(instance, encrypted, plain, status);
  delete instance;
}

TString CServerSession::peerAddress() const {
  char address[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &m_socket.otherAddress().sin_addr, address, sizeof address);
  return TString(address);
}
