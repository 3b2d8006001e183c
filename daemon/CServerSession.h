// One client connection of the helper daemon on its command port: the session receives request
// frames one after the other, checks whether the peer may make each request, runs it on the
// session's own Unix file system or on the server settings, and answers it (identifier + 1).
//
// The session's file and folder handles live in its own CUnixFileSystem, so they belong to this
// connection alone and are closed when it ends; its login lives and dies with it too.
//
// Before the peer has logged in the session is kept on a short leash: a request frame above 64 KiB
// is refused like an oversized one ("command size cannot be bigger then 20MB"), and one deadline of
// kLoginDeadlineSeconds from the accept covers the whole exchange up to a successful login, however
// slowly the bytes come ("no login within %i seconds, the connection from %s is closed"). Which
// connections get a session at all is the business of CSessionSlots (daemon/CSessionSlots.h); a
// connection it refuses is closed at once with one log line ("<reason>, the connection from %s is
// closed").
//
// The ticket login (requests 46 and 48) is served only to this computer (peer 127.0.0.1): a ticket
// serves one login attempt. From a peer on a loopback address every login road (ticket and key
// exchange alike) accepts a daemon user only from a peer socket owned by root or by the account
// recorded for that user in the server settings ("the account %u may not log in as %s").
//
// The key-exchange login of other computers (requests 72 and 74): 72 hands the client a fresh
// session key encrypted under the client's public key and signed with the server's key; 74 brings the
// user name and password encrypted under that key. They are checked against the daemon's own users,
// then against the system's accounts (PAM, administrators only). A refused 74 logs the session out,
// and the session is held to the pre-login rules again, with a fresh deadline.
//
// Request 50 without a login is served only while the daemon knows no user, and only to a peer at
// 127.0.0.1 whose socket root owns (the installer runs privileged): no other account can take a
// fresh daemon before its owner.
//
// Threads: a session runs on the thread of its connection and is touched by no other; the settings it
// shares are taken under their lock.
#pragma once

#include <cstdint>

#include "filesystem/CUnixFileSystem.h"
#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "foundation/map.h"
#include "daemon/CDeadlineFeedback.h"
#include "daemon/CSessionSlots.h"
#include "net/CSession.h"

class CDaemonFeedback;
class CDataCommand;
class CServerSessings;

// Before login: the largest request frame, and the seconds from the accept within which the login
// must succeed (shortened for tests by deadlineSeconds, daemon/CDeadlineFeedback.h).
constexpr uint32_t kMaxFrameBeforeLogin = 64 * 1024;
constexpr int32_t kLoginDeadlineSeconds = 120;
// The most bytes one read request answers: a frame may not exceed 20 MiB, and the rest of the answer
// needs room.
constexpr int32_t kMaxReadSize = 20 * 1024 * 1024 - 64 * 1024;

class CServerSession : public CSession {
 public:
  // settings: the daemon's settings (not owned). daemon: the feedback whose restart flag the session
  // turns into its stop flag; the daemon's own one by default.
  explicit CServerSession(CServerSessings* settings, CDaemonFeedback* daemon = nullptr);
  // Gives back the session's slots, closes every handle the session's file system still holds,
  // then the connection.
  ~CServerSession() override;

  // Finds out which account connects and takes the session's slots (refused: one line, success);
  // logs "client has connected to %s", then receives and dispatches requests until a receive or a
  // dispatch fails (that failure is returned) or the feedback asks to stop after a request ("client
  // has disconnected from %s", success).
  void runSession(EErrorCode& status) override;

  // Runs one received request and answers it. Level 2 or more means the session must end: the peer
  // may not use the daemon from where it is ("remote access is not allowed"), or the answer could not
  // be sent ("unable to send answer to the client ..."). Identifiers the daemon does not serve are
  // ignored (success, no answer). Answers the status.
  virtual EErrorCode& dispatchCommand(CDataCommand* request, EErrorCode& status);

