// The start between the switches and the application loop: the first-start decisions over the stored
// settings (with recorded services, and with the real ones over a daemon the job manager installed),
// and the permission dialog's ways out.
#include "app/services/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/services/helperinstall.h"
#include "app/services/startservices.h"
#include "filesystem/CAppSettings.h"
#include "platform/bundle.h"
#include "tests/app/services/helperfixture.h"
#include "tests/app/services/RecordingStartServices.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/RecordingUiPort.h"
#include "tests/support/TempFolder.h"

using testsupport::CRecordingStartServices;
using testsupport::CRecordingUiPort;

// Each row stores a version and a server flag, runs prepareStart against recorded services and
// compares the exact call list. With "2.4.99000" and the flag set the list is check, update,
// login(onlyIfPresent); with the flag cleared the update drops out, so a differing version alone
// does not cause one.
TEST(PrepareStart, TheFirstStartTable) {
  struct SCase {
    const char* installed;  // nullptr: no settings file at all
    bool serverInstalled;
    std::vector<std::string> calls;
  };
  const SCase cases[] = {
      {nullptr, false, {"check", "login"}},
      {"", true, {"check", "update", "login"}},
      {"2.5.104242", true, {"check", "login(onlyIfPresent)"}},
      {"2.4.99000", true, {"check", "update", "login(onlyIfPresent)"}},
      {"2.4.99000", false, {"check", "login(onlyIfPresent)"}},
      // A byte-wise comparison: a version with a trailing blank is another version.
      {"2.5.104242 ", true, {"check", "update", "login(onlyIfPresent)"}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.installed ? c.installed : "(no file)");
    // Constructed inside the loop and before the first save, so it is in place for that save and
    // is torn down before the next row starts.
    testsupport::CRedirectedSystem system;
    // A null version skips the save altogether, which makes the missing file a different case from
    // a file that holds a version.
    if (c.installed) {
      CAppSettings stored;
      stored.m_versionInstalled = c.installed;
      stored.m_localServerInstalled = c.serverInstalled;
      EErrorCode status;
      stored.save(status);
      ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    }
    CRecordingStartServices services;
    CRecordingUiPort port;
    EXPECT_TRUE(prepareStart(services, port));
    EXPECT_EQ(services.calls, c.calls);
    // No row may put anything on screen; these starts are decided silently.
    EXPECT_TRUE(port.calls().empty());
    CAppSettings after;
    EErrorCode status;
    after.load(status);
    // The settings are loaded afresh from disk, so this proves that prepareStart saved the new
    // version, even where no file existed before.
    EXPECT_STREQ(after.m_versionInstalled.c_str(), "2.5.104242");
    // The server flag has to survive that save unchanged, whether or not an update was requested.
    EXPECT_EQ(after.m_localServerInstalled, c.serverInstalled);
  }
}

// Saves a valid settings file, cuts it in half and starts on it. The start must report the load
// failure and must not replace the file with fresh settings.
TEST(PrepareStart, ADamagedSettingsFileGetsTheFatalBoxAndStaysAsItIs) {
  testsupport::CRedirectedSystem system;
  const std::string path = system.home() + "/Library/Application Support/tessaly/local.settings";
  {
    CAppSettings stored;
    EErrorCode status;
    stored.save(status);
    ASSERT_TRUE(status.isSuccess());
  }
  std::string damaged;
  ASSERT_TRUE(testsupport::readFileBytes(path, damaged));
  damaged.resize(damaged.size() / 2);
  ASSERT_TRUE(testsupport::writeFileBytes(path, damaged));
  CRecordingStartServices services;
  CRecordingUiPort port;
  // The result is ignored here; the test fixes only the box that is shown and the bytes left on
  // disk.
  prepareStart(services, port);
  // Has to be an assertion that ends the test, because the next lines index the first call.
  ASSERT_FALSE(port.calls().empty());
  EXPECT_EQ(port.calls()[0].kind, "fatal");
  EXPECT_EQ(port.calls()[0].title, "cannot load settings");
  std::string after;
  ASSERT_TRUE(testsupport::readFileBytes(path, after));
  EXPECT_EQ(after, damaged);
}

