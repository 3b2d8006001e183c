/*
 * Checks the connection pool that gives a thread its dialog, authorises it and hands out download
 * channels, mostly against a scripted server on the local machine. Two test pools override the
 * hooks the base class calls: one fetches its token over the real dialog, the other makes up
 * tokens and paths without a network. The TLS case runs in a child process, because trust in the
 * test authority has to be set up for a whole process.
 */
#include "protocol/CHttpNetworkConnections.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "net/CConnectionInformation.h"
#include "net/rootcertificates.h"
#include "tests/net/ChildRun.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCertificateAuthority.h"

using testsupport::ScriptedServer;

namespace {

// The two-byte body doubles as the access token, which is why the tests expect the token "ok".
const char* const kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// A back-end whose authorisation asks the server for a token over the thread's dialog, counts its
// calls and can be told to fail.
class CCountingPool : public CHttpNetworkConnections {
 public:
  CCountingPool() : CHttpNetworkConnections(nullptr) {}
  // The sessions are closed while this class is still whole. A destructor has no caller to report
  // to, so the status is dropped.
  ~CCountingPool() override {
    EErrorCode ignored;
    closeSessions(ignored);
  }
  // dialog() calls this once the connection stands, and it calls dialog() again for the same
  // server. That inner call must return the connected dialog without authorising again, or the two
  // would recurse without end; the counter in the tests would show it.
  void authorize(EErrorCode& status) override {
    ++m_authorizations;
    if (m_fail) {
      status.setFailure("cannot authorize, refused by the test");
      return;
    }
    CHttpDialog* thread = dialog(server(), status);
    if (status.isFailure()) return;
    thread->request({server(), "GET", "/token", "", "", true, ""}, status);
    // A completed request counts as success whatever the server answered, so the HTTP status has
    // to be checked separately.
    if (status.isSuccess() && thread->m_response.m_statusCode != 200) status.setFailure("token refused");
    if (status.isSuccess()) {
      // The token belongs to the pool and not to one thread's dialog, so it is written under the
      // pool's lock.
      CTyLockGuard guard(m_lock);
      m_accessToken = thread->m_response.m_body;
    }
  }
  std::atomic<int> m_authorizations{0};
  bool m_fail = false;
};

// Members are destroyed in reverse order, so the pool closes its connections while the scripted
// server still exists.
class HttpPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_server = std::to_string(m_peer.port());
    m_server = "127.0.0.1:" + m_server;
    // The scripted server of this fixture speaks plain HTTP, so TLS has to be off before the first
    // dialog() call.
    m_pool.m_btls = false;
  }
  ScriptedServer m_peer;
  std::string m_server;
  CCountingPool m_pool;
};

