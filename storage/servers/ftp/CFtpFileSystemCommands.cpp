// The FTP file system's command exchanges, current folders and data connections.
#include <arpa/inet.h>

#include <atomic>

#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/storageurl.h"
#include "net/CConnectionInformation.h"
#include "storage/servers/ftp/CFtpFileSystem.h"
#include "storage/servers/ftp/ftpreplies.h"

namespace {

// Transfer numbers of the whole process: a file handle knows its transfer by it.
std::atomic<uint64_t> s_lastTransfer{0};

bool between(int32_t code, int32_t low, int32_t high) { return code >= low && code <= high; }

// A reply, where the connection's end before any byte of it is a lost connection (the dialog reads it
// as an empty reply with code 0), so that the operation is repeated on a new one.
void receiveReplyOrLoss(CFtpSessionDialog& dialog, TString& text, int32_t& code, EErrorCode& status,
                        int32_t timeout) {
  dialog.receiveReply(text, code, status, timeout);
  if (status.isSuccess() && code == 0 && text.isEmpty()) {
    status.setFailure("ftp server closed the connection");
    status.m_bNetwork = true;
  }
}

}  // namespace

void CFtpFileSystem::exchange(const TString& server, const SFtpCommand& sent, TString& text, int32_t& code,
                              EErrorCode& status) {
  text = TString();
  code = -1;
  CFtpSessionDialog* dialog = threadSession(server, status);
  if (status.isFailure()) return;
  dialog->sendCommand(sent.m_name, sent.m_argument, TString(), status, sent.m_bUrgent);
  if (status.isFailure()) return;
  receiveReplyOrLoss(*dialog, text, code, status, sent.m_timeout);
  if (status.isFailure()) return;
  if (code == 421 || code == 500) {
    status.setFailuref("ftp server ask reconnect, response %s (%i)", text.c_str(), code);
    status.m_bRelogin = true;
    return;
  }
  status.clear();
}

void CFtpFileSystem::command(const TString& server, const char* name, TString& text, int32_t& code, EErrorCode& status,
                             bool urgent, int32_t timeout) {
  exchange(server, SFtpCommand{name, TString(), urgent, timeout}, text, code, status);
}

void CFtpFileSystem::commandWithArgument(const TString& server, const char* name, const TString& argument,
                                         TString& text, int32_t& code, EErrorCode& status) {
  exchange(server, SFtpCommand{name, argument, false, -1}, text, code, status);
}

void CFtpFileSystem::changeFolder(const TString& folderPath, bool& refused, EErrorCode& status) {
  const TString target = m_storageLocation.itemTarget(folderPath);
  refused = false;
  if (m_connections.currentFolder() == target) {
    status.clear();
    return;
  }
  TString text;
  int32_t code;
  commandWithArgument(m_storageLocation.itemServer(folderPath), "CWD", target, text, code, status);
  if (status.isFailure()) {
    status.addPrefix("cannot change directory folder, ");
    return;
  }
  if (between(code, 200, 299)) {
    m_connections.setCurrentFolder(target);
    status.clear();
    return;
  }
  refused = true;
  status.setFailuref("CWD command path %s failed, error %s (%i)", folderPath.c_str(), text.c_str(), code);
}

CFtpSessionDialog* CFtpFileSystem::threadSession(const TString& server, EErrorCode& status) {
  if (!m_bTested) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> probe(m_probeLock);
    // The probe's own operations come back here on its thread and pass. Every other thread waits for
    // it here, at the start of its operation, before it holds any folder record; the probe itself runs
    // with no lock of this object held, since its stats and writes take the folder records' locks.
    if (m_probeRunner != self) {
      m_probeEnded.wait(probe, [&] { return m_bTested || m_probeRunner == std::thread::id(); });
      if (!m_bTested) {
        m_probeRunner = self;
        m_bRestSupported = true;
        probe.unlock();
        probeRest(status);
        probe.lock();
        m_probeRunner = std::thread::id();
        // A failed probe stays due: the next operation of any thread runs it again.
        if (status.isSuccess()) m_bTested = true;
        m_probeEnded.notify_all();
        if (status.isFailure()) return CFtpNetworkConnections::fallbackDialog();
      }
    }
  }
  return m_connections.sessionForThread(server, status);
}

void CFtpFileSystem::checkSession(const TString& path, EErrorCode& status) {
  threadSession(m_storageLocation.itemServer(path), status);
  if (status.isSuccess()) status.clear();
}

void CFtpFileSystem::closeDataConnection() {
  SFtpSession* session = m_connections.threadFtpSession();
  if (!session) return;
  EErrorCode ignored;
  session->m_dataSession.m_socket.close(ignored);
  session->m_transfer = 0;
}

