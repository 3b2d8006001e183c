// Crash tests on smbd through smbnetfs: the engine's way of replacing a stored file (write under a
// temporary name, then rename over the old one) killed with SIGKILL before and after each of its
// storage calls; the share's folder is then the state before or after it, once the temporary file is
// removed. A killed process leaves its mount behind: the next one finds it mounted and uses it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include "platform/sharemount.h"
#include "storage/servers/share/CNetworkShareFileSystem.h"
#include "tests/storage/servers/ShareTestSupport.h"
#include "tests/support/KillHarness.h"
#include "tests/support/StorageCopy.h"

namespace {

std::string placeOf(const std::string& root) { return "kill-" + root.substr(root.rfind('/') + 1); }

TString urlOf(const std::string& root, const char* name = "") {
  return ("smb://127.0.0.1/share/" + placeOf(root) + name).c_str();
}

// Unmounts what killed processes left mounted of the test server's share.
void removeLeftMounts() {
  std::vector<platform::SShareMount> mounts;
  platform::listShareMounts(mounts);
  for (const platform::SShareMount& mount : mounts) {
    if (mount.typeName != "fuse.smbnetfs" || mount.fromName != "smb://127.0.0.1/share") continue;
    const std::string root = mount.mountedOn.substr(0, mount.mountedOn.size() - std::string("/127.0.0.1/share").size());
    umount2(root.c_str(), MNT_DETACH);
    rmdir(root.c_str());
  }
}

TEST(CNetworkShareFileSystemKill, AReplacedFileIsOldOrNewAfterEveryKill) {
  SHARE_REQUIRE_SAMBA(server);
  testsupport::SKillScenario scenario;
  scenario.makeStorage = [server](const std::string& root) {
    auto fs = std::make_unique<CNetworkShareFileSystem>();
    fs->setup(CStorageLocation(urlOf(root)), server->user().c_str(), server->password().c_str());
    return std::unique_ptr<CBaseFileSystem>(std::move(fs));
  };
  scenario.treeOf = [](const std::string& root) { return std::string(urlOf(root).c_str()); };
  scenario.prepare = [](CBaseFileSystem* storage, const std::string& root) {
    bool existed = false;
    EErrorCode status;
    storage->createFolder(urlOf(root), existed, status);
    if (status.isSuccess()) testsupport::writeWholeFile(*storage, urlOf(root, "/state"), "old content", 0, status);
    if (status.isSuccess()) storage->createFolder(urlOf(root, "/kept"), existed, status);
    return status.isSuccess();
  };
  scenario.work = [](CBaseFileSystem* storage, const std::string& root) {
    const TString content = TString::fromBytes(std::string(200000, 'n').data(), 200000);
    EErrorCode status;
    testsupport::writeWholeFile(*storage, urlOf(root, "/state.tmp"), content, 0, status);
    if (status.isSuccess()) storage->renameNode(urlOf(root, "/state.tmp"), urlOf(root, "/state"), status);
    return status.isSuccess();
  };
  scenario.recover = [](CBaseFileSystem* storage, const std::string& root, std::string& error) {
    EErrorCode status;
    storage->deleteFile(urlOf(root, "/state.tmp"), false, status);
    if (status.isFailure()) error = status.m_message.c_str();
    return status.isSuccess();
  };
  int calls = 0;
  const std::vector<testsupport::SKillOutcome> outcomes = testsupport::runKillMatrix(scenario, calls);
  removeLeftMounts();
  ASSERT_GE(calls, 4) << (outcomes.empty() ? std::string() : outcomes[0].problem);
  ASSERT_EQ(outcomes.size(), static_cast<size_t>(2 * calls)) << outcomes[0].problem;
  int before = 0, after = 0;
  for (const testsupport::SKillOutcome& outcome : outcomes) {
    EXPECT_EQ(outcome.problem, "") << "killed " << (outcome.after ? "after" : "before") << " call " << outcome.call;
    EXPECT_TRUE(outcome.killed) << outcome.call;
    before += outcome.equalsBefore;
    after += outcome.equalsAfter;
  }
  EXPECT_GT(before, 0);
  EXPECT_GT(after, 0);
}

}  // namespace
