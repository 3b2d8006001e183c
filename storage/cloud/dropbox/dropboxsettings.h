// The Dropbox service's settings (storage/cloud/cloudsettings.h), with their defaults. The values lead to
// the user's token: never log them.
#pragma once

#include "foundation/TString.h"

struct SDropboxSettings {
  TString apiHost;      // "dropbox_api_host": host (and ":port") of the token check, code exchange, account
  TString contentHost;  // "dropbox_content_host": host (and ":port") of downloads and uploads
  TString webHost;      // "dropbox_web_host": host (and ":port") of the consent page
  TString appKey;       // "dropbox_app_key": the application's registered key
  TString appSecret;    // "dropbox_app_secret"
  TString redirectUri;  // "dropbox_redirect_uri": default "http://localhost:<sign-in port>"
};

// The settings as they stand now. Any thread.
SDropboxSettings dropboxSettings();

// The largest answer of the service read whole and parsed as JSON (a listing of up to 25000 entries, a
// metadata object, an error): beyond it the request fails before the body is held.
inline constexpr int64_t kDropboxMaxJsonAnswer = 16 * 1024 * 1024;
