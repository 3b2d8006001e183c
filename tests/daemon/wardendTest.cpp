// The daemon as a real process, started from its executable.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "daemon/CServerSessings.h"
#include "filesystem/CUnixFileSystem.h"
#include "protocol/logincommands.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/DaemonClient.h"
#include "tests/support/LoopbackServer.h"
#include "platform/propertylist.h"
#include "tests/support/SystemTools.h"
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

  ASSERT_TRUE(daemon.start(testsupport::wardendProgram(), false));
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
    ASSERT_TRUE(daemon.start(testsupport::wardendProgram())) << daemon.log();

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
  ASSERT_TRUE(daemon.start(testsupport::wardendProgram(), false));
  int exitCode = -1;
  ASSERT_TRUE(daemon.waitForExit(30, exitCode)) << daemon.log();
  EXPECT_EQ(exitCode, 0);
  EXPECT_NE(daemon.log().find("CSession::awaitConnection error:  cannot bind socket: "), std::string::npos)
      << daemon.log();
}

TEST(Wardend, TheExecutableCarriesItsJobDescriptionAndBundleInformation) {
  testsupport::CTempFolder folder;
  struct SCase {
    const char* section;
    std::vector<std::pair<std::string, std::string>> strings;
    std::vector<std::string> rawLines;
  };
  const SCase cases[] = {
      {"__launchd_plist",
       {{"Label", "com.tessaly.wardend"},
        {"StandardOutPath", "/var/log/wardend.log"},
        {"StandardErrorPath", "/var/log/wardenderror.log"}},
       {"<key>onDemand</key>\n  <false/>", "<key>RunAtLoad</key>\n  <true/>", "<key>Debug</key>\n  <true/>"}},
      {"__info_plist",
       {{"CFBundleIdentifier", "com.tessaly.wardend"},
        {"CFBundleName", "wardend"},
        {"CFBundleShortVersionString", "2.5.104242"},
        {"CFBundleVersion", "2.5.104242"}},
       {"<key>CFBundleInfoDictionaryVersion</key>"}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.section);
    const std::string out = folder.sub(c.section);
    ASSERT_TRUE(testsupport::runTool({"objcopy", "-O", "binary", std::string("--only-section=") + c.section,
                                      testsupport::wardendProgram(), out}));
    std::string raw;
    ASSERT_TRUE(testsupport::readFileBytes(out, raw));
    // The section holds the text and its terminating zero byte.
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(raw.back(), '\0');
    raw.pop_back();
    ASSERT_TRUE(testsupport::writeFileBytes(out, raw));
    platform::SPropertyListValue root;
    ASSERT_TRUE(platform::readPropertyList(out, root));
    for (const auto& [key, value] : c.strings) {
      const platform::SPropertyListValue* found = root.find(key);
      ASSERT_NE(found, nullptr) << key;
      EXPECT_EQ(found->text, value) << key;
    }
    for (const std::string& line : c.rawLines) EXPECT_NE(raw.find(line), std::string::npos) << line;
  }
}
