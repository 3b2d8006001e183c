/*
 * Tests the client's connection pool from both ends: what the pool reports through its status and
 * feedback, and what a daemon on the other side receives. The usual path is to set the pool's
 * public fields, bind the calling thread to a server with requestSession, then call connect, which
 * opens the socket and logs in. PoolTest runs this against an in-process fake whose knobs make a
 * chosen protocol step fail, while PoolAgainstWardend runs it against one real daemon shared by
 * its tests. Two files carry state between logins: the stored local credentials and the list of
 * server keys. Expected messages are spelled out in full or as prefixes, so a change of wording in
 * the pool shows up here.
 */
#include "protocol/CZvfNetworkConnections.h"

#include <gtest/gtest.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/CLocalServerSettings.h"
#include "foundation/crypto.h"
#include "net/rsakeys.h"
#include "platform/paths.h"
#include "protocol/CHelperToolNetworkConnections.h"
#include "protocol/serverkeypins.h"
#include "daemon/serverdescription.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/DaemonFakeWardend.h"
#include "tests/support/DaemonZvfWardend.h"
#include "tests/support/SystemAccount.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TempFolder.h"

using testsupport::CFakeWardend;
using testsupport::CRecordingFeedback;

namespace {

struct SKeyPair {
  TString privateKey, publicKey;
};

// Both key pairs are made together on the first call and then shared by the whole process, since
// generating RSA keys is slow. The initialiser of a function-local static runs once even when
// threads race to it. `which` must be 0 or 1; tests that need a server to change its key use both.
const SKeyPair& serverKey(int which) {
  static SKeyPair keys[2];
  static bool made = [] {
    for (auto& key : keys) {
      EErrorCode status;
      rsaGeneratePrivateKey(key.privateKey, key.publicKey, status);
    }
    return true;
  }();
  (void)made;
  return keys[which];
}

// A pool that remembers the server text its login handed back.
class CAnswerPool : public CZvfNetworkConnections {
 public:
  // Connect reaches this through the virtual call, so the real login runs first and its answer is
  // then copied, whatever the status. After several logins m_answer holds the text of the last
  // one.
  void login(const TString& server, const TString& userName, const TString& password, TString& answer,
             CSession* session, bool& reconnect, EErrorCode& status) override {
    CZvfNetworkConnections::login(server, userName, password, answer, session, reconnect, status);
    m_answer = answer.c_str();
  }
  std::string m_answer;
};

// Counts whole-string matches, so tests can demand exactly one occurrence and notice a message
// that is repeated as well as one that is missing.
int count(const std::vector<std::string>& texts, const std::string& text) {
  return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

bool contains(const std::vector<int>& ids, int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// Googletest builds a new fixture for every test, so the redirected system and the recorded
// feedback don't carry over from one test to the next. Within a test they do: files written in one
// loop pass are still there in the following pass.
class PoolTest : public ::testing::Test {
 protected:
  // The ASSERT below returns from this helper alone; after a failed save the calling test is
  // marked as failed but carries on.
  void writeLocalServer(const char* user, const char* password) {
    CLocalServerSettings settings;
    settings.m_userName = user;
    settings.m_password = password;
    EErrorCode status;
    settings.save(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  std::string localServerPath() const { return platform::resolveFixedPath(kLocalServerLocation); }

  // Declared first, therefore destroyed last, after the feedback and after everything local to the
  // test body.
  testsupport::CRedirectedSystem m_system;
  CRecordingFeedback m_feedback;
};

TEST_F(PoolTest, TicketLoginToTheLocalHelper) {
  struct SCase {
    const char* name;
    const char* storedPassword;  // in "local.server"
    // Rows name just the knob they turn; the designated initialisers leave the others at their
    // defaults, so `{}` is a fake that behaves normally.
    CFakeWardend::SKnobs knobs;
    const char* message;  // expected status message (prefix for transport failures); empty: success
  } cases[] = {
      {"right password", "secret", {}, ""},
      {"wrong password", "guess", {}, "cannot authorize local operation: incorrect password, please try again"},
      {"49 without its field", "secret", {.omitAcceptedField = true},
       "cannot authorize local operation: incorrect password, please try again"},
      {"47 refused", "secret", {.failAnswer = 47},
       "cannot authorize local operation: , cannot log user inrefused by the fake"},
      {"49 refused", "secret", {.failAnswer = 49},
       "cannot authorize local operation: , cannot log user inrefused by the fake"},
      {"closed before 49", "secret", {.closeAfterRequest = 48},
       "cannot authorize local operation: , cannot log user incannot receive command: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake expects the same user and password in every row. What differs is the password in
    // the settings file and the knobs, so each failure can be traced to one cause.
    CFakeWardend fake("127.0.0.1", "local-user", "secret", serverKey(0).privateKey, serverKey(0).publicKey);
    fake.setKnobs(c.knobs);
    // Overwrites the file left by the previous row; it has to happen before connect, which takes
    // the local credentials from there.
    writeLocalServer("local-user", c.storedPassword);
    CRecordingFeedback feedback;
    // A new pool per row, so no open session or binding leaks from one case into another.
    CAnswerPool pool;
    pool.m_blocalHelper = true;
    pool.m_port = fake.port();
    pool.m_btls = true;  // never used for the local helper
    pool.m_feedback = &feedback;
    EErrorCode status;
    CSession* session = pool.requestSession("127.0.0.1", status);
    ASSERT_TRUE(status.isSuccess());
    pool.connect(status);
    const std::string message = status.m_message.c_str();
    if (*c.message == 0) {
      EXPECT_TRUE(status.isSuccess()) << message;
      EXPECT_EQ(pool.m_answer, "fake wardend, local");
      // Exactly one line: zero would mean the success went unreported, two that the login ran
      // twice.
      EXPECT_EQ(count(feedback.texts(), "Logged in to the local helper tools"), 1);
      EXPECT_TRUE(session->m_socket.isConnected());
      EXPECT_FALSE(session->m_socket.isSslActive());
    } else {
      EXPECT_EQ(status.m_level, 2);
      // With a start position of 0, rfind can match at the very beginning or not at all, which
      // makes it a prefix test: 0 means the message starts with the expected text, npos that it
      // does not. The open end matters for "cannot receive command: ", where further detail may
      // follow.
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
      // A failed login must also drop the connection, otherwise a later connect could take a
      // socket that was never authorised for a usable one.
      EXPECT_FALSE(session->m_socket.isConnected());
      EXPECT_EQ(count(feedback.texts(), "Logged in to the local helper tools"), 0);
    }
  }
}

// Recovers a signature with the public key, as an independent check of what is signed.
std::string recoverSignature(const TString& publicKeyPem, const TString& signature) {
  EVP_PKEY* key = nullptr;
  // The decoder is given the address of `key` and fills it in when decoding succeeds.
  // "type-specific" selects the plain RSA public key layout rather than the generic one that wraps
  // an algorithm identifier. The key belongs to the caller, so the decoder context can be freed
  // before the key is used.
  OSSL_DECODER_CTX* decoder = OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", "type-specific", "RSA",
                                                            OSSL_KEYMGMT_SELECT_PUBLIC_KEY, nullptr, nullptr);
  const auto* bytes = reinterpret_cast<const unsigned char*>(publicKeyPem.data());
  size_t length = static_cast<size_t>(publicKeyPem.length());
  OSSL_DECODER_from_data(decoder, &bytes, &length);
  OSSL_DECODER_CTX_free(decoder);
  // The early return is a text rather than an assertion, because the caller compares the result
  // with 51 known bytes and the mismatch then prints the reason.
  if (!key) return "no key";
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  // 512 bytes hold the result for a modulus of up to 4096 bits. outLength goes in as the capacity
  // and comes back as the number of bytes recovered.
  unsigned char out[512];
  size_t outLength = sizeof(out);
  EVP_PKEY_verify_recover_init(context);
  // Padding can be set only after the init call. No digest is set on the context, so the recovery
  // strips the padding and returns the whole signed block, algorithm prefix included, instead of
  // the bare hash.
  EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
  const int done = EVP_PKEY_verify_recover(context, out, &outLength,
                                           reinterpret_cast<const unsigned char*>(signature.data()),
                                           static_cast<size_t>(signature.length()));
  EVP_PKEY_CTX_free(context);
  EVP_PKEY_free(key);
  return done == 1 ? std::string(reinterpret_cast<char*>(out), outLength) : "not recovered";
}

TEST_F(PoolTest, RsaLoginToARemoteServer) {
  CFakeWardend fake("127.0.0.2", "remote-user", "pass word", serverKey(0).privateKey, serverKey(0).publicKey);
  // The port travels inside the server text here, so the pool's m_port is not set.
  const std::string server = "127.0.0.2:" + std::to_string(fake.port());
  CAnswerPool pool;
  pool.m_user = "remote-user";
  pool.m_password = "pass word";
  pool.m_feedback = &m_feedback;
  EErrorCode status;
  pool.requestSession(server.c_str(), status);
  pool.connect(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(count(m_feedback.texts(),
                  "Logged in to the: " + server + " with user name remote-user successful (fake wardend, remote)"),
            1);
  // The fake records request ids as they arrive; the answers 73 and 75 are its own and do not
  // appear. Exact equality also rules out a repeated request.
  EXPECT_EQ(fake.received(), (std::vector<int>{72, 74}));

  // What the fake signed is the SHA-256 DigestInfo of SHA-256(client ticket ‖ 73 'b').
  TString clientTicket, signature, encrypted;
  fake.lastExchange(clientTicket, signature, encrypted);
  EXPECT_EQ(clientTicket.length(), 32);
  // The order is part of the protocol: client ticket first, then the encrypted bytes. Swapping
  // them gives another digest and the comparison below fails.
  TString signedBytes = clientTicket;
  signedBytes.append(encrypted);
  TString digest;
  sha256Buffer(signedBytes.data(), static_cast<uint32_t>(signedBytes.length()), digest, status);
  // The explicit length 19 is needed because the 17th byte is zero; without it the string would
  // end after 16 bytes. The prefix and the 32 digest bytes make 51, which agrees with the second
  // byte: 0x31 is 49, plus the two leading bytes.
  const std::string expected =
      std::string("\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20", 19) +
      std::string(digest.data(), 32);
  EXPECT_EQ(recoverSignature(serverKey(0).publicKey, signature), expected);

  // The server's key is now trusted for this address, in a file only the user can read.
  struct stat info {};
  ASSERT_EQ(::stat(platform::resolveFixedPath(kServerKeysLocation).c_str(), &info), 0);
  // The mask removes the file type bits that st_mode also carries, leaving the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Walks the RSA login through refusals at successive steps. The first row is a success: an empty
// password is valid when the server expects one.
TEST_F(PoolTest, RsaLoginFailures) {
  struct SCase {
    const char* name;
    const char* password;
    CFakeWardend::SKnobs knobs;
    const char* message;  // prefix
    // Tells how far the client got. It is true where the outcome is decided by the answer to 74,
    // and false where the exchange breaks at 73, after which the client must not go on to send 74.
    bool sends74;
  } cases[] = {
      {"empty password", "", {}, "", true},
      {"wrong password", "wrong", {}, "cannot login user, wrong user name or password", true},
      {"tampered secret", "right", {.tamperSecret = true}, "cannot login user, sign is not correct", false},
      {"73 refused", "right", {.failAnswer = 73}, "cannot login user, , cannot log user inrefused by the fake", false},
      {"75 refused", "right", {.failAnswer = 75}, "cannot login user, refused by the fake", true},
      {"closed before 73", "right", {.closeAfterRequest = 72},
       "cannot login user, , cannot log user incannot receive command: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both arms are string literals, so the pointer stays valid after the temporary string used
    // for the comparison is gone.
    const char* fakePassword = std::string(c.name) == "empty password" ? "" : "right";
    CFakeWardend fake("127.0.0.2", "u", fakePassword, serverKey(0).privateKey, serverKey(0).publicKey);
    fake.setKnobs(c.knobs);
    CZvfNetworkConnections pool;
    pool.m_user = "u";
    pool.m_password = c.password;
    EErrorCode status;
    CSession* session = pool.requestSession(("127.0.0.2:" + std::to_string(fake.port())).c_str(), status);
    pool.connect(status);
    const std::string message = status.m_message.c_str();
    if (*c.message == 0) {
      EXPECT_TRUE(status.isSuccess()) << message;
    } else {
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
      EXPECT_FALSE(session->m_socket.isConnected());
    }
    // Checked for successes and failures alike: a right message is not enough if the client had
    // already sent 74 to a server whose signature it rejects.
    EXPECT_EQ(contains(fake.received(), 74), c.sends74);
  }
}

TEST_F(PoolTest, AChangedServerKeyIsRefusedBefore74) {
  CFakeWardend fake("127.0.0.2", "u", "p", serverKey(0).privateKey, serverKey(0).publicKey);
  const std::string server = "127.0.0.2:" + std::to_string(fake.port());
  CZvfNetworkConnections pool;
  pool.m_user = "u";
  pool.m_password = "p";
  EErrorCode status;
  pool.requestSession(server.c_str(), status);
  pool.connect(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // Closing ends the live connection and the thread's binding. Without it the next connect would
  // find the session still connected and no second login would take place.
  pool.closeSessions(status);

  // Same address, port and credentials, but the other key pair, so the key remembered from the
  // first login is the one thing that no longer fits.
  fake.setKeys(serverKey(1).privateKey, serverKey(1).publicKey);
  pool.requestSession(server.c_str(), status);
  pool.connect(status);
  EXPECT_EQ(std::string(status.m_message.c_str()).rfind("cannot login user, server key of " + server + " has changed", 0),
            0u)
      << status.m_message.c_str();
  // The first two ids belong to the successful login, the last 72 to the second. The list ends
  // there because the key is compared before 74 is sent.
  EXPECT_EQ(fake.received(), (std::vector<int>{72, 74, 72}));
}

TEST_F(PoolTest, SessionsPerThread) {
  writeLocalServer("u", "p");
  CFakeWardend fake("127.0.0.1", "u", "p", serverKey(0).privateKey, serverKey(0).publicKey);
  CZvfNetworkConnections pool;
  pool.m_blocalHelper = true;
  pool.m_port = fake.port();
  pool.m_feedback = &m_feedback;
  EErrorCode status;
  CSession* mine = pool.requestSession("127.0.0.1", status);
  pool.connect(status);
  // Connecting again on a live session must do nothing; the counts below stay at one connection
  // and one login message.
  pool.connect(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(fake.waitForConnections(1));
  EXPECT_EQ(fake.connections(), 1);
  EXPECT_EQ(count(m_feedback.texts(), "Logged in to the local helper tools"), 1);

  CSession* theirs = nullptr;
  std::thread other([&] {
    EErrorCode otherStatus;
    theirs = pool.requestSession("127.0.0.1", otherStatus);
    pool.connect(otherStatus);
    // EXPECT rather than ASSERT, as an ASSERT would merely return from the lambda and skip closing
    // the thread's session.
    EXPECT_TRUE(otherStatus.isSuccess());
    pool.closeThreadSession(otherStatus);
  });
  // The join must come before `theirs` is read, since the other thread writes it without a lock.
  other.join();
  // Compares addresses and nothing more; the other thread has already closed that session, so it
  // must not be used through this pointer.
  EXPECT_NE(theirs, mine);
  EXPECT_TRUE(fake.waitForConnections(2));
  EXPECT_EQ(fake.connections(), 2);
  // Closing the other thread's session leaves this thread's connection open, and asking again for
  // the same server returns the same object.
  EXPECT_TRUE(mine->m_socket.isConnected());
  EXPECT_EQ(pool.requestSession("127.0.0.1", status), mine);

  // A thread without a session leaves the status as it was.
  std::thread idle([&] {
    EErrorCode kept;
    kept.setFailure("kept");
    pool.closeThreadSession(kept);
    EXPECT_STREQ(kept.m_message.c_str(), "kept");
  });
  idle.join();
}

// Follows one thread's session through its binding rules: connecting needs a bound server, an
// empty name binds nothing, and a bound session keeps its server until the sessions are closed.
TEST_F(PoolTest, BindingAndUnboundFailures) {
  CZvfNetworkConnections pool;
  EErrorCode status;
  pool.connect(status);
  EXPECT_STREQ(status.m_message.c_str(),
               "cannot authorize operation: cannot initiateConnection, empty CConnectionInformation");
  CSession* session = pool.requestSession("", status);
  EXPECT_STREQ(status.m_message.c_str(), "cannot request session for empty server");
  // The failed request above left the session unbound, so "a" can claim it, and the success clears
  // the earlier failure from the status.
  EXPECT_EQ(pool.requestSession("a", status), session);
  EXPECT_TRUE(status.isSuccess());
  // The session pointer comes back even though the request fails, so callers have to look at the
  // status and not at the pointer.
  EXPECT_EQ(pool.requestSession("b", status), session);
  EXPECT_STREQ(status.m_message.c_str(), "cannot request session for b, because this session is already set up for a");
  pool.closeSessions(status);
  EXPECT_TRUE(status.isSuccess());
  pool.requestSession("b", status);
  EXPECT_TRUE(status.isSuccess());
}

// A login that asks for a new connection every time.
class CReconnectingPool : public CZvfNetworkConnections {
 public:
  // Reports success yet asks for a reconnect, so the attempt limit inside connect is the one thing
  // that ends the loop. No credentials are exchanged, which is why the user name in the test need
  // not match the fake's.
  void login(const TString&, const TString&, const TString&, TString&, CSession*, bool& reconnect,
             EErrorCode& status) override {
    reconnect = true;
    status.clear();
  }
};

TEST_F(PoolTest, ReconnectRequestsEndAfterSix) {
  CFakeWardend fake("127.0.0.2", "u", "p", serverKey(0).privateKey, serverKey(0).publicKey);
  const std::string server = "127.0.0.2:" + std::to_string(fake.port());
  CReconnectingPool pool;
  pool.m_user = "someone";
  pool.m_feedback = &m_feedback;
  EErrorCode status;
  pool.requestSession(server.c_str(), status);
  pool.connect(status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(std::string(status.m_message.c_str()),
            "cannot connect to server " + server + " with username someone, port 5642, ssl disable");
  const auto texts = m_feedback.texts();
  // Six accepted reconnects follow the first attempt, which makes the 1 + 6 = 7 connections
  // checked below. The seventh request meets the limit and is logged with the longer text instead.
  EXPECT_EQ(count(texts, "Reconnect requested"), 6);
  EXPECT_EQ(count(texts, "Reconnect requested, but maximum number of attempts reached"), 1);
  EXPECT_EQ(texts.back(), "Reconnect requested, but maximum number of attempts reached");
  EXPECT_TRUE(fake.waitForConnections(7));
  EXPECT_EQ(fake.connections(), 7);
  // Giving up does not close the last socket: the login itself succeeded, so the session is still
  // connected although connect returned a failure.
  EXPECT_TRUE(pool.requestSession(server.c_str(), status)->m_socket.isConnected());
}

// Both rows use the same address, port and credentials, and the flag alone decides where the
// credentials come from. With it the settings file is used and the login succeeds; without it the
// pool's own user and password are sent and refused. The refusal is still worded as a local
// operation.
TEST_F(PoolTest, LocalhostGoesToTheHelperOnlyWithTheFlag) {
  writeLocalServer("file-user", "file-password");
  CFakeWardend fake("127.0.0.1", "file-user", "file-password", serverKey(0).privateKey, serverKey(0).publicKey);
  struct SCase {
    bool localHelper;
    bool succeeds;  // the pool's own credentials are wrong, so only "local.server"'s work
  } cases[] = {{true, true}, {false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.localHelper);
    CZvfNetworkConnections pool;
    pool.m_blocalHelper = c.localHelper;
    pool.m_port = fake.port();
    pool.m_user = "pool-user";
    pool.m_password = "pool-password";
    EErrorCode status;
    pool.requestSession("localhost", status);
    pool.connect(status);
    EXPECT_EQ(status.isSuccess(), c.succeeds) << status.m_message.c_str();
    if (!c.succeeds) {
      EXPECT_STREQ(status.m_message.c_str(), "cannot authorize local operation: incorrect password, please try again");
    }
  }
}

TEST_F(PoolTest, BrokenOrMissingLocalServerFile) {
  CFakeWardend fake("127.0.0.1", "u", "p", serverKey(0).privateKey, serverKey(0).publicKey);
  CZvfNetworkConnections pool;
  pool.m_blocalHelper = true;
  pool.m_port = fake.port();
  EErrorCode status;
  // Requested once for both halves: a failed connect keeps the binding, so the same session can be
  // tried again.
  CSession* session = pool.requestSession("127.0.0.1", status);

  // Missing: fresh credentials, which the daemon refuses.
  pool.connect(status);
  // A missing file is not an error in itself. The failure comes from the daemon, which does not
  // know the newly generated credentials.
  EXPECT_STREQ(status.m_message.c_str(), "cannot authorize local operation: incorrect password, please try again");

  // Broken digest: nothing is sent.
  writeLocalServer("u", "p");
  // "r+b" opens the file for changes in place. A "w" mode would empty it, and the test would then
  // cover a truncated file rather than one with a single altered byte.
  FILE* file = fopen(localServerPath().c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  fseek(file, 3, SEEK_SET);
  fputc(0x55, file);
  fclose(file);
  // The fake's record covers its whole lifetime, so the size is taken just before the attempt and
  // compared afterwards.
  const size_t before = fake.received().size();
  pool.connect(status);
  // The read error arrives without the "cannot authorize local operation" prefix, because it stops
  // the attempt before any login exchange.
  EXPECT_STREQ(status.m_message.c_str(), ("cannot deserialize, cannot read file " + localServerPath() + ": file is broken").c_str());
  EXPECT_EQ(fake.received().size(), before);
  EXPECT_FALSE(session->m_socket.isConnected());
}

TEST_F(PoolTest, ControlRequests) {
  writeLocalServer("u", "p");
  CFakeWardend fake("127.0.0.1", "u", "p", serverKey(0).privateKey, serverKey(0).publicKey);
  {
    CHelperToolNetworkConnections pool;
    pool.m_blocalHelper = true;
    pool.m_port = fake.port();
    map<TString, TString> users;
    // An empty password is still hashed: the list sent to the daemon carries the SHA-256 of zero
    // bytes, 32 bytes long, and not an empty field.
    users["alice"] = "";
    users["bob"] = "pw";
    EErrorCode status;
    // The request function takes the server address itself, so the test neither requests a session
    // nor calls connect.
    sendUsersList(pool, "127.0.0.1", users, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(fake.received(), (std::vector<int>{50}));
    TString emptyDigest;
    sha256Buffer("", 0, emptyDigest, status);
    const auto list = fake.usersList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.at("alice"), std::string(emptyDigest.data(), 32));
  }
  struct SCase {
    int failAnswer;
    const char* message;
  } cases[] = {{0, ""}, {94, "refused by the fake"}};
  for (const auto& c : cases) {
    // Replaces the knobs of the running fake. With failAnswer 0 the request succeeds; with 94, the
    // answer to request 93, it is refused.
    fake.setKnobs({.failAnswer = c.failAnswer});
    CZvfNetworkConnections pool;
    pool.m_blocalHelper = true;
    pool.m_port = fake.port();
    EErrorCode status;
    sendRestartRequest(pool, "127.0.0.1", status);
    EXPECT_STREQ(status.m_message.c_str(), c.message);
  }
  const auto ids = fake.received();
  // The refused request counts too, since the fake refuses it after receiving it: one per row
  // makes 2. Counting is used instead of comparing the list because the earlier 50 is in it as
  // well.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 93), 2);
}

TEST_F(PoolTest, LocalServerSettingsFile) {
  // Without a file every read gives new credentials and writes nothing.
  TString user1, password1, user2, password2;
  EErrorCode status;
  readLocalServerCredentials(user1, password1, status);
  readLocalServerCredentials(user2, password2, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(user1.length(), 44);
  EXPECT_FALSE(user1 == user2);
  EXPECT_FALSE(password1 == password2);
  struct stat info {};
  // A nonzero result means that the file does not exist, so the two reads above left nothing
  // behind.
  EXPECT_NE(::stat(localServerPath().c_str(), &info), 0);

  // Generated credentials make a 120-byte file at 0600 that reads back.
  CLocalServerSettings settings;
  // The object already holds generated credentials when it is constructed; saving is what makes
  // them permanent, and later reads return these same values.
  settings.save(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  ASSERT_EQ(::stat(localServerPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 120);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  readLocalServerCredentials(user1, password1, status);
  EXPECT_TRUE(user1 == settings.m_userName);
  EXPECT_TRUE(password1 == settings.m_password);

  // A copy that others may read is made private before use.
  ::chmod(localServerPath().c_str(), 0644);
  readLocalServerCredentials(user1, password1, status);
  EXPECT_TRUE(status.isSuccess());
  ASSERT_EQ(::stat(localServerPath().c_str(), &info), 0);
  // Nothing was saved since the chmod, so it was the read that put the mode back to 0600.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace

// --- the pool's own logins against the real wardend ------------------------------------------------

namespace {

// Starting a daemon is costly, so one instance serves the whole suite. The start result and its
// reason are kept in statics and asserted in SetUp, which makes each test fail with that reason
// instead of using a daemon that isn't running.
class PoolAgainstWardend : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_wardend = new testsupport::CZvfWardend(testsupport::wardendProgram());
    s_started = s_wardend->start(s_reason);
  }
  static void TearDownTestSuite() {
    delete s_wardend;
    s_wardend = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(s_started) << s_reason; }

  // A key-road login with the pool; the feedback's lines in `lines`.
  static void login(const std::string& user, const std::string& password, EErrorCode& status,
                    std::vector<std::string>* lines = nullptr) {
    // Declared before the pool so that it outlives it: the pool keeps a plain pointer to this
    // object.
    CRecordingFeedback feedback;
    CZvfNetworkConnections pool;
    pool.m_user = user.c_str();
    pool.m_password = password.c_str();
    pool.m_feedback = &feedback;
    pool.requestSession(s_wardend->remoteServer().c_str(), status);
    if (status.isSuccess()) pool.connect(status);
    if (lines) *lines = feedback.texts();
    // Closing writes its own result, so it gets a separate status; otherwise it would overwrite
    // the login result that the caller is about to check.
    EErrorCode ignored;
    pool.closeSessions(ignored);
  }
  // Returns the last matching line, or an empty string if there is none. The space after the
  // address is part of the match, so an address ending in port 564 does not pick up a line for
  // port 5642.
  static std::string pinnedLine() {
    std::ifstream in(platform::resolveFixedPath(kServerKeysLocation));
    std::string line, found;
    while (std::getline(in, line)) {
      if (line.rfind(s_wardend->remoteServer() + " ", 0) == 0) found = line;
    }
    return found;
  }

  static testsupport::CZvfWardend* s_wardend;
  static bool s_started;
  static std::string s_reason;
};

testsupport::CZvfWardend* PoolAgainstWardend::s_wardend = nullptr;
bool PoolAgainstWardend::s_started = false;
std::string PoolAgainstWardend::s_reason;

}  // namespace

TEST_F(PoolAgainstWardend, DaemonUsersLogInByKeyAndTheFirstLoginPinsTheKey) {
  const std::string user = testsupport::CZvfWardend::kUser, password = testsupport::CZvfWardend::kPassword;
  std::vector<std::string> lines;
  EErrorCode status;
  login(user, password, status, &lines);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // The expected description is computed in the test process, so the text the daemon sends has to
  // equal what the same function gives here.
  EXPECT_EQ(count(lines, "Logged in to the: " + s_wardend->remoteServer() + " with user name " + user +
                             " successful (" + makeServerDescription().c_str() + ")"),
            1);
  const std::string pinned = pinnedLine();
  // The line is the address, one space and 64 characters for the key. Checking the length also
  // catches an empty result before changed.back() is used below.
  ASSERT_EQ(pinned.size(), s_wardend->remoteServer().size() + 1 + 64) << pinned;

  // Both rows expect the same message, so the answer does not reveal whether the user exists.
  struct SCase {
    const char* what;
    std::string user, password, message;
  } const cases[] = {
      {"wrong password", user, password + "x", "cannot login user, wrong user name or password"},
      {"unknown user", "nobody here", password, "cannot login user, wrong user name or password"},
  };
  for (const SCase& c : cases) {
    login(c.user, c.password, status);
    EXPECT_EQ(status.m_level, 2) << c.what;
    EXPECT_EQ(std::string(status.m_message.c_str()).rfind(c.message, 0), 0u) << c.what << ": " << status.m_message.c_str();
  }

  // Another key under the pinned address is refused.
  std::string changed = pinned;
  // Picks a character that is sure to differ, '0' becoming '1' and anything else becoming '0'. The
  // line keeps its length and form, so it is refused as a different key and not as a malformed
  // entry.
  changed.back() = changed.back() == '0' ? '1' : '0';
  {
    // The inner block closes the stream, and so writes the data out, before the login reads the
    // file. Truncating leaves this line as the sole entry.
    std::ofstream out(platform::resolveFixedPath(kServerKeysLocation), std::ios::trunc);
    out << changed << "\n";
  }
  login(user, password, status);
  EXPECT_EQ(std::string(status.m_message.c_str()).rfind("cannot login user, server key of " + s_wardend->remoteServer() +
                                                            " has changed",
                                                        0),
            0u)
      << status.m_message.c_str();
  {
    // Puts the original entry back. The login that follows succeeds, which shows that the altered
    // entry alone caused the refusal.
    std::ofstream out(platform::resolveFixedPath(kServerKeysLocation), std::ios::trunc);
    out << pinned << "\n";
  }
  login(user, password, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
}

TEST_F(PoolAgainstWardend, SystemAdministratorsLogInThroughPam) {
  testsupport::CSystemAccount administrator(true);
  // Where the account cannot be set up the test is skipped with the reason, not failed.
  if (!administrator.ok()) GTEST_SKIP() << administrator.why();
  EErrorCode status;
  login(administrator.name(), administrator.password(), status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  login(administrator.name(), administrator.password() + "x", status);
  EXPECT_EQ(std::string(status.m_message.c_str()).rfind("cannot login user, wrong user name or password", 0), 0u)
      << status.m_message.c_str();
  // The wrong password is the right one plus "x", so this one search covers both logins: neither
  // may appear in the daemon's log.
  EXPECT_EQ(s_wardend->process().log().find(administrator.password()), std::string::npos);
}
