// How the storage set-up dialog turns what the user enters into the three strings that reach a
// storage, a storage URL (or a local path), a user name and a password, and how it keeps the address
// of its credentials page valid while the user types.
//
// SStorageLocationFields holds the texts and states of the dialog's fields that take part; the
// set-up window copies its controls into it, calls the operations below and shows what they
// changed. Nothing here touches a control, fails or looks at a storage: a location that cannot be
// used shows as a disabled OK or as an address put back, and the storage check tests the real thing.
//
// User names and passwords never go into a URL; they travel beside it. No part of a URL is escaped:
// texts are joined as they are.
//
// Main thread (the dialog's); the functions hold no state of their own.
#pragma once

#include <cstdint>

#include "foundation/TString.h"

// The fields of the dialog's pages that make up a location, by page.
struct SStorageLocationFields {
  int32_t protocolIndex = 0;  // the chosen kind, 0 to 12 (app/shell/storagekindlist.h)
  bool secured = true;        // the credentials page's secured box (chooses WebDAV's and Swift's scheme)

  // Kind 0, local folder: the folder path as typed.
  TString localFolderPath;
  // Kind 1, drive: the chosen volume's path.
  TString usbPath;
  // Kind 4, network share: "smb://" or "afp://", server, share path; and its login.
  TString storageAddress;
  TString storageUserName;
  TString storagePassword;
  // Every other kind, the credentials page.
  TString enterCredentialAddress;       // the address field; always begins with the kind's default URL
  TString enterCredentialValidAddress;  // the last address that did (empty before the first check)
  TString enterCredentialUsername;
  TString enterCredentialPassword;
  bool usePrivateKey = false;  // SSH: log in with the key file instead of the password
  TString enterCredentialKey;  // the key file's path
  bool differentPort = false;  // the different-port box; the port field counts only while it is on
  int32_t port = 0;            // the port field
  TString createStorageName;   // the name of a new storage folder behind the address
  TString createStorageURL;    // the URL the new storage will get (textChanged keeps it)

  bool okEnabled = false;  // the dialog's OK button, as the share and local-folder rules leave it
};

// The fields whose change textChanged answers; every other control is `other`.
enum class ELocationField {
  storageAddress,
  storageUserName,
  storagePassword,
  enterCredentialAddress,
  createStorageName,
  localFolderPath,
  other,
};

// What textChanged changed, so that the window shows exactly that.
enum class ELocationChange {
  nothing,
  okEnabled,                // `okEnabled` was decided anew
  enterCredentialAddress,   // the address field's text was replaced (put back or rebuilt)
  createStorageURL,         // `createStorageURL` was composed anew
};

// The storage URL of `address` (a credentials address: scheme, server, path): without the login
// that the server part may carry, up to its last "@" ("ftp://me@mail.example@host" -> "ftp://host");
// a path that is only "/" is dropped; with ":" and `port` behind the server part when
// `differentPort` is set (and never otherwise; before a Swift region's apostrophe); and with `name` (less one trailing "/") as a last
// path component when it is neither empty nor "/", the path's own trailing "/" then dropped.
// "ftp://host/backups", 2121, "mac/" -> "ftp://host:2121/backups/mac".
TString composeStorageUrl(const TString& address, bool differentPort, int32_t port, const TString& name);

// The credentials page's password slot: "usekey://" followed by the key file's path while the
// private key is in use (also for an empty path), else the password field's text.
TString passwordText(const SStorageLocationFields& fields);

// The location of the chosen kind: 0 the local folder path, 1 the drive's path (user and password
// left as passed), 4 the share's address (less a login typed into it) and the share's login fields;
// every other kind composeStorageUrl of the
// credentials page's address, port and new name, its user name and passwordText.
void currentLocation(const SStorageLocationFields& fields, TString& url, TString& user, TString& password);

// Keeps `enterCredentialAddress` beginning with the kind's default URL D (byte for byte; every text
// begins with an empty D). An address that does is kept and becomes the valid address. Otherwise a
// valid address that still begins with D is put back (the edit is undone). Otherwise (D itself
// changed: the secured box switched WebDAV or Swift to the other scheme) the address is rebuilt from
// D and the typed text's server and path, so a server, path and Swift region survive the switch; a
// typed text without a known scheme keeps neither. True when the address field's text was replaced.
bool validateAddress(SStorageLocationFields& fields);

// The reaction to a change of `field`'s text (the window copied the new text in first, and calls this
// only for changes the user made, not for texts it set itself):
//   - the share page's address, user name or password: OK is enabled exactly when the address's
//     scheme is "smb://" or "afp://";
//   - the credentials address: validateAddress;
//   - the new storage's name: createStorageURL is composed anew;
//   - the local folder path: OK is enabled exactly when the path begins with "/" and a second
//     character that is not "/" ("/" alone, "//x" and relative paths are refused);
//   - any other field: nothing.
ELocationChange textChanged(SStorageLocationFields& fields, ELocationField field);