void CFtpFileSystem::openDataTransfer(const TString& server, const char* name, const TString& argument,
                                      bool& refused, int64_t start, EErrorCode& status, int32_t* transferReply) {
  refused = false;
  if (transferReply) *transferReply = -1;
  CFtpSessionDialog* dialog = threadSession(server, status);
  if (status.isFailure()) return;
  SFtpSession* session = m_connections.threadFtpSession();
  if (!session || !dialog->socket()) {
    status.setFailure("cannot open data connection, the thread has no session");
    return;
  }
  // Checked before anything is sent: while a transfer runs the server reads no other command.
  if (session->m_dataSession.m_socket.isConnected()) {
    status.setFailure("previous data transfer was not finished");
    return;
  }

  TString text;
  int32_t code;
  int32_t port = -1;
  if (m_bEpsvSupported) {
    command(server, "EPSV", text, code, status);
    const bool flagged = status.m_bNetwork || status.m_bRelogin;
    if (status.isSuccess() && between(code, 200, 299)) {
      port = epsvPort(text);
    } else if ((status.isSuccess() && between(code, 500, 599)) || (status.isFailure() && code <= 0 && !flagged) ||
               (status.isFailure() && flagged && code > 0)) {
      status.clear();
      m_bEpsvSupported = false;
    } else if (status.isFailure() && flagged) {
      // A lost connection stays one, so that the operation is repeated on a new one.
      return;
    } else {
      status.setFailuref("EPSV command failed, error %s (%i)", text.c_str(), code);
      return;
    }
  }
  if (port < 0) {
    command(server, "PASV", text, code, status);
    if (status.isFailure()) {
      status.addPrefix("cannot send PASV, ");
      return;
    }
    if (!between(code, 200, 299)) {
      status.setFailuref("EPPASVSV command failed, error %s (%i)", text.c_str(), code);
      return;
    }
    port = pasvPort(text);
  }

  if (m_bRestSupported) {
    commandWithArgument(server, "REST", TString("%lli", static_cast<long long>(start)), text, code, status);
    if (status.isFailure()) {
      status.addPrefix("ftp cannot open file (REST), ");
      return;
    }
    if (!between(code, 300, 399)) {
      status.setFailuref("cannot initiate data transfer (REST), error %s (%i)", text.c_str(), code);
      return;
    }
  }

  // Whatever address a reply named, the data connection goes to the server we are talking to.
  char address[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &dialog->socket()->address().sin_addr, address, sizeof address);
  CConnectionInformation endpoint;
  endpoint.m_host = address;
  endpoint.m_port = port;
  initiateConnection(endpoint, session->m_dataSession, m_pFeedback, status, m_connections.m_timeout);
  if (status.isFailure()) return;

  commandWithArgument(server, name, argument, text, code, status);
  if (transferReply) *transferReply = code;
  if (status.isFailure()) {
    closeDataConnection();
    return;
  }
  if (!between(code, 100, 199)) {
    refused = true;
    closeDataConnection();
    status.setFailuref("%s command failed, error %s (%i)", name, text.c_str(), code);
    return;
  }
  session->m_transfer = ++s_lastTransfer;
  status.clear();
}

void CFtpFileSystem::finishDataTransfer(const TString& server, bool abort, EErrorCode& status) {
  SFtpSession* session = m_connections.threadFtpSession();
  if (!session) {
    status.setFailure("data transfer failed, the connection was given back");
    return;
  }
  TString text;
  int32_t code;
  if (abort) {
    // The server is busy sending: the Telnet interrupt and synch (IAC IP, then IAC DM with the IAC as
    // urgent data) make it look at the control connection, where ABOR follows.
    CFtpSessionDialog* dialog = threadSession(server, status);
    CSocket* control = status.isSuccess() ? dialog->socket() : nullptr;
    if (control) control->send("\xff\xf4", 2, status);
    if (control && status.isSuccess()) control->sendUrgent("\xff", 1, status);
    if (control && status.isSuccess()) control->send("\xf2", 1, status);
    if (status.isSuccess()) command(server, "ABOR", text, code, status, false, 5);
    if (status.isFailure()) {
      if (m_pFeedback)
        m_pFeedback->messagef(kLevelFineDetail, "broken ftp server: does not support FTP ABOR command: will reconnect");
      giveConnectionsBack();
      status.clear();
      return;
    }
  }
  session->m_transfer = 0;
  session->m_dataSession.m_socket.close(status);
  if (status.isFailure()) {
    if (!abort) return;
    status.clear();
  }
  CFtpSessionDialog* dialog = threadSession(server, status);
  if (status.isFailure()) return;
  receiveReplyOrLoss(*dialog, text, code, status, -1);
  if (status.isFailure()) return;
  if (between(code, 200, 299) || abort) {
    status.clear();
    return;
  }
  status.setFailuref("data transfer failed, error %s (%i)", text.c_str(), code);
}
