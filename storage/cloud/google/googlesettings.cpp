/*
 * Builds a fresh copy of the Google settings on each call from named cloud settings, where some
 * defaults are derived from values read just before them.
 */
#include "storage/cloud/google/googlesettings.h"

#include "platform/paths.h"
#include "storage/cloud/cloudsettings.h"

SGoogleSettings googleSettings() {
  SGoogleSettings settings;
  settings.apiHost = cloudSetting("api_host", "www.googleapis.com");
  settings.accountsHost = cloudSetting("accounts_host", "accounts.google.com");
  // The application's registration is the packager's: no identifier is built in.
  settings.clientId = cloudSetting("client_id", "");
  settings.clientSecret = cloudSetting("client_secret", "");
  const TString redirect("http://localhost:%d", platform::fixedPort(3534));
  settings.redirectUri = cloudSetting("redirect_uri", redirect.c_str());
  const TString drive("https://%s/auth/drive", settings.apiHost.c_str());
  settings.driveScope = cloudSetting("drive_scope", drive.c_str());
  const TString storage("https://%s/auth/devstorage.read_write", settings.apiHost.c_str());
  settings.storageScope = cloudSetting("storage_scope", storage.c_str());
  return settings;
}
