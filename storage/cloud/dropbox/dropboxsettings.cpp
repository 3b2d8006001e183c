/*
 * Builds the Dropbox settings anew on each call, looking every value up by name with a default
 * beside it.
 */
#include "storage/cloud/dropbox/dropboxsettings.h"

#include "platform/paths.h"
#include "storage/cloud/cloudsettings.h"

SDropboxSettings dropboxSettings() {
  SDropboxSettings settings;
  settings.apiHost = cloudSetting("dropbox_api_host", "api.dropboxapi.com");
  settings.contentHost = cloudSetting("dropbox_content_host", "content.dropboxapi.com");
  settings.webHost = cloudSetting("dropbox_web_host", "www.dropbox.com");
  // The application's registration is the packager's: no key is built in.
  settings.appKey = cloudSetting("dropbox_app_key", "");
  settings.appSecret = cloudSetting("dropbox_app_secret", "");
  // Built at run time, because the default address has to name the port that fixedPort gives for
  // the sign-in.
  const TString redirect("http://localhost:%d", platform::fixedPort(3534));
  settings.redirectUri = cloudSetting("dropbox_redirect_uri", redirect.c_str());
  return settings;
}
