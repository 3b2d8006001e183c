// What the FTP back-end's tests share: a file system set up on a server of the test's own, and items
// made on the server's side of a vsftpd storage for the back-end to find.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "storage/servers/ftp/CFtpFileSystem.h"
#include "tests/support/FtpStandIn.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/SystemAccount.h"
#include "tests/support/TStringPrinter.h"
#include "tests/support/TempFolder.h"
#include "tests/support/VsftpdServer.h"

namespace ftptest {

// A file system on `url` with these credentials and the feedback; the REST probe marked done unless
// `probe`.
inline std::unique_ptr<CFtpFileSystem> ftpOn(const std::string& url, const std::string& user,
                                             const std::string& password, COperationFeedback* feedback,
                                             bool probe = false) {
  auto fs = std::make_unique<CFtpFileSystem>();
  fs->setup(CStorageLocation(url.c_str()), user.c_str(), password.c_str());
  fs->setFeedback(feedback);
  if (!probe) fs->setTested();
  return fs;
}

inline std::unique_ptr<CFtpFileSystem> ftpOn(const testsupport::CVsftpdServer& server, COperationFeedback* feedback,
                                             bool probe = false) {
  return ftpOn(server.url(), server.user(), server.password(), feedback, probe);
}

inline std::unique_ptr<CFtpFileSystem> ftpOn(const testsupport::CFtpStandIn& server, COperationFeedback* feedback,
                                             bool probe = false) {
  return ftpOn(server.url(), server.user(), server.password(), feedback, probe);
}

inline std::string text(const TString& value) { return std::string(value.data(), static_cast<size_t>(value.length())); }

// Whether the feedback got a line holding `part`, or exactly `line`.
inline bool anyMessageHas(testsupport::CRecordingFeedback& feedback, const std::string& part) {
  for (const auto& message : feedback.messages())
    if (message.second.find(part) != std::string::npos) return true;
  return false;
}
inline bool anyMessageIs(testsupport::CRecordingFeedback& feedback, const std::string& line) {
  for (const auto& message : feedback.messages())
    if (message.second == line) return true;
  return false;
}

// What statNode answered for a path.
struct SStat {
  SNode node;
  bool exists = false;
  EErrorCode status;
};
inline SStat statOf(CBaseFileSystem& fs, const std::string& url) {
  SStat result;
  fs.statNode(url.c_str(), result.node, result.exists, result.status);
  return result;
}

// Gives a local item to the server login account, so that vsftpd, running as it, may change it.
inline bool giveToLogin(const std::string& path) {
  const passwd* entry = getpwnam(testsupport::serverLoginAccount().name().c_str());
  return entry && lchown(path.c_str(), entry->pw_uid, entry->pw_gid) == 0;
}

// A folder and a file under a local folder (a vsftpd storage, or the stand-in's served folder), owned
// by the login account.
inline bool makeFolder(const std::string& path) { return mkdir(path.c_str(), 0755) == 0 && giveToLogin(path); }
inline bool makeFile(const std::string& path, const std::string& bytes) {
  return testsupport::writeFileBytes(path, bytes) && giveToLogin(path);
}

// Starts the server, or skips the test with the reason (under CI=true, where the server must run,
// fails it).
#define FTP_START_OR_SKIP(server)                                         \
  do {                                                                    \
    std::string reason_;                                                  \
    if (!(server).start(reason_)) {                                       \
      const char* ci_ = getenv("CI");                                     \
      if (ci_ && std::string(ci_) == "true") {                            \
        FAIL() << reason_;                                                \
      } else {                                                            \
        GTEST_SKIP() << reason_;                                          \
      }                                                                   \
    }                                                                     \
  } while (0)

}  // namespace ftptest