TEST_F(HttpPoolTest, DialogConnectsAndAuthorisesOncePerConnection) {
  // One answer is enough, as the token request is the only one sent on this connection.
  m_peer.addHttpConnection({kOk});
  EErrorCode status;
  CHttpDialog* first = m_pool.dialog(m_server.c_str(), status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_NE(first, CHttpNetworkConnections::placeholderDialog());
  EXPECT_TRUE(first->m_connected);
  EXPECT_EQ(m_pool.m_authorizations, 1);
  EXPECT_STREQ(m_pool.m_accessToken.c_str(), "ok");
  EXPECT_STREQ(m_pool.m_credential.c_str(), "");
  ASSERT_TRUE(m_peer.waitForRecorded(1));

  // Neither the authorisations nor the accepted connections nor the recorded requests may grow:
  // the repeated call is answered from the thread's existing dialog.
  EXPECT_EQ(m_pool.dialog(m_server.c_str(), status), first);
  EXPECT_EQ(m_pool.m_authorizations, 1);
  EXPECT_EQ(m_peer.acceptedCount(), 1);
  EXPECT_EQ(m_peer.recorded().size(), 1u);
  // A connected dialog does not look at the server text.
  EXPECT_EQ(m_pool.dialog("elsewhere", status), first);
  EXPECT_TRUE(status.isSuccess());

  // The next connection is scripted before it is needed, because the dialog() call below connects
  // and asks for its token at once.
  m_peer.addHttpConnection({kOk});
  m_pool.closeThreadSession(status);
  EXPECT_TRUE(status.isSuccess());
  // Closing ends the connection but keeps the dialog object: the pointer stays valid, and the next
  // dialog() call revives the same object with a second authorisation.
  EXPECT_FALSE(first->m_connected);
  EXPECT_EQ(first->socket(), nullptr);
  EXPECT_EQ(m_pool.dialog(m_server.c_str(), status), first);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(m_pool.m_authorizations, 2);
  EXPECT_EQ(m_peer.acceptedCount(), 2);
}

TEST_F(HttpPoolTest, AFailedAuthorisationConnectsAgainNextTime) {
  // The script is empty because authorize fails before it sends anything; only the connection
  // itself is accepted.
  m_peer.addConnection({});
  m_pool.m_fail = true;
  EErrorCode status;
  CHttpDialog* got = m_pool.dialog(m_server.c_str(), status);
  // A failure gives the placeholder and not null, so callers must look at the status to tell it
  // from a usable dialog.
  EXPECT_EQ(got, CHttpNetworkConnections::placeholderDialog());
  EXPECT_STREQ(status.m_message.c_str(), "cannot authorize, refused by the test");
  // The connection had been made before authorisation failed. It must be closed again, or the next
  // call would take it for an authorised one.
  EXPECT_FALSE(m_pool.requestSession(m_server.c_str(), status)->m_socket.isConnected());

  m_peer.addHttpConnection({kOk});
  m_pool.m_fail = false;
  got = m_pool.dialog(m_server.c_str(), status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_NE(got, CHttpNetworkConnections::placeholderDialog());
  EXPECT_EQ(m_pool.m_authorizations, 2);
  EXPECT_EQ(m_peer.acceptedCount(), 2);
}

TEST_F(HttpPoolTest, PlaceholderForAnotherServerAndDefaultUpdateServerPath) {
  EErrorCode status;
  // This ties the thread's session to a.example, so the dialog for another server is refused
  // without any connection being tried.
  m_pool.requestSession("a.example", status);
  EXPECT_EQ(m_pool.dialog("b.example", status), CHttpNetworkConnections::placeholderDialog());
  EXPECT_STREQ(status.m_message.c_str(),
               "cannot request session for b.example, because this session is already set up for a.example");
  m_pool.updateServerPath(status);
  EXPECT_STREQ(status.m_message.c_str(), "updateServerPath is not supported");
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(m_pool.m_port, 443);
  EXPECT_FALSE(CHttpNetworkConnections::placeholderDialog()->m_connected);
}

TEST_F(HttpPoolTest, DownloadChannels) {
  m_peer.addHttpConnection({kOk});
  EErrorCode status;
  m_pool.dialog(m_server.c_str(), status);
  CCBDownload* channel = m_pool.download();
  // A new channel starts without a socket; asking again returns the same channel and not a second
  // one.
  EXPECT_EQ(channel->m_dialog.socket(), nullptr);
  EXPECT_FALSE(channel->m_dialog.m_connected);
  EXPECT_EQ(m_pool.download(), channel);

  // A download channel has its own connection, which closeThreadSession leaves alone.
  m_peer.addConnection({});
  initiateConnection(makeConnectionInformation(m_server.c_str(), 0), channel->m_session, nullptr, status, -1);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // The channel is connected by hand here: the session owns the connection, and the dialog works
  // only after it is given that socket and marked as connected.
  channel->m_dialog.setSocket(channel->m_session.socket());
  channel->m_dialog.m_connected = true;
  m_pool.closeThreadSession(status);
  EXPECT_EQ(m_pool.download(), channel);
  EXPECT_TRUE(channel->m_session.m_socket.isConnected());

  m_pool.releaseDownload();
  // The state is checked and not the pointer, since a new channel may be allocated at the address
  // of the old one.
  CCBDownload* fresh = m_pool.download();
  EXPECT_FALSE(fresh->m_dialog.m_connected);
  EXPECT_FALSE(fresh->m_session.m_socket.isConnected());
  EXPECT_TRUE(m_peer.waitForFinished(2));
}

// Over TLS the process-wide context must trust the test authority, so these cases run in a child
// run of this suite whose "rootCerts.pem" holds it.
TEST(CHttpNetworkConnectionsTls, CasesRunWithTheTestAuthorityTrusted) {
  if (nettest::inChildRun()) GTEST_SKIP() << "the child itself";
  ASSERT_TRUE(testsupport::testCertificates().ok) << testsupport::testCertificates().error;
  testsupport::CTempFolder root;
  const std::string folder = root.path() + "/Users/Shared/tessaly";
  ASSERT_EQ(0, system(("mkdir -p '" + folder + "'").c_str()));
  // The test authority is added to the built-in certificates, so the child's file holds both.
  const std::string trust = std::string(builtInRootCertificates(), builtInRootCertificatesSize()) +
                            testsupport::testCertificates().caPem;
  ASSERT_TRUE(testsupport::writeFileBytes(folder + "/rootCerts.pem", trust));
  chmod((folder + "/rootCerts.pem").c_str(), 0644);
  std::string output;
  EXPECT_EQ(0, nettest::runSuiteInChild("CHttpNetworkConnectionsTlsChild.*", root.path(), {}, output)) << output;
  // The exit status alone is not enough: a child whose filter matched nothing, or whose case
  // skipped itself, would also end with 0.
  EXPECT_NE(std::string::npos, output.find("[  PASSED  ] 1 test")) << output;
  EXPECT_EQ(std::string::npos, output.find("[  SKIPPED ]")) << output;
}

TEST(CHttpNetworkConnectionsTlsChild, DialogConnectsOverTlsAndAgainAfterCloseThreadSession) {
  if (!nettest::inChildRun()) GTEST_SKIP() << "runs in a child run that trusts the test authority";
  const auto& certificates = testsupport::testCertificates();
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  ASSERT_TRUE(certificates.ok && SSL_CTX_use_certificate_chain_file(context, certificates.serverCertificate.c_str()) == 1 &&
              SSL_CTX_use_PrivateKey_file(context, certificates.serverKey.c_str(), SSL_FILETYPE_PEM) == 1);
  ScriptedServer peer(context);
  SSL_CTX_free(context);
  const std::string server = "127.0.0.1:" + std::to_string(peer.port());
  CCountingPool pool;  // TLS on, as constructed
  peer.addHttpConnection({kOk});
  EErrorCode status;
  CHttpDialog* first = pool.dialog(server.c_str(), status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // Shows that the dialog really runs over TLS and did not fall back to a plain connection.
  EXPECT_TRUE(first->socket()->isSslActive());
  EXPECT_EQ(pool.dialog(server.c_str(), status), first);
  EXPECT_EQ(pool.m_authorizations, 1);
  EXPECT_EQ(peer.acceptedCount(), 1);

  peer.addHttpConnection({kOk});
  pool.closeThreadSession(status);
  EXPECT_EQ(pool.dialog(server.c_str(), status), first);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(pool.m_authorizations, 2);
  EXPECT_EQ(peer.acceptedCount(), 2);
  EXPECT_TRUE(peer.waitForRecorded(2));
}

// A pool of a service that gives its token and its storage paths at sign-in, as scripted.
class CSignInPool : public CHttpNetworkConnections {
 public:
  CSignInPool() : CHttpNetworkConnections(nullptr) {}
  void authorize(EErrorCode& status) override {
    ++m_authorizations;
    if (m_failAuthorize) {
      status.setFailure("refused");
      return;
    }
    // The count is part of the token, so a test can tell a reused token (token1 again) from a
    // newly obtained one.
    m_accessToken = TString("token%d", m_authorizations);
    status.clear();
  }
  void updateServerPath(EErrorCode& status) override {
    ++m_updates;
    if (m_failUpdate) {
      status.setFailure("sign-in failed");
      return;
    }
    // The given paths are copied as they are, even when empty, so a sign-in can succeed and still
    // leave a path missing.
    m_urlPath = m_givenUrlPath;
    m_cutPath = m_givenCutPath;
    status.clear();
  }
  int m_authorizations = 0;
  int m_updates = 0;
  bool m_failAuthorize = false;
  bool m_failUpdate = false;
  TString m_givenUrlPath{"/v1/AUTH_test"};
  TString m_givenCutPath{"swt://host/tenant"};
};

TEST(CHttpNetworkConnectionsToken, TheTokenIsObtainedOnlyWhenThereIsNone) {
  CSignInPool pool;
  EErrorCode status;
  EXPECT_EQ(pool.accessToken(status), "token1");
  EXPECT_EQ(pool.accessToken(status), "token1");
  EXPECT_EQ(pool.m_authorizations, 1);
  // An empty token is what makes accessToken call authorize again. That call now fails, and the
  // caller gets an empty string with the reason in the status.
  pool.m_accessToken = TString();
  pool.m_failAuthorize = true;
  EXPECT_EQ(pool.accessToken(status), "");
  EXPECT_STREQ(status.m_message.c_str(), "refused");
}

TEST(CHttpNetworkConnectionsToken, RequestPathsOfARewritingPool) {
  CSignInPool pool;
  EErrorCode status;
  TString request;
  // With rewriting off, as constructed, the path passes through unchanged and no sign-in takes
  // place.
  pool.requestPath("swt://host/tenant/c/x", request, status);
  EXPECT_EQ(request, "swt://host/tenant/c/x");
  EXPECT_EQ(pool.m_updates, 0);

  pool.m_brewritePaths = true;
  struct {
    bool failUpdate;
    const char* urlPath;
    const char* cutPath;
    const char* message;
  } failures[] = {{true, "/v1", "swt://host", "sign-in failed"},
                  {false, "", "swt://host", "url path is not initialized"},
                  {false, "/v1", "", "cut path is not initialized"}};
  for (auto& f : failures) {
    // The paths are cleared for each row, because a pool that already has both would not sign in
    // again and the row would test nothing.
    pool.m_urlPath = pool.m_cutPath = TString();
    pool.m_failUpdate = f.failUpdate;
    pool.m_givenUrlPath = f.urlPath;
    pool.m_givenCutPath = f.cutPath;
    pool.requestPath("swt://host/tenant/c/x", request, status);
    EXPECT_STREQ(status.m_message.c_str(), f.message);
  }
  pool.m_urlPath = pool.m_cutPath = TString();
  pool.m_failUpdate = false;
  pool.m_givenUrlPath = "/v1/AUTH_test";
  pool.m_givenCutPath = "swt://host/tenant";
  const int before = pool.m_updates;
  for (int i = 0; i < 2; ++i) {
    pool.requestPath("swt://host/tenant/c/x", request, status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_EQ(request, "/v1/AUTH_test/c/x");
  }
  // Compared with the count taken before the loop, as the failure rows have signed in too.
  EXPECT_EQ(pool.m_updates, before + 1);
}

}  // namespace
