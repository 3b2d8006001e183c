// A session of the tests' own for the login items: XDG_CONFIG_HOME in a temporary folder (so the
// autostart folder is the test's) and a main bundle with an identifier there, both put back at the
// end. Main thread; one at a time.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/bundle.h"
#include "tests/support/TempFolder.h"

namespace shelltest {

class CLoginSession {
 public:
  CLoginSession() {
    const char* old = getenv("XDG_CONFIG_HOME");
    m_hadConfig = old != nullptr;
    if (old) m_oldConfig = old;
    setenv("XDG_CONFIG_HOME", m_folder.sub("config").c_str(), 1);
    const std::string bundle = m_folder.sub("Applications/Tessaly.app");
    std::filesystem::create_directories(bundle + "/Contents/MacOS");
    EXPECT_TRUE(testsupport::writeFileBytes(
        bundle + "/Contents/Info.plist",
        "<plist><dict><key>CFBundleExecutable</key><string>Tessaly</string><key>CFBundleIdentifier</key>"
        "<string>com.tessaly.quorvel</string></dict></plist>"));
    EXPECT_TRUE(testsupport::writeFileBytes(bundle + "/Contents/MacOS/Tessaly", "#!/bin/sh\n"));
    platform::setMainBundlePath(bundle);
  }
  ~CLoginSession() {
    platform::setMainBundlePath("");
    if (m_hadConfig) setenv("XDG_CONFIG_HOME", m_oldConfig.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
  }
  CLoginSession(const CLoginSession&) = delete;
  CLoginSession& operator=(const CLoginSession&) = delete;

 private:
  testsupport::CTempFolder m_folder;
  std::string m_oldConfig;
  bool m_hadConfig = false;
};

}  // namespace shelltest
