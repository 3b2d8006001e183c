/*
 * Reads application bundles: first the built one, then small handmade ones whose Info.plist is
 * missing, broken or misleading. readBundle() returns whether the list could be used, but fills in
 * a program path either way. mainBundle() follows the path set for the process, which the first
 * test therefore resets.
 */
#include "platform/bundle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/BuildPaths.h"
#include "tests/support/SystemTools.h"
#include "tests/support/TempFolder.h"

using namespace platform;

namespace {
const std::string kBundle = testsupport::bundleDir();
}

TEST(Bundle, TheBuiltBundleNamesItsIdentifierProgramAndHelper) {
  SBundle bundle;
  // The slash at the end is given on purpose: the stored path must come back without it, or paths
  // joined to it would have two.
  ASSERT_TRUE(readBundle(kBundle + "/", bundle));
  EXPECT_EQ(bundle.path, kBundle);
  EXPECT_EQ(bundle.identifier, "com.tessaly.quorvel");
  EXPECT_EQ(bundle.executablePath, kBundle + "/Contents/MacOS/Tessaly");
  for (const char* part : {"/Contents/MacOS/Tessaly", "/Contents/MacOS/tessaly-broker",
                           "/Contents/Library/LaunchServices/com.tessaly.wardend"})
    EXPECT_EQ(access((kBundle + part).c_str(), X_OK), 0) << part;

  // The main bundle: the one set for the process, else the test program's own folder, which has none.
  setMainBundlePath(kBundle);
  EXPECT_EQ(mainBundle().identifier, "com.tessaly.quorvel");
  setMainBundlePath("");
  const SBundle own = mainBundle();
  EXPECT_EQ(own.identifier, "");
  // Only the last part is compared, since the folder depends on where the tests were built.
  EXPECT_EQ(own.executablePath.substr(own.executablePath.rfind('/')), "/platform_tests");
}

TEST(Bundle, InformationListsThatCannotBeUsed) {
  testsupport::CTempFolder folder;
  ASSERT_TRUE(testsupport::runTool({"mkdir", "-p", folder.sub("b/Contents")}));
  const std::string list = folder.sub("b/Contents/Info.plist");
  struct SCase {
    const char* name;
    const char* text;  // null: no list
    bool read;
    const char* program;
  };
  const SCase cases[] = {
      {"no list", nullptr, false, "Tessaly"},
      {"broken", "<plist><dict>", false, "Tessaly"},
      {"an array", "<plist><array/></plist>", false, "Tessaly"},
      {"no executable", "<plist><dict><key>CFBundleIdentifier</key><string>x.y</string></dict></plist>", true, "Tessaly"},
      {"escaping name",
       "<plist><dict><key>CFBundleExecutable</key><string>../../evil</string></dict></plist>", true, "Tessaly"},
      {"own name", "<plist><dict><key>CFBundleExecutable</key><string>Other</string></dict></plist>", true, "Other"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the list of the case before, so that a case without text really has none.
    unlink(list.c_str());
    if (c.text) {
      ASSERT_TRUE(testsupport::writeFileBytes(list, c.text));
    }
    SBundle bundle;
    EXPECT_EQ(readBundle(folder.sub("b"), bundle), c.read);
    // Checked for failed reads too: the program name falls back to "Tessaly". "../../evil" gets
    // the same fallback, so a list can't point outside Contents/MacOS.
    EXPECT_EQ(bundle.executablePath, folder.sub("b/Contents/MacOS/") + c.program);
  }
}
