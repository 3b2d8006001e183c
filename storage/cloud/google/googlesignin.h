// The Google sign-in: the consent address the storage set-up opens in the user's browser, and the
// loopback end that receives the browser, exchanges the code for the refresh token and, for Drive,
// looks up the account's e-mail address.
#pragma once

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "storage/cloud/COAuthConsentState.h"

class COperationFeedback;

// Reads a token answer (a flat JSON object of texts): `accessToken` gets "access_token" and, when
// `wantRefresh`, `refreshToken` gets "refresh_token" (read first). Failures: the JSON reader's, "cannot
// find refresh_token", "cannot find access_token" (an empty access token counts as missing). Pure.
void readGoogleTokenAnswer(const TString& body, bool wantRefresh, TString& accessToken, TString& refreshToken,
                           EErrorCode& status);
// Reads the permissions answer: `account` gets the first non-empty "emailAddress" of the array
// "items", or empty (none, or "items" not an array). A missing "items" fails with the JSON reader's
// message. Pure.
void readGoogleAccount(const TString& body, TString& account, EErrorCode& status);

// "https://<accounts host>/o/oauth2/auth?scope=%s&redirect_uri=%s&response_type=code&approval_prompt=
// force&access_type=offline&client_id=%s&state=%s": the back-end's scope, the redirect URI and client
// identifier of the settings as they stand, and `state` (makeOAuthState). Pure apart from the settings.
TString googleConsentAddress(bool drive, const TString& state);

// Waits for the browser's redirect on the loopback sign-in port (receiveOAuthCode: 127.0.0.1 only, the
// method and `state` checked, the confirmation page sent), exchanges its code on a new TLS connection
// to the API host ("POST /oauth2/v3/token") and, for Drive, asks the account's address on the same
// connection ("GET /drive/v2/files/root/permissions": the first non-empty "emailAddress" of "items").
// `refreshToken` gets the answer's refresh token (a secret: never logged), `account` the address
// (empty for Cloud Storage). Failures: those of receiveOAuthCode; "cannot find refresh_token",
// "cannot find access_token", the JSON reader's; "cannot authorize google drive, status %s - %i (%s)"
// for another answer than 200. The feedback is required (its stop check ends the wait). Any thread;
// it blocks until the browser came or the stop.
void runGoogleConsent(const TString& state, TString& account, TString& refreshToken, bool drive,
                      COperationFeedback* feedback, EErrorCode& status);

// One storage's sign-in between handing out the consent address and the browser's return: the state of
// the address handed out last, which the wait checks. Any thread.
class CGoogleSignIn {
 public:
  explicit CGoogleSignIn(bool drive) : m_drive(drive) {}
  // The consent address (googleConsentAddress) with a fresh state (makeOAuthState), which the next run
  // checks.
  void consentAddress(TString& address, EErrorCode& status);
  // runGoogleConsent with the state of the last address (the feedback is required). Fails "cannot do
  // oauth2, no consent address was asked" before any address was handed out.
  void run(COperationFeedback* feedback, TString& account, TString& refreshToken, EErrorCode& status);

 private:
  const bool m_drive;
  COAuthConsentState m_state;
};
