// The storage conformance suite on vsftpd, and the kill harness: a settings file saved to vsftpd
// killed at every storage call leaves the folder as it was before or after the save.
#include <map>

#include "filesystem/TSettingsFile.h"
#include "storage/servers/ftp/CFtpFileSystem.h"
#include "tests/support/KillHarness.h"
#include "tests/support/StorageConformance.h"
#include "tests/support/SystemAccount.h"
#include "tests/support/VsftpdServer.h"

namespace {

class CVsftpdStorageServer : public testsupport::IStorageServer {
 public:
  bool start(std::string& reason) override { return m_vsftpd.start(reason); }
  void stop() override { m_vsftpd.stop(); }
  testsupport::CVsftpdServer m_vsftpd;
};

CVsftpdStorageServer& vsftpd() {
  static CVsftpdStorageServer server;
  return server;
}
testsupport::IStorageServer* vsftpdServer() { return &vsftpd(); }

class CFtpStorage : public testsupport::IStorageUnderTest {
 public:
  // The first operation runs the REST probe, as for a user.
  void start(EErrorCode& status) override {
    m_fs.setup(CStorageLocation(vsftpd().m_vsftpd.url().c_str()), vsftpd().m_vsftpd.user().c_str(),
               vsftpd().m_vsftpd.password().c_str());
    status.clear();
  }
  CBaseFileSystem& fileSystem() override { return m_fs; }
  TString root() const override { return vsftpd().m_vsftpd.url().c_str(); }
  uint32_t traits() const override {
    using namespace testsupport;
    // As CFtpFileSystem.h states: no attributes, no seekFile; names are stored decomposed. The
    // modification time is the server's, not the one declared.
    return st_noAttributes | st_noSeek | st_decomposedNames;
  }
  void reopen(EErrorCode& status) override { status.clear(); }
  int64_t mtimePrecision() const override { return 0; }

 private:
  CFtpFileSystem m_fs;
};

std::unique_ptr<testsupport::IStorageUnderTest> makeFtpStorage() { return std::make_unique<CFtpStorage>(); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Ftp, StorageConformance,
                         ::testing::Values(testsupport::SStorageCase{"vsftpd", &makeFtpStorage, &vsftpdServer}),
                         testsupport::storageCaseName);

namespace {

// A small settings record, saved the way every settings file is: "<name>.tmp", then renamed over it.
class CKillRecord : public TSettingsFile<CKillRecord> {
 public:
  CKillRecord(const TString& location, CBaseFileSystem* fs) : TSettingsFile(location, fs, nullptr, nullptr) {}
  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('n', m_name);
    visit('t', m_text);
  }
  TString m_name;
  TString m_text;
};

TEST(FtpCrash, SettingsSavedToVsftpdAreBeforeOrAfterEachKill) {
  testsupport::CVsftpdServer server;
  std::string reason;
  if (!server.start(reason)) {
    if (testsupport::serverFailureIsFatal(vsftpd())) FAIL() << reason;
    GTEST_SKIP() << reason;
  }
  // Each run of the harness gets a fresh local folder; on the server it gets a fresh folder of the
  // login account under the storage.
  std::map<std::string, std::string> folders;
  auto urlOf = [&](const std::string& root) {
    std::string& folder = folders[root];
    if (folder.empty()) {
      folder = testsupport::newServerLoginFolder("kill");
      EXPECT_FALSE(folder.empty());
    }
    return "ftp://127.0.0.1:" + std::to_string(server.port()) + folder;
  };
  testsupport::SKillScenario scenario;
  scenario.makeStorage = [&](const std::string& root) {
    auto fs = std::make_unique<CFtpFileSystem>();
    fs->setup(CStorageLocation(urlOf(root).c_str()), server.user().c_str(), server.password().c_str());
    fs->setTested();
    return std::unique_ptr<CBaseFileSystem>(std::move(fs));
  };
  scenario.treeOf = urlOf;
  auto save = [&](CBaseFileSystem* storage, const std::string& root, const char* text) {
    CKillRecord record((urlOf(root) + "/settings").c_str(), storage);
    record.m_name = "kill";
    record.m_text = text;
    EErrorCode status;
    record.save(status);
    return status.isSuccess();
  };
  scenario.prepare = [&](CBaseFileSystem* storage, const std::string& root) { return save(storage, root, "before"); };
  scenario.work = [&](CBaseFileSystem* storage, const std::string& root) {
    return save(storage, root, "after, a little longer than before");
  };
  scenario.recover = [](CBaseFileSystem*, const std::string&, std::string&) { return true; };
  // An unfinished new file may stay until the next save replaces it.
  scenario.skip = [](const std::string& relative) { return relative == "settings.tmp"; };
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
