/*
 * Logs WebDAV threads in over the HTTP pool and turns HTTP status codes into failures with retry
 * flags. A login takes the pool lock twice: first to bind the session's socket to the calling
 * thread's dialog and issue a connection number, then to take the stored server name or to send
 * the probing HEAD. Closing all sessions drops that name and the numbers, so the next login probes
 * again. The name, its known flag and the number map are shared between threads and are touched
 * under m_lock.
 */
#include "storage/servers/webdav/CWebdavNetworkConnections.h"

#include "foundation/crypto.h"
#include "foundation/storageurl.h"
#include "net/hostport.h"
#include "platform/threadid.h"

void checkWebdavStatus(int32_t code, EErrorCode& status) {
  switch (code) {
    case 408:
      status.setFailure("webdav forced relogin");
      status.m_bRelogin = true;
      return;
    case 423:
      status.setFailure("webdav resource locked");
      status.m_bRelogin = true;
      status.m_bServerError = true;
      return;
    case 500:
    case 502:
    case 504:
      status.setFailure("webdav server internal error");
      status.m_bRelogin = true;
      status.m_bServerError = true;
      return;
    // Codes such as 401 or 404 also end here and wipe an earlier failure in status, so a caller
    // that cares about them has to look at the code itself.
    default:
      status.clear();
  }
}

CWebdavNetworkConnections::CWebdavNetworkConnections(CBaseFileSystem* owner) : CHttpNetworkConnections(owner) {}

CWebdavNetworkConnections::~CWebdavNetworkConnections() {
  // Inside a destructor the call reaches this class's own closeSessions, while the number map and
  // the name still exist.
  EErrorCode ignored;
  closeSessions(ignored);
}

void CWebdavNetworkConnections::authorize(EErrorCode& status) { status.clear(); }

uint64_t CWebdavNetworkConnections::connectionNumber() {
  CTyLockGuard guard(m_lock);
  const uint64_t* number = m_connectionNumbers.lookup(platform::currentThreadId());
  return number ? *number : 0;
}

bool CWebdavNetworkConnections::serverKnown() {
  CTyLockGuard guard(m_lock);
  return m_bServerKnown;
}

TString CWebdavNetworkConnections::serverName() {
  CTyLockGuard guard(m_lock);
  return m_serverName;
}

void CWebdavNetworkConnections::closeSessions(EErrorCode& status) {
  CTyLockGuard guard(m_lock);
  m_bServerKnown = false;
  m_serverName = TString();
  m_connectionNumbers.removeAll();
  CHttpNetworkConnections::closeSessions(status);
}

void CWebdavNetworkConnections::closeThreadSession(EErrorCode& status) {
  CTyLockGuard guard(m_lock);
  m_connectionNumbers.removeKey(platform::currentThreadId());
  CHttpNetworkConnections::closeThreadSession(status);
}

void CWebdavNetworkConnections::login(const TString& server, const TString& userName, const TString& password,
                                      TString& answer, CSession* session, bool& reconnect, EErrorCode& status) {
  reconnect = false;
  CHttpDialog* thread = nullptr;
  {
    CTyLockGuard guard(m_lock);
    thread = threadDialog();
    thread->setSocket(session->socket());
    // Counting up first makes 1 the first number and leaves 0 to mean no connection. closeSessions
    // does not reset the counter, so an old number cannot match a later connection.
    m_connectionNumbers[platform::currentThreadId()] = ++m_lastConnectionNumber;
  }
  TString credentials = userName;
  // User "a" with password "b" gives "a:b", which encodes to "YTpi".
  credentials.append(":");
  credentials.append(password);
  TString encoded;
  base64EncodeLine(credentials.data(), static_cast<uint32_t>(credentials.length()), encoded, status);
  if (status.isFailure()) return;
  thread->m_request.m_authorizationScheme = "Basic";
  thread->m_request.m_authorizationValue = encoded;
  thread->m_request.m_authorizationOn = true;

  // Held to the end: the threads that log in while the first HEAD runs wait for its answer.
  CTyLockGuard guard(m_lock);
  if (m_bServerKnown) {
    answer = m_serverName;
    status.clear();
    return;
  }
  thread->request({server, "HEAD", m_rootPath.isEmpty() ? TString("/") : m_rootPath, "", "", true, ""}, status);
  // m_bServerKnown is still false here, so the next login tries the HEAD again.
  if (status.isFailure()) return;

  // A Location the dialog did not follow names another scheme, port or host.
  const SHttpResponse& response = thread->m_response;
  if (response.m_hasLocation) {
    const TString& location = response.m_location;
    TString scheme;
    if (location.left(8).compareNoCase("https://") == 0) scheme = "https://";
    else if (location.left(7).compareNoCase("http://") == 0) scheme = "http://";
    if (!scheme.isEmpty()) {
      const TString target = urlServer(scheme + location.mid(scheme.length(), location.length() - scheme.length()));
      const bool tls = scheme.compare("https://") == 0;
      // Ports are left out of this comparison: another port on the same host is a move, not
      // another server.
      if (hostWithoutPort(target).compareNoCase(hostWithoutPort(server)) != 0) {
        status.setFailuref("webdav server redirects to %s, another server", location.c_str());
        return;
      }
      if (m_btls && !tls) {
        status.setFailuref("webdav server redirects to %s without TLS", location.c_str());
        return;
      }
      if (target.compareNoCase(server) != 0 || tls != m_btls) {
        m_btls = tls;
        m_port = tls ? 443 : 80;
        m_server = target;
        thread->resetConnection();
        reconnect = true;
      }
    }
  }
  if (m_feedback) answer = response.m_server.isEmpty() ? TString("unknown") : response.m_server;
  m_serverName = answer;
  m_bServerKnown = true;
  status.clear();
}
