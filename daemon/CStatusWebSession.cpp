#include "daemon/CStatusWebSession.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>

#include "daemon/CDaemonFeedback.h"
#include "daemon/CPrepareProcess.h"
#include "daemon/CServerSessings.h"
#include "daemon/awaitConnection.h"
#include "foundation/CTyCriticalSection.h"
#include "foundation/array.h"
#include "foundation/crypto.h"
#include "foundation/messagelevels.h"
#include "net/CHttpDialog.h"
#include "net/localpage.h"
#include "net/urlcoding.h"
#include "platform/paths.h"
#include "platform/socketowner.h"

namespace {

const char kStyle[] =
    "<style>table, th, td {border: 1px solid black;    border-collapse: collapse;}th, td {padding: 5px;    "
    "text-align: left;}</style>";
const char kUsersHead[] =
    "<html>\n<head>\n<title>Confirmation</title>\n</head>\n<h1>\nzvf server status\n</h1>\n<body><h2>User "
    "list:</h2>";
const char kClosing[] = "</body></html>\n";
const char kTransfersForm[] =
    "</head><body><form action=\"create_new_transfer\" method=\"post\">Path from:<br><input type=\"text\" "
    "size=\"50\" name=\"transfer_from\"><br>Path to:<br><input type=\"text\" size=\"50\" "
    "name=\"tranfer_to\"><input type=\"submit\" value=\"Create\"></form>";
const char kTableOpening[] = "<table style=\"width:100%\">";
const char kRow[] =
    "<tr><td>%s</td><td>%s</td><td><progress max=\"100\" value=\"80\"></progress></td><td><form "
    "action=\"remove_transfer\" method=\"post\"><input type=\"submit\" value=\"Remove\"><input type=\"hidden\" "
    "name=\"index\" value=\"%i\"></form></td></tr><tr><td colspan=\"4\">%s</td></tr>";

// The user and password of an "Authorization: Basic <base64>" line checked against the daemon's
// users (SHA-256 of the password, compared in constant time); `user` gets the name.
bool loginAccepted(const THttpHeaderMap& headers, CServerSessings* settings, TString& user) {
  const TString* line = headers.lookup("Authorization");
  if (!line) return false;
  TString value = *line;
  // The header reader drops the blanks of a value, so the scheme is followed by the Base64 text.
  if (value.length() < 5 || value.left(5).compareNoCase("Basic") != 0) return false;
  TString encoded = value.mid(5, value.length() - 5);
  while (encoded.length() > 0 && encoded.c_str()[0] == ' ') encoded = encoded.mid(1, encoded.length() - 1);
  if (encoded.length() == 0 || encoded.length() % 4 != 0 || encoded.length() > 4096) return false;
  unsigned char decoded[3 * 4096 / 4 + 1];
  int length = EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(encoded.c_str()), encoded.length());
  if (length < 0) return false;
  if (encoded.endsWith("==")) length -= 2;
  else if (encoded.endsWith("=")) length -= 1;
  TString credentials;
  credentials.setString(reinterpret_cast<const char*>(decoded), length);
  OPENSSL_cleanse(decoded, sizeof(decoded));
  int32_t colon = credentials.find(':');
  if (colon <= 0) return false;
  user = credentials.left(colon);
  TString password = credentials.mid(colon + 1, credentials.length() - colon - 1);
  EErrorCode status;
  TString digest;
  sha256Buffer(password.c_str(), static_cast<uint32_t>(password.length()), digest, status);
  if (status.isFailure()) return false;
  CTyLockGuard guard(settings->m_lock);
  const TString* stored = settings->m_users.lookup(user);
  if (!stored || stored->length() != digest.length()) return false;
  return CRYPTO_memcmp(stored->c_str(), digest.c_str(), digest.length()) == 0;
}

// Sessions that serve at once: each holds a thread and up to a request body. An account of this computer
// other than root and the owners of daemon users holds at most a few of them, and the last few are kept
// for root and the owners, so that no account closes the page to the others by holding requests open.
CSessionSlots g_statusSlots(kMaxStatusSessions, kKeptStatusSessions);

// A right login refused for who sends it: 403 with the reason as the page.
void sendRefusal(CHttpDialog& dialog, const TString& reason, EErrorCode& status) {
  const TString page = htmlEscape(reason);
  dialog.sendString(TString("HTTP/1.1 403 Forbidden\nContent-Type: text/html\nServer: ty-server\nContent-Length: "
                            "%i\nConnection: close\n\n",
                            page.length()) +
                        page,
                    status);
  if (status.isFailure()) return;
  dialog.flush(status);
}

