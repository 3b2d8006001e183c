/*
 * Gets access tokens for a Google account from its refresh token and keeps a bounded map of
 * download addresses. checkCredential takes a token from the process-wide store, or fetches one
 * and puts it there; dropAccessToken takes a refused token out again and can make the next check
 * ask for renewed access. The addresses have a lock of their own, so looking one up does not wait
 * for work under m_lock.
 */
#include "storage/cloud/google/CGoogleDriveNetworkConnections.h"

#include "foundation/COperationFeedback.h"
#include "foundation/map.h"
#include "foundation/json.h"
#include "foundation/messagelevels.h"
#include "net/CSession.h"
#include "net/urlcoding.h"
#include "storage/cloud/CCloudTokenStore.h"
#include "storage/cloud/CGoogleDriveFileSystem.h"
#include "storage/cloud/google/googlerequests.h"
#include "storage/cloud/google/googlesettings.h"
#include "storage/cloud/google/googlesignin.h"

CGoogleDriveNetworkConnections::CGoogleDriveNetworkConnections(CGoogleDriveFileSystem* owner, bool drive)
    : CCloudNetworkConnections(owner), m_bdrive(drive) {}

void CGoogleDriveNetworkConnections::dropAccessToken(bool askAccess) {
  CTyLockGuard guard(m_lock);
  if (m_feedback) m_feedback->messagef(kLevelDetail, "access token expired");
  // The other pools of the account must not take the refused token again; a newer one stays.
  CCloudTokenStore::process().forget(m_tokenKey, m_accessToken);
  // Cleared only after forget, which needs the refused token's text to tell it from a newer one.
  m_accessToken = TString();
  m_baccessRefused = askAccess;
}

TString CGoogleDriveNetworkConnections::keptDownloadAddress(const TString& item) {
  CTyLockGuard guard(m_addressLock);
  const TString* address = m_addresses.lookup(item);
  return address ? *address : TString();
}

void CGoogleDriveNetworkConnections::keepDownloadAddress(const TString& item, const TString& address) {
  if (item.isEmpty() || address.isEmpty()) return;
  CTyLockGuard guard(m_addressLock);
  // At the limit a new item empties the whole map and then stands alone in it; replacing a known
  // item's address drops nothing.
  if (m_addresses.count() >= kMaxKeptAddresses && !m_addresses.contains(item)) m_addresses.removeAll();
  m_addresses[item] = address;
}

void CGoogleDriveNetworkConnections::forgetDownloadAddress(const TString& item) {
  CTyLockGuard guard(m_addressLock);
  m_addresses.removeKey(item);
}

// True means the check ended here with its outcome in `status`, so failures return true as well;
// false comes only when askRenewedAccess returned true.
bool CGoogleDriveNetworkConnections::checkCredential(bool& renewed, EErrorCode& status) {
  const SGoogleSettings settings = googleSettings();
  // Kept in a member because dropAccessToken later uses the same key to forget the entry.
  m_tokenKey = CCloudTokenStore::grantKey(m_bdrive ? "google drive" : "google cloud", settings.apiHost,
                                          settings.clientId, m_user, m_credential);
  CCloudTokenStore::SEntry* shared = CCloudTokenStore::process().entry(m_tokenKey);
  // Held through the fetch, so the account's other pools wait for this token instead of fetching theirs.
  const CCloudTokenStore::CHold hold(shared);
  // With a null entry nothing is shared: the token is fetched for this pool alone.
  if (shared != nullptr && !m_baccessRefused && !shared->token.isEmpty()) {
    m_accessToken = shared->token;
    status.clear();
    return true;
  }
  CSession session;
  CHttpDialog dialog;
  openGoogleApiConnection(session, dialog, m_feedback, m_timeout, status);
  if (status.isFailure()) return true;
  // Each value is encoded on its own, so a "&" or "=" inside one cannot split the form.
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
  // While m_baccessRefused is set even a 200 is not enough: its token is ignored, and the refusal
  // text then ends in "- 200".
  if (code == 200 && !m_baccessRefused) {
    TString access, unused;
    readGoogleTokenAnswer(dialog.m_response.m_body, false, access, unused, status);
    if (status.isFailure()) return true;
    m_accessToken = access;
    if (shared != nullptr) shared->token = access;
    if (m_feedback) m_feedback->messagef(kLevelFineDetail, "access token updated");
    status.clear();
    return true;
  }
  // Cleared before asking, so that the next check may take a token again. The failure returns
  // above leave it set, so a lost connection does not cancel the pending question.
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
  // A failure set while asking is kept; otherwise the service's refusal is reported, so this path
  // cannot end as a success without a token.
  if (status.isSuccess()) status.setFailure(refused);
  return true;
}
