// The SFTP storage object on a real OpenSSH: what it answers without the network, its handle
// numbers, its binding to one server and its registration with the factory.
#include "storage/servers/sftp/CSshFileSystem.h"

#include <memory>
#include <string>

#include "filesystem/createFileSystem.h"
#include "foundation/CStorageLocation.h"
#include "tests/storage/servers/SftpFixture.h"

namespace {

using CSshFileSystemTest = SftpTest;

// The answers that need no server, and the refused operations: nothing reaches sshd.
TEST_F(CSshFileSystemTest, TypeCapabilitiesAndRefusalsSendNothing) {
  CSshFileSystem fs;
  setUpFileSystem(fs);
  EXPECT_EQ(fs.type(), 5);
  EXPECT_EQ(fs.capabilities(), 0x100408u);

  EErrorCode status;
  bool finished = false;
  fs.copyFile(0, 1, 65536, finished, status);
  const std::string copyFile = text(status);
  fs.setStatNode(0, SNode(), status);
  const std::string setStatNode = text(status);
  list<TString> points;
  list<int32_t> devices;
  fs.getMountPoints(url(), points, devices, status);
  const std::string getMountPoints = text(status);
  TString folder;
  fs.tmpFolder(url(), folder, status);
  const std::string tmpFolder = text(status);
  EXPECT_EQ(copyFile, "CSshFileSystem::copyFile operation not supported");
  EXPECT_TRUE(finished);
  EXPECT_EQ(setStatNode, "CSshFileSystem::setStatNode operation not supported");
  EXPECT_EQ(getMountPoints, "CSshFileSystem::getMountPoints operation not supported");
  EXPECT_EQ(tmpFolder, "CSshFileSystem::tmpFolder operation not supported");
  EXPECT_TRUE(CBaseFileSystem::isRefusal(status));
  EXPECT_EQ(status.m_level, 2);
  EXPECT_FALSE(status.m_bNetwork || status.m_bNoRetry);
  EXPECT_EQ(m_server.countInLog("Connection from"), 0);

  fs.destroy(status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  EXPECT_EQ(fs.capabilities(), 0x100408u);
}

// The object stays with the server of its first operation; another one is refused before any traffic.
TEST_F(CSshFileSystemTest, BoundToTheServerOfTheFirstOperation) {
  CSshFileSystem fs;
  setUpFileSystem(fs);
  EErrorCode status;
  SNode node;
  bool exists = false;
  fs.statNode(url(), node, exists, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  EXPECT_TRUE(exists);
  const int connections = m_server.countInLog("Connection from");
  fs.statNode(TString("sftp://127.0.0.1:1/tmp"), node, exists, status);
  EXPECT_EQ(text(status), "cannot request session for 127.0.0.1:1, because this session is already set up for " +
                              m_server.address());
  EXPECT_EQ(m_server.countInLog("Connection from"), connections);
  // After destroy the object may serve another server.
  fs.destroy(status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  fs.statNode(url(), node, exists, status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
}

// Handle numbers are the lowest free ones from 0; unknown numbers are refused.
TEST_F(CSshFileSystemTest, HandlesAreTheLowestFreeNumbers) {
  CSshFileSystem fs;
  setUpFileSystem(fs);
  EErrorCode status;
  int32_t handles[3] = {-1, -1, -1};
  for (int i = 0; i < 3; ++i) {
    fs.openFile(url("h" + std::to_string(i)), false, true, false, false, -1, handles[i], status);
    ASSERT_TRUE(status.isSuccess()) << text(status);
    EXPECT_EQ(handles[i], i);
  }
  fs.closeFile(1, false, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  int32_t reused = -1;
  int32_t folder = -1;
  fs.openFile(url("h3"), false, true, false, false, -1, reused, status);
  EXPECT_EQ(reused, 1);
  fs.openFolder(url(), folder, status);
  EXPECT_EQ(folder, 0);

  fs.closeFile(7, false, status);
  EXPECT_EQ(text(status), "cannot provide handle");
  fs.closeFolder(7, status);
  EXPECT_EQ(text(status), "cannot provide handle");
  CHandleStorage<SSshHandle> table;
  table.removeHandle(0, status);
  EXPECT_EQ(text(status), "cannot remove handle");

  fs.destroy(status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  EXPECT_EQ(fs.openHandleCount(), 0u);
}

// The factory makes the SFTP storage for its three schemes once it is registered; a clone has its own
// connections.
TEST_F(CSshFileSystemTest, FactorySchemesAndClone) {
  registerSshFileSystem();
  for (const char* scheme : {"ssh://", "scp://", "sftp://"}) {
    EErrorCode status;
    std::unique_ptr<CBaseFileSystem> made(createFileSystem(CStorageLocation(TString(scheme) + "host/path"), status));
    EXPECT_TRUE(status.isSuccess()) << text(status);
    EXPECT_NE(dynamic_cast<CSshFileSystem*>(made.get()), nullptr) << scheme;
  }
  CSshFileSystem fs;
  setUpFileSystem(fs);
  std::unique_ptr<CBaseFileSystem> copy(fs.clone());
  EXPECT_EQ(copy->location(), fs.location());
  EXPECT_EQ(copy->user(), fs.user());
  copy->setTested();
  EErrorCode status;
  SNode node;
  bool exists = false;
  copy->statNode(url(), node, exists, status);
  EXPECT_TRUE(status.isSuccess() && exists) << text(status);
  EXPECT_EQ(fs.connections().sessionCount(), 0);
  copy->destroy(status);
}

}  // namespace
