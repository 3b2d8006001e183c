/*
 * Settles which access token a Dropbox storage's requests carry and turns the service's answers
 * into failures the caller can retry. checkCredential asks the service about the token on a
 * connection of its own, lets checkDropboxResponse see the answer first, and leaves the verdict in
 * m_accessToken; dropAccessToken takes that verdict back after a refusal. Both use m_tokenKey,
 * which the check computes and the drop needs to find the shared entry. The free functions keep no
 * state of their own.
 */
#include "storage/cloud/dropbox/CDropboxNetworkConnections.h"

#include <jansson.h>

#include "foundation/COperationFeedback.h"
#include "foundation/json.h"
#include "net/CConnectionInformation.h"
#include "net/CSession.h"
#include "net/urlcoding.h"
#include "platform/sleep.h"
#include "storage/cloud/CCloudTokenStore.h"
#include "storage/cloud/CGoogleDriveFileSystem.h"
#include "storage/cloud/dropbox/dropboxsettings.h"

CDropboxNetworkConnections::CDropboxNetworkConnections(CGoogleDriveFileSystem* owner)
    : CCloudNetworkConnections(owner) {}

void CDropboxNetworkConnections::dropAccessToken() {
  CTyLockGuard guard(m_lock);
  // The account's other storage objects must check the refused token again before they use it.
  CCloudTokenStore::process().forget(m_tokenKey, m_accessToken);
  // Emptied last, since forget needs the value of the refused token.
  m_accessToken = TString();
}

// The return value says whether the check is over, not whether it succeeded: true goes with both
// outcomes, which status tells apart, and false asks for another run, here after the user gave a
// new token.
bool CDropboxNetworkConnections::checkCredential(bool& renewed, EErrorCode& status) {
  if (!m_bchecksToken) {
    m_accessToken = m_credential;
    status.clear();
    return true;
  }
  const SDropboxSettings settings = dropboxSettings();
  const TString& host = settings.apiHost;
  m_tokenKey = CCloudTokenStore::grantKey("dropbox", host, settings.appKey, m_user, m_credential);
  CCloudTokenStore::SEntry* shared = CCloudTokenStore::process().entry(m_tokenKey);
  // Held through the check, so the account's other objects wait for its verdict instead of checking too.
  const CCloudTokenStore::CHold hold(shared);
  // An empty credential must not match an entry that holds no token yet, so it goes on to the
  // service.
  if (shared != nullptr && !m_credential.isEmpty() && shared->token.equalBytes(m_credential)) {
    m_accessToken = m_credential;
    status.clear();
    return true;
  }
  CSession session;
  CHttpDialog dialog;
  openDropboxConnection(host, session, dialog, m_feedback, m_timeout, status);
  if (status.isFailure()) return true;
  dropboxBoundedRequest(dialog, host, "GET", "/1/account/info", TString("Authorization: Bearer %s", m_credential.c_str()),
                        TString(), status);
  if (status.isFailure()) return true;
  const int32_t code = dialog.m_response.m_statusCode;
  const TString answer("status %s - %i (%s)", httpStatusText(code).c_str(), code,
                       dropboxErrorText(dialog.m_response.m_body).c_str());
  // Runs before the code is judged below: it waits and fails for codes such as 503, but clears the
  // status for 401, which has to reach the next step.
  checkDropboxResponse(*this, code, dialog.m_response.m_body, status);
  if (status.isFailure()) {
    status.addPrefix(TString("cannot authorize dropbox, %s, ", answer.c_str()).c_str());
    return true;
  }
  if (code == 401) {
    m_credential = TString();
  } else if (code != 200) {
    status.setFailuref("cannot authorize dropbox, %s", answer.c_str());
    return true;
  }
  if (m_credential.isEmpty() && m_feedback != nullptr) {
    const TString question("Tessaly cannot get access to your Dropbox account \"%s\". Please update access token.",
                           m_user.c_str());
    if (askRenewedAccess(question, "Dropbox", true, code, renewed, status)) return false;
    if (status.isFailure()) return true;
  }
  // After a refusal the code is still 401 here, so only a token this very call saw accepted is
  // shared.
  if (shared != nullptr && code == 200 && !m_credential.isEmpty()) shared->token = m_credential;
  // Possibly empty: a declined question leaves the requests to fail with the service's 401, after
  // which the next request checks (and asks) again. The content pool, which has no feedback, lands
  // here when its copy of the token is older than the one the user gave the API pool; its token is
  // never sent.
  m_accessToken = m_credential;
  status.clear();
  return true;
}

bool waitAsDropboxCheck(COperationFeedback* feedback, EErrorCode& status) {
  if (feedback == nullptr) return false;
  for (int round = 0; round < 10; ++round) {
    // Asking before each sleep lets a stop that is already pending end the wait without delay; a
    // wait that runs through takes about ten seconds.
    if (feedback->checkStop(status)) return true;
    platform::sleepSeconds(1);
  }
  return false;
}

void checkDropboxResponse(CDropboxNetworkConnections& pool, int32_t code, const TString& body, EErrorCode& status) {
  (void)body;
  const char* message = nullptr;
  bool later = false;
  if (code == 500 || code == 502 || code == 503 || code == 504) {
    message = "Dropbox internal error";
  } else if (code == 429) {
    message = "Dropbox retry too many requests and is being rate limited";
    later = true;
  } else if (code == 400 && pool.m_bretryBadRequest) {
    message = "Dropbox internal error (HTTP_BAD_REQUEST)";
  }
  // No message means the code is left to the caller: 200, 401 and 404 alike come back with a
  // cleared status, so success here does not mean the request was granted.
  if (message == nullptr) {
    status.clear();
    return;
  }
  if (waitAsDropboxCheck(pool.m_feedback, status)) return;
  status.setFailure(message);
  status.m_bRelogin = true;
  if (later) {
    status.m_bRetryLater = true;
  } else {
    status.m_bServerError = true;
  }
}

TString dropboxErrorText(const TString& body) {
  SJsonRef document;
  EErrorCode parsed;
  parseJson(body.c_str(), document, parsed);
  if (parsed.isSuccess()) {
    // Jansson gives null for a missing key, for a document that is no object and for an "error"
    // that is not a string; all three end at the fallback text.
    const char* text = json_string_value(json_object_get(document.m_document, "error"));
    if (text != nullptr) return TString("message: %s", text);
  }
  return body.isEmpty() ? TString("empty error response") : TString("cannot parse error response");
}

void openDropboxConnection(const TString& host, CSession& session, CHttpDialog& dialog, COperationFeedback* feedback,
                           int timeout, EErrorCode& status) {
  CConnectionInformation information = makeConnectionInformation(host, 443);
  information.m_tls = true;
  initiateConnection(information, session, feedback, status, timeout);
  if (status.isFailure()) return;
  // The socket comes from the session, so the session has to outlive the use of the dialog.
  dialog.setSocket(session.socket());
  dialog.m_connected = true;
}

void dropboxBoundedRequest(CHttpDialog& dialog, const TString& server, const char* method, const TString& path,
                           const TString& headers, const TString& body, EErrorCode& status) {
  const int64_t saved = dialog.m_maxBodyLength;
  dialog.m_maxBodyLength = kDropboxMaxJsonAnswer;
  dialog.request(server, method, path, headers, body, true, status);
  // Restored after a failed request too, so the dialog keeps its own bound for later bodies.
  dialog.m_maxBodyLength = saved;
}
