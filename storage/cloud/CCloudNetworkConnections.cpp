/*
 * Keeps a signed-in pool supplied with an access token. `authorize` repeats the service's own
 * check until a round ends it; a check may call `askRenewedAccess`, which replaces the credential
 * that the next round tries. The `renewed` flag, local to one `authorize` run, carries that fact
 * back, so a new credential is published only once it has led to a token.
 */
#include "storage/cloud/CCloudNetworkConnections.h"

#include "foundation/COperationFeedback.h"
#include "net/urlcoding.h"
#include "storage/cloud/CGoogleDriveFileSystem.h"

CCloudNetworkConnections::CCloudNetworkConnections(CGoogleDriveFileSystem* owner)
    : CHttpNetworkConnections(owner), m_cloudOwner(owner) {}

void CCloudNetworkConnections::authorize(EErrorCode& status) {
  CTyLockGuard guard(m_lock);
  bool renewed = false;
  for (;;) {
    if (!m_accessToken.isEmpty()) {
      status.clear();
      return;
    }
    if (checkCredential(renewed, status)) {
      // However the round came to its token (fetched, or another object's for the same credential),
      // a credential the user gave in this run is kept and reported.
      if (status.isSuccess() && !m_accessToken.isEmpty()) publishRenewedAccess(renewed);
      return;
    }
  }
}

bool CCloudNetworkConnections::askRenewedAccess(const TString& question, const char* service, bool sameAccount,
                                                int32_t code, bool& renewed, EErrorCode& status) {
  TString user, credential;
  if (!m_feedback->askAccess(m_owner->location(), question, user, credential)) return false;
  if (sameAccount) {
    // The comparison comes before any member is written, so an answer for another account leaves
    // the old credential in place.
    if (!user.equalBytes(m_user)) {
      status.setFailuref("cannot authorize %s, status %s - %i, access provided for %s account, the backup have done "
                         "to %s account",
                         service, httpStatusText(code).c_str(), code, user.c_str(), m_user.c_str());
      return false;
    }
    m_user = user;
  }
  m_credential = credential;
  m_password = credential;
  renewed = true;
  return true;
}

void CCloudNetworkConnections::publishRenewedAccess(bool& renewed) {
  if (!renewed) return;
  // Lowered before the calls below, so one renewal is told once.
  renewed = false;
  if (m_feedback) m_feedback->updateAccessParam(m_owner->location(), m_user, m_credential);
  if (m_cloudOwner) m_cloudOwner->updatePassword(m_credential);
}
