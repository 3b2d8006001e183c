#include "daemon/CServerSession.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdlib>

#include "daemon/CDaemonFeedback.h"
#include "daemon/CServerSessings.h"
#include "daemon/answerread.h"
#include "daemon/awaitConnection.h"
#include "daemon/commandregistry.h"
#include "daemon/daemoncommands.h"
#include "daemon/pamlogin.h"
#include "daemon/serverdescription.h"
#include "daemon/ticketlogin.h"
#include "foundation/CAutoRefPtr.h"
#include "foundation/CTyCriticalSection.h"
#include "foundation/crypto.h"
#include "protocol/loginsignature.h"
#include "platform/socketowner.h"
#include "protocol/TDataContainerCommand.h"
#include "protocol/answercommands.h"
#include "protocol/logincommands.h"
#include "protocol/requestcommands.h"

CSessionSlots CServerSession::s_slots;

namespace {

// The most names one listing request answers; even at the longest names the answer stays far below
// the frame limit.
constexpr int32_t kMaxListSize = 65536;

// Connections that may log in and hand over users before logging in.
bool passesWithoutLogin(int id) { return id == 46 || id == 48 || id == 50 || id == 72 || id == 74; }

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
    feedback->messagef(2, "%s, the connection from %s is closed", refusal.c_str(), peer.c_str());
    status.clear();
    return;
  }
  m_bslotTaken = true;
  // Every wait of the socket asks the deadline from now on.
  m_deadline.wrap(feedback);
  m_socket.setFeedback(&m_deadline);
  startLoginDeadline(m_acceptedAt);
  feedback->messagef(2, "client has connected to %s", peer.c_str());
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
      feedback->messagef(2, "client has disconnected from %s", peer.c_str());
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
    case 50:
      refusal.setFailure("users can only be provided from the local computer");
      return EGate::refuse;
    case 76:
      refusal.setFailure("server can be setup only from the local computer");
      return EGate::refuse;
    case 109:
      refusal.setFailure("this request should be done only from local computer");
      return EGate::refuse;
    case 46:
    case 48:
      // The ticket login trusts the local account that connects; another computer has none to check.
      refusal.setFailure("the ticket login is only served to this computer");
      return EGate::refuse;
    default:
      return EGate::run;
  }
}

