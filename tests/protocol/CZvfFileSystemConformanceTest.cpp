// The storage conformance suite on a real wardend, twice: plain paths on the ticket road to 127.0.0.1
// (the role of the local file system's daemon side), and "zvf://127.0.0.2:<port>/..." on the key road
// with a daemon user (another computer's storage).
#include "protocol/CZvfFileSystem.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/DaemonZvfWardend.h"
#include "tests/support/StorageConformance.h"
#include "tests/support/TempFolder.h"

namespace {

// Adapts one wardend and CZvfFileSystem to the two interfaces that the shared StorageConformance
// suite drives. Both cases get the same server object, and a storage brings its own temporary
// folder and client. The flag passed by the two factories decides between a bare path without
// credentials and a remote URL with wardend's user and password. The suite reaches the server
// through a plain function pointer, while the storages use the concrete object behind it to form
// their URLs.
class CWardendServer : public testsupport::IStorageServer {
 public:
  bool start(std::string& reason) override { return m_wardend.start(reason); }
  void stop() override { m_wardend.stop(); }
  testsupport::CZvfWardend m_wardend{testsupport::wardendProgram()};
};

// The static is built on the first call, so the program path is not looked up during static
// initialization, and the URLs come from the same object the suite starts.
CWardendServer& wardend() {
  static CWardendServer server;
  return server;
}
testsupport::IStorageServer* wardendServer() { return &wardend(); }

class CZvfStorage : public testsupport::IStorageUnderTest {
 public:
  explicit CZvfStorage(bool remote) : m_bremote(remote) {}
  void start(EErrorCode& status) override {
    if (m_bremote) {
      m_fs.setup(CStorageLocation(wardend().m_wardend.remoteUrl(m_folder.path())), testsupport::CZvfWardend::kUser,
                 testsupport::CZvfWardend::kPassword);
    } else {
      m_fs.setup(CStorageLocation(m_folder.path().c_str()), "", "");
    }
    status.clear();
  }
  CBaseFileSystem& fileSystem() override { return m_fs; }
  // Has to choose the same form as start(), so that paths built under the root match the location
  // the client was set up with.
  TString root() const override {
    return m_bremote ? wardend().m_wardend.remoteUrl(m_folder.path()) : TString(m_folder.path().c_str());
  }
  uint32_t traits() const override { return 0; }
  void reopen(EErrorCode& status) override { status.clear(); }

 private:
  // The folder is declared before the client, so the client is destroyed first, while its folder
  // still exists.
  bool m_bremote;
  testsupport::CTempFolder m_folder;
  CZvfFileSystem m_fs;
};

std::unique_ptr<testsupport::IStorageUnderTest> makePlain() { return std::make_unique<CZvfStorage>(false); }
std::unique_ptr<testsupport::IStorageUnderTest> makeRemote() { return std::make_unique<CZvfStorage>(true); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Zvf, StorageConformance,
                         ::testing::Values(testsupport::SStorageCase{"ticket", &makePlain, &wardendServer},
                                           testsupport::SStorageCase{"key", &makeRemote, &wardendServer}),
                         testsupport::storageCaseName);
