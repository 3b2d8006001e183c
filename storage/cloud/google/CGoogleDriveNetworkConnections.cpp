#include "storage/cloud/google/CGoogleDriveNetworkConnections.h"

#include "foundation/COperationFeedback.h"
#include "foundation/map.h"
#include "foundation/json.h"
#include "net/CSession.h"
#include "net/urlcoding.h"
#include "storage/cloud/CGoogleDriveFileSystem.h"
#include "storage/cloud/google/googlerequests.h"
#include "storage/cloud/google/googlesettings.h"
#include "storage/cloud/google/googlesignin.h"

CGoogleDriveNetworkConnections::CGoogleDriveNetworkConnections(CGoogleDriveFileSystem* owner, bool drive)
    : CCloudNetworkConnections(owner), m_bdrive(drive) {}

void CGoogleDriveNetworkConnections::dropAccessToken(bool askAccess) {
  CTyLockGuard guard(m_lock);
  if (m_feedback) m_feedback->messagef(1, "access token expired");
  m_accessToken = TString();
  m_baccessRefused = askAccess;
}

bool CGoogleDriveNetworkConnections::checkCredential(bool& renewed, EErrorCode& status) {
  const SGoogleSettings settings = googleSettings();
  CSession session;
  CHttpDialog dialog;
  openGoogleApiConnection(session, dialog, m_feedback, m_timeout, status);
  if (status.isFailure()) return true;
  const TString body("client_id=%s&client_secret=%s&refresh_token=%s&grant_type=refresh_token",
                     urlEncodeComponent(settings.clientId).c_str(), urlEncodeComponent(settings.clientSecret).c_str(),
                     urlEncodeComponent(m_credential).c_str());
  googleBoundedRequest(dialog, "POST", "/oauth2/v3/token", "Content-Type: application/x-www-form-urlencoded", body,
                       status);
  if (status.isFailure()) return true;
  const int32_t code = dialog.m_response.m_statusCode;
  const TString& reason = httpStatusText(code);
  checkGoogleResponse(*this, code, dialog.m_response.m_body, status);
  if (status.isFailure()) {
    status.addPrefix(TString("cannot authorize google, status %s - %i", reason.c_str(), code).c_str());
    return true;
  }
  if (code == 200 && !m_baccessRefused) {
    TString access, unused;
    readGoogleTokenAnswer(dialog.m_response.m_body, false, access, unused, status);
    if (status.isFailure()) return true;
    m_accessToken = access;
    publishRenewedAccess(renewed);
    if (m_feedback) m_feedback->messagef(2, "access token updated");
    status.clear();
    return true;
  }
  m_baccessRefused = false;
  const TString refused(m_bdrive ? "cannot authorize google drive, status %s - %i"
                                 : "cannot authorize google cloud, status %s - %i",
                        reason.c_str(), code);
  if (m_feedback == nullptr) {
    status.setFailure(refused);
    return true;
  }
  const TString question(m_bdrive ? "Tessaly cannot get access to your google drive account \"%s\". Please "
                                    "update access token."
                                  : "Tessaly cannot get access to your google cloud project \"%s\". Please update "
                                    "access token.",
                         m_user.c_str());
  if (askRenewedAccess(question, "google drive", m_bdrive, code, renewed, status)) return false;
  if (status.isSuccess()) status.setFailure(refused);
  return true;
}