  bool m_bauthorized = false;
  TString m_ticket;      // the last ticket handed out (request 46); empty when none is valid
  TString m_sessionKey;  // the key of the last RSA exchange (request 72)
  CServerSessings* m_settings;
  CUnixFileSystem m_unixFileSystem;

  // The number of sessions that hold a slot in this process.
  static int liveSessions();

 private:
  // The dispatcher's gate for one identifier: steps run, refuse (answer with `refusal`) or end.
  enum class EGate { run, refuse, end };
  EGate gate(int id, EErrorCode& refusal);
  bool peerIsLocal() const;
  // The slots' view of the peer: its account from the kernel's socket table, when it is found.
  SSessionPeer identifyPeer();
  // From a loopback peer: fails ("the account %u may not log in as %s") unless the peer's account
  // may use the daemon user (root, or the account recorded as its owner). Other peers always pass.
  void checkOwner(const TString& user, EErrorCode& status);
  // The session's login state changed to `authorized`: the deadline, the slots and the pre-login
  // rules follow it.
  void loginChanged(bool authorized);
  // The pre-login deadline, kLoginDeadlineSeconds from `start` (deadlineClockNow's microseconds).
  void startLoginDeadline(int64_t start);
  // True when a request frame waits whose size is above the limit (nothing is read).
  bool frameTooLarge(uint32_t limit, EErrorCode& status);

  // Checks the request's class, passes the gate and sends the answer `operation` fills
  // (daemon/sessionrequests.cpp).
  template <class TRequest, class TAnswer, class FOperation>
  EErrorCode& serve(CDataCommand* request, EErrorCode& status, FOperation operation);
  // The requests the session serves, one row each (daemon/sessionrequests.cpp): dispatchCommand runs
  // the row of a request's identifier.
  struct SServedRequest {
    int m_identifier;
    EErrorCode& (*m_serve)(CServerSession& session, CDataCommand* request, EErrorCode& status);
  };
  template <class TRequest, class TAnswer, class FBody>
  static constexpr SServedRequest row(FBody body);
  static const SServedRequest s_servedRequests[];

  void ticketRequest(TString& ticket, TString& description, EErrorCode& status);
  void ticketLogin(const TString& user, const TString& answer, uint8_t& accepted, EErrorCode& status);
  // Request 50: stores the users with the account of the connection as their owner and saves. Before
  // a login only while the daemon knows no user at all, and only for root's connections.
  // Request 72: m_sessionKey becomes 32 new random bytes (also when a later step fails), encrypted
  // for the client's key; the signature covers the client's ticket followed by the encrypted key.
  void rsaExchange(const TString& clientTicket, const TString& clientKey, TString& signature, TString& encryptedKey,
                   TString& serverKey, EErrorCode& status);
  // Request 74: refused ("wrong user name or password") while no exchange made a session key.
  void rsaLogin(const TString& encryptedUser, const TString& encryptedPassword, uint8_t& accepted,
                TString& description, EErrorCode& status);
  // AES-CTR from offset 0 under the session key, an instance of its own per text.
  void decryptLoginText(const TString& encrypted, TString& plain, EErrorCode& status);
  // The peer's dotted address.
  TString peerAddress() const;
  void usersList(const map<TString, TString>& users, EErrorCode& status);

  CDaemonFeedback* m_daemon;
  int64_t m_acceptedAt;         // monotonic microseconds (deadlineClockNow) at construction
  CDeadlineFeedback m_deadline;  // the socket's feedback while the session runs
  SSessionPeer m_peer;           // found once, when the session starts
  bool m_bslotTaken = false;
  bool m_bslotLoggedIn = false;  // the pre-login slot was given back
  // The command port's slots: one daemon per process, so the process shares them.
  static CSessionSlots s_slots;
};

// The session factory of the command port: a new CServerSession for the settings (a CServerSessings*).
CSession* createServerSession(void* settings);
