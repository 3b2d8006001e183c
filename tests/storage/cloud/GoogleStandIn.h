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
#include "storage/cloud/CCloudTokenStore.h"
#include "tests/storage/cloud/OAuthBrowser.h"
#include "tests/support/CloudStandIn.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempFolder.h"

namespace cloudtest {

using testsupport::kStandInClientId;
using testsupport::kStandInClientSecret;
using testsupport::writeGoogleSettings;

// The process's google stand-in, started on first use (null, with the reason, when it cannot run), with
// the settings written and the sign-in's port moved to a free one. The process's shared access tokens
// are forgotten: each case starts as a new process would (cases void the stand-in's tokens).
inline testsupport::CCloudStandIn* googleStandIn(std::string& reason) {
  CCloudTokenStore::process().forgetAll();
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
