// The daemon's status page on TCP port 8085: one HTTP/1.1 request per connection, at most one reply.
// GET "/status" lists the daemon's users, GET "/transfers" shows the copy transfers with a form to
// create one and a button per transfer to remove it; the two form actions are POST
// "/create_new_transfer" and POST "/remove_transfer", each answered "OK". Anything else is closed
// without a reply.
//
// Who may use it: the page is served to 127.0.0.1 only unless the server settings allow remote
// access; every request must carry the HTTP Basic login of one of the daemon's users (a missing or
// wrong login is answered 401 with a WWW-Authenticate line); from a loopback address the login is
// accepted only from a peer socket owned by root or by the account recorded as the user's owner
// (otherwise 403 with "the account %u may not log in as %s" as the page); a POST is refused without
// a reply when its Host line is not "127.0.0.1:<port>" or "localhost:<port>" (or, with remote
// access, the address the connection came in on) or when it carries an Origin naming another
// origin. Every text the page shows is HTML-escaped, so plain ASCII names and paths stay byte for
// byte as they are.
//
// Load: at most kMaxStatusSessions connections are served at once, of which an account of this
// computer other than root and the owners of daemon users holds at most kStatusSessionsPerAccount and
// all such accounts and other computers together leave kKeptStatusSessions to root and the owners (one
// more is closed at once with a log line); the whole request, from the accept to the last byte of the reply, has
// kStatusRequestSeconds (shortened for tests by deadlineSeconds); the login and the origin are judged
// from the head before a body is read, and a body is at most 512 KiB.
//
// Threads: statusWebThread runs the accept loop on its own thread; each connection's session runs on
// a detached thread of its own and takes the server settings only under their lock.
#pragma once

#include "daemon/CDeadlineFeedback.h"
#include "daemon/CSessionSlots.h"
#include "foundation/EErrorCode.h"
#include "foundation/ItemTraits.h"
#include "foundation/TString.h"
#include "foundation/map.h"
#include "net/CSession.h"
#include "net/localpage.h"

class CServerSessings;

// The most status page connections served at once, how many of them only root and the owners of
// daemon users may take, how many one other account of this computer may hold, and the seconds one
// request may take.
constexpr int kMaxStatusSessions = 16;
constexpr int kKeptStatusSessions = 4;
constexpr int kStatusSessionsPerAccount = 4;
constexpr int32_t kStatusRequestSeconds = 30;

// Form field names compared without regard to case.
using TFormParameters = map<TString, TString, CItemStringTrait<> >;

class CStatusWebSession : public CSession {
 public:
  explicit CStatusWebSession(CServerSessings* settings);
  // Gives back its place among the serving sessions.
  ~CStatusWebSession() override;
  // Serves one request as described above. Failures (a broken request, an undecodable path, a failed
  // save, a failed reply, the deadline) end the session without a reply and come back in the status;
  // a refused or unknown request ends with success and no reply.
  void runSession(EErrorCode& status) override;

  CServerSessings* m_settings;  // not owned

 private:
  // The request itself, from reading its head to the reply.
  void serveRequest(bool remoteAccess, EErrorCode& status);
  // Reads the head and URL-decodes the path; false (status success) for a request not served here, or
  // false with the failure when the head cannot be read or decoded.
  bool readKnownHead(CHttpDialog& dialog, TString& method, TString& path, THttpHeaderMap& headers,
                     EErrorCode& status);
  // The login, the account behind a loopback peer and a POST's origin, judged from the head alone.
  // False when the request ends here: after a 401 or 403 reply (the reply's status), or with no reply
  // for a refused origin (status success).
  bool admitRequest(CHttpDialog& dialog, const THttpHeaderMap& headers, bool isPost, bool remoteAccess,
                    EErrorCode& status);

  int64_t m_acceptedAt;          // monotonic microseconds (deadlineClockNow) at construction
  CDeadlineFeedback m_deadline;  // the socket's feedback while the request is served
  bool m_bserving = false;       // holds a slot among the kMaxStatusSessions
  SSessionPeer m_peer;           // who connects, as the slots count it
};

// The session factory of the status port; the argument is the CServerSessings.
CSession* createStatusWebSession(void* settings);

// The thread function started by main: serves the status port (8085, moved by TESSALY_PORT_8085) until
// the daemon stops, then prints the reason as " <message>". The argument is the CServerSessings.
// Answers null.
void* statusWebThread(void* settings);

// Fills the map with the fields of a form body ("name=value" parts joined by "&"): the name is taken
// unchanged, the value URL-decoded; a later equal name replaces an earlier one; parts without "=" or
// with an undecodable value are skipped. Pure; any thread.
void parseFormParameters(const TString& body, TFormParameters& parameters);

