// The shared folder's modes: the read-only check and the repair on one table, run by a non-root
// account against root's items, repaired through the real daemon installed for that account.
#include "app/services/sharedfolderpermissions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/bundle.h"
#include "platform/jobmanager.h"
#include "tests/app/services/helperfixture.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/FakeTool.h"
#include "tests/support/TStringText.h"

using namespace helperfixture;
using testsupport::text;

namespace {

const std::string kBundle = testsupport::bundleDir();
const std::string kSupervisor = testsupport::toolPath("supervisor");

struct SItems {
  std::string shared, folder, computer;
};

unsigned modeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Every item as it should be: root's, the folders 01777, the record 0644.
void reset(const SItems& items) {
  std::filesystem::remove_all(items.folder);
  std::filesystem::create_directories(items.folder);
  chmod(items.shared.c_str(), 01777);
  chmod(items.folder.c_str(), 01777);
  testsupport::writeFileBytes(items.computer, "computer");
  chmod(items.computer.c_str(), 0644);
}

std::string reason(const std::string& path, const char* required, const char* mode) {
  return "Folder " + path + " should have " + required + " permission, but have " + mode +
         ". To fix the problem enter root password.";
}

int refusingCreator(std::unique_ptr<platform::CAuthorization>& authorization, std::string& why) {
  authorization.reset();
  why = "refused";
  return platform::kAuthorizationDenied;
}

}  // namespace

TEST(SharedFolderModes, TheCheckFindsAndTheRepairMendsEachWrongModeThroughTheDaemon) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the items are root's and the daemon is installed";
  testsupport::CSystemAccount account(false);
  if (!account.ok()) GTEST_SKIP() << account.why();
  registerZvfFileSystem();  // the local file system's daemon side, as the program registers it at start
  testsupport::CJobRoot root(kSupervisor);
  chmod(root.root().c_str(), 0755);
  platform::setMainBundlePath(kBundle);
  testsupport::CFakeTool elevation(platform::ESystemTool::elevation, "exec \"$@\"\n");
  testsupport::CTempFolder homes;
  chmod(homes.path().c_str(), 0755);
  const uid_t uid = uidOf(account);
  SHome home(homeOf(homes, "home", uid));
  EErrorCode installed;
  ASSERT_TRUE(installForAccount(uid, kSupervisor, installed)) << installed.m_message.c_str();

  const SItems items{root.fixedPath("/Users/Shared"), root.fixedPath("/Users/Shared/tessaly"),
                     root.fixedPath("/Users/Shared/tessaly/computer.settings")};
  const std::string secret = rootOnlyFile(root);
  struct SCase {
    const char* name;
    std::function<void()> change;
    std::string reason;        // "" when the check finds everything good
    bool repaired;             // what the repair answers
    std::string item;          // the item whose mode is looked at afterwards ("" none)
    unsigned after;            // its mode then
  };
  const SCase cases[] = {
      {"all good", [] {}, "", true, "", 0},
      {"sticky folders", [] {}, "", true, items.shared, 01777},
      {"no shared folder", [&] { std::filesystem::remove_all(items.folder); }, "", true, items.folder, 0},
      {"shared folder root's 0755", [&] { chmod(items.folder.c_str(), 0755); }, reason(items.folder, "777", "755"),
       true, items.folder, 01777},
      {"record 0664", [&] { chmod(items.computer.c_str(), 0664); }, reason(items.computer, "644", "664"), true,
       items.computer, 0644},
      {"record 0600", [&] { chmod(items.computer.c_str(), 0600); }, reason(items.computer, "644", "600"), true,
       items.computer, 0644},
      {"record 0666", [&] { chmod(items.computer.c_str(), 0666); }, reason(items.computer, "644", "666"), true,
       items.computer, 0644},
      // A link in the record's place is judged by itself and never followed, by the check or the daemon.
      {"record a link to a root-only file",
       [&] {
         std::filesystem::remove(items.computer);
         std::filesystem::create_symlink(secret, items.computer);
       },
       reason(items.computer, "644", "777"), false, secret, 0600},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    reset(items);
    c.change();
    struct stat before[3] = {};
    const std::string* paths[3] = {&items.shared, &items.folder, &items.computer};
    for (int i = 0; i < 3; ++i) lstat(paths[i]->c_str(), &before[i]);
    TString found("untouched"), errorText("untouched");
    bool good = false, repaired = false;
    ASSERT_TRUE(testsupport::runAsAccountIds(uid, [&] {
      good = checkSharedFolderModes(found);
      repaired = repairSharedFolderPermissions(false, errorText);
    }));
    EXPECT_EQ(good, c.reason.empty());
    EXPECT_EQ(text(found), c.reason.empty() ? "untouched" : c.reason);
    EXPECT_EQ(repaired, c.repaired) << text(errorText);
    if (c.repaired) {
      EXPECT_EQ(text(errorText), "untouched");
    } else {
      EXPECT_EQ(text(errorText), "cannot set permission of " + items.computer + ", it is not a regular file");
    }
    if (!c.item.empty()) {
      EXPECT_EQ(modeOf(c.item), c.after);
    }
    // A good item is never written (its change time stays).
    for (int i = 0; c.reason.empty() && i < 3; ++i) {
      struct stat now {};
      if (lstat(paths[i]->c_str(), &now) != 0) continue;
      EXPECT_EQ(now.st_ctim.tv_nsec, before[i].st_ctim.tv_nsec) << *paths[i];
    }
  }

  // Asked to install the daemon first and refused: nothing is looked at or changed.
  reset(items);
  chmod(items.folder.c_str(), 0755);
  {
    setAuthorizationCreator(&refusingCreator);
    TString errorText;
    EXPECT_FALSE(repairSharedFolderPermissions(true, errorText));
    setAuthorizationCreator(nullptr);
    EXPECT_EQ(text(errorText), "cannot get authorization rights");
    EXPECT_EQ(modeOf(items.folder), 0755u);
  }

  // Without a daemon the root-owned folder cannot be mended, and the walk stops there.
  platform::SJobError error;
  ASSERT_TRUE(platform::removeJob(kHelperLabel, true, error)) << error.description;
  chmod(items.computer.c_str(), 0600);
  TString errorText;
  bool repaired = true;
  ASSERT_TRUE(testsupport::runAsAccountIds(uid, [&] { repaired = repairSharedFolderPermissions(false, errorText); }));
  EXPECT_FALSE(repaired);
  EXPECT_NE(text(errorText).find("helper tool: "), std::string::npos) << text(errorText);
  EXPECT_EQ(modeOf(items.folder), 0755u);
  EXPECT_EQ(modeOf(items.computer), 0600u);
  platform::setMainBundlePath("");
}
