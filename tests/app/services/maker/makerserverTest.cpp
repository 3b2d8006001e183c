// Request 70 and answer 71 through the client file system of the maker's server, against its
// stand-in over TLS on loopback.
#include "engine/jobs/makerserver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/records/CComputer.h"
#include "filesystem/CLocalFileSystem.h"
#include "protocol/CZvfFileSystem.h"
#include "tests/support/DaemonMakerServer.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempFolder.h"

using testsupport::CMakerServerStandIn;

namespace {

class MakerServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CComputer::resetInstance();
    EErrorCode status;
    CComputer* computer = CComputer::instance(CLocalFileSystem::instance(), nullptr, nullptr, status);
    ASSERT_TRUE(computer) << status.m_message.c_str();
    // An identifier holding the field stream's marker byte travels escaped.
    m_identifier = std::string("\xAA\xAA\x01\xAA\x6E", 5) + std::string(27, '\xAA');
    computer->m_identifier = TString::fromBytes(m_identifier.data(), static_cast<int32_t>(m_identifier.size()));
  }
  void TearDown() override { CComputer::resetInstance(); }

  // Sends one text to `host` as the update check (ticket login) or the uploads (key exchange) do.
  EErrorCode send(const std::string& host, const std::string& text, bool ticketLogin, bool tls = true,
                  int timeout = 5) {
    CZvfFileSystem fileSystem;
    const TString url = makerServerUrl(host, "");
    setupMakerFileSystem(fileSystem, CStorageLocation(url), tls, nullptr, timeout);
    fileSystem.connections().m_ticketLogin = ticketLogin;
    EErrorCode status;
    sendMakerText(fileSystem, url, TString(text.c_str()), status);
    return status;
  }

  testsupport::CRedirectedSystem m_system;
  std::string m_identifier;
};

TEST_F(MakerServerTest, TextArrivesUnchangedAndTheAnswerBecomesTheStatus) {
  CMakerServerStandIn server;
  std::string reason;
  ASSERT_TRUE(server.start(reason)) << reason;
  server.setAnswer(2, "come back later");
  const std::string text = "system=\"Mac OSX 6.1.0 \"quoted\"\" product=\"2.5.104242\" installedOn=\"1700000000\"";
  for (bool ticketLogin : {true, false}) {
    SCOPED_TRACE(ticketLogin ? "ticket login" : "key exchange");
    EErrorCode status = send(server.host(), text, ticketLogin);
    EXPECT_EQ(2, status.m_level);
    EXPECT_STREQ("come back later", status.m_message.c_str());
    EXPECT_FALSE(status.m_bAccessDenied || status.m_bReserved || status.m_bNetwork || status.m_bRelogin ||
                 status.m_bDiskFull || status.m_bBroken || status.m_bServerError || status.m_bRetryLater ||
                 status.m_bEstimateRequired || status.m_bReupload || status.m_bChecksum || status.m_bNoRetry);
  }
  ASSERT_EQ(2u, server.texts().size());
  for (const auto& received : server.texts()) {
    EXPECT_EQ(m_identifier, received.computer);
    EXPECT_EQ(text, received.text);
  }
  server.setAnswer(0, "");
  EXPECT_TRUE(send(server.host(), "x", true).isSuccess());
}

TEST_F(MakerServerTest, RefusedExchanges) {
  struct SCase {
    const char* name;
    CMakerServerStandIn::SKnobs knobs;
    const char* address;
    const char* expected;  // part of the failure's message
  };
  CMakerServerStandIn::SKnobs wrong, stall;
  wrong.wrongAnswer = true;
  stall.stall = true;
  const SCase cases[] = {
      {"answer of another identifier", wrong, "127.0.0.1",
       "cannot receive command: internal error, command does not match command id"},
      {"a server that never answers", stall, "127.0.0.1", "cannot read socket (Connection timed out"},
      {"a certificate for another name", {}, "127.0.0.2", "certificate verify failed"},
  };
  for (const SCase& one : cases) {
    SCOPED_TRACE(one.name);
    CMakerServerStandIn server(true, one.address);
    std::string reason;
    ASSERT_TRUE(server.start(reason)) << reason;
    server.setKnobs(one.knobs);
    EErrorCode status = send(server.host(), "text", true, true, 2);
    EXPECT_GE(status.m_level, 2);
    EXPECT_NE(std::string::npos, std::string(status.m_message.c_str()).find(one.expected)) << status.m_message.c_str();
    if (!one.knobs.wrongAnswer) {
      EXPECT_TRUE(server.texts().empty());
    }
  }
  // Nothing listens: the pool's connect failure, nothing sent.
  EErrorCode down = send("127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort()), "text", true);
  EXPECT_GE(down.m_level, 2);
  EXPECT_NE(std::string::npos, std::string(down.m_message.c_str()).find("cannot authorize operation: "))
      << down.m_message.c_str();
}

TEST_F(MakerServerTest, CertificateOfAnUnknownAuthorityIsRefused) {
  testsupport::CTempFolder folder;
  const std::string f = folder.path() + "/";
  ASSERT_EQ(0, system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
                       "/CN=localhost -addext subjectAltName=IP:127.0.0.1 -keyout " + f + "key.pem -out " + f +
                       "cert.pem >/dev/null 2>&1").c_str()));
  CMakerServerStandIn server;
  server.useCertificate(f + "cert.pem", f + "key.pem");
  std::string reason;
  ASSERT_TRUE(server.start(reason)) << reason;
  EErrorCode status = send(server.host(), "text", true);
  EXPECT_GE(status.m_level, 2);
  EXPECT_NE(std::string::npos, std::string(status.m_message.c_str()).find("certificate verify failed"))
      << status.m_message.c_str();
  EXPECT_TRUE(server.texts().empty());
}

TEST_F(MakerServerTest, ChangedServerKeyIsRefused) {
  CMakerServerStandIn server;
  std::string reason;
  ASSERT_TRUE(server.start(reason)) << reason;
  ASSERT_TRUE(send(server.host(), "first", false).isSuccess());
  server.changeKey();
  EErrorCode status = send(server.host(), "second", false);
  EXPECT_GE(status.m_level, 2);
  EXPECT_NE(std::string::npos, std::string(status.m_message.c_str()).find("has changed")) << status.m_message.c_str();
  EXPECT_EQ(1u, server.texts().size());
}

TEST(MakerServerUrl, FormsOfTheAddress) {
  EXPECT_STREQ("", makerServerUrl("", "").c_str());
  EXPECT_STREQ("zvf://updates.example:9000/tessaly_logs", makerServerUrl("updates.example:9000", "/tessaly_logs").c_str());
  setenv("TESSALY_PORT_5742", "6001", 1);
  EXPECT_STREQ("zvf://updates.example:6001", makerServerUrl("updates.example", "").c_str());
  EXPECT_STREQ("zvf://updates.example:6001/tessaly_crashes", makerServerUrl("updates.example", "/tessaly_crashes").c_str());
  unsetenv("TESSALY_PORT_5742");
}

}  // namespace
