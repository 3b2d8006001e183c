/*
 * Sends the helper daemon's two set-up requests over a connection taken from a pool. Both senders
 * go through connectedSession, then build a request and answer on that session's socket and leave
 * the result to exchangeCommand. The login override reports success without sending anything, so
 * connecting such a pool involves no sign-in exchange.
 */
#include "protocol/CHelperToolNetworkConnections.h"

#include "foundation/crypto.h"
#include "protocol/commandexchange.h"
#include "protocol/logincommands.h"

void CHelperToolNetworkConnections::login(const TString&, const TString&, const TString&, TString&, CSession*,
                                          bool&, EErrorCode& status) {
  status.clear();
}

CSession* connectedSession(CZvfNetworkConnections& pool, const TString& server, EErrorCode& status) {
  pool.requestSession(server, status);
  if (status.isFailure()) return nullptr;
  pool.connect(status);
  if (status.isFailure()) return nullptr;
  CSession* session = pool.requestSession(server, status);  // connect may have replaced the session
  return status.isFailure() ? nullptr : session;
}

void sendUsersList(CZvfNetworkConnections& pool, const TString& server, const map<TString, TString>& passwords,
                   EErrorCode& status) {
  // Every digest is made before the connection is asked for, so a hashing failure sends nothing
  // rather than a partial list. The request keeps a pointer to this map, which must outlive the
  // exchange.
  map<TString, TString> digests;
  for (auto& node : passwords) {
    TString digest;
    sha256Buffer(node.m_value.data(), static_cast<uint32_t>(node.m_value.length()), digest, status);
    if (status.isFailure()) {
      status.addPrefix("cannot provide list of users, ");
      return;
    }
    digests[node.m_key] = digest;
  }
  CSession* session = connectedSession(pool, server, status);
  if (!session) return;
  CUsersListRequest request(session->socket(), &digests);
  CUsersListAnswer answer(session->socket());
  exchangeCommand(request, answer, status);
}

void sendRestartRequest(CZvfNetworkConnections& pool, const TString& server, EErrorCode& status) {
  CSession* session = connectedSession(pool, server, status);
  if (!session) {
    status.addPrefix("cannot update daemon, ");
    return;
  }
  CRestartRequest request(session->socket());
  CRestartAnswer answer(session->socket());
  exchangeCommand(request, answer, status);
}
