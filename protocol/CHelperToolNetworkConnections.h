// The pool through which the helper installer hands the users list to a freshly installed helper
// daemon: its login does nothing, because the daemon accepts that one request without a login only
// while it knows no user at all. Later changes of the users list go through a logged-in
// CZvfNetworkConnections.
#pragma once

#include "foundation/map.h"
#include "protocol/CZvfNetworkConnections.h"

class CHelperToolNetworkConnections : public CZvfNetworkConnections {
 public:
  // Clears the status; sends nothing and touches no other argument.
  void login(const TString& server, const TString& userName, const TString& password, TString& answer,
             CSession* session, bool& reconnect, EErrorCode& status) override;
};

// The calling thread's session of the pool for the server, connected (a connect may replace the
// session asked for first). Null with the failure in the status; the pool keeps the session.
CSession* connectedSession(CZvfNetworkConnections& pool, const TString& server, EErrorCode& status);

// Request 50 on the calling thread's connection of the pool (connected first): every user name with
// the 32-byte SHA-256 digest of its password (computed here; a hashing failure gets "cannot provide
// list of users, " in front). The status takes answer 51's level and message; transport failures get
// "cannot send command: " or "cannot receive command: " in front.
void sendUsersList(CZvfNetworkConnections& pool, const TString& server, const map<TString, TString>& passwords,
                   EErrorCode& status);

// Request 93 (restart the helper daemon) on the calling thread's connection; the status takes answer
// 94's. A failure to get the connection gets "cannot update daemon, " in front.
void sendRestartRequest(CZvfNetworkConnections& pool, const TString& server, EErrorCode& status);
