// The Google services' settings (storage/cloud/cloudsettings.h), with their defaults. The values lead to
// the user's tokens: never log them.
#pragma once

#include "foundation/TString.h"

struct SGoogleSettings {
  TString apiHost;       // "api_host": host (and ":port") of the token endpoint and every API request
  TString accountsHost;  // "accounts_host": host (and ":port") of the consent page
  TString clientId;      // "client_id": the application's registered client identifier
  TString clientSecret;  // "client_secret"
  TString redirectUri;   // "redirect_uri": default "http://localhost:<sign-in port>" (TESSALY_PORT_3534 moves it)
  TString driveScope;    // "drive_scope": default "https://<api host>/auth/drive"
  TString storageScope;  // "storage_scope": default "https://<api host>/auth/devstorage.read_write"
};

// The settings as they stand now. Any thread.
SGoogleSettings googleSettings();

// The largest answer of the Google services read whole and parsed as JSON (a listing page, a
// resource, an error): beyond it the request fails before the body is held.
inline constexpr int64_t kGoogleMaxJsonAnswer = 8 * 1024 * 1024;
