// The storage conformance suite on the local file system in a fresh temporary folder, with the
// helper-daemon stand-in as its daemon side.
#include "filesystem/CLocalFileSystem.h"
#include "tests/support/CHelperDaemonStandIn.h"
#include "tests/support/StorageConformance.h"
#include "tests/support/TempFolder.h"

namespace {

class CLocalStorage : public testsupport::IStorageUnderTest {
 public:
  CLocalStorage() : m_fs(new testsupport::CHelperDaemonStandIn()) {}
  void start(EErrorCode& status) override {
    m_fs.setup(m_folder.path().c_str(), "", "");
    status.clear();
  }
  CBaseFileSystem& fileSystem() override { return m_fs; }
  TString root() const override { return m_folder.path().c_str(); }
  uint32_t traits() const override { return 0; }
  void reopen(EErrorCode& status) override { status.clear(); }

 private:
  testsupport::CTempFolder m_folder;
  CLocalFileSystem m_fs;
};

std::unique_ptr<testsupport::IStorageUnderTest> makeLocalStorage() { return std::make_unique<CLocalStorage>(); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Local, StorageConformance,
                         ::testing::Values(testsupport::SStorageCase{"local", &makeLocalStorage}),
                         testsupport::storageCaseName);
