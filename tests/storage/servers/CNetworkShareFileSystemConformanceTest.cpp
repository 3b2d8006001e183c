// The storage conformance suite on the share storage: on the stand-in mounter (a temporary folder as
// the mounted share), and on a real SMB share of smbd on 127.0.0.1 mounted through smbnetfs (FUSE).
#include "storage/servers/share/CNetworkShareFileSystem.h"
#include "tests/storage/servers/ShareTestSupport.h"
#include "tests/support/CFolderShareMounter.h"
#include "tests/support/StorageConformance.h"

namespace {

class CStandInShareStorage : public testsupport::IStorageUnderTest {
 public:
  void start(EErrorCode& status) override {
    m_mounter = std::make_unique<testsupport::CFolderShareMounter>();
    m_fs = std::make_unique<CNetworkShareFileSystem>();
    m_fs->setup(CStorageLocation(root()), "user", "secret");
    status.clear();
  }
  CBaseFileSystem& fileSystem() override { return *m_fs; }
  TString root() const override { return "smb://192.0.2.10/share"; }
  uint32_t traits() const override { return testsupport::st_smbNames; }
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

class CSambaStorageServer : public testsupport::IStorageServer {
 public:
  bool start(std::string& reason) override {
    return sharetest::fuseMountable(reason) && sharetest::samba(reason) != nullptr;
  }
  void stop() override {}
};

testsupport::IStorageServer* sambaServer() {
  static CSambaStorageServer server;
  return &server;
}

// A folder of smbd's share, mounted by the system's mounter (smbnetfs here).
class CSambaShareStorage : public testsupport::IStorageUnderTest {
 public:
  void start(EErrorCode& status) override {
    std::string reason;
    testsupport::SambaServer* server = sharetest::samba(reason);
    if (!server) {
      status.setFailure(reason.c_str());
      return;
    }
    m_root = ("smb://127.0.0.1/share/" + sharetest::freshFolder(*server)).c_str();
    m_fs.setup(CStorageLocation(m_root), server->user().c_str(), server->password().c_str());
    status.clear();
  }
  CBaseFileSystem& fileSystem() override { return m_fs; }
  TString root() const override { return m_root; }
  // smbnetfs keeps no links (refused) and decodes "%" codes in names (refused); SMB refuses some names.
  uint32_t traits() const override {
    return testsupport::st_linksVanish | testsupport::st_smbNames | testsupport::st_noPercentCodes;
  }
  void reopen(EErrorCode& status) override { status.clear(); }

 private:
  TString m_root;
  CNetworkShareFileSystem m_fs;
};

std::unique_ptr<testsupport::IStorageUnderTest> makeSamba() { return std::make_unique<CSambaShareStorage>(); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(NetworkShare, StorageConformance,
                         ::testing::Values(testsupport::SStorageCase{"standin", &makeStandIn},
                                           testsupport::SStorageCase{"smb", &makeSamba, &sambaServer}),
                         testsupport::storageCaseName);
