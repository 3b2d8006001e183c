// Logins kept across `destroy`: a storage object that keeps them leaves its sound sessions to the next
// object of the same server, user and password, which then works without logging in; another password
// logs in anew, and a session the server ended while shelved is never used.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/storage/servers/SftpFixture.h"

namespace {

using CSshLoginShelfTest = SftpTest;

// A stat of the storage folder, which must exist.
void statStorage(CSshFileSystem& fs, const TString& where, EErrorCode& status) {
  SNode node;
  bool exists = false;
  fs.statNode(where, node, exists, status);
  if (status.isSuccess() && !exists) status.setFailure("the storage folder is missing");
}

TEST_F(CSshLoginShelfTest, TheNextObjectTakesTheKeptLoginsAndAnotherPasswordLogsIn) {
  const std::string accepted = "Accepted password for " + testsupport::sftpAccount().name();
  EErrorCode status;
  {
    CSshFileSystem first;
    setUpFileSystem(first);
    first.keepLoginsAcrossDestroy();
    statStorage(first, url(), status);
    ASSERT_TRUE(status.isSuccess()) << text(status);
    // A second thread's session is shelved as well.
    std::thread([&] { statStorage(first, url(), status); }).join();
    ASSERT_TRUE(status.isSuccess()) << text(status);
    first.destroy(status);
    EXPECT_TRUE(status.isSuccess()) << text(status);
  }
  EXPECT_EQ(m_server.countInLog(accepted), 2);

  CSshFileSystem second;
  setUpFileSystem(second);
  second.keepLoginsAcrossDestroy();
  statStorage(second, url(), status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  std::thread([&] { statStorage(second, url(), status); }).join();
  ASSERT_TRUE(status.isSuccess()) << text(status);
  EXPECT_EQ(m_server.countInLog(accepted), 2) << "the kept logins served the second object";

  // The same server and user with another password never finds them.
  second.destroy(status);
  CSshFileSystem other;
  other.setup(CStorageLocation(url()), TString(testsupport::sftpAccount().name().c_str()), TString("not the password"));
  other.keepLoginsAcrossDestroy();
  statStorage(other, url(), status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_EQ(m_server.countInLog(accepted), 2);
}

TEST_F(CSshLoginShelfTest, ASessionTheServerEndedWhileShelvedIsEndedNotUsed) {
  const std::string accepted = "Accepted password for " + testsupport::sftpAccount().name();
  EErrorCode status;
  {
    CSshFileSystem first;
    setUpFileSystem(first);
    first.keepLoginsAcrossDestroy();
    statStorage(first, url(), status);
    ASSERT_TRUE(status.isSuccess()) << text(status);
    first.destroy(status);
  }
  const int before = m_server.countInLog(accepted);
  ASSERT_GE(CSshNetworkConnections::shelvedSessionCount(), 1);  // (others' may be there too)
  // The server's end of the shelved connection goes; the listener stays.
  for (pid_t pid : m_server.sessionProcesses()) ::kill(pid, SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!m_server.sessionProcesses().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(m_server.sessionProcesses().empty());

  CSshFileSystem second;
  setUpFileSystem(second);
  second.keepLoginsAcrossDestroy();
  statStorage(second, url(), status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  EXPECT_EQ(m_server.countInLog(accepted), before + 1);
  EXPECT_EQ(countMessages(m_feedback, "Connection closed due to network problem"), 0);
  second.destroy(status);
}

// A session whose wait was stopped (a write the held server never answers) is marked never to be
// shelved. Ended by a storage that keeps no logins, its mark goes with it: a later session that the
// allocator places at the same address is shelved like any other.
TEST_F(CSshLoginShelfTest, AnUnsoundSessionsMarkEndsWithTheSession) {
  const int32_t before = CSshNetworkConnections::unsoundSessionCount();
  CSshFileSystem fs;
  setUpFileSystem(fs);
  EErrorCode status;
  int32_t file = -1;
  fs.openFile(url("stopped.txt"), false, true, false, false, -1, file, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  {
    const testsupport::CSshServer::CHold held(m_server);
    ASSERT_GE(held.held().size(), 2u);  // the listener and the connection's processes
    m_feedback.stopFromQuestion(m_feedback.stopQuestions() + 1);
    fs.writeFile(file, TString("123"), status);
    EXPECT_TRUE(status.isFailure());
    EXPECT_EQ(CSshNetworkConnections::unsoundSessionCount(), before + 1) << "the stopped wait marks its session";
  }
  m_feedback.stopFromQuestion(0);
  EErrorCode closing;
  fs.closeHandles(-1, closing);
  fs.destroy(status);
  EXPECT_EQ(CSshNetworkConnections::unsoundSessionCount(), before) << "the ended session's mark stayed";
}

}  // namespace