// Every row begins with a failing mode check. Only a quiet repair that works lets the start go on
// to the login; otherwise the question is shown, and its answer decides between stopping and a
// second repair that may install the helper.
TEST(PrepareStart, ThePermissionDialogsWaysOut) {
  struct SCase {
    const char* name;
    bool firstRepair;
    const char* answer;  // "" none scripted
    bool secondRepair;
    // The expected result of prepareStart. It is false even when the second repair works, since
    // the program is then relaunched instead of carrying on.
    bool goesOn;
    std::vector<std::string> calls;
    std::vector<std::string> shown;  // kind|title|message
  };
  const std::string question =
      "question|System folder permission is not correct|Reason: Folder /Users/Shared should have 777 permission, but "
      "have 755. To fix the problem enter root password.";
  // In "fix fails" the quiet repair fails, the question is answered with the button, and
  // repair+install fails too. The error message is then shown, yet the relaunch is still
  // requested, so its calls equal those of "fix works" and only the shown list differs.
  const SCase cases[] = {
      {"the quiet repair works", true, "", false, true, {"check", "repair", "login"}, {}},
      {"cancel", false, "Cancel", false, false, {"check", "repair"}, {question}},
      {"fix works", false, "button", true, false, {"check", "repair", "repair+install", "relaunch"}, {question}},
      {"fix fails",
       false,
       "button",
       false,
       false,
       {"check", "repair", "repair+install", "relaunch"},
       {question, "message|Permission error|error: helper tool: cannot set mode"}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::CRedirectedSystem system;
    CRecordingStartServices services;
    services.modesReason =
        "Folder /Users/Shared should have 777 permission, but have 755. To fix the problem enter root password.";
    services.firstRepairWorks = c.firstRepair;
    services.secondRepairWorks = c.secondRepair;
    CRecordingUiPort port;
    // Looks at the first character, so the answer must never be null; an empty one leaves the port
    // without a script.
    if (*c.answer) port.scriptAnswer(c.answer);
    EXPECT_EQ(prepareStart(services, port), c.goesOn);
    EXPECT_EQ(services.calls, c.calls);
    std::vector<std::string> shown;
    // Flattening each call into one string lets a single comparison check the number, order and
    // wording of the boxes.
    for (const auto& call : port.calls()) shown.push_back(call.kind + "|" + call.title + "|" + call.message);
    EXPECT_EQ(shown, c.shown);
  }
}

// The first-start decisions with the real services over a helper daemon installed by the real job
// manager: only an installed daemon of another version is updated (it then runs anew from the
// bundle's program); every start stores this build's version and leaves the daemon serving.
TEST(PrepareStart, OnTheRealHelperOnlyAnotherVersionUpdatesTheInstalledDaemon) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the helper is installed as root's";
  struct SCase {
    const char* installed;  // nullptr: no settings file at all (the first start)
    bool serverInstalled;
    bool updated;
  };
  const SCase cases[] = {
      {nullptr, false, false},
      {"2.5.104242", true, false},
      {"2.4.99000", true, true},
      {"2.4.99000", false, false},
  };
  // Lives outside the loop, so one daemon is carried from row to row and each row starts with
  // whatever the previous one left running.
  testsupport::CJobRoot root(testsupport::toolPath("supervisor"));
  platform::setMainBundlePath(testsupport::bundleDir());
  EErrorCode status;
  // Must come before the loop, as every row first asserts that a daemon is already running.
  blessHelperTool(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  const std::string settingsPath = std::string(getenv("HOME")) + "/Library/Application Support/tessaly/local.settings";
  for (const SCase& c : cases) {
    // Two rows share the version "2.4.99000", so the flag is added to tell them apart in a
    // failure.
    SCOPED_TRACE(std::string(c.installed ? c.installed : "(no file)") + (c.serverInstalled ? " installed" : ""));
    // All rows use the same settings path, so the file saved by the previous row has to go first.
    // Removing a file that does not exist is not an error.
    std::filesystem::remove(settingsPath);
    if (c.installed) {
      CAppSettings stored;
      stored.m_versionInstalled = c.installed;
      stored.m_localServerInstalled = c.serverInstalled;
      stored.save(status);
      ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    }
    const pid_t before = helperfixture::runningDaemon(root, 0);
    ASSERT_GT(before, 0);
    CRecordingUiPort port;
    EXPECT_TRUE(prepareStart(defaultStartServices(), port));
    // The streamed text is evaluated only when the expectation fails, so the first call is read
    // only if there is one.
    EXPECT_TRUE(port.calls().empty()) << port.calls()[0].title << ": " << port.calls()[0].message;
    pid_t supervisor = 0, now = 0;
    if (c.updated) {
      // The old pid is passed along so that the daemon found can be told from the one that ran
      // before the start.
      now = helperfixture::runningDaemon(root, before);
      EXPECT_GT(now, 0) << "a new daemon runs";
    } else {
      ASSERT_TRUE(root.readState(supervisor, now));
      // An unchanged pid shows that the daemon was neither replaced nor restarted.
      EXPECT_EQ(now, before);
    }
    bool exists = false;
    status = helperfixture::statThroughDaemon(root.fixedPath(kHelperExecutable), exists);
    // Both parts are needed: the request must succeed through the daemon, and the executable must
    // be reported as present.
    EXPECT_TRUE(status.isSuccess() && exists) << status.m_message.c_str();
    CAppSettings after;
    after.load(status);
    EXPECT_STREQ(after.m_versionInstalled.c_str(), "2.5.104242");
  }
  platform::setMainBundlePath("");
}
