// The storage conformance suite on Google Drive, against the google stand-in over TLS.
#include <memory>

#include "storage/cloud/google/CGoogleDriveV2FileSystem.h"
#include "tests/storage/cloud/GoogleStandIn.h"
#include "tests/support/RecordedSleeps.h"
#include "tests/support/StorageConformance.h"

namespace {

// The process's google stand-in as the suite's server.
class CGoogleServer : public testsupport::IStorageServer {
 public:
  bool start(std::string& reason) override { return cloudtest::googleStandIn(reason) != nullptr; }
  void stop() override {}
};

testsupport::IStorageServer* googleServer() {
  static CGoogleServer server;
  return &server;
}

class CDriveStorage : public testsupport::IStorageUnderTest {
 public:
  void start(EErrorCode& status) override {
    std::string reason;
    testsupport::CCloudStandIn* standIn = cloudtest::googleStandIn(reason);
    if (!standIn || !standIn->setState(R"({"revoked": [], "refresh": ["rt1"]})")) {
      status.setFailuref("the google stand-in is not running: %s", reason.c_str());
      return;
    }
    m_root = TString(("gdr://" + standIn->hostPort() + "/Backups").c_str());
    m_fs.setup(CStorageLocation(m_root), "user@example.org", "rt1");
    bool existed = false;
    m_fs.createFolder(m_root, existed, status);
  }
  CBaseFileSystem& fileSystem() override { return m_fs; }
  TString root() const override { return m_root; }
  uint32_t traits() const override { return testsupport::st_noSeek | testsupport::st_noAttributes; }
  void reopen(EErrorCode& status) override { status.clear(); }
  // Drive keeps the time of each upload, not one that is set.
  int64_t mtimePrecision() const override { return 0; }

 private:
  // Retry waits are recorded, not slept.
  testsupport::CRecordedSleeps m_sleeps;
  CGoogleDriveV2FileSystem m_fs;
  TString m_root;
};

std::unique_ptr<testsupport::IStorageUnderTest> makeDriveStorage() { return std::make_unique<CDriveStorage>(); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(GoogleDrive, StorageConformance,
                         ::testing::Values(testsupport::SStorageCase{"gdr", &makeDriveStorage, &googleServer}),
                         testsupport::storageCaseName);
