// The dropbox stand-in (tests/fakes/dropbox.py, two listeners: API and content) for a suite, with the
// cloud settings pointing the Dropbox back-end at it: API, web and content host "127.0.0.1:<port>", the
// stand-in's application key and secret, and a free port for the sign-in's loopback listener
// (TESSALY_PORT_3534), so suites run side by side. The other services' lines of the settings file stay.
// The suite's main has already redirected the fixed paths and trusts the test authority.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/paths.h"
#include "tests/support/CloudStandIn.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempFolder.h"

namespace cloudtest {

inline constexpr const char* kDropboxAppKey = "standinappkey01";
inline constexpr const char* kDropboxAppSecret = "standinsecret01";

// Writes the Dropbox lines of the cloud settings (0600, as a packager would), keeping the others.
inline bool writeDropboxSettings(const std::string& api, const std::string& content) {
  const std::string folder = platform::resolveFixedPath("/Users/Shared/tessaly");
  const std::string path = folder + "/cloud.settings";
  if (system(("mkdir -p '" + folder + "'").c_str()) != 0) return false;
  std::string kept, line;
  std::ifstream old(path);
  while (std::getline(old, line))
    if (line.rfind("dropbox_", 0) != 0) kept += line + "\n";
  kept += "dropbox_api_host=" + api + "\ndropbox_web_host=" + api + "\ndropbox_content_host=" + content +
          "\ndropbox_app_key=" + kDropboxAppKey + "\ndropbox_app_secret=" + kDropboxAppSecret + "\n";
  if (!testsupport::writeFileBytes(path, kept)) return false;
  return chmod(path.c_str(), 0600) == 0;
}

// The process's dropbox stand-in, started on first use (null, with the reason, when it cannot run), with
// the settings written and the sign-in's port moved to a free one.
inline testsupport::CCloudStandIn* dropboxStandIn(std::string& reason) {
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
