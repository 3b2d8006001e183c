/*
 * Gives each thread a logged-in control connection and the record that belongs to it.
 * sessionForThread files the record first, gets a socket from the base pool and calls connect,
 * which comes back through login; login asks sessionForThread again and is handed the dialog of
 * the record already filed. The other methods find, read or remove the calling thread's record, or
 * remove them all.
 */
#include "storage/servers/ftp/CFtpNetworkConnections.h"

#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "platform/threadid.h"

namespace {

// One command of the login and its reply; a failure of either gets `prefix` in front.
void loginExchange(CFtpSessionDialog& dialog, const char* command, const TString& argument, TString& text,
                   int32_t& code, const char* prefix, EErrorCode& status) {
  // The reply is awaited only when the command went out, so a send failure stays in the status. A
  // reply code that refuses the command is no failure here; the callers judge the code.
  dialog.sendCommand(command, argument, TString(), status);
  if (status.isSuccess()) dialog.receiveReply(text, code, status);
  if (status.isFailure()) status.addPrefix(prefix);
}

// Breaks are dropped without a blank in their place: "a\r\nb" becomes "ab".
TString withoutLineBreaks(const TString& text) {
  TString out;
  for (int32_t i = 0; i < text.length(); ++i)
    if (text[i] != '\r' && text[i] != '\n') out.append(text[i]);
  return out;
}

}  // namespace

CFtpNetworkConnections::CFtpNetworkConnections() {
  m_port = 21;
  m_timeout = 60;
}

CFtpNetworkConnections::~CFtpNetworkConnections() { removeFtpSessions(); }

CFtpSessionDialog* CFtpNetworkConnections::fallbackDialog() {
  static CFtpSessionDialog dialog;
  return &dialog;
}

void CFtpNetworkConnections::removeFtpSessions() {
  CTyLockGuard guard(m_lock);
  // Pointers handed out earlier by sessionForThread or threadFtpSession are dead after this loop.
  for (auto& node : m_ftpSessions) delete node.m_value;
  m_ftpSessions.removeAll();
}

void CFtpNetworkConnections::closeSessions(EErrorCode& status) {
  CTyLockGuard guard(m_lock);
  // One hold of the lock spans both steps, so no thread can find a record whose control connection
  // is already closed.
  baseCloseSessions(status);
  removeFtpSessions();
}

void CFtpNetworkConnections::closeThreadSession(EErrorCode& status) {
  CTyLockGuard guard(m_lock);
  const int32_t thread = platform::currentThreadId();
  SFtpSession** session = m_ftpSessions.lookup(thread);
  if (session) {
    // The lookup points at the map's slot, so the record must be deleted before removeKey takes
    // the slot away.
    delete *session;
    m_ftpSessions.removeKey(thread);
  }
  CZvfNetworkConnections::closeThreadSession(status);
}

SFtpSession* CFtpNetworkConnections::threadFtpSession() {
  CTyLockGuard guard(m_lock);
  SFtpSession** session = m_ftpSessions.lookup(platform::currentThreadId());
  return session ? *session : nullptr;
}

TString CFtpNetworkConnections::currentFolder() {
  // Held across the lookup and the copy; otherwise closeSessions could delete the record between
  // them.
  CTyLockGuard guard(m_lock);
  SFtpSession* session = threadFtpSession();
  return session ? session->m_currentFolder : TString();
}

void CFtpNetworkConnections::setCurrentFolder(const TString& folder) {
  CTyLockGuard guard(m_lock);
  SFtpSession* session = threadFtpSession();
  if (session) session->m_currentFolder = folder;
}

CFtpSessionDialog* CFtpNetworkConnections::sessionForThread(const TString& server, EErrorCode& status) {
  const int32_t thread = platform::currentThreadId();
  SFtpSession* record;
  {
    CTyLockGuard guard(m_lock);
    SFtpSession*& slot = m_ftpSessions[thread];
    // A filled slot is returned even while its login is still running, which is how login reaches
    // its own dialog.
    if (slot) {
      status.clear();
      return &slot->m_dialog;
    }
    slot = new SFtpSession();
    slot->m_dataSession.m_socket.setTimeout(m_timeout);
    // The slot reference may not outlive the lock, since other threads insert into the map; the
    // record is on the heap and stays put.
    record = slot;
  }
  CSession* control = requestSession(server, status);
  if (status.isSuccess()) {
    {
      CTyLockGuard guard(m_lock);
      // Must happen before connect, because login talks through this dialog.
      record->m_dialog.setSocket(control->socket());
    }
    // The base connect runs login, whose own sessionForThread finds the record made above.
    connect(status);
    if (status.isSuccess()) return &record->m_dialog;
  }
  CTyLockGuard guard(m_lock);
  // Reached when either the socket request or the connect failed. Without the removal, the
  // thread's next command would be given this record as if it were logged in. The status keeps the
  // failure.
  SFtpSession** slot = m_ftpSessions.lookup(thread);
  if (slot) {
    delete *slot;
    m_ftpSessions.removeKey(thread);
  }
  return fallbackDialog();
}

void CFtpNetworkConnections::login(const TString& server, const TString& userName, const TString& password,
                                   TString& answer, CSession* session, bool& reconnect, EErrorCode& status) {
  (void)session;
  reconnect = false;
  CFtpSessionDialog* dialog = sessionForThread(server, status);
  if (status.isFailure()) return;

  TString text;
  int32_t code = 0;
  // An FTP server speaks first, so the greeting is read before any command is sent.
  dialog->receiveReply(text, code, status);
  if (status.isFailure()) {
    status.addPrefix("cannot login user, ");
    return;
  }
  if (code < 200 || code > 299) {
    status.setFailuref("cannot login to server %s (%i)", text.c_str(), code);
    return;
  }
  if (m_feedback) answer = withoutLineBreaks(text);

  loginExchange(*dialog, "USER", userName, text, code, "cannot login user (USER command), ", status);
  if (status.isFailure()) return;
  // 2xx means the user is in without a password and PASS is skipped; 3xx, such as 331, asks for
  // one.
  if (code < 200 || code > 399) {
    status.setFailuref("Login denied, %s (%i)", text.c_str(), code);
    return;
  }
  if (m_feedback) m_feedback->messagef(kLevelDetail, "%s", text.c_str());
  if (code >= 300) {
    loginExchange(*dialog, "PASS", password, text, code, "cannot login user (PASS command), ", status);
    if (status.isFailure()) return;
    // A 3xx answer is refused here, so a server that wants an account after the password (332)
    // ends the login.
    if (code < 200 || code > 299) {
      status.setFailuref("Login denied, %s (%i)", text.c_str(), code);
      return;
    }
  }

  loginExchange(*dialog, "SYST", TString(), text, code, "cannot login user (SYST command), ", status);
  if (status.isFailure()) return;
  // SYST only informs: a refusal such as 502 is passed over, and only a failed exchange ends the
  // login.
  if (code >= 200 && code <= 299 && m_feedback) m_feedback->messagef(kLevelDetail, "%s", text.c_str());

  loginExchange(*dialog, "TYPE", "I", text, code, "cannot login user (TYPE command), ", status);
  if (status.isFailure()) return;
  if (code < 200 || code > 299) {
    status.setFailuref("cannot set file type, %s (%i)", text.c_str(), code);
    return;
  }
  status.clear();
}
