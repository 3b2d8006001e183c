// The storage conformance suite on a real OpenSSH, logged in as the test account; the append probe runs
// as it would for a user.
#include <memory>
#include <string>

#include "storage/servers/sftp/CSshFileSystem.h"
#include "tests/storage/servers/SftpFixture.h"
#include "tests/support/StorageConformance.h"

namespace {

class CSshdServer : public testsupport::IStorageServer {
 public:
  // Each step that can fail puts its cause in `reason` and returns false. The library and the
  // account are checked before the home is redirected, so those failures leave nothing to undo.
  bool start(std::string& reason) override {
    EErrorCode status;
    CSshFileSystem::initilization(status);
    if (status.isFailure()) {
      reason = status.m_message.c_str();
      return false;
    }
    if (!testsupport::sftpAccount().ok()) {
      reason = "no test account: " + testsupport::sftpAccount().why();
      return false;
    }
    // The pinned host keys land in the redirected home, which lives as long as the server.
    m_system = std::make_unique<testsupport::CRedirectedSystem>();
    return m_sshd.start(reason);
  }
  // Reverse order of start: the server ends while the redirected home still exists.
  void stop() override {
    m_sshd.stop();
    m_system.reset();
  }
  testsupport::CSshServer m_sshd;
  std::unique_ptr<testsupport::CRedirectedSystem> m_system;
};

// Built on first use and shared, so the storage below builds its URLs from the address of the same
// server the suite started.
CSshdServer& sshd() {
  static CSshdServer server;
  return server;
}
testsupport::IStorageServer* sshdServer() { return &sshd(); }

class CSftpStorage : public testsupport::IStorageUnderTest {
 public:
  // The folder must exist on the server's side before the storage is pointed at it; if it cannot
  // be made, m_fs stays without a location.
  void start(EErrorCode& status) override {
    if (!testsupport::makeAccountFolder(m_folder.sub("store"))) {
      status.setFailure("cannot make the account's storage folder");
      return;
    }
    m_fs.setup(CStorageLocation(root()), testsupport::sftpAccount().name().c_str(),
               testsupport::sftpAccount().password().c_str());
    status.clear();
  }
  CBaseFileSystem& fileSystem() override { return m_fs; }
  // Holds the server's address, so it is of use only once sshd() has started. start sets up m_fs
  // with this same URL.
  TString root() const override {
    return TString(("sftp://" + sshd().m_sshd.address() + m_folder.sub("store")).c_str());
  }
  uint32_t traits() const override { return 0; }
  // Nothing is reopened: the suite goes on with the same m_fs and its connections.
  void reopen(EErrorCode& status) override { status.clear(); }

 private:
  testsupport::CTempFolder m_folder;
  CSshFileSystem m_fs;
};

std::unique_ptr<testsupport::IStorageUnderTest> makeSftpStorage() { return std::make_unique<CSftpStorage>(); }

}  // namespace

// The case carries function pointers, so registering it starts no server and creates no storage;
// that happens when they are called.
INSTANTIATE_TEST_SUITE_P(Sftp, StorageConformance,
                         ::testing::Values(testsupport::SStorageCase{"openssh", &makeSftpStorage, &sshdServer}),
                         testsupport::storageCaseName);