template <class TRequest, class TAnswer, class FOperation>
EErrorCode& CServerSession::serve(CDataCommand* request, EErrorCode& status, FOperation operation) {
  auto* typed = dynamic_cast<TRequest*>(request);
  if (!typed) {
    // Not the class this daemon serves under the identifier: nothing to run.
    status.clear();
    return status;
  }
  TOwnedCommand<TAnswer> answer(&m_socket);
  EErrorCode result;
  switch (gate(request->id(), result)) {
    case EGate::end:
      status = result;
      return status;
    case EGate::refuse:
      break;
    case EGate::run:
      operation(*typed, answer, result);
      break;
  }
  answer.setStatus(result);
  EErrorCode sent;
  answer.send(sent);
  if (sent.isFailure()) {
    status = sent;
    status.addPrefix("unable to send answer to the client ");
    return status;
  }
  status.clear();
  return status;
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

EErrorCode& CServerSession::dispatchCommand(CDataCommand* request, EErrorCode& status) {
  CUnixFileSystem& fs = m_unixFileSystem;
  switch (request->id()) {
    case 10:
      return serve<COpenFileRequest, COpenFileAnswer>(request, status, [&](auto& r, auto& a, EErrorCode& s) {
        // A file the client wants its own alone is created 0600 at once, closed whatever the umask.
        const uint8_t flags = r.template value<6>();
        fs.setNewItemsPrivate((flags & kOpenPrivate) != 0);
        fs.openFile(r.template value<1>(), r.template value<2>() != 0, r.template value<3>() != 0,
                    r.template value<4>() != 0, (flags & kOpenForced) != 0, r.template value<5>(), a.template value<3>(),
                    s);
      });
    case 12:
      return serve<CCloseFileRequest, CCloseFileAnswer>(request, status, [&](auto& r, auto&, EErrorCode& s) {
        fs.closeFile(r.template value<1>(), r.template value<2>() != 0, s);
      });
    case 14:
      return serve<CSeekFileRequest, CSeekFileAnswer>(request, status, [&](auto& r, auto&, EErrorCode& s) {
        fs.seekFile(r.template value<1>(), r.template value<2>(), s);
      });
    case 16:
      return serve<CReadFileRequest, CReadFileAnswer>(request, status, [&](auto& r, auto& a, EErrorCode& s) {
        // The answer must fit one frame, escaped; the client asks again for the rest.
        bool endOfFile = false;
        readForOneAnswer(fs, r.template value<1>(), r.template value<2>(), kMaxReadSize, a.template value<3>(),
                         endOfFile, s);
        a.template value<4>() = endOfFile ? 1 : 0;
      });
    case 18:
      return serve<CWriteFileRequest, CWriteFileAnswer>(request, status, [&](auto& r, auto&, EErrorCode& s) {
        fs.writeFile(r.template value<1>(), r.template value<2>(), s);
      });
    case 20:
      return serve<CCopyFileRequest, CCopyFileAnswer>(request, status, [&](auto& r, auto& a, EErrorCode& s) {
        bool finished = false;
        fs.copyFile(r.template value<1>(), r.template value<2>(), r.template value<3>(), finished, s);
        a.template value<3>() = finished ? 1 : 0;
      });
    case 22:
      return serve<COpenFolderRequest, COpenFolderAnswer>(request, status, [&](auto& r, auto& a, EErrorCode& s) {
        fs.openFolder(r.template value<1>(), a.template value<3>(), s);
      });
    case 24:
      return serve<CListFolderRequest, CListFolderAnswer>(request, status, [&](auto& r, auto& a, EErrorCode& s) {
        const uint32_t asked = r.template value<2>();
        const int32_t size = asked > static_cast<uint32_t>(kMaxListSize) ? kMaxListSize : static_cast<int32_t>(asked);
        bool finished = false;
        fs.listFolder(r.template value<1>(), size, a.template value<3>(), finished, s);
        a.template value<4>() = finished ? 1 : 0;
      });
    case 26:
      return serve<CCloseFolderRequest, CCloseFolderAnswer>(request, status, [&](auto& r, auto&, EErrorCode& s) {
        fs.closeFolder(r.template value<1>(), s);
      });
    case 28:
      // The forced flag changes nothing here: the plain statNode runs.
      return serve<CStatNodeRequest, CStatNodeAnswer>(request, status, [&](auto& r, auto& a, EErrorCode& s) {
        bool exists = false;
        fs.statNode(r.template value<1>(), a.template value<3>(), exists, s);
        a.template value<4>() = exists ? 1 : 0;
      });
    case 32:
      return serve<CCreateFolderRequest, CCreateFolderAnswer>(request, status, [&](auto& r, auto& a, EErrorCode& s) {
        bool existed = false;
        fs.setNewItemsPrivate(r.template value<2>() != 0);
        fs.createFolder(r.template value<1>(), existed, s);
        a.template value<3>() = existed ? 1 : 0;
      });
    case 34:
      return serve<CCreateLinkRequest, CCreateLinkAnswer>(request, status, [&](auto& r, auto&, EErrorCode& s) {
        fs.createLink(r.template value<1>(), r.template value<2>(), r.template value<3>(), s);
      });
    case 36:
      return serve<CStatLinkTargetRequest, CStatLinkTargetAnswer>(request, status,
                                                                  [&](auto& r, auto& a, EErrorCode& s) {
                                                                    int32_t options = 0;
                                                                    fs.statLinkTarget(r.template value<1>(),
                                                                                      a.template value<3>(), options, s);
                                                                    a.template value<4>() = 0;
                                                                  });
    case 38:
      return serve<CDeleteNodeRequest, CDeleteNodeAnswer>(request, status, [&](auto& r, auto&, EErrorCode& s) {
        fs.deleteNode(r.template value<1>(), r.template value<2>() != 0, s);
      });
    case 40:
      return serve<CGetAttrRequest, CGetAttrAnswer>(request, status, [&](auto& r, auto& a, EErrorCode& s) {
        fs.getAttr(r.template value<1>(), a.template value<3>(), s);
      });
    case 42:
      return serve<CSetAttrRequest, CSetAttrAnswer>(request, status, [&](auto& r, auto&, EErrorCode& s) {
        fs.setAttr(r.template value<1>(), r.template value<2>(), s);
      });
    case 44:
      return serve<CRenameNodeRequest, CRenameNodeAnswer>(request, status, [&](auto& r, auto&, EErrorCode& s) {
        fs.renameNode(r.template value<1>(), r.template value<2>(), s);
      });
    case 46:
      return serve<CLoginTicketRequest, CLoginTicketAnswer>(request, status, [&](auto&, auto& a, EErrorCode& s) {
        ticketRequest(a.template value<3>(), a.template value<4>(), s);
      });
    case 48:
      return serve<CTicketLoginRequest, CTicketLoginAnswer>(request, status, [&](auto& r, auto& a, EErrorCode& s) {
        ticketLogin(r.template value<1>(), r.template value<2>(), a.template value<3>(), s);
      });
    case 50:
      return serve<CUsersListRequest, CUsersListAnswer>(request, status, [&](auto& r, auto&, EErrorCode& s) {
        usersList(r.template value<1>(), s);
      });
    case 52:
      return serve<CGetMountPointsRequest, CGetMountPointsAnswer>(request, status, [&](auto&, auto& a, EErrorCode& s) {
        fs.getMountPoints(TString(), a.template value<3>(), a.template value<4>(), s);
      });
    case 54:
      return serve<CStatMountPointRequest, CStatMountPointAnswer>(request, status,
                                                                  [&](auto& r, auto& a, EErrorCode& s) {
                                                                    fs.statMountPoint(r.template value<1>(),
                                                                                      a.template value<3>(), s);
                                                                  });
    case 56:
      return serve<CTruncateFileRequest, CTruncateFileAnswer>(request, status, [&](auto& r, auto&, EErrorCode& s) {
        fs.truncateFile(r.template value<1>(), r.template value<2>(), s);
      });
    case 58:
      return serve<CBootableRequest, CBootableAnswer>(request, status, [&](auto& r, auto&, EErrorCode& s) {
        fs.makeBootable(r.template value<1>(), r.template value<2>(), s);
      });
    case 60:
      return serve<CRespectOwnershipRequest, CRespectOwnershipAnswer>(request, status,
                                                                      [&](auto& r, auto&, EErrorCode& s) {
                                                                        fs.respectOwnership(r.template value<1>(), s);
                                                                      });
    case 62:
      return serve<CDeleteFileRequest, CDeleteFileAnswer>(request, status, [&](auto& r, auto&, EErrorCode& s) {
        fs.deleteFile(r.template value<1>(), r.template value<2>() != 0, s);
      });
    case 64:
      return serve<CImpersonateRequest, CImpersonateAnswer>(request, status, [&](auto& r, auto&, EErrorCode& s) {
        fs.impersonate(r.template value<1>(), r.template value<2>(), r.template value<3>(), r.template value<4>(),
                       r.template value<5>(), s);
      });
    case 66:
      return serve<CGetSimpleAttrRequest, CGetSimpleAttrAnswer>(request, status, [&](auto& r, auto& a, EErrorCode& s) {
        fs.getSimpleAttr(r.template value<1>(), a.template value<3>(), s);
      });
    case 68:
      return serve<CListStreamsRequest, CListStreamsAnswer>(request, status, [&](auto& r, auto& a, EErrorCode& s) {
        fs.listStreams(r.template value<1>(), a.template value<3>(), s);
      });
    case 72:
      return serve<CRsaExchangeRequest, CRsaExchangeAnswer>(request, status, [&](auto& r, auto& a, EErrorCode& s) {
        rsaExchange(r.template value<1>(), r.template value<2>(), a.template value<3>(), a.template value<4>(),
                    a.template value<5>(), s);
      });
    case 74:
      return serve<CRsaLoginRequest, CRsaLoginAnswer>(request, status, [&](auto& r, auto& a, EErrorCode& s) {
        rsaLogin(r.template value<1>(), r.template value<2>(), a.template value<3>(), a.template value<4>(), s);
      });
    case 76:
      return serve<CServerSetupRequest, CServerSetupAnswer>(request, status, [&](auto& r, auto&, EErrorCode& s) {
        CTyLockGuard guard(m_settings->m_lock);
        m_settings->m_bremoteAccess = r.template value<1>() != 0;
        m_settings->save(s);
      });
    case 84:
      return serve<CGetAclRequest, CGetAclAnswer>(request, status, [&](auto& r, auto& a, EErrorCode& s) {
        fs.getAcl(r.template value<1>(), a.template value<3>(), a.template value<4>(), a.template value<5>(), s);
      });
    case 86:
      return serve<CNextUsnRequest, CNextUsnAnswer>(request, status, [&](auto& r, auto&, EErrorCode& s) {
        // The file system gives no values here; the answer carries zeros.
        int64_t first = 0, second = 0;
        fs.nextUsn(r.template value<1>(), first, second, s);
      });
    case 88:
      return serve<CQueryUsnRequest, CQueryUsnAnswer>(request, status, [&](auto& r, auto& a, EErrorCode& s) {
        int64_t next = 0;
        fs.queryUsn(r.template value<1>(), r.template value<2>() != 0, r.template value<3>(), r.template value<4>(),
                    a.template value<3>(), next, s);
        a.template value<4>() = 0;
      });
    case 93:
      return serve<CRestartRequest, CRestartAnswer>(request, status, [&](auto&, auto&, EErrorCode& s) {
        m_daemon->m_brestart.store(true);
        s.clear();
      });
    case 96:
      return serve<CFileIdRequest, CFileIdAnswer>(request, status, [&](auto& r, auto& a, EErrorCode& s) {
        fs.fileId(r.template value<1>(), a.template value<3>(), s);
        a.template value<3>() = SFileId();
      });
    case 109:
      return serve<CLocalOnlyRequest, CLocalOnlyAnswer>(request, status, [&](auto&, auto&, EErrorCode& s) {
        s.clear();
      });
    default:
      // Registered but not served here (the discovery query, answers): no answer, the session goes on.
      status.clear();
      return status;
  }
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
