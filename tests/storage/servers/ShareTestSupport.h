// The share storage's tests on a real SMB server: one smbd for the test process, started on first use
// and running until the process ends, and a fresh folder in its share for each test.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "tests/support/SambaServer.h"

namespace sharetest {

// The process's smbd, started when needed; null with the reason when it cannot run here.
inline testsupport::SambaServer* samba(std::string& reason) {
  static testsupport::SambaServer server;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    if (!server.start(failure)) failure = failure.empty() ? "smbd did not start" : failure;
  }
  reason = failure;
  return server.running() ? &server : nullptr;
}

// Whether this process can mount through FUSE (the road the share storage takes on this machine).
inline bool fuseMountable(std::string& reason) {
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    reason = "no /dev/fuse";
    return false;
  }
  if (access("/usr/bin/smbnetfs", X_OK) != 0) {
    reason = "smbnetfs is not installed";
    return false;
  }
  return true;
}

// A new empty folder in the share, writable by the share's account; its name.
inline std::string freshFolder(testsupport::SambaServer& server) {
  static std::atomic<int> counter{0};
  const std::string name = "t" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  const std::string path = server.shareFolder() + "/" + name;
  mkdir(path.c_str(), 0777);
  chmod(path.c_str(), 0777);
  return name;
}

}  // namespace sharetest

// Skips the test unless smbd runs and FUSE mounts can be made; binds `server`.
#define SHARE_REQUIRE_SAMBA(server)                                          \
  std::string server##Reason;                                                \
  if (!sharetest::fuseMountable(server##Reason)) GTEST_SKIP() << server##Reason; \
  testsupport::SambaServer* server = sharetest::samba(server##Reason);       \
  if (!server) GTEST_SKIP() << server##Reason
