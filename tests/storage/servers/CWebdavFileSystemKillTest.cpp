// Crash tests on apache2: the engine's way of replacing a stored file (upload under a temporary name,
// then rename over the old one) killed with SIGKILL before and after each of its storage calls; the
// folder the server keeps is then the state before or after it, once the temporary upload is removed.
#include <gtest/gtest.h>

#include "storage/servers/webdav/CWebdavFileSystem.h"
#include "tests/storage/servers/WebdavTestSupport.h"
#include "tests/support/KillHarness.h"
#include "tests/support/StorageCopy.h"

namespace {

// The folder on the server that stands for a harness's place (a fresh local folder per run).
std::string placeOf(const std::string& root) { return "kill-" + root.substr(root.rfind('/') + 1); }

TEST(CWebdavFileSystemKill, AReplacedFileIsOldOrNewAfterEveryKill) {
  WEBDAV_REQUIRE_APACHE(server);
  testsupport::SKillScenario scenario;
  scenario.makeStorage = [server](const std::string& root) {
    auto fs = std::make_unique<CWebdavFileSystem>();
    fs->setup(CStorageLocation(server->url("/" + placeOf(root)).c_str()), server->user().c_str(),
              server->password().c_str());
    fs->setTested();
    return std::unique_ptr<CBaseFileSystem>(std::move(fs));
  };
  scenario.treeOf = [server](const std::string& root) { return server->url("/" + placeOf(root)); };
  scenario.prepare = [server](CBaseFileSystem* storage, const std::string& root) {
    const TString place = server->url("/" + placeOf(root)).c_str();
    bool existed = false;
    EErrorCode status;
    storage->createFolder(place, existed, status);
    if (status.isSuccess()) testsupport::writeWholeFile(*storage, place + "/state", "old content", 0, status);
    if (status.isSuccess()) storage->createFolder(place + "/kept", existed, status);
    return status.isSuccess();
  };
  scenario.work = [server](CBaseFileSystem* storage, const std::string& root) {
    const TString place = server->url("/" + placeOf(root)).c_str();
    const TString content = TString::fromBytes(std::string(200000, 'n').data(), 200000);
    EErrorCode status;
    testsupport::writeWholeFile(*storage, place + "/state.tmp", content, 0, status);
    if (status.isSuccess()) storage->renameNode(place + "/state.tmp", place + "/state", status);
    return status.isSuccess();
  };
  scenario.recover = [server](CBaseFileSystem* storage, const std::string& root, std::string& error) {
    EErrorCode status;
    storage->deleteFile(server->url("/" + placeOf(root) + "/state.tmp").c_str(), false, status);
    if (status.isFailure()) error = status.m_message.c_str();
    return status.isSuccess();
  };
  int calls = 0;
  const std::vector<testsupport::SKillOutcome> outcomes = testsupport::runKillMatrix(scenario, calls);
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
