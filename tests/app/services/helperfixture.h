// Small helpers of the helper daemon's install and update tests: files only root may read, the
// local daemon asked through the ticket of HOME's "local.server", homes owned by test accounts.
// Header-only; one test thread uses them.
#pragma once

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/services/helperinstall.h"
#include "platform/authorization.h"
#include "protocol/CZvfFileSystem.h"
#include "tests/support/NobodyThread.h"
#include "tests/support/JobRoot.h"
#include "tests/support/SystemAccount.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WardendProcess.h"

namespace helperfixture {

// A file only root may read, in a folder only root may enter.
inline std::string rootOnlyFile(const testsupport::CJobRoot& root) {
  const std::string folder = root.fixedPath("/private"), file = folder + "/secret";
  std::filesystem::create_directories(folder);
  chmod(folder.c_str(), 0700);
  testsupport::writeFileBytes(file, "secret");
  chmod(file.c_str(), 0600);
  return file;
}

// statNode of `path` on the local daemon, logged in with the ticket of HOME's "local.server".
inline EErrorCode statThroughDaemon(const std::string& path, bool& exists) {
  CZvfFileSystem fileSystem;
  fileSystem.setup(CStorageLocation("zvf://localhost"), "", "");
  SNode node;
  EErrorCode status;
  exists = false;
  fileSystem.statNode(TString(("zvf://localhost" + path).c_str()), node, exists, status);
  return status;
}

inline std::string localServerPath(const std::string& home) {
  return home + "/Library/Application Support/tessaly/local.server";
}

// Sets HOME for a phase of a test and puts the previous one back.
struct SHome {
  explicit SHome(const std::string& home) : m_old(getenv("HOME") ? getenv("HOME") : "") {
    setenv("HOME", home.c_str(), 1);
  }
  ~SHome() { setenv("HOME", m_old.c_str(), 1); }
  std::string m_old;
};

// A home folder owned by the account.
inline std::string homeOf(const testsupport::CTempFolder& folder, const char* name, uid_t uid) {
  const std::string home = folder.sub(name);
  std::filesystem::create_directories(home);
  if (chown(home.c_str(), uid, uid) != 0) return "";
  return home;
}

inline uid_t uidOf(const testsupport::CSystemAccount& account) {
  const passwd* entry = getpwnam(account.name().c_str());
  return entry ? entry->pw_uid : 0;
}

// Installs the bundle's daemon (platform::mainBundle) for the account `uid` whose home HOME names:
// the broker program runs as root, started through the elevation tool (which the caller has made
// run it directly, a fake tool), and the account's own thread uses its socket. The broker's
// operations find `supervisor` through the environment. False with the reason in `status`.
inline bool installForAccount(uid_t uid, const std::string& supervisor, EErrorCode& status) {
  setenv("TESSALY_TOOL_SUPERVISOR", supervisor.c_str(), 1);
  std::unique_ptr<platform::CAuthorization> place;
  std::string reason;
  const int created = platform::CAuthorization::create(place, reason, true);
  unsetenv("TESSALY_TOOL_SUPERVISOR");
  if (created != platform::kAuthorizationSuccess) {
    status.setFailure(TString(reason.c_str()));
    return false;
  }
  if (!testsupport::runAsAccountIds(uid, [&] { blessHelperTool(status, &place); })) {
    status.setFailure("cannot take the account's ids");
    return false;
  }
  return status.isSuccess();
}

// The daemon's pid once it runs and listens, other than `previous`; 0 when none does within 30 s.
inline pid_t runningDaemon(const testsupport::CJobRoot& root, pid_t previous) {
  for (int i = 0; i < 300; ++i) {
    pid_t supervisor = 0, child = 0;
    if (root.readState(supervisor, child) && child > 0 && child != previous &&
        testsupport::tcpPortListens(root.commandPort()))
      return child;
    usleep(100000);
  }
  return 0;
}

}  // namespace helperfixture
