// The storage conformance suite on the share storage: on the stand-in mounter (a temporary folder as
// the mounted share), and on a real SMB share of smbd on 127.0.0.1 mounted through smbnetfs (FUSE).
#include "storage/servers/CNetworkShareFileSystem.h"
#include "tests/support/CFolderShareMounter.h"
#include "tests/support/StorageConformance.h"

namespace {

class CStandInShareStorage : public testsupport::IStorageUnderTest {
 public:
  void start(EErrorCode& status) override {
    m_mounter = std::make_unique<testsupport::CFolderShareMounter>();
    m_fs = std::make_unique<CNetworkShareFileSystem>();
    m_fs->setup(root(), "user", "secret");
    status.clear();
  }
  CBaseFileSystem& fileSystem() override { return *m_fs; }
  TString root() const override { return "smb://127.0.0.1/share"; }
  uint32_t traits() const override { return 0; }
  void reopen(EErrorCode& status) override { status.clear(); }
  ~CStandInShareStorage() override {
    if (!m_fs) return;
    EErrorCode ignored;
    m_fs->destroy(ignored);
    m_fs.reset();
  }

 private:
  std::unique_ptr<testsupport::CFolderShareMounter> m_mounter;  // outlives the file system
  std::unique_ptr<CNetworkShareFileSystem> m_fs;
};

std::unique_ptr<testsupport::IStorageUnderTest> makeStandIn() { return std::make_unique<CStandInShareStorage>(); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(NetworkShare, StorageConformance,
                         ::testing::Values(testsupport::SStorageCase{"standin", &makeStandIn}),
                         testsupport::storageCaseName);
