// A settings file replaced on a real OpenSSH by a process killed with SIGKILL around each of its
// storage calls: the folder on the server holds the old file or the new one, never a mix. On OpenSSH
// the replacing rename takes the road of deleting the old file first, inside one storage call.
#include <memory>
#include <string>

#include "filesystem/TSettingsFile.h"
#include "tests/storage/servers/SftpFixture.h"
#include "tests/support/KillHarness.h"

namespace {

class CCrashRecord : public TSettingsFile<CCrashRecord> {
 public:
  CCrashRecord(const TString& location, CBaseFileSystem* fileSystem) : TSettingsFile(location, fileSystem, nullptr, nullptr) {}
  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('d', m_text);
  }
  TString m_text;
};

using CSshCrashTest = SftpTest;

TEST_F(CSshCrashTest, AReplacedSettingsFileIsOldOrNewAfterAKill) {
  const std::string server = m_server.address();
  const std::string user = testsupport::sftpAccount().name();
  const std::string password = testsupport::sftpAccount().password();
  auto store = [server](const std::string& root) { return "sftp://" + server + root + "/store"; };
  testsupport::SKillScenario scenario;
  scenario.makeStorage = [=](const std::string& root) {
    testsupport::makeAccountFolder(root + "/store");
    auto fs = std::make_unique<CSshFileSystem>();
    fs->setup(CStorageLocation(store(root).c_str()), user.c_str(), password.c_str());
    fs->setTested();
    return std::unique_ptr<CBaseFileSystem>(std::move(fs));
  };
  scenario.treeOf = store;
  auto save = [=](CBaseFileSystem* storage, const std::string& root, const std::string& text) {
    CCrashRecord record(TString((store(root) + "/conf/settings").c_str()), storage);
    record.m_text = TString::fromBytes(text.data(), static_cast<int32_t>(text.size()));
    EErrorCode status;
    record.save(status);
    return status.isSuccess();
  };
  scenario.prepare = [=](CBaseFileSystem* storage, const std::string& root) {
    return save(storage, root, std::string(1000, 'o'));
  };
  scenario.work = [=](CBaseFileSystem* storage, const std::string& root) {
    return save(storage, root, std::string(300000, 'n'));
  };
  // What a killed save leaves is its temporary file, which the next save writes over.
  scenario.recover = [](CBaseFileSystem*, const std::string&, std::string&) { return true; };
  scenario.skip = [](const std::string& relative) { return relative == "conf/settings.tmp"; };
  int calls = 0;
  const std::vector<testsupport::SKillOutcome> outcomes = testsupport::runKillMatrix(scenario, calls);
  ASSERT_GT(calls, 2) << (outcomes.empty() ? std::string() : outcomes[0].problem);
  int old = 0, replaced = 0;
  for (const testsupport::SKillOutcome& outcome : outcomes) {
    EXPECT_EQ(outcome.problem, "") << "killed " << (outcome.after ? "after" : "before") << " call " << outcome.call;
    old += outcome.equalsBefore;
    replaced += outcome.equalsAfter;
  }
  EXPECT_GT(old, 0);
  EXPECT_GT(replaced, 0);
}

}  // namespace