void sendLoginRequest(CHttpDialog& dialog, EErrorCode& status) {
  dialog.sendString(TString("HTTP/1.1 401 Unauthorized\nWWW-Authenticate: Basic realm=\"wardend\", charset=\"UTF-8\"\n"
                            "Content-Type: text/html\nServer: ty-server\nContent-Length: 0\nConnection: close\n\n"),
                    status);
  if (status.isFailure()) return;
  dialog.flush(status);
}

// GET "/status": the daemon's user names.
void usersPage(CServerSessings& settings, TString& page) {
  page = kUsersHead;
  {
    CTyLockGuard guard(settings.m_lock);
    for (auto& user : settings.m_users) {
      page += htmlEscape(user.m_key);
      page += "<br/>";
    }
  }
  page += kClosing;
}

// GET "/transfers": the form for a new transfer and a row with a remove button per transfer.
void transfersPage(CServerSessings& settings, TString& page) {
  page = TString("<html><head>") + kStyle + kTransfersForm + kTableOpening;
  {
    CTyLockGuard guard(settings.m_lock);
    int index = 0;
    for (const STransfer& transfer : settings.m_transfers) {
      page.appendFormat(kRow, htmlEscape(transfer.m_from).c_str(), htmlEscape(transfer.m_to).c_str(), index,
                        htmlEscape(transfer.m_status).c_str());
      ++index;
    }
  }
  page += kClosing;
}

// POST "/create_new_transfer": adds the transfer unless the same one is there, and saves. False (no
// reply) when a field is missing (status success) or the save failed.
bool addTransfer(CServerSessings& settings, const TFormParameters& form, EErrorCode& status) {
  const TString* from = form.lookup("transfer_from");
  const TString* to = form.lookup("tranfer_to");
  if (!from || !to) {
    status.clear();
    return false;
  }
  CTyLockGuard guard(settings.m_lock);
  for (const STransfer& transfer : settings.m_transfers)
    if (transfer.m_from.equalBytes(*from) && transfer.m_to.equalBytes(*to)) return true;
  STransfer transfer;
  transfer.m_from = *from;
  transfer.m_to = *to;
  transfer.m_status = "Wait";
  settings.m_transfers.addTail(transfer);
  settings.save(status);
  return !status.isFailure();
}

// POST "/remove_transfer": removes the transfer at the form's index (none when out of range) and saves.
// False (no reply) when the index is missing (status success) or the save failed.
bool removeTransfer(CServerSessings& settings, const TFormParameters& form, EErrorCode& status) {
  const TString* indexText = form.lookup("index");
  if (!indexText) {
    status.clear();
    return false;
  }
  const int index = std::atoi(indexText->c_str());
  CTyLockGuard guard(settings.m_lock);
  int position = 0;
  for (auto* node = settings.m_transfers.head(); node; node = node->m_pNext, ++position) {
    if (position == index) {
      settings.m_transfers.removeAt(node);
      break;
    }
  }
  settings.save(status);
  return !status.isFailure();
}

}  // namespace

void parseFormParameters(const TString& body, TFormParameters& parameters) {
  array<TString> parts;
  stringsWithChar(body, parts, TString("&"));
  for (uint64_t i = 0; i < parts.count(); ++i) {
    const TString& part = parts[i];
    int32_t equals = part.find('=');
    if (equals < 0) continue;
    TString value;
    EErrorCode status;
    urlDecode(part.mid(equals + 1, part.length() - equals - 1), value, status);
    if (status.isFailure()) continue;
    parameters[part.left(equals)] = value;
  }
}

CSession* createStatusWebSession(void* settings) {
  return new CStatusWebSession(static_cast<CServerSessings*>(settings));
}

CStatusWebSession::CStatusWebSession(CServerSessings* settings)
    : m_settings(settings), m_acceptedAt(deadlineClockNow()), m_deadline(&g_daemonFeedback) {}

CStatusWebSession::~CStatusWebSession() {
  if (m_bserving) g_statusSlots.giveBack(m_peer, false);
}

