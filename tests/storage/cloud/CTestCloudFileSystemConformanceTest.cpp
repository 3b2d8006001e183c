// The storage conformance suite on the cloud base, through the test back-end and its loopback peer.
#include <memory>

#include "tests/storage/cloud/CTestCloudFileSystem.h"
#include "tests/support/RecordedSleeps.h"
#include "tests/support/StorageConformance.h"

namespace {

class CCloudStorage : public testsupport::IStorageUnderTest {
 public:
  CCloudStorage() : m_peer(m_store, false), m_fs(m_store) {}
  void start(EErrorCode& status) override {
    m_fs.setup(CStorageLocation(root()), "user", "secret");
    status.clear();
  }
  CBaseFileSystem& fileSystem() override { return m_fs; }
  TString root() const override { return TString("gdr://127.0.0.1:%d", m_peer.port()); }
  uint32_t traits() const override { return testsupport::st_noSeek | testsupport::st_noAttributes; }
  void reopen(EErrorCode& status) override { status.clear(); }
  // The test service keeps the time of each upload, not one that is set.
  int64_t mtimePrecision() const override { return 0; }

 private:
  // Opening a missing file for reading retries with waits of 2, 4 and 8 seconds: recorded, not slept.
  testsupport::CRecordedSleeps m_sleeps;
  cloudtest::CTestCloudStore m_store;
  cloudtest::CTestCloudPeer m_peer;
  cloudtest::CTestCloudFileSystem m_fs;
};

std::unique_ptr<testsupport::IStorageUnderTest> makeCloudStorage() { return std::make_unique<CCloudStorage>(); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Cloud, StorageConformance,
                         ::testing::Values(testsupport::SStorageCase{"cloud", &makeCloudStorage}),
                         testsupport::storageCaseName);
