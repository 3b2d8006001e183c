// The google stand-in (tests/fakes/google.py) for a suite, with the cloud settings pointing the Google
// back-ends at it: API and accounts host "127.0.0.1:<port>", the stand-in's client identifier and
// secret, and a free port for the sign-in's loopback listener (TESSALY_PORT_3534), so suites run side
// by side. The suite's main has already redirected the fixed paths and trusts the test authority.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "tests/storage/cloud/OAuthBrowser.h"
#include "tests/support/CloudStandIn.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempFolder.h"

namespace cloudtest {

inline constexpr const char* kStandInClientId = "standin-client.apps.example";
inline constexpr const char* kStandInClientSecret = "standin-secret";

// Writes the cloud settings (0600, as a packager would) naming the stand-in's listener `hostPort`.
inline bool writeGoogleSettings(const std::string& hostPort) {
  const std::string path = platform::resolveFixedPath("/Users/Shared/tessaly/cloud.settings");
  if (system(("mkdir -p '" + platform::resolveFixedPath("/Users/Shared/tessaly") + "'").c_str()) != 0) return false;
  const std::string text = "# the google stand-in\napi_host=" + hostPort + "\naccounts_host=" + hostPort +
                           "\nclient_id=" + kStandInClientId + "\nclient_secret = " + kStandInClientSecret + "\n";
  if (!testsupport::writeFileBytes(path, text)) return false;
  return chmod(path.c_str(), 0600) == 0;
}

// The process's google stand-in, started on first use (null, with the reason, when it cannot run), with
// the settings written and the sign-in's port moved to a free one.
inline testsupport::CCloudStandIn* googleStandIn(std::string& reason) {
  // Ended (by its pid) when the process exits.
  static std::unique_ptr<testsupport::CCloudStandIn> standIn;
  static std::string failure;
  if (!standIn && failure.empty()) {
    auto started = std::make_unique<testsupport::CCloudStandIn>("google");
    if (started->start(failure)) {
      standIn = std::move(started);
      setenv("TESSALY_PORT_3534", std::to_string(testsupport::unusedLoopbackPort()).c_str(), 1);
    }
  }
  reason = failure;
  if (standIn && !writeGoogleSettings(standIn->hostPort())) reason = "cannot write the cloud settings";
  return reason.empty() ? standIn.get() : nullptr;
}

}  // namespace cloudtest
