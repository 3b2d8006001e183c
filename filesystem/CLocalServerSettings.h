// The credentials with which this account logs in to the helper daemon on its own computer: a user
// name and a password that nobody types, generated once, handed to the daemon when it is installed and
// read back for every later login to it. One record in the settings file "local.server" of the user's
// settings folder:
//   MD5 (16 bytes) | 'a' user name | 'b' password     (the plain settings frame, 120 bytes when generated)
//
// The file holds what amounts to root file access, so it is written at mode 0600 and a copy that group
// or others can read is set back to 0600 before it is used. It is read and written through the Unix
// file system, never through the local file system's daemon fallback (which would need these very
// credentials).
//
// Threads: an object belongs to one thread; each use makes its own short-lived object.
#pragma once

#include "filesystem/CUnixFileSystem.h"
#include "filesystem/TSettingsFile.h"
#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

extern const char* const kLocalServerLocation;

class CLocalServerSettings : public TSettingsFile<CLocalServerSettings> {
 public:
  // Fresh credentials: two random texts of 44 Base64 characters from the secure generator.
  CLocalServerSettings();
  ~CLocalServerSettings() override;

  // The template's save, then the file's mode set to 0600 (a failure to set it fails the save).
  void save(EErrorCode& status) override;

  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_userName);
    visit('b', m_password);
  }

  TString m_userName;
  TString m_password;

 private:
  CUnixFileSystem m_unixFileSystem;
};

// Loads "local.server" and gives its user name and password (fresh ones, stored nowhere, when the file
// is missing or empty). A file that group or others may read is set to 0600 first. On failure (a broken
// file: "cannot read file %s: file is broken"; a mode that cannot be repaired) both texts stay as they
// were and the status holds the reason; on success it is cleared.
void readLocalServerCredentials(TString& userName, TString& password, EErrorCode& status);
