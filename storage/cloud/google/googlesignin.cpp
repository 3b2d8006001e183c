/*
 * Runs the Google sign-in, from the address of the consent page to the refresh token and, for
 * Drive, the account's mail address. CGoogleSignIn holds the state text that ties the two steps
 * together: consentAddress renews it and puts it in the address, then run waits for the redirect
 * with that same state. The code received is exchanged for tokens over a connection of its own,
 * outside the pool. The readers of the JSON answers are separate functions that need no
 * connection.
 */
#include "storage/cloud/google/googlesignin.h"

#include <jansson.h>

#include "foundation/json.h"
#include "foundation/map.h"
#include "net/CHttpDialog.h"
#include "net/CSession.h"
#include "net/oauthredirect.h"
#include "net/urlcoding.h"
#include "storage/cloud/google/googlerequests.h"
#include "storage/cloud/google/googlesettings.h"

namespace {

const char* const kConfirmationPage =
    "<html>\n<head>\n<title>Confirmation</title>\n</head>\n<h1>\nTessaly have successfully retrived your google "
    "drive credential. Return to Tessaly to continue.\n</h1>\n</html>\n";

// For an answer that did arrive but with a code other than 200; the status is still without
// failure then, so the message is made here from the answer.
void failWithAnswer(EErrorCode& status, const CHttpDialog& dialog) {
  const int32_t code = dialog.m_response.m_statusCode;
  status.setFailuref("cannot authorize google drive, status %s - %i (%s)", httpStatusText(code).c_str(), code,
                     errorResponseText(dialog.m_response.m_body).c_str());
}

}  // namespace

// Without `wantRefresh` the refresh token is neither required nor touched. With it, refreshToken
// is written before the access token is checked, so a failure can leave it changed: judge by the
// status.
void readGoogleTokenAnswer(const TString& body, bool wantRefresh, TString& accessToken, TString& refreshToken,
                           EErrorCode& status) {
  map<TString, TString> values;
  jsonToStringMap(body.c_str(), values, status);
  if (status.isFailure()) return;
  if (wantRefresh) {
    const TString* refresh = values.lookup("refresh_token");
    if (refresh == nullptr) {
      status.setFailure("cannot find refresh_token");
      return;
    }
    refreshToken = *refresh;
  }
  const TString* access = values.lookup("access_token");
  if (access == nullptr || access->isEmpty()) {
    status.setFailure("cannot find access_token");
    return;
  }
  accessToken = *access;
  status.clear();
}

// Takes the first non-empty "emailAddress" among the "items". Finding none is a success with an
// empty account.
void readGoogleAccount(const TString& body, TString& account, EErrorCode& status) {
  account = TString();
  SJsonRef document;
  parseJson(body.c_str(), document, status);
  if (status.isFailure()) return;
  json_t* items = nullptr;
  jsonObjectForKey(document.m_document, "items", items, status);
  if (status.isFailure()) return;
  // Jansson's getters give null for a missing key or a wrong type, so an odd element is passed
  // over, and "items" that is no array skips the loop.
  for (size_t i = 0; json_is_array(items) && i < json_array_size(items); ++i) {
    const char* address = json_string_value(json_object_get(json_array_get(items, i), "emailAddress"));
    if (address != nullptr && *address != 0) {
      account = address;
      break;
    }
  }
  status.clear();
}

// Offline access with a forced prompt makes Google issue a refresh token even to a user who agreed
// before; runGoogleConsent fails without one.
TString googleConsentAddress(bool drive, const TString& state) {
  const SGoogleSettings settings = googleSettings();
  return TString(
      "https://%s/o/oauth2/auth?scope=%s&redirect_uri=%s&response_type=code&approval_prompt=force&access_type="
      "offline&client_id=%s&state=%s",
      settings.accountsHost.c_str(), (drive ? settings.driveScope : settings.storageScope).c_str(),
      settings.redirectUri.c_str(), settings.clientId.c_str(), state.c_str());
}

void runGoogleConsent(const TString& state, TString& account, TString& refreshToken, bool drive,
                      COperationFeedback* feedback, EErrorCode& status) {
  TString code;
  receiveOAuthCode(state, kConfirmationPage, code, feedback, status);
  if (status.isFailure()) return;

  const SGoogleSettings settings = googleSettings();
  // Declared before the dialog that gets bound to it, so the dialog is destroyed first.
  CSession session;
  CHttpDialog dialog;
  openGoogleApiConnection(session, dialog, feedback, -1, status);
  if (status.isFailure()) return;
  // OAuth wants the same redirect_uri here as in the consent address. Both come from
  // googleSettings, so a setting changed between the two steps makes the service refuse the code.
  const TString body("code=%s&client_id=%s&client_secret=%s&redirect_uri=%s&grant_type=authorization_code",
                     code.c_str(), urlEncodeComponent(settings.clientId).c_str(),
                     urlEncodeComponent(settings.clientSecret).c_str(),
                     urlEncodeComponent(settings.redirectUri).c_str());
  googleBoundedRequest(dialog, "POST", "/oauth2/v3/token", "Content-Type: application/x-www-form-urlencoded", body,
                       status);
  if (status.isFailure()) return;
  if (dialog.m_response.m_statusCode != 200) {
    failWithAnswer(status, dialog);
    return;
  }
  // Lives only for this call: it serves the permissions request below, and the caller gets just
  // the refresh token.
  TString access;
  readGoogleTokenAnswer(dialog.m_response.m_body, true, access, refreshToken, status);
  if (status.isFailure()) return;
  account = TString();
  // Cloud Storage ends here, successfully and with an empty account.
  if (!drive) return;

  googleBoundedRequest(dialog, "GET", "/drive/v2/files/root/permissions",
                       TString("Authorization: Bearer %s", access.c_str()), TString(), status);
  if (status.isFailure()) return;
  if (dialog.m_response.m_statusCode != 200) {
    failWithAnswer(status, dialog);
    return;
  }
  readGoogleAccount(dialog.m_response.m_body, account, status);
}

// Call before run, which reads back the state renewed here.
void CGoogleSignIn::consentAddress(TString& address, EErrorCode& status) {
  TString state;
  m_state.renew(state, status);
  if (status.isFailure()) return;
  address = googleConsentAddress(m_drive, state);
}

void CGoogleSignIn::run(COperationFeedback* feedback, TString& account, TString& refreshToken, EErrorCode& status) {
  TString state;
  m_state.current(state, status);
  if (status.isFailure()) return;
  runGoogleConsent(state, account, refreshToken, m_drive, feedback, status);
}
