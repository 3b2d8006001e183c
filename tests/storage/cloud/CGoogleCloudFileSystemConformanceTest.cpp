// The storage conformance suite on Google Cloud Storage, against the google stand-in over TLS.
#include <memory>

#include "storage/cloud/google/CGoogleCloudFileSystem.h"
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

class CCloudStorage : public testsupport::IStorageUnderTest {
 public:
  void start(EErrorCode& status) override {
    std::string reason;
    testsupport::CCloudStandIn* standIn = cloudtest::googleStandIn(reason);
    if (!standIn || !standIn->setState(R"({"revoked": [], "refresh": ["rt1"]})")) {
      status.setFailuref("the google stand-in is not running: %s", reason.c_str());
      return;
    }
    const TString bucket(("gcl://" + standIn->hostPort() + "/conformance").c_str());
    m_root = bucket + "/Backups";
    m_fs.setup(CStorageLocation(m_root), "project1", "rt1");
    bool existed = false;
    m_fs.createFolder(bucket, existed, status);
    if (status.isSuccess()) m_fs.createFolder(m_root, existed, status);
  }
  CBaseFileSystem& fileSystem() override { return m_fs; }
  TString root() const override { return m_root; }
  uint32_t traits() const override {
    return testsupport::st_noSeek | testsupport::st_noAttributes | testsupport::st_decomposedNames;
  }
  void reopen(EErrorCode& status) override { status.clear(); }
  // The service keeps the time of each upload, not one that is set.
  int64_t mtimePrecision() const override { return 0; }

 private:
  // Retry waits are recorded, not slept.
  testsupport::CRecordedSleeps m_sleeps;
  CGoogleCloudFileSystem m_fs;
  TString m_root;
};

std::unique_ptr<testsupport::IStorageUnderTest> makeCloudStorage() { return std::make_unique<CCloudStorage>(); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(GoogleCloud, StorageConformance,
                         ::testing::Values(testsupport::SStorageCase{"gcl", &makeCloudStorage, &googleServer}),
                         testsupport::storageCaseName);
