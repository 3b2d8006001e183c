// The storage conformance suite on apache2 with mod_dav, over plain HTTP and over TLS, each case in a
// fresh folder of its own, with the capability test run as on a new storage.
#include "storage/servers/webdav/CWebdavFileSystem.h"
#include "tests/storage/servers/WebdavTestSupport.h"
#include "tests/support/StorageConformance.h"

namespace {

// The suite's apache2; it runs until the process ends, as other suites of this program use it too.
class CApacheStorageServer : public testsupport::IStorageServer {
 public:
  bool start(std::string& reason) override { return webdavtest::apache(reason) != nullptr; }
  void stop() override {}
};

testsupport::IStorageServer* apacheServer() {
  static CApacheStorageServer server;
  return &server;
}

class CWebdavStorage : public testsupport::IStorageUnderTest {
 public:
  explicit CWebdavStorage(bool tls) : m_btls(tls) {}
  void start(EErrorCode& status) override {
    std::string reason;
    testsupport::ApacheServer* server = webdavtest::apache(reason);
    if (!server) {
      status.setFailure(reason.c_str());
      return;
    }
    const std::string folder = webdavtest::freshFolder(*server);
    m_root = (m_btls ? server->tlsUrl("/" + folder) : server->url("/" + folder)).c_str();
    m_fs.setup(CStorageLocation(m_root), server->user().c_str(), server->password().c_str());
    status.clear();
  }
  CBaseFileSystem& fileSystem() override { return m_fs; }
  TString root() const override { return m_root; }
  uint32_t traits() const override { return testsupport::st_noSeek | testsupport::st_noAttributes; }
  void reopen(EErrorCode& status) override { status.clear(); }
  // The server stamps what it stores with its own time.
  int64_t mtimePrecision() const override { return 0; }

 private:
  bool m_btls;
  TString m_root;
  CWebdavFileSystem m_fs;
};

std::unique_ptr<testsupport::IStorageUnderTest> makePlain() { return std::make_unique<CWebdavStorage>(false); }
std::unique_ptr<testsupport::IStorageUnderTest> makeTls() { return std::make_unique<CWebdavStorage>(true); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Webdav, StorageConformance,
                         ::testing::Values(testsupport::SStorageCase{"http", &makePlain, &apacheServer},
                                           testsupport::SStorageCase{"https", &makeTls, &apacheServer}),
                         testsupport::storageCaseName);
