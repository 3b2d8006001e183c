#include "app/shell/storagelocation.h"

#include "app/shell/storagekindlist.h"
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"

namespace {

bool beginsWith(const TString& text, const TString& prefix) {
  return text.length() >= prefix.length() && text.left(prefix.length()).equalBytes(prefix);
}

// The server part of a URL without any login in front of it. urlServer cuts at the first "@", which
// leaves the rest of a login that holds one itself (a mail address as user name, "@" in a typed
// password) in front of the host; the host name never holds "@", so everything up to the last goes.
TString serverWithoutLogin(const TString& url) {
  const TString server = urlServer(url);
  const int32_t at = server.reverseFind('@');
  return at < 0 ? server : server.mid(at + 1, server.length() - at - 1);
}

// The URL without a login in its server part; a text without a known scheme unchanged.
TString withoutLogin(const TString& url) {
  const TString scheme = urlScheme(url);
  if (scheme.isEmpty()) return url;
  return scheme + serverWithoutLogin(url) + urlPath(url);
}

}  // namespace

TString composeStorageUrl(const TString& address, bool differentPort, int32_t port, const TString& name) {
  const TString scheme = urlScheme(address);
  TString server = serverWithoutLogin(address);
  TString path = urlPath(address);
  const bool withName = !name.isEmpty() && name != "/";
  // A path of "/" alone names the server's top, as no path does. Before a name, a path's own
  // trailing "/" goes too, or the two would join with two slashes.
  if (path == "/" || (withName && path.endsWith("/"))) path = withoutTrailingSlash(path);
  if (differentPort) {
    // The port belongs to the host: a Swift region, kept behind an apostrophe in the server part,
    // stays behind it ("host:8443'region"), or the back-end would read the port as part of the region.
    const int32_t quote = server.find('\'');
    TString withPort = quote < 0 ? server : server.left(quote);
    withPort.appendFormat(":%i", port);
    if (quote >= 0) withPort += server.mid(quote, server.length() - quote);
    server = withPort;
  }
  TString url = scheme + server + path;
  if (withName) url = appendPath(url, withoutTrailingSlash(name));
  return url;
}

TString passwordText(const SStorageLocationFields& fields) {
  if (fields.usePrivateKey) return TString("usekey://") + fields.enterCredentialKey;
  return fields.enterCredentialPassword;
}

void currentLocation(const SStorageLocationFields& fields, TString& url, TString& user, TString& password) {
  switch (fields.protocolIndex) {
    case 0:
      url = fields.localFolderPath;
      return;
    case 1:
      url = fields.usbPath;
      return;
    case 4:
      // A login typed into the share's address stays out of the URL, which is stored and logged; the
      // login comes from its own fields.
      url = withoutLogin(fields.storageAddress);
      user = fields.storageUserName;
      password = fields.storagePassword;
      return;
    default:
      url = composeStorageUrl(fields.enterCredentialAddress, fields.differentPort, fields.port,
                              fields.createStorageName);
      user = fields.enterCredentialUsername;
      password = passwordText(fields);
      return;
  }
}

bool validateAddress(SStorageLocationFields& fields) {
  const TString defaultUrl = storagekindlist::protocolDefaultUrl(fields.protocolIndex, fields.secured);
  const TString typed = fields.enterCredentialAddress;
  if (beginsWith(typed, defaultUrl)) {
    fields.enterCredentialValidAddress = typed;
    return false;
  }
  if (!fields.enterCredentialValidAddress.isEmpty() && beginsWith(fields.enterCredentialValidAddress, defaultUrl)) {
    fields.enterCredentialAddress = fields.enterCredentialValidAddress;
    return true;
  }
  const TString scheme = urlScheme(defaultUrl);
  const TString server = urlServer(defaultUrl);
  const TString path = urlPath(defaultUrl);
  TString rebuilt;
  if (server.isEmpty() || server == "localhost") {
    TString typedServer = serverWithoutLogin(typed);
    TString typedPath = urlPath(typed);
    if (typedServer == "localhost") typedServer = typedPath = TString();
    rebuilt = scheme + typedServer + typedPath;
  } else if (path.isEmpty()) {
    rebuilt = scheme + server + urlPath(typed);
  } else {
    rebuilt = scheme + server + path + urlPath(typed);
  }
  fields.enterCredentialValidAddress = rebuilt;
  fields.enterCredentialAddress = rebuilt;
  return true;
}

ELocationChange textChanged(SStorageLocationFields& fields, ELocationField field) {
  switch (field) {
    case ELocationField::storageAddress:
    case ELocationField::storageUserName:
    case ELocationField::storagePassword: {
      const TString scheme = urlScheme(fields.storageAddress);
      fields.okEnabled = scheme == "smb://" || scheme == "afp://";
      return ELocationChange::okEnabled;
    }
    case ELocationField::enterCredentialAddress:
      return validateAddress(fields) ? ELocationChange::enterCredentialAddress : ELocationChange::nothing;
    case ELocationField::createStorageName:
      fields.createStorageURL = composeStorageUrl(fields.enterCredentialAddress, fields.differentPort, fields.port,
                                                  fields.createStorageName);
      return ELocationChange::createStorageURL;
    case ELocationField::localFolderPath: {
      const TString& path = fields.localFolderPath;
      fields.okEnabled = path.length() >= 2 && path[0] == '/' && path[1] != '/';
      return ELocationChange::okEnabled;
    }
    case ELocationField::other:
      return ELocationChange::nothing;
  }
  return ELocationChange::nothing;
}