void CStatusWebSession::runSession(EErrorCode& status) {
  COperationFeedback* feedback = m_feedback ? m_feedback : &g_daemonFeedback;
  uid_t uid = 0;
  if (platform::tcpPeerOwner(m_socket.descriptor(), uid) == 0) {  // else another computer, or gone
    m_peer.m_bknownAccount = true;
    m_peer.m_uid = uid;
    m_peer.m_bkept = uid == 0 || m_settings->ownsUser(uid);
  }
  TString refusal;
  if (!g_statusSlots.take(m_peer, kStatusSessionsPerAccount, refusal)) {
    feedback->messagef(kLevelFineDetail, "too many status page clients, the connection from %s is closed (%s)",
                       peerAddressText(m_socket).c_str(), refusal.c_str());
    status.clear();
    return;
  }
  m_bserving = true;
  bool remoteAccess;
  {
    CTyLockGuard guard(m_settings->m_lock);
    remoteAccess = m_settings->m_bremoteAccess;
  }
  const in_addr_t peer = ntohl(m_socket.otherAddress().sin_addr.s_addr);
  if (!remoteAccess && peer != INADDR_LOOPBACK) {
    status.clear();
    return;
  }
  // Every wait of the request, its reply included, asks the deadline.
  m_deadline.wrap(feedback);
  m_socket.setFeedback(&m_deadline);
  const int32_t seconds = deadlineSeconds(kStatusRequestSeconds);
  m_deadline.setDeadline(m_acceptedAt, seconds,
                         TString("the status page request from %s took longer than %i seconds",
                                 peerAddressText(m_socket).c_str(), seconds));
  serveRequest(remoteAccess, status);
  m_deadline.explainFailure(status);
}

void CStatusWebSession::serveRequest(bool remoteAccess, EErrorCode& status) {
  CHttpDialog dialog;
  dialog.setSocket(&m_socket);
  TString method, path;
  THttpHeaderMap headers;
  if (!readKnownHead(dialog, method, path, headers, status)) return;
  const bool isPost = method == "POST";
  if (!admitRequest(dialog, headers, isPost, remoteAccess, status)) return;
  TString page;
  if (path == "/status") {
    usersPage(*m_settings, page);
  } else if (path == "/transfers") {
    transfersPage(*m_settings, page);
  } else {
    dialog.readRequestBody(status);
    if (status.isFailure()) return;
    TFormParameters form;
    parseFormParameters(dialog.m_request.m_body, form);
    const bool done = path == "/create_new_transfer" ? addTransfer(*m_settings, form, status)
                                                      : removeTransfer(*m_settings, form, status);
    if (!done) return;
    page = "OK";
  }
  dialog.sendHtmlReply(page, status);
}

bool CStatusWebSession::readKnownHead(CHttpDialog& dialog, TString& method, TString& path, THttpHeaderMap& headers,
                                      EErrorCode& status) {
  TString rawPath;
  // The body waits until the head has shown who sends it.
  dialog.readRequestHead(method, rawPath, status, &headers);
  if (status.isFailure()) return false;
  urlDecode(rawPath, path, status);
  if (status.isFailure()) return false;
  const bool known = (method == "GET" && (path == "/status" || path == "/transfers")) ||
                     (method == "POST" && (path == "/create_new_transfer" || path == "/remove_transfer"));
  if (!known) status.clear();
  return known;
}

bool CStatusWebSession::admitRequest(CHttpDialog& dialog, const THttpHeaderMap& headers, bool isPost,
                                     bool remoteAccess, EErrorCode& status) {
  TString loginUser;
  if (!loginAccepted(headers, m_settings, loginUser)) {
    sendLoginRequest(dialog, status);
    return false;
  }
  if (peerIsLoopback(m_socket)) {
    // From this computer a daemon user serves only root and the account that handed it over, as on
    // the command port.
    uid_t account = 0;
    EErrorCode refusal;
    if (int error = platform::tcpPeerOwner(m_socket.descriptor(), account))
      refusal.setErrno(errnoMessage("cannot tell which account connects", error), error);
    else
      m_settings->checkAccount(loginUser, account, refusal);
    if (refusal.isFailure()) {
      sendRefusal(dialog, refusal.m_message, status);
      return false;
    }
  }
  if (isPost && !postOriginAccepted(headers, m_socket, remoteAccess)) {
    status.clear();
    return false;
  }
  return true;
}

void* statusWebThread(void* settings) {
  EErrorCode status;
  setUtf8Locale(status);
  if (status.isFailure()) printDaemonFailure("", status);
  awaitConnection(createStatusWebSession, platform::fixedPort(8085), status, settings, &g_daemonFeedback);
  if (status.isFailure()) printDaemonFailure("", status);
  return nullptr;
}
