#include "app/services/errorhints.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// The failure's own text stays whole, with the hint after it; other failures and other storages keep
// their text as it is.
TEST(ErrorHintsTest, TheHintFollowsTheFailuresOwnText) {
  const std::string io = std::string("cannot list folder /share/storage, error 5 (") + std::strerror(EIO) + ")";
  const std::string gone = std::string("cannot open x, error 107 (") + std::strerror(ENOTCONN) + ")";
  const std::string revoked = "cannot authorize google cloud, status Bad request - 400 (message: invalid_grant)";
  const std::string dropbox = "cannot authorize Dropbox, status Unauthorized - 401 (message: invalid_access_token)";
  struct SCase {
    std::string text, url;
    const char* hint;  // null: no hint
  } cases[] = {
      {io, "smb://127.0.0.1/share/storage", kShareUnreachableHint},
      {gone, "SMB://server/share", kShareUnreachableHint},
      {io, "/Volumes/disk/storage", nullptr},  // a local disk's input/output error is no share's
      {std::string("cannot read y, error 13 (") + std::strerror(EACCES) + ")", "smb://h/s", nullptr},
      {revoked, "gcl://127.0.0.1:1/tessaly/Backups", kSignInAgainHint},
      {dropbox, "drp://127.0.0.1:1/Tessaly", kSignInAgainHint},
      {"cannot authorize google drive, status Internal server error - 500 (down)", "gdr://h/T", nullptr},
      {"disk full", "smb://h/s", nullptr},
      // Any other server: no connection at all, or a login it refused.
      {std::string("cannot initiate connection, cannot connect socket:  (") + std::strerror(ECONNREFUSED) +
           " (error 111))",
       "sftp://127.0.0.1:2222/storage", kServerUnreachableHint},
      {"Login denied, Login incorrect. (530)", "ftp://127.0.0.1:2121/storage", kLoginRefusedHint},
      {"Wrong username, password or private/public key pair", "sftp://h/s", kLoginRefusedHint},
      {"cannot stat node /dav/storage, status Unauthorized - 401", "http://127.0.0.1:8080/dav", kLoginRefusedHint},
      {"cannot stat node /dav/storage, status Not found - 404", "http://127.0.0.1:8080/dav", nullptr},
  };
  for (const SCase& each : cases) {
    EErrorCode status;
    status.setFailure(TString(each.text.c_str()));
    addActionHint(status, TString(each.url.c_str()));
    const std::string expected = each.hint ? each.text + "; " + each.hint : each.text;
    EXPECT_EQ(expected, status.m_message.c_str()) << each.url;
    // Given twice (a status handed on), the hint is there once.
    addActionHint(status, TString(each.url.c_str()));
    EXPECT_EQ(expected, status.m_message.c_str()) << each.url;
  }
  EErrorCode fine;
  addActionHint(fine, TString("smb://h/s"));
  EXPECT_TRUE(fine.isSuccess());
  EXPECT_TRUE(fine.m_message.isEmpty());
}

}  // namespace
