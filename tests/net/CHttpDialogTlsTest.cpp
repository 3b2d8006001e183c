// CHttpDialog over TLS: against the scripted peer (exact bytes) and against nginx, both with the
// test authority's certificate. The TLS context is process-wide and made from "rootCerts.pem" at
// start-up, so the cases run in a child run of this suite whose trust file holds the test
// authority; in an ordinary run they skip themselves, and one ordinary case starts that child.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "net/CHttpDialog.h"
#include "net/CSocket.h"
#include "net/rootcertificates.h"
#include "tests/net/ChildRun.h"
#include "tests/net/DialogTestSupport.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCertificateAuthority.h"

using dialogtest::kTimeout;
using dialogtest::str;
using testsupport::ScriptedServer;

namespace {

// Has to be a macro: GTEST_SKIP() returns from the function it stands in, so inside a helper
// function it would leave the helper and the case would carry on. Put it first in each child case.
#define SKIP_UNLESS_TRUSTING_CHILD() \
  if (!nettest::inChildRun()) GTEST_SKIP() << "runs in a child run that trusts the test authority"

// Returns a context that the caller must free, or nullptr when the certificates could not be made
// or loaded. The ok flag is tested first, so the files are not touched when making them failed.
SSL_CTX* testServerContext() {
  const auto& certificates = testsupport::testCertificates();
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (!certificates.ok || SSL_CTX_use_certificate_chain_file(context, certificates.serverCertificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, certificates.serverKey.c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(context);
    return nullptr;
  }
  return context;
}

// A failing ASSERT returns from this helper only; the test goes on and stops at its own next
// check.
void connectTls(CSocket& socket, int port) {
  EErrorCode status;
  socket.connect(TString("127.0.0.1"), port, true, nullptr, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
}

}  // namespace

// Builds a root folder holding the trust file, then runs the child cases against it. The file has
// to be complete before the child starts, because the child reads it while starting up.
TEST(CHttpDialogTls, CasesRunWithTheTestAuthorityTrusted) {
  if (nettest::inChildRun()) GTEST_SKIP() << "the child itself";
  ASSERT_TRUE(testsupport::testCertificates().ok) << testsupport::testCertificates().error;
  testsupport::CTempFolder root;
  std::string folder = root.path() + "/Users/Shared/tessaly";
  ASSERT_EQ(0, system(("mkdir -p '" + folder + "'").c_str()));
  // The test authority is added to the built-in certificates rather than replacing them, in one
  // PEM text.
  std::string trust = std::string(builtInRootCertificates(), builtInRootCertificatesSize()) +
                      testsupport::testCertificates().caPem;
  ASSERT_TRUE(testsupport::writeFileBytes(folder + "/rootCerts.pem", trust));
  chmod((folder + "/rootCerts.pem").c_str(), 0644);
  std::string output;
  int exitStatus = nettest::runSuiteInChild("CHttpDialogTlsChild.*", root.path(), {}, output);
  EXPECT_EQ(0, exitStatus) << output;
  // Skipped cases do not make a googletest run fail, so the exit status alone would not show that
  // the cases ran. The number must be raised whenever a case is added to CHttpDialogTlsChild.
  EXPECT_NE(std::string::npos, output.find("[  PASSED  ] 2 tests")) << output;
  EXPECT_EQ(std::string::npos, output.find("[  SKIPPED ]")) << output;
}

TEST(CHttpDialogTlsChild, ExactBytesOverTls) {
  SKIP_UNLESS_TRUSTING_CHILD();
  SSL_CTX* context = testServerContext();
  ASSERT_TRUE(context);
  ScriptedServer server(context);
  // The test gives up its own reference as soon as the server is built, so context must not be
  // used below this point.
  SSL_CTX_free(context);
  server.addHttpConnection({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
                            "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789"});
  CSocket socket(kTimeout);
  connectTls(socket, server.port());
  CHttpDialog dialog;
  dialog.setSocket(&socket);
  EErrorCode status;
  dialog.request({"api.example", "GET", "/one", "", "", true, ""}, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(str(dialog.m_response.m_body), "abc");
  dialog.request({"api.example", "GET", "/two", "", "", false, ""}, status);
  TString piece;
  bool finished = false;
  std::string body;
  // With pieces of 4, the ten bytes arrive as 4, 4 and 2. The loop also ends on a failure, which
  // the check after it reports.
  while (!finished && status.isSuccess()) {
    dialog.readBodyData(piece, 4, finished, status);
    body += str(piece);
  }
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(body, "0123456789");
  ASSERT_TRUE(server.waitForRecorded(2));
  // rfind() with position 0 is a prefix test. The prefix stops at the colon because the port
  // differs between runs.
  EXPECT_EQ(server.recorded()[0].rfind("GET /one HTTP/1.1\r\nHost: api.example:", 0), 0u) << server.recorded()[0];
}

TEST(CHttpDialogTlsChild, NginxOverTls) {
  SKIP_UNLESS_TRUSTING_CHILD();
  testsupport::NginxServer nginx;
  ASSERT_TRUE(nginx.putFile("small.txt", "over tls\n"));
  ASSERT_TRUE(nginx.putFile("page.shtml", "<b><!--# echo var=\"DOCUMENT_URI\" --></b>"));
  const auto& certificates = testsupport::testCertificates();
  std::string reason;
  if (!nginx.start(reason, certificates.serverCertificate, certificates.serverKey)) {
    // A missing nginx program skips the case; an installed one that does not start is a failure.
    if (testsupport::NginxServer::program().empty()) GTEST_SKIP() << reason;
    FAIL() << reason;
  }
  CSocket socket(kTimeout);
  connectTls(socket, nginx.port());
  CHttpDialog dialog;
  dialog.setSocket(&socket);
  // Both requests pass this same text, since a dialog refuses a second server name on one
  // connection.
  TString server(("localhost:" + std::to_string(nginx.port())).c_str());
  EErrorCode status;
  dialog.request({server, "GET", "/small.txt", "", "", true, ""}, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(str(dialog.m_response.m_body), "over tls\n");
  EXPECT_TRUE(dialog.m_response.m_keepAlive);
  // Sent on the same TLS connection, so it also shows that the first body was read to its exact
  // end. The include is replaced by the page's own path.
  dialog.request({server, "GET", "/page.shtml", "", "", true, ""}, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(dialog.m_response.m_chunked);
  EXPECT_EQ(str(dialog.m_response.m_body), "<b>/page.shtml</b>");
}
