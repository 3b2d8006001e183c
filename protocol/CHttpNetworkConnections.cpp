/*
 * Keeps one HTTP dialog and one download channel per thread on top of the base pool's sessions. A
 * call to dialog finds the thread's entry, points it at the session's socket and connects; the
 * login reached that way asks for the dialog again, stores the credential and authorises. The
 * token, credential and path state are shared by all threads under m_lock. Closing the sessions
 * deletes the dialogs and channels, so pointers obtained earlier must not be used afterwards.
 */
#include "protocol/CHttpNetworkConnections.h"

#include "net/urlcoding.h"
#include "platform/threadid.h"

CHttpNetworkConnections::CHttpNetworkConnections(CBaseFileSystem* owner) : m_owner(owner) {
  m_port = 443;
  m_btls = true;
}

CHttpNetworkConnections::~CHttpNetworkConnections() {
  CTyLockGuard guard(m_lock);
  removeDownloadsAndDialogs();
}

CHttpDialog* CHttpNetworkConnections::placeholderDialog() {
  static CHttpDialog placeholder;
  return &placeholder;
}

void CHttpNetworkConnections::removeDownloadsAndDialogs() {
  for (auto& node : m_downloads) delete node.m_value;
  m_downloads.removeAll();
  m_counts.removeAll();
  for (auto& node : m_dialogs) delete node.m_value;
  m_dialogs.removeAll();
}

CHttpDialog* CHttpNetworkConnections::threadDialog() {
  // A missing key yields a null entry, which the test below relies on; the reference writes the
  // new dialog straight into the map.
  CHttpDialog*& dialog = m_dialogs[platform::currentThreadId()];
  if (!dialog) dialog = new CHttpDialog();
  return dialog;
}

void CHttpNetworkConnections::closeSessions(EErrorCode& status) {
  CTyLockGuard guard(m_lock);
  m_counts.removeAll();
  for (auto& node : m_downloads) delete node.m_value;
  m_downloads.removeAll();
  // The dialogs refer to the sessions' sockets, so they are deleted only after the base has closed
  // those sessions.
  CZvfNetworkConnections::closeSessions(status);
  for (auto& node : m_dialogs) delete node.m_value;
  m_dialogs.removeAll();
  if (status.isSuccess()) status.clear();
}

void CHttpNetworkConnections::closeThreadSession(EErrorCode& status) {
  CTyLockGuard guard(m_lock);
  CZvfNetworkConnections::closeThreadSession(status);
  threadDialog()->resetConnection();
  if (status.isSuccess()) status.clear();
}

void CHttpNetworkConnections::login(const TString& server, const TString&, const TString& password, TString&,
                                    CSession*, bool& reconnect, EErrorCode& status) {
  reconnect = false;
  CHttpDialog* thread = dialog(server, status);
  if (status.isFailure()) return;
  formatHostPort(thread->m_request.m_host, server, -1);
  {
    CTyLockGuard guard(m_lock);
    // Stored before authorize runs, so that a back-end's authorize finds the current credential.
    m_credential = password;
  }
  authorize(status);
  if (status.isFailure()) return;
  status.clear();
}

void CHttpNetworkConnections::updateServerPath(EErrorCode& status) {
  status.setFailure("updateServerPath is not supported");
}

CHttpDialog* CHttpNetworkConnections::dialog(const TString& server, EErrorCode& status) {
  CHttpDialog* placeholder = placeholderDialog();
  CHttpDialog* thread = nullptr;
  {
    CTyLockGuard guard(m_lock);
    thread = threadDialog();
    if (thread->m_connected) {
      status.clear();
      return thread;
    }
  }
  CSession* session = requestSession(server, status);
  {
    CTyLockGuard guard(m_lock);
    thread->setSocket(session->socket());
  }
  if (status.isFailure()) return placeholder;
  connect(status);
  if (status.isFailure()) {
    // The inner call of the login may have marked the dialog connected over the connection that has
    // just been closed; the next call must connect and authorise again.
    CTyLockGuard guard(m_lock);
    thread->m_connected = false;
    return placeholder;
  }
  CTyLockGuard guard(m_lock);
  thread->m_connected = true;
  status.clear();
  return thread;
}

CCBDownload* CHttpNetworkConnections::download() {
  CTyLockGuard guard(m_lock);
  CCBDownload*& channel = m_downloads[platform::currentThreadId()];
  if (!channel) channel = new CCBDownload();
  return channel;
}

void CHttpNetworkConnections::releaseDownload() {
  CTyLockGuard guard(m_lock);
  const int32_t thread = platform::currentThreadId();
  // Uses lookup rather than the index operator, so a thread without a channel does not gain an
  // empty entry.
  CCBDownload** channel = m_downloads.lookup(thread);
  if (!channel) return;
  delete *channel;
  m_downloads.removeKey(thread);
}

TString CHttpNetworkConnections::accessToken(EErrorCode& status) {
  CTyLockGuard guard(m_lock);
  status.clear();
  if (m_accessToken.isEmpty()) {
    authorize(status);
    if (status.isFailure()) return TString();
  }
  return m_accessToken;
}

void CHttpNetworkConnections::requestPath(const TString& path, TString& request, EErrorCode& status) {
  CTyLockGuard guard(m_lock);
  status.clear();
  if (!m_brewritePaths) {
    request = path;
    return;
  }
  if (m_urlPath.isEmpty()) {
    updateServerPath(status);
    if (status.isFailure()) return;
    if (m_urlPath.isEmpty()) {
      status.setFailure("url path is not initialized");
      return;
    }
  }
  if (m_cutPath.isEmpty()) {
    status.setFailure("cut path is not initialized");
    return;
  }
  // Only the cut path's length counts; its text is not compared. With url path "/x/y", cut path
  // "/abc" and path "/abc/file", mid(4, 5) gives "/file" and the request becomes "/x/y/file".
  request = m_urlPath + path.mid(m_cutPath.length(), path.length() - m_cutPath.length());
}
