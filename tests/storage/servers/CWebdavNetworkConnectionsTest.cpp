// The WebDAV pool's login and the status judgement, against scripted answers apache2 never gives.
#include "storage/servers/webdav/CWebdavNetworkConnections.h"

#include <gtest/gtest.h>

#include "storage/servers/webdav/CWebdavFileSystem.h"
#include "tests/storage/servers/WebdavTestSupport.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TStringPrinter.h"
#include "tests/support/TestCertificateAuthority.h"

using testsupport::ScriptedServer;
using webdavtest::answer;
using webdavtest::headAnswer;
using webdavtest::multistatus;

namespace {

// The message column drives the other expectations: an empty one means the code is no trouble by
// itself, so level 0 and no relogin are expected. For 423 the row asks for level 2, a relogin and
// a server error; for 408 the relogin comes without the server error; 503 asks for nothing, unlike
// 500, 502 and 504.
TEST(CheckWebdavStatus, ServerTroubleAsksForANewConnection) {
  struct {
    int code;
    const char* message;
    bool serverError;
  } cases[] = {{408, "webdav forced relogin", false},
               {423, "webdav resource locked", true},
               {500, "webdav server internal error", true},
               {502, "webdav server internal error", true},
               {504, "webdav server internal error", true},
               {200, "", false},
               {207, "", false},
               {404, "", false},
               {501, "", false},
               {503, "", false}};
  for (auto& c : cases) {
    EErrorCode status;
    // Both flags start out true, so the last check in the loop shows that the judgement clears
    // them for codes it accepts as well as for those it reports.
    status.m_bNetwork = true;
    status.m_bNoRetry = true;
    checkWebdavStatus(c.code, status);
    EXPECT_EQ(status.m_message, c.message) << c.code;
    EXPECT_EQ(status.m_level, c.message[0] ? 2 : 0) << c.code;
    EXPECT_EQ(status.m_bRelogin, c.message[0] != 0) << c.code;
    EXPECT_EQ(status.m_bServerError, c.serverError) << c.code;
    EXPECT_FALSE(status.m_bNetwork || status.m_bNoRetry) << c.code;
  }
}

// A file system on a scripted server, its capability test skipped.
struct SScripted {
  // The capability test would send requests of its own and use up scripted answers, so it has to
  // be marked as done before the first call. The TLS form addresses the server by the name
  // localhost, the plain form by 127.0.0.1.
  explicit SScripted(ScriptedServer& server, bool tls = false, COperationFeedback* feedback = nullptr) {
    url = (tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(server.port()) + "/dav";
    fs.setup(CStorageLocation(url.c_str()), "user", "secret");
    if (feedback) fs.setFeedback(feedback);
    fs.setTested();
  }
  // The base address goes in front of the path, so "/x" becomes a request for /dav/x. The caller
  // gets the raw status and may leave out the existence flag.
  void stat(const char* path, EErrorCode& status, bool* exists = nullptr) {
    SNode node;
    bool found = false;
    fs.statNode((url + path).c_str(), node, found, status);
    if (exists) *exists = found;
  }
  std::string url;
  CWebdavFileSystem fs;
};

std::vector<std::string> loginLines(testsupport::CRecordingFeedback& feedback) {
  std::vector<std::string> lines;
  // Searching backwards from position 0 can match only at the start, so a message that merely
  // mentions a login further on is not counted.
  for (auto& [level, text] : feedback.messages())
    if (text.rfind("Logged in", 0) == 0) lines.push_back(text);
  return lines;
}

TEST(CWebdavNetworkConnections, AnyAnswerToTheHeadLogsIn) {
  ScriptedServer server;
  // 401 to the HEAD, without a Server header; the PROPFIND then succeeds on the same connection.
  server.addHttpConnection({"HTTP/1.1 401 Unauthorized\r\nContent-Length: 6\r\n\r\n", multistatus({"/dav/x"}, true)});
  testsupport::CRecordingFeedback feedback;
  SScripted scripted(server, false, &feedback);
  EErrorCode status;
  bool exists = false;
  scripted.stat("/x", status, &exists);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(exists);
  const std::string where = "127.0.0.1:" + std::to_string(server.port());
  // The scripted 401 names no server software, which is why the line ends in "(unknown)".
  // Comparing the whole list also shows that the login was reported once.
  EXPECT_EQ(loginLines(feedback), std::vector<std::string>{"Logged in to the: " + where + " with user name user successful (unknown)"});
  const auto requests = server.recorded();
  // One request is the login's HEAD, the other the PROPFIND for the node. Only one connection is
  // scripted, so both must travel over it.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].rfind("HEAD /dav HTTP/1.1\r\n", 0), 0u) << requests[0];
  // "user:secret" in Base64 on one line.
  for (const std::string& request : requests)
    EXPECT_NE(request.find("\r\nAuthorization: Basic dXNlcjpzZWNyZXQ=\r\n"), std::string::npos) << request;
  EXPECT_EQ(scripted.fs.connections().serverName(), "unknown");
}

TEST(CWebdavNetworkConnections, ALocationOnTheSameHostMovesThePool) {
  // The target server is made first because its port goes into the redirect of the other one. It
  // has a single answer, a PROPFIND result, so the pool must not repeat the HEAD there. The scheme
  // is written in capitals to show that its case does not matter.
  ScriptedServer moved;
  moved.addHttpConnection({multistatus({"/dav/x"}, true)});
  ScriptedServer first;
  first.addHttpConnection(
      {answer(301, "", "Location: HTTP://127.0.0.1:" + std::to_string(moved.port()) + "/dav\r\n")});
  testsupport::CRecordingFeedback feedback;
  SScripted scripted(first, false, &feedback);
  EErrorCode status;
  bool exists = false;
  scripted.stat("/x", status, &exists);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(exists);
  EXPECT_EQ(scripted.fs.connections().server(), TString(("127.0.0.1:" + std::to_string(moved.port())).c_str()));
  EXPECT_FALSE(scripted.fs.connections().m_btls);
  ASSERT_EQ(moved.recorded().size(), 1u);
  // The Host header has to carry the new port too, not the one the file system was set up with.
  EXPECT_EQ(moved.recorded()[0].rfind("PROPFIND /dav/x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(moved.port()), 0), 0u)
      << moved.recorded()[0];
}

TEST(CWebdavNetworkConnections, ALocationToPlainTextOrAnotherHostFailsTheLogin) {
  const auto& certificates = testsupport::testCertificates();
  ASSERT_TRUE(certificates.ok) << certificates.error;
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  ASSERT_EQ(SSL_CTX_use_certificate_chain_file(context, certificates.serverCertificate.c_str()), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey_file(context, certificates.serverKey.c_str(), SSL_FILETYPE_PEM), 1);
  ScriptedServer tls(context);
  SSL_CTX_free(context);
  ScriptedServer plain;
  const std::string downgrade = "http://localhost:" + std::to_string(plain.port()) + "/dav";
  const std::string elsewhere = "https://127.0.0.2:" + std::to_string(tls.port()) + "/dav";
  struct {
    ScriptedServer* server;
    bool tls;
    std::string location;
    std::string message;
  } cases[] = {{&tls, true, downgrade, "webdav server redirects to " + downgrade + " without TLS"},
               {&plain, false, elsewhere, "webdav server redirects to " + elsewhere + ", another server"}};
  for (auto& c : cases) {
    c.server->addHttpConnection({answer(302, "", "Location: " + c.location + "\r\n")});
    SScripted scripted(*c.server, c.tls);
    EErrorCode status;
    scripted.stat("/x", status);
    EXPECT_EQ(status.m_message, c.message.c_str());
    EXPECT_EQ(status.m_level, 2);
    EXPECT_FALSE(status.m_bNetwork || status.m_bRelogin);
    EXPECT_TRUE(c.server->waitForFinished(1));
  }
  // Each server saw just its own login. Following the first redirect would have added a connection
  // to the plain server.
  EXPECT_EQ(tls.acceptedCount(), 1);
  EXPECT_EQ(plain.acceptedCount(), 1);
}

TEST(CWebdavNetworkConnections, ClosingAThreadSessionKeepsItsDialogUnconnected) {
  ScriptedServer server;
  SScripted scripted(server);
  CWebdavNetworkConnections& pool = scripted.fs.connections();
  EErrorCode status;
  // No answer is scripted and nothing was requested before, so closing must succeed without
  // connecting or learning anything about the server.
  pool.closeThreadSession(status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(pool.connectionNumber(), 0u);
  EXPECT_FALSE(pool.serverKnown());
  EXPECT_EQ(server.acceptedCount(), 0);
}

}  // namespace
