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
    : CHttpNetworkConnections(owner), m_bdrive(drive), m_googleOwner(owner) {}

void CGoogleDriveNetworkConnections::dropAccessToken(bool askAccess) {
  CTyLockGuard guard(m_lock);
  if (m_feedback) m_feedback->messagef(1, "access token expired");
  m_accessToken = TString();
  m_baccessRefused = askAccess;
}

void CGoogleDriveNetworkConnections::authorize(EErrorCode& status) {
  CTyLockGuard guard(m_lock);
  bool replaced = false;
  for (;;) {
    if (!m_accessToken.isEmpty()) {
      status.clear();
      return;
    }
    const SGoogleSettings settings = googleSettings();
    CSession session;
    CHttpDialog dialog;
    openGoogleApiConnection(session, dialog, m_feedback, m_timeout, status);
    if (status.isFailure()) return;
    const TString body("client_id=%s&client_secret=%s&refresh_token=%s&grant_type=refresh_token",
                       urlEncodeComponent(settings.clientId).c_str(), urlEncodeComponent(settings.clientSecret).c_str(),
                       urlEncodeComponent(m_credential).c_str());
    googleBoundedRequest(dialog, "POST", "/oauth2/v3/token", "Content-Type: application/x-www-form-urlencoded", body,
                         status);
    if (status.isFailure()) return;
    const int32_t code = dialog.m_response.m_statusCode;
    const TString& reason = httpStatusText(code);
    checkGoogleResponse(*this, code, dialog.m_response.m_body, status);
    if (status.isFailure()) {
      status.addPrefix(TString("cannot authorize google, status %s - %i", reason.c_str(), code).c_str());
      return;
    }
    if (code == 200 && !m_baccessRefused) {
      TString access, unused;
      readGoogleTokenAnswer(dialog.m_response.m_body, false, access, unused, status);
      if (status.isFailure()) return;
      m_accessToken = access;
      if (replaced) {
        if (m_feedback) m_feedback->updateAccessParam(m_owner->location(), m_user, m_credential);
        m_googleOwner->updatePassword(m_credential);
      }
      if (m_feedback) m_feedback->messagef(2, "access token updated");
      status.clear();
      return;
    }
    m_baccessRefused = false;
    const TString refused(m_bdrive ? "cannot authorize google drive, status %s - %i"
                                   : "cannot authorize google cloud, status %s - %i",
                          reason.c_str(), code);
    if (m_feedback == nullptr) {
      status.setFailure(refused);
      return;
    }
    const TString question(m_bdrive ? "Tessaly cannot get access to your google drive account \"%s\". Please "
                                      "update access token."
                                    : "Tessaly cannot get access to your google cloud project \"%s\". Please update "
                                      "access token.",
                           m_user.c_str());
    TString user, refreshToken;
    if (!m_feedback->askAccess(m_owner->location(), question, user, refreshToken)) {
      status.setFailure(refused);
      return;
    }
    if (m_bdrive) {
      if (!user.equalBytes(m_user)) {
        status.setFailuref("cannot authorize google drive, status %s - %i, access provided for %s account, the "
                           "backup have done to %s account",
                           reason.c_str(), code, user.c_str(), m_user.c_str());
        return;
      }
      m_user = user;
    }
    m_credential = refreshToken;
    m_password = refreshToken;
    replaced = true;
  }
}
