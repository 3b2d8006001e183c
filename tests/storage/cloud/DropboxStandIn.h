// The dropbox stand-in (tests/fakes/dropbox.py, two listeners: API and content) for a suite, with the
// cloud settings pointing the Dropbox back-end at it: API, web and content host "127.0.0.1:<port>", the
// stand-in's application key and secret, and a free port for the sign-in's loopback listener
// (TESSALY_PORT_3534), so suites run side by side. The other services' lines of the settings file stay.
// The suite's main has already redirected the fixed paths and trusts the test authority.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "storage/cloud/CCloudTokenStore.h"
#include "tests/support/CloudStandIn.h"
#include "tests/support/LoopbackServer.h"

namespace cloudtest {

using testsupport::kDropboxAppKey;
using testsupport::kDropboxAppSecret;
using testsupport::writeDropboxSettings;

// The process's dropbox stand-in, started on first use (null, with the reason, when it cannot run), with
// the settings written and the sign-in's port moved to a free one. The process's shared tokens are
// forgotten: each case starts as a new process would.
inline testsupport::CCloudStandIn* dropboxStandIn(std::string& reason) {
  CCloudTokenStore::process().forgetAll();
  // Ended (by its pid) when the process exits.
  static std::unique_ptr<testsupport::CCloudStandIn> standIn;
  static std::string failure;
  if (!standIn && failure.empty()) {
    auto started = std::make_unique<testsupport::CCloudStandIn>("dropbox");
    if (started->start(failure)) {
      standIn = std::move(started);
      if (!getenv("TESSALY_PORT_3534"))
        setenv("TESSALY_PORT_3534", std::to_string(testsupport::unusedLoopbackPort()).c_str(), 1);
    }
  }
  reason = failure;
  if (standIn && !writeDropboxSettings(standIn->hostPort(0), standIn->hostPort(1)))
    reason = "cannot write the cloud settings";
  return reason.empty() ? standIn.get() : nullptr;
}

}  // namespace cloudtest
