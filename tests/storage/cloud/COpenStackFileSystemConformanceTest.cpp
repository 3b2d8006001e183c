// The storage conformance suite on a real Swift (tests/support/SwiftServer.h) signed in with v1:
// over plain HTTP and over TLS, in the container "c" and its folder "Backups".
#include <memory>

#include "storage/cloud/openstack/COpenStackFileSystem.h"
#include "tests/support/RecordedSleeps.h"
#include "tests/support/StorageConformance.h"
#include "tests/support/SwiftServer.h"

namespace {

class CSwiftStorageServer : public testsupport::IStorageServer {
 public:
  bool start(std::string& reason) override { return testsupport::sharedSwift(reason) != nullptr; }
  // The server runs until the process ends: the other suites of this program use it too.
  void stop() override {}
};

testsupport::IStorageServer* swiftServer() {
  static CSwiftStorageServer server;
  return &server;
}

class CSwiftStorage : public testsupport::IStorageUnderTest {
 public:
  explicit CSwiftStorage(bool tls) : m_btls(tls) {}
  void start(EErrorCode& status) override {
    std::string reason;
    testsupport::SwiftServer* server = testsupport::sharedSwift(reason);
    if (!server) {
      status.setFailure(reason.c_str());
      return;
    }
    const TString base =
        m_btls ? TString("swts://localhost:%d", server->tlsPort()) : TString("swt://127.0.0.1:%d", server->port());
    m_root = base + "/c/Backups";
    m_fs.setup(CStorageLocation(m_root), testsupport::SwiftServer::user().c_str(), testsupport::SwiftServer::key().c_str());
    bool existed = false;
    m_fs.createFolder(base + "/c", existed, status);
    if (status.isSuccess()) m_fs.createFolder(m_root, existed, status);
  }
  CBaseFileSystem& fileSystem() override { return m_fs; }
  TString root() const override { return m_root; }
  uint32_t traits() const override { return testsupport::st_noSeek | testsupport::st_noAttributes; }
  void reopen(EErrorCode& status) override { status.clear(); }
  // Listings give the time of the listing, not a stored one.
  int64_t mtimePrecision() const override { return 0; }

 private:
  // Retries wait 2, 4 and 8 seconds: recorded, not slept.
  testsupport::CRecordedSleeps m_sleeps;
  bool m_btls;
  TString m_root;
  COpenStackFileSystem m_fs;
};

std::unique_ptr<testsupport::IStorageUnderTest> makePlain() { return std::make_unique<CSwiftStorage>(false); }
std::unique_ptr<testsupport::IStorageUnderTest> makeTls() { return std::make_unique<CSwiftStorage>(true); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Swift, StorageConformance,
                         ::testing::Values(testsupport::SStorageCase{"swt", &makePlain, &swiftServer},
                                           testsupport::SStorageCase{"swts", &makeTls, &swiftServer}),
                         testsupport::storageCaseName);
