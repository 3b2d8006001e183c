// The daemon as a real process, started from its executable.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "daemon/CServerSessings.h"
#include "filesystem/CUnixFileSystem.h"
#include "protocol/logincommands.h"
#include "tests/support/DaemonClient.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WardendProcess.h"

namespace {

const char* const kSettingsText = "/Users/Shared/tessaly/server.settings";

}  // namespace

TEST(Wardend, CorruptSettingsEndTheStartWithOneLineAndExitCodeZero) {
  testsupport::CWardendProcess daemon;
  const std::string settings = daemon.fixedPath(kSettingsText);
  std::filesystem::create_directories(daemon.fixedPath("/Users/Shared/tessaly"));
  ASSERT_TRUE(testsupport::writeFileBytes(settings, std::string(40, '\x5A')));
  ASSERT_EQ(chmod(settings.c_str(), 0600), 0);

  ASSERT_TRUE(daemon.start(WARDEND_PROGRAM, false));
  int exitCode = -1;
  ASSERT_TRUE(daemon.waitForExit(30, exitCode)) << daemon.log();
  EXPECT_EQ(exitCode, 0);
  const std::string log = daemon.log();
  EXPECT_EQ(log.rfind("unable to load settings:  cannot load CServerSessings, ", 0), 0u) << log;
  EXPECT_EQ(daemon.countLogLines(""), 1) << log;
  EXPECT_FALSE(testsupport::tcpPortListens(daemon.commandPort()));
}

TEST(Wardend, FirstStartWritesPrivateSettingsAndAStopSignalEndsItCleanly) {
  for (int stopSignal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(stopSignal);
    testsupport::CWardendProcess daemon;
    ASSERT_TRUE(daemon.start(WARDEND_PROGRAM)) << daemon.log();

    const std::string path = daemon.fixedPath(kSettingsText);
    struct stat st = {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    CUnixFileSystem fs;
    CServerSessings stored(TString(path.c_str()), &fs, nullptr, nullptr);
    EErrorCode status;
    stored.TSettingsFile<CServerSessings>::load(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_FALSE(stored.m_serverName.isEmpty());
    EXPECT_TRUE(stored.m_privateKey.startsWith("-----BEGIN RSA PRIVATE KEY-----"));
    EXPECT_TRUE(stored.m_publicKey.startsWith("-----BEGIN RSA PUBLIC KEY-----"));
    EXPECT_EQ(stored.m_randomBytes.length(), 32);
    EXPECT_EQ(stored.m_users.count(), 0u);
    EXPECT_FALSE(stored.m_bremoteAccess);

    // Signals that must change nothing; the daemon still serves afterwards.
    for (int harmless : {SIGCHLD, SIGALRM, SIGIO}) ASSERT_TRUE(daemon.signal(harmless));
    {
      testsupport::CDaemonClient client(daemon.commandPort());
      ASSERT_TRUE(client.ok());
      CLoginTicketRequest ticketRequest(&client.socket());
      TString ticket, description;
      CLoginTicketAnswer ticketAnswer(&client.socket(), &ticket, &description);
      ASSERT_TRUE(client.exchange(ticketRequest, ticketAnswer));
      EXPECT_EQ(ticket.length(), 32);
    }
    ASSERT_TRUE(daemon.waitForLog("cannot recv socket, socket closed \r\n", 10)) << daemon.log();
    EXPECT_EQ(daemon.log().find("error"), std::string::npos) << daemon.log();

    ASSERT_TRUE(daemon.signal(stopSignal));
    int exitCode = -1;
    ASSERT_TRUE(daemon.waitForExit(10, exitCode)) << daemon.log();
    EXPECT_EQ(exitCode, 0);
    const std::string log = daemon.log();
    const std::string last = "CSession::awaitConnection error:  stopped by user\n";
    ASSERT_GE(log.size(), last.size());
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
  }
}

TEST(Wardend, ATakenCommandPortEndsTheDaemonWithTheBindFailure) {
  testsupport::CLoopbackServer occupant("0.0.0.0", [](int) {});
  testsupport::CWardendProcess daemon;
  daemon.setCommandPort(occupant.port());
  ASSERT_TRUE(daemon.start(WARDEND_PROGRAM, false));
  int exitCode = -1;
  ASSERT_TRUE(daemon.waitForExit(30, exitCode)) << daemon.log();
  EXPECT_EQ(exitCode, 0);
  EXPECT_NE(daemon.log().find("CSession::awaitConnection error:  cannot bind socket: "), std::string::npos)
      << daemon.log();
}
