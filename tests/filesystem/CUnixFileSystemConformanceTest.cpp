// The storage conformance suite on the Unix file system, in a fresh temporary folder.
#include "filesystem/CUnixFileSystem.h"
#include "tests/support/StorageConformance.h"
#include "tests/support/TempFolder.h"

namespace {

class CUnixStorage : public testsupport::IStorageUnderTest {
 public:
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
  CUnixFileSystem m_fs;
};

std::unique_ptr<testsupport::IStorageUnderTest> makeUnixStorage() { return std::make_unique<CUnixStorage>(); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Unix, StorageConformance,
                         ::testing::Values(testsupport::SStorageCase{"unix", &makeUnixStorage}),
                         testsupport::storageCaseName);
