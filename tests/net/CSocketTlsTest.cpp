// The TLS road of CSocket. The TLS context is process-wide and made from "rootCerts.pem" at
// start-up, so cases that need the test authority in the trust file run in a child run of this
// suite (TlsChild.*) with a root of their own; they skip themselves in an ordinary run.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "net/CSocket.h"
#include "net/rootcertificates.h"
#include "tests/net/ChildRun.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCertificateAuthority.h"

using testsupport::CTlsTestServer;

namespace {

std::string text(const EErrorCode& status) { return status.m_message.c_str(); }

// rfind with position 0 compares at the start only, so a prefix that occurs later in the text does
// not count.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Makes repeatable bytes from a seed, so both ends can compare a whole transfer without sharing a
// file. Different seeds give different streams, so data that is merely echoed back is noticed.
std::string pattern(size_t length, unsigned seed) {
  std::string s(length, '\0');
  uint32_t x = seed * 2654435761u + 7;
  for (size_t i = 0; i < length; ++i) {
    // The arithmetic is unsigned and wraps at 32 bits by definition. The top byte is used because
    // the low bits of such a generator repeat after short cycles.
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// Tells the child which outcome its parent prepared. Unset or any value other than "1" means that
// the handshake must fail.
bool trustedRun() {
  const char* v = getenv("TLS_CHILD_TRUSTED");
  return v && std::string(v) == "1";
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in. Inside a
// helper it would leave the helper and the test body would go on.
#define SKIP_UNLESS_CHILD() \
  if (!nettest::inChildRun()) GTEST_SKIP() << "runs in a child run with its own trust file"

// A fixed-path root for a child run, with "rootCerts.pem" holding `content` (nothing when empty).
struct CChildRoot {
  // Builds the folder under the temporary root at the path that the child's start-up looks in.
  // With empty content the folder is made without the file, which leaves the child to install its
  // own.
  explicit CChildRoot(const std::string& content) {
    folder = root.path() + "/Users/Shared/tessaly";
    std::string mk = "mkdir -p '" + folder + "'";
    EXPECT_EQ(0, system(mk.c_str()));
    certs = folder + "/rootCerts.pem";
    if (!content.empty()) {
      EXPECT_TRUE(testsupport::writeFileBytes(certs, content));
      // The mode is set outright so that the umask has no say. A file left at 0664 would be
      // refused as group-writable and would fail the trusted cases for the wrong reason.
      chmod(certs.c_str(), 0644);
    }
  }
  // Owns the folder on disk, so the CChildRoot must outlive the child run that uses it.
  testsupport::CTempFolder root;
  std::string folder, certs;
};

// Appends the test authority to the built-in certificates, so the file stays a full trust file
// with one more entry at its end.
std::string builtInsWithTestAuthority() {
  return std::string(builtInRootCertificates(), builtInRootCertificatesSize()) + testsupport::testCertificates().caPem;
}

// Runs the matching child tests and treats a skip as a failure. A skipped test leaves the exit
// status at 0, so a child that did not recognise its environment would otherwise count as a pass.
void expectChildPasses(const std::string& filter, const std::string& root,
                       const std::vector<std::pair<std::string, std::string>>& environment) {
  std::string output;
  const int exitStatus = nettest::runSuiteInChild(filter, root, environment, output);
  EXPECT_EQ(0, exitStatus) << output;
  EXPECT_EQ(std::string::npos, output.find("[  SKIPPED ]")) << output;
}

}  // namespace

// ----- cases in the ordinary run: the test authority is unknown here -----

TEST(CSocketTlsTest, UnknownAuthorityFailsVerificationWithoutNetworkFlag) {
  // The certificates are generated, so a failure to make them is reported here with its own reason
  // instead of as a puzzling handshake error.
  ASSERT_TRUE(testsupport::testCertificates().ok) << testsupport::testCertificates().error;
  const int before = testsupport::openDescriptorCount();
  {
    CTlsTestServer server("127.0.0.1", [](SSL*, int) {});
    CSocket socket(10);
    EErrorCode status;
    socket.connect("localhost", server.port(), true, nullptr, status);
    EXPECT_TRUE(startsWith(text(status), "cannot do ssl handshake (")) << text(status);
    EXPECT_NE(std::string::npos, text(status).find("certificate verify failed")) << text(status);
    EXPECT_EQ(2, status.m_level);
    // The peer was reached and answered, and its certificate was refused. That is not a network
    // fault, so the flag stays false, unlike the plain peer in the next test.
    EXPECT_FALSE(status.m_bNetwork);
    EXPECT_EQ(-1, socket.descriptor());
  }
  EXPECT_EQ(before, testsupport::openDescriptorCount());
}

TEST(CSocketTlsTest, PlainPeerFailsHandshakeWithNetworkFlag) {
  testsupport::CLoopbackServer server("127.0.0.1", [](int fd) {
    // Five bytes are the length of a TLS record header, so the server answers once the client's
    // hello has begun to arrive. The reply is 20 bytes of plain text, which cannot be parsed as a
    // TLS record.
    char hello[5];
    testsupport::receiveAllBytes(fd, hello, 5);
    testsupport::sendAllBytes(fd, "HTTP/1.0 400 Bad\r\n\r\n", 20);
  });
  CSocket socket(10);
  EErrorCode status;
  socket.connect("127.0.0.1", server.port(), true, nullptr, status);
  EXPECT_TRUE(startsWith(text(status), "cannot do ssl handshake (")) << text(status);
  EXPECT_TRUE(status.m_bNetwork);
  EXPECT_EQ(-1, socket.descriptor());
}

TEST(CSocketTlsTest, StopDuringHandshakeLeavesNothingOpen) {
  // A peer that accepts and never answers the client's hello.
  const int before = testsupport::openDescriptorCount();
  {
    testsupport::CLoopbackServer server("127.0.0.1", [](int fd) { testsupport::receiveUntilClosed(fd); });
    testsupport::CRecordingFeedback feedback;
    // The peer stays silent, so the handshake keeps waiting and the feedback is asked repeatedly
    // until the third question stops it.
    feedback.stopFromQuestion(3);
    CSocket socket(10);
    EErrorCode status;
    socket.connect("127.0.0.1", server.port(), true, &feedback, status);
    EXPECT_EQ("stopped", text(status));
    EXPECT_EQ(-1, socket.descriptor());
  }
  // Counted after the block, when the server and the socket are both gone, so their own
  // descriptors do not disturb the comparison.
  EXPECT_EQ(before, testsupport::openDescriptorCount());
}

// On a plain connection checkNoData succeeds although two bytes are waiting, and it leaves them
// there: the receive afterwards still gets "xy". The TLS case further down behaves differently.
TEST(CSocketTlsTest, CheckNoDataOnPlainConnectionSucceeds) {
  testsupport::CLoopbackServer server("127.0.0.1", [](int fd) {
    testsupport::sendAllBytes(fd, "xy", 2);
    char c;
    // Keeps the connection open until the client sends "!", so the peer's end cannot arrive in the
    // middle of the checks.
    testsupport::receiveAllBytes(fd, &c, 1);
  });
  CSocket socket(10);
  EErrorCode status;
  socket.connect("127.0.0.1", server.port(), false, nullptr, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  // Waits until the two bytes have arrived. Without it checkNoData could run on an empty socket
  // and the test would show nothing.
  socket.waitReady(true, false, status, 5);
  socket.checkNoData(status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  char two[2];
  socket.receive(two, 2, status);
  EXPECT_EQ(0, memcmp(two, "xy", 2));
  socket.send("!", 1, status);
}

// ----- child runs with a trust file of their own -----

TEST(CSocketTlsTest, AuthorityAppendedToRootCertsIsTrusted) {
  ASSERT_TRUE(testsupport::testCertificates().ok) << testsupport::testCertificates().error;
  CChildRoot root(builtInsWithTestAuthority());
  expectChildPasses("TlsChild.*", root.root.path(), {{"TLS_CHILD_TRUSTED", "1"}});
}

TEST(CSocketTlsTest, SystemBundleIsTrustedToo) {
  ASSERT_TRUE(testsupport::testCertificates().ok) << testsupport::testCertificates().error;
  // With no file from the test, the trust in the test authority can come only from SSL_CERT_FILE,
  // the variable from which OpenSSL takes its default bundle.
  CChildRoot root("");  // the child installs the built-in file
  expectChildPasses("TlsChild.HandshakeByTrust", root.root.path(),
                    {{"TLS_CHILD_TRUSTED", "1"}, {"SSL_CERT_FILE", testsupport::testCertificates().caCertificate}});
}

// A trust file that someone else could have changed, or a link, is not trusted.
TEST(CSocketTlsTest, UnsafeTrustFileIsNotTrusted) {
  ASSERT_TRUE(testsupport::testCertificates().ok) << testsupport::testCertificates().error;
  const struct {
    const char* name;
    // Spoils one property of a file that would otherwise be trusted. Mode 0664 adds the group's
    // write bit to 0644, and 0646 adds that of others.
    void (*spoil)(const std::string& path);
  } cases[] = {
      {"group-writable", [](const std::string& p) { chmod(p.c_str(), 0664); }},
      {"world-writable", [](const std::string& p) { chmod(p.c_str(), 0646); }},
      {"another owner", [](const std::string& p) { EXPECT_EQ(0, chown(p.c_str(), 65534, 65534)); }},
      {"symbolic link",
       [](const std::string& p) {
         // The link leads to the same content with the same mode and owner, so being a link is the
         // one thing that differs.
         const std::string target = p + ".real";
         EXPECT_EQ(0, rename(p.c_str(), target.c_str()));
         EXPECT_EQ(0, symlink(target.c_str(), p.c_str()));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so the damage of one case does not reach the next.
    CChildRoot root(builtInsWithTestAuthority());
    c.spoil(root.certs);
    // The value "0" makes the child expect a verification failure. The file does hold the test
    // authority, so a handshake that succeeds would mean the spoiled file was read.
    expectChildPasses("TlsChild.HandshakeByTrust", root.root.path(), {{"TLS_CHILD_TRUSTED", "0"}});
  }
}

TEST(CSocketTlsTest, BadTrustFileOrFolderEndsStartUpWithItsReason) {
  const struct {
    const char* name;
    // Prepares a root that makes the start-up itself fail, either by a certificate whose body is
    // not base64 or by a plain file standing where the folder /Users is needed.
    void (*prepare)(const std::string& root);
    const char* expected;
  } cases[] = {
      {"corrupt file",
       [](const std::string& root) {
         const std::string folder = root + "/Users/Shared/tessaly";
         EXPECT_EQ(0, system(("mkdir -p '" + folder + "'").c_str()));
         testsupport::writeFileBytes(folder + "/rootCerts.pem",
                                     "-----BEGIN CERTIFICATE-----\r\n!!!!not base64!!!!\r\n-----END CERTIFICATE-----\r\n");
         chmod((folder + "/rootCerts.pem").c_str(), 0644);
       },
       "CSocket::initilization error:  cannot initialize openssl cert chain ("},
      {"shared folder cannot be made",
       [](const std::string& root) { testsupport::writeFileBytes(root + "/Users", "a file in the way"); },
       "CSocket::initilization error:  cannot install root certificates, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::CTempFolder root;
    c.prepare(root.path());
    std::string output;
    // The filter "None" matches no test, so the exit status 1 and the output come from the
    // start-up and not from a failing test.
    EXPECT_EQ(1, nettest::runSuiteInChild("None", root.path(), {}, output));
    // The message must be the first thing printed, which also shows that the run ended before the
    // test framework wrote its own banner.
    EXPECT_TRUE(startsWith(output, c.expected)) << output;
  }
}

TEST(TlsChild, HandshakeByTrust) {
  SKIP_UNLESS_CHILD();
  // Echoes one byte, so a success covers data in both directions and not just the handshake.
  CTlsTestServer server("127.0.0.1", [](SSL* ssl, int) {
    char c;
    if (testsupport::tlsReadAll(ssl, &c, 1)) testsupport::tlsWriteAll(ssl, &c, 1);
  });
  CSocket socket(10);
  EErrorCode status;
  socket.connect("localhost", server.port(), true, nullptr, status);
  if (trustedRun()) {
    ASSERT_TRUE(status.isSuccess()) << text(status);
    EXPECT_TRUE(socket.isSslActive());
    // The host name reaches the server during the handshake. A server with several certificates
    // needs it to choose the right one.
    EXPECT_EQ("localhost", server.lastServerName());
    char c = 'q';
    socket.send(&c, 1, status);
    // Cleared so that the 'q' found below must have come from the server and not be left over from
    // the send.
    c = 0;
    socket.receive(&c, 1, status);
    EXPECT_TRUE(status.isSuccess()) << text(status);
    EXPECT_EQ('q', c);
    socket.close(status);
    EXPECT_TRUE(status.isSuccess()) << text(status);
  } else {
    EXPECT_TRUE(startsWith(text(status), "cannot do ssl handshake (")) << text(status);
    EXPECT_NE(std::string::npos, text(status).find("certificate verify failed")) << text(status);
    EXPECT_FALSE(status.m_bNetwork);
  }
}

// A program may set the sockets up twice (the application, then its storage kinds): the second
// set-up keeps the certificates the first loaded and does not read the file again.
TEST(TlsChild, ASecondSetUpKeepsTheFirstSetUpsCertificates) {
  SKIP_UNLESS_CHILD();
  const std::string path = rootCertificatesPath().c_str();
  // The good content is kept in memory and written back after the second set-up. Later child tests
  // that share this root then find the file as it was.
  std::string kept;
  ASSERT_TRUE(testsupport::readFileBytes(path, kept));
  // The body is not valid base64. A set-up that read the file again would fail on it, as the
  // corrupt file case above shows.
  ASSERT_TRUE(
      testsupport::writeFileBytes(path, "-----BEGIN CERTIFICATE-----\r\n!!!!\r\n-----END CERTIFICATE-----\r\n"));
  EErrorCode status;
  CSocket::initilization(status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  ASSERT_TRUE(testsupport::writeFileBytes(path, kept));
  CTlsTestServer server("127.0.0.1", [](SSL*, int) {});
  CSocket socket(10);
  socket.connect("localhost", server.port(), true, nullptr, status);
  // Compares with the run's own expectation, so the test holds with or without the test authority:
  // the second set-up must neither lose trust nor add any.
  EXPECT_EQ(trustedRun(), status.isSuccess()) << text(status);
}

TEST(TlsChild, TransfersTenMebibytesEachWayWithPartialWrites) {
  SKIP_UNLESS_CHILD();
  const size_t size = 10u << 20;
  const std::string up = pattern(size, 11), down = pattern(size, 12);
  // Sized before the server starts, because the server thread writes straight into this buffer.
  std::string received(size, '\0');
  // Written by the server thread and read after the inner block, once the server object has been
  // destroyed.
  bool serverOk = false;
  {
    CTlsTestServer server("127.0.0.1", [&](SSL* ssl, int) {
      serverOk = testsupport::tlsReadAll(ssl, received.data(), size) && testsupport::tlsWriteAll(ssl, down.data(), size);
      SSL_shutdown(ssl);
    });
    CSocket socket(10);
    EErrorCode status;
    socket.connect("127.0.0.1", server.port(), true, nullptr, status);
    ASSERT_TRUE(status.isSuccess()) << text(status);
    // A send buffer of about 4 KiB against a 10 MiB block means the kernel takes a little at a
    // time, so send has to continue partial TLS writes many times. It is set after the connect,
    // when the descriptor exists.
    int small = 4096;
    setsockopt(socket.descriptor(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    socket.send(up.data(), static_cast<int>(size), status);
    ASSERT_TRUE(status.isSuccess()) << text(status);
    std::string back(size, '\0');
    socket.receive(back.data(), static_cast<int>(size), status);
    ASSERT_TRUE(status.isSuccess()) << text(status);
    EXPECT_TRUE(back == down);
    socket.close(status);
    EXPECT_TRUE(status.isSuccess()) << text(status);
  }
  EXPECT_TRUE(serverOk);
  EXPECT_TRUE(received == up);
}

// The certificate names localhost and 127.0.0.1; reached as 127.0.0.2 it fails the check.
TEST(TlsChild, HostIsCheckedAgainstTheCertificate) {
  SKIP_UNLESS_CHILD();
  if (!trustedRun()) GTEST_SKIP();
  const struct {
    const char* host;
    bool ok;
  } cases[] = {{"127.0.0.1", true}, {"127.0.0.2", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    CTlsTestServer server(c.host, [](SSL*, int) {});
    CSocket socket(10);
    EErrorCode status;
    socket.connect(c.host, server.port(), true, nullptr, status);
    EXPECT_EQ(c.ok, status.isSuccess()) << text(status);
    if (!c.ok) {
      EXPECT_TRUE(startsWith(text(status), "cannot do ssl handshake (")) << text(status);
      // A name that does not match is a verification failure, so it is not flagged as a network
      // fault.
      EXPECT_FALSE(status.m_bNetwork);
    }
  }
}

TEST(TlsChild, ServerOfferingOnlyTls11IsRefused) {
  SKIP_UNLESS_CHILD();
  if (!trustedRun()) GTEST_SKIP();
  // The last argument caps the server at TLS 1.1. The authority is trusted in this run, so the
  // refusal comes from the protocol version and not from the certificate.
  CTlsTestServer server("127.0.0.1", [](SSL*, int) {}, TLS1_1_VERSION);
  CSocket socket(10);
  EErrorCode status;
  socket.connect("localhost", server.port(), true, nullptr, status);
  EXPECT_TRUE(startsWith(text(status), "cannot do ssl handshake (")) << text(status);
  EXPECT_FALSE(socket.isSslActive());
}

// checkNoData consumes one pending byte; the peer dropping TCP without a close-notify still
// lets close succeed.
TEST(TlsChild, CheckNoDataAndCloseAfterPeerDroppedTcp) {
  SKIP_UNLESS_CHILD();
  if (!trustedRun()) GTEST_SKIP();
  CTlsTestServer server("127.0.0.1", [](SSL* ssl, int) {
    // The peer's steps follow the client's: it answers "?" with two bytes, then waits for "!" and
    // returns without sending a close-notify.
    char c;
    if (testsupport::tlsReadAll(ssl, &c, 1)) testsupport::tlsWriteAll(ssl, "ab", 2);
    testsupport::tlsReadAll(ssl, &c, 1);  // then drop TCP, no close-notify
  });
  CSocket socket(10);
  EErrorCode status;
  socket.connect("localhost", server.port(), true, nullptr, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  // Nothing has been requested yet, so no application data is pending and the check must pass.
  socket.checkNoData(status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  socket.send("?", 1, status);
  // Session tickets may come first: they are no data, so wait until the answer is there.
  for (int i = 0; i < 20 && status.isSuccess(); ++i) {
    // waitReady sees bytes on the connection, not decrypted data, so a session ticket also ends
    // the wait. checkNoData then succeeds and the loop goes round again until "ab" arrives.
    socket.waitReady(true, false, status, 5);
    ASSERT_TRUE(status.isSuccess()) << text(status);
    socket.checkNoData(status);
  }
  // The check found data by reading the 'a', so that byte is gone and the receive below gets 'b'.
  // A caller cannot go on as if the stream were whole.
  EXPECT_EQ("socket suppose to be empty, but it is not", text(status));
  char b = 0;
  socket.receive(&b, 1, status);
  EXPECT_EQ('b', b);
  // Releases the peer from its last read, after which it drops the connection.
  socket.send("!", 1, status);
  socket.waitReady(true, false, status, 5);  // the peer's end arrives
  // The peer is gone without a TLS goodbye, and close must still succeed and give up the
  // descriptor.
  socket.close(status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  EXPECT_EQ(-1, socket.descriptor());
}

TEST(TlsChild, CloseNotifyDuringReceiveIsAClosedSocket) {
  SKIP_UNLESS_CHILD();
  if (!trustedRun()) GTEST_SKIP();
  CTlsTestServer server("127.0.0.1", [](SSL* ssl, int) {
    testsupport::tlsWriteAll(ssl, "abc", 3);
    // Sends the close-notify, the orderly end of a TLS stream, after three of the ten bytes that
    // the client asks for.
    SSL_shutdown(ssl);
  });
  CSocket socket(10);
  EErrorCode status;
  socket.connect("localhost", server.port(), true, nullptr, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  char buffer[10];
  socket.receive(buffer, 10, status);
  EXPECT_TRUE(startsWith(text(status), "cannot recv ssl socket, socket closed")) << text(status);
  EXPECT_TRUE(status.m_bNetwork);
  // The failed receive still leaves the bytes that came before the end in the buffer.
  EXPECT_EQ(0, memcmp(buffer, "abc", 3));
}

// The system's own TLS server as a second, independent peer.
TEST(TlsChild, SystemTlsServerIsASecondPeer) {
  SKIP_UNLESS_CHILD();
  if (!trustedRun()) GTEST_SKIP();
  const testsupport::STestCertificates& c = testsupport::testCertificates();
  const int port = testsupport::unusedLoopbackPort();
  testsupport::CTempFolder folder;
  const std::string out = folder.sub("server.out");
  // The option -rev sends each line back reversed, and -naccept 1 ends the server after one
  // connection, which lets the thread finish. The paths are quoted because the shell parses this
  // command.
  const std::string command = "openssl s_server -accept 127.0.0.1:" + std::to_string(port) + " -cert '" +
                              c.serverCertificate + "' -key '" + c.serverKey + "' -quiet -rev -naccept 1 >'" + out +
                              "' 2>&1 </dev/null";
  std::thread server([&] { EXPECT_EQ(0, system(command.c_str())); });
  CSocket socket(10);
  EErrorCode status;
  // The server needs a moment to start listening, so refused attempts are repeated for up to ten
  // seconds. A refused attempt does not use up the one connection that the server accepts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    socket.connect("localhost", port, true, nullptr, status);
    if (status.isSuccess()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  // The server answers each line reversed.
  socket.send("hello from the client\n", 22, status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  // The line is 22 bytes with its newline. The server reverses the 21 letters and spaces and keeps
  // the newline last, so the reply has the same length.
  char reply[22] = {};
  socket.receive(reply, 22, status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  EXPECT_EQ("tneilc eht morf olleh\n", std::string(reply, 22));
  // Closed before the join: the server leaves when its connection ends, so joining first would
  // wait on a connection still held here.
  socket.close(status, nullptr, 5);
  server.join();
}
