// The storage conformance suite on Dropbox, against the dropbox stand-in over TLS (API and content
// host on two ports).
#include <memory>

#include "storage/cloud/dropbox/CDropboxFileSystem.h"
#include "tests/storage/cloud/DropboxStandIn.h"
#include "tests/support/RecordedSleeps.h"
#include "tests/support/StorageConformance.h"

namespace {

class CDropboxServer : public testsupport::IStorageServer {
 public:
  bool start(std::string& reason) override { return cloudtest::dropboxStandIn(reason) != nullptr; }
  void stop() override {}
};

testsupport::IStorageServer* dropboxServer() {
  static CDropboxServer server;
  return &server;
}

class CDropboxStorage : public testsupport::IStorageUnderTest {
 public:
  void start(EErrorCode& status) override {
    std::string reason;
    testsupport::CCloudStandIn* standIn = cloudtest::dropboxStandIn(reason);
    if (!standIn || !standIn->setState(R"({"tokens": ["tok1"]})")) {
      status.setFailuref("the dropbox stand-in is not running: %s", reason.c_str());
      return;
    }
    m_root = TString(("drp://" + standIn->hostPort() + "/Backups").c_str());
    m_fs.setup(CStorageLocation(m_root), "user@example.org", "tok1");
    bool existed = false;
    m_fs.createFolder(m_root, existed, status);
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
  CDropboxFileSystem m_fs;
  TString m_root;
};

std::unique_ptr<testsupport::IStorageUnderTest> makeDropboxStorage() { return std::make_unique<CDropboxStorage>(); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Dropbox, StorageConformance,
                         ::testing::Values(testsupport::SStorageCase{"drp", &makeDropboxStorage, &dropboxServer}),
                         testsupport::storageCaseName);
