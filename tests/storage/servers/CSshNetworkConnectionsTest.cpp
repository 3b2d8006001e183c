// The SFTP pool on a real OpenSSH: sessions per thread, the login's methods and their order, the
// host-key pin, the ends of sessions and the metering of the traffic.
#include "storage/servers/sftp/CSshNetworkConnections.h"

#include <signal.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "net/SBandwidthThrottle.h"
#include "platform/clock.h"
#include "platform/threadid.h"
#include "tests/storage/servers/SftpFixture.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/SshStandIn.h"
#include "tests/support/WaitFor.h"

namespace {

using CSshConnectionsTest = SftpTest;

// Eight threads log in one after the other and each keeps its own session and channel; the login
// line carries the server text and sshd's banner; `destroy` ends every session.
TEST_F(CSshConnectionsTest, EveryThreadGetsItsOwnSessionAndDestroyEndsThemAll) {
  CSshFileSystem fs;
  setUpFileSystem(fs);
  constexpr int kThreads = 8;
  std::barrier loggedIn(kThreads + 1);
  std::barrier done(kThreads + 1);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  std::vector<SSshSession> sessions(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      EErrorCode status;
      SNode node;
      bool exists = false;
      fs.statNode(url(), node, exists, status);
      if (status.isFailure() || !exists) ++failures;
      if (!fs.connections().findThreadSession(platform::currentThreadId(), sessions[i], status)) ++failures;
      loggedIn.arrive_and_wait();
      done.arrive_and_wait();
    });
  }
  loggedIn.arrive_and_wait();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(fs.connections().sessionCount(), kThreads);
  for (int i = 0; i < kThreads; ++i) {
    for (int j = i + 1; j < kThreads; ++j) {
      EXPECT_NE(sessions[i].m_session, sessions[j].m_session);
      EXPECT_NE(sessions[i].m_sftp, sessions[j].m_sftp);
    }
  }
  done.arrive_and_wait();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(m_server.countInLog("Accepted password for " + testsupport::sftpAccount().name()), kThreads);
  const std::string line = "Logged in to the: " + m_server.address() + " with user name " +
                           testsupport::sftpAccount().name() + " successful (" + m_server.address() + " SSH-2.0-OpenSSH";
  EXPECT_EQ(countMessages(m_feedback, line), kThreads);

  EErrorCode status;
  fs.destroy(status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  EXPECT_EQ(fs.connections().sessionCount(), 0);
  EXPECT_TRUE(m_server.waitForLog("Normal Shutdown, Thank you for playing", kThreads, 10)) << m_server.log();
}

// Once a login of these credentials has succeeded in the process, the logins of further threads talk to
// the server at the same time, also those of another pool (a run's worker objects have pools of their
// own): with sshd held still, two threads' logins are both underway at once; released, both end
// logged in.
TEST_F(CSshConnectionsTest, LaterLoginsOfSeveralThreadsAreUnderwayAtOnce) {
  const TString server(m_server.address().c_str());
  SSshSession session;
  EErrorCode status;
  {
    CSshNetworkConnections earlier;
    earlier.m_user = testsupport::sftpAccount().name().c_str();
    earlier.m_password = testsupport::sftpAccount().password().c_str();
    ASSERT_TRUE(earlier.requestSshSession(server, session, status)) << text(status);
    earlier.closeSessions(status);
  }
  CSshNetworkConnections pool;
  pool.m_user = testsupport::sftpAccount().name().c_str();
  pool.m_password = testsupport::sftpAccount().password().c_str();
  pool.m_timeout = 120;  // the held logins wait for sshd's answer; no socket time-out meanwhile

  constexpr int kThreads = 2;
  std::vector<std::thread> threads;
  std::vector<EErrorCode> results(kThreads);
  int underwayAtOnce = 0;
  {
    const testsupport::CSshServer::CHold hold(m_server);
    ASSERT_FALSE(hold.held().empty());
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        SSshSession own;
        pool.requestSshSession(server, own, results[i]);
      });
    }
    testsupport::waitFor([&] { return pool.loginsUnderway() == kThreads; }, 60);
    underwayAtOnce = pool.loginsUnderway();
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(underwayAtOnce, kThreads) << "logins seen underway together while sshd was held";
  for (const EErrorCode& result : results) EXPECT_TRUE(result.isSuccess()) << text(result);
  EXPECT_EQ(pool.sessionCount(), kThreads);
  EXPECT_EQ(pool.loginsUnderway(), 0);
  pool.closeSessions(status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
}

// Threads that prepare the storage (as a run's workers do when they start) log in at once: with sshd
// held, the three preparations' logins are all underway together; released, each thread has its own
// session, and its first operation needs no further login.
TEST_F(CSshConnectionsTest, ThreadsPreparingTheStorageLogInAtOnce) {
  CSshFileSystem fs;
  setUpFileSystem(fs);
  fs.connections().m_timeout = 120;  // the held logins wait for sshd's answer; no socket time-out meanwhile
  EErrorCode status;
  fs.prepareThread(status);  // the storage's own first login, as the run's set-up makes it
  ASSERT_TRUE(status.isSuccess()) << text(status);
  constexpr int kThreads = 3;
  std::vector<std::thread> threads;
  std::vector<EErrorCode> prepared(kThreads), used(kThreads);
  std::barrier ready(kThreads + 1);
  std::barrier done(kThreads + 1);
  int underwayAtOnce = 0;
  {
    const testsupport::CSshServer::CHold hold(m_server);
    ASSERT_FALSE(hold.held().empty());
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        fs.prepareThread(prepared[i]);
        ready.arrive_and_wait();
        SNode node;
        bool exists = false;
        fs.statNode(url(), node, exists, used[i]);
        done.arrive_and_wait();
      });
    }
    testsupport::waitFor([&] { return fs.connections().loginsUnderway() == kThreads; }, 60);
    underwayAtOnce = fs.connections().loginsUnderway();
  }
  ready.arrive_and_wait();
  EXPECT_EQ(underwayAtOnce, kThreads) << "logins seen underway together while sshd was held";
  EXPECT_EQ(fs.connections().sessionCount(), kThreads + 1);
  done.arrive_and_wait();
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_TRUE(prepared[i].isSuccess()) << text(prepared[i]);
    EXPECT_TRUE(used[i].isSuccess()) << text(used[i]);
  }
  EXPECT_EQ(m_server.countInLog("Accepted password for " + testsupport::sftpAccount().name()), kThreads + 1);
  fs.destroy(status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
}

// The pool's first login runs alone: threads that come meanwhile wait for its end. A wrong password is
// thus tried once at the server, and every waiting thread answers the server's refusal as the first
// thread does; the next login of the pool tries again.
TEST_F(CSshConnectionsTest, AFailedFirstLoginIsTriedOnceAndItsRefusalAnswersTheWaitingThreads) {
  CSshNetworkConnections pool;
  pool.m_user = testsupport::sftpAccount().name().c_str();
  pool.m_password = "not the password";
  pool.m_timeout = 120;
  const TString server(m_server.address().c_str());
  const std::string refusal = "Wrong username, password or private/public key pair";
  constexpr int kThreads = 3;
  std::vector<std::thread> threads;
  std::vector<EErrorCode> results(kThreads);
  const auto start = [&](int i) {
    threads.emplace_back([&, i] {
      SSshSession own;
      pool.requestSshSession(server, own, results[i]);
    });
  };
  bool firstUnderway = false, othersWaiting = false;
  {
    const testsupport::CSshServer::CHold hold(m_server);
    start(0);
    firstUnderway = testsupport::waitFor([&] { return pool.loginsUnderway() == 1; }, 60);
    for (int i = 1; i < kThreads; ++i) start(i);
    othersWaiting = testsupport::waitFor([&] { return pool.loginsWaiting() == kThreads - 1; }, 60);
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(firstUnderway) << "the first login never began";
  ASSERT_TRUE(othersWaiting) << "threads waiting for the first login: " << pool.loginsWaiting();
  for (const EErrorCode& result : results) {
    EXPECT_EQ(text(result), refusal);
    EXPECT_EQ(result.m_level, 2);
    EXPECT_FALSE(result.m_bNetwork);
  }
  EXPECT_TRUE(m_server.waitForLog("Failed password for " + testsupport::sftpAccount().name(), 1, 30)) << m_server.log();
  EXPECT_EQ(pool.sessionCount(), 0);

  // Nothing is kept of the refusal: the next login asks the server again.
  SSshSession session;
  EErrorCode status;
  EXPECT_FALSE(pool.requestSshSession(server, session, status));
  EXPECT_EQ(text(status), refusal);
  EXPECT_TRUE(m_server.waitForLog("Failed password for " + testsupport::sftpAccount().name(), 2, 30)) << m_server.log();
  EXPECT_EQ(m_server.countInLog("Failed password for "), 2) << m_server.log();
}

// Worker threads that list the storage and end without giving their sessions back leave them to the
// owner's `destroy`, which ends and frees each even when the orderly end cannot run: the feedback asks
// to stop (as an interface worker that was stopped before its file system goes), or the server has gone
// away. sshd sees every connection closed, and the leak checker finds no session left behind.
TEST_F(CSshConnectionsTest, SessionsOfEndedThreadsAreFreedByDestroyEvenWhenTheirEndIsCut) {
  ASSERT_TRUE(putFile("listed.txt", "x"));
  const struct {
    const char* name;
    bool stop, serverGone;
  } cases[] = {{"orderly", false, false}, {"stopped", true, false}, {"server gone", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto closed = [&] {
      return m_server.countInLog("Disconnected from user") + m_server.countInLog("Connection closed by");
    };
    const int closedBefore = closed();
    CSshFileSystem fs;
    setUpFileSystem(fs);
    constexpr int kThreads = 2;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        EErrorCode status;
        int32_t handle = -1;
        fs.openFolder(url(), handle, status);
        bool finished = false;
        list<TString> names;
        while (status.isSuccess() && !finished) fs.listFolder(handle, 100, names, finished, status);
        EErrorCode closing;
        fs.closeFolder(handle, closing);
        if (status.isFailure() || names.isEmpty()) ++failures;
      });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(failures.load(), 0);
    ASSERT_EQ(fs.connections().sessionCount(), kThreads);
    if (c.stop) m_feedback.stopFromQuestion(m_feedback.stopQuestions() + 1);
    if (c.serverGone) {
      const std::vector<pid_t> sessions = m_server.sessionProcesses();
      m_server.stop();
      for (const pid_t session : sessions) kill(session, SIGKILL);
    }
    EErrorCode status;
    fs.destroy(status);
    m_feedback.stopFromQuestion(0);
    EXPECT_EQ(fs.connections().sessionCount(), 0);
    // A session whose end needed no wait still says goodbye under a stop; either way sshd sees each
    // connection closed.
    if (!c.serverGone) {
      EXPECT_TRUE(testsupport::waitFor([&] { return closed() >= closedBefore + kThreads; }, 30)) << m_server.log();
      EXPECT_EQ(closed(), closedBefore + kThreads) << m_server.log();
      if (!c.stop) {
        EXPECT_EQ(m_server.countInLog("Connection closed by"), 0) << m_server.log();
      }
    }
  }
}

// Ending one thread's session spares the others'.
TEST_F(CSshConnectionsTest, ClosingOneThreadsSessionSparesTheOthers) {
  CSshFileSystem fs;
  setUpFileSystem(fs);
  EErrorCode status;
  SNode node;
  bool exists = false;
  fs.statNode(url(), node, exists, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  std::thread other([&] {
    EErrorCode mine;
    SNode otherNode;
    bool found = false;
    fs.statNode(url(), otherNode, found, mine);
    EXPECT_TRUE(mine.isSuccess()) << text(mine);
    fs.destroyThread(mine);
    EXPECT_TRUE(mine.isSuccess()) << text(mine);
  });
  other.join();
  EXPECT_EQ(fs.connections().sessionCount(), 1);
  EXPECT_TRUE(m_server.waitForLog("Normal Shutdown, Thank you for playing", 1, 10));
  fs.statNode(url(), node, exists, status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  EXPECT_EQ(m_server.countInLog("Accepted password"), 2);
}

// The authentication methods of the server and the stored password text decide the login.
TEST_F(CSshConnectionsTest, LoginsByPasswordKeyFileAndKeyboardInteractive) {
  std::string reason;
  const std::string rsa = m_storage.sub("id_rsa");
  const std::string ed25519 = m_storage.sub("id_ed25519");
  const std::string stranger = m_storage.sub("id_stranger");
  ASSERT_TRUE(testsupport::makeSshKey("rsa", rsa, reason)) << reason;
  ASSERT_TRUE(testsupport::makeSshKey("ed25519", ed25519, reason)) << reason;
  ASSERT_TRUE(testsupport::makeSshKey("ed25519", stranger, reason)) << reason;
  const std::string user = testsupport::sftpAccount().name();
  const std::string password = testsupport::sftpAccount().password();
  // Both keys are authorised; the stranger is not.
  ASSERT_TRUE(testsupport::writeFileBytes(m_storage.sub("keys"), ""));
  {
    std::string both, one;
    ASSERT_TRUE(testsupport::readFileBytes(rsa + ".pub", one));
    both += one;
    ASSERT_TRUE(testsupport::readFileBytes(ed25519 + ".pub", one));
    both += one;
    ASSERT_TRUE(testsupport::writeFileBytes(m_storage.sub("keys"), both));
    ASSERT_TRUE(m_server.authorizeKey(user, m_storage.sub("keys")));
  }
  struct SCase {
    const char* name;
    const char* methods;
    std::string password;
    const char* failure;    // empty: the login succeeds
    const char* accepted;   // sshd's line for the method that logged in
    const char* absent;     // a line sshd must not have written
  };
  const SCase cases[] = {
      {"password", "password", password, "", "Accepted password for", nullptr},
      // The key file's path is ours: it never goes to the server as a password.
      {"key reference never sent as a password", "password publickey", "usekey://" + rsa, "",
       "Accepted publickey for", "Failed password"},
      {"rsa key in PEM form", "publickey", "usekey://" + rsa, "", "Accepted publickey for", nullptr},
      {"ed25519 key", "publickey", "usekey://" + ed25519, "", "Accepted publickey for", nullptr},
      {"keyboard-interactive answers the one prompt", "keyboard-interactive", password, "",
       "Accepted keyboard-interactive/pam for", nullptr},
      {"a plain password where only keys count", "publickey", password,
       "Wrong username, password or private/public key pair", nullptr, nullptr},
      {"a refused key never tries keyboard-interactive", "publickey keyboard-interactive",
       "usekey://" + stranger, "Wrong username, password or private/public key pair", nullptr,
       "keyboard-interactive"},
      {"usekey:// inside the text is a password", "password publickey", password + "usekey://" + rsa,
       "Wrong username, password or private/public key pair", nullptr, "Accepted publickey"},
      {"a wrong password", "password", "not the password",
       "Wrong username, password or private/public key pair", nullptr, nullptr},
      {"an unreadable key file", "publickey", "usekey://" + m_storage.sub("missing_key"),
       "Wrong username or password (", nullptr, nullptr},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(startServer(c.methods)) << m_why;
    const int before = static_cast<int>(m_server.log().size());
    CSshNetworkConnections pool;
    pool.m_user = user.c_str();
    pool.m_password = c.password.c_str();
    pool.m_feedback = &m_feedback;
    SSshSession session;
    EErrorCode status;
    const bool ok = pool.requestSshSession(TString(m_server.address().c_str()), session, status);
    if (*c.failure == '\0') {
      EXPECT_TRUE(ok) << text(status);
      EXPECT_TRUE(session.m_sftp != nullptr);
      EXPECT_TRUE(m_server.waitForLog(c.accepted, 1, 5)) << m_server.log().substr(before);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(text(status).rfind(c.failure, 0), 0u) << text(status);
      EXPECT_EQ(status.m_level, 2);
      EXPECT_FALSE(status.m_bNetwork);
      EXPECT_EQ(pool.sessionCount(), 0);
      // The failed login's clean-up says goodbye in its own words, and the socket is closed.
      EXPECT_TRUE(m_server.waitForLog("Normal shutdown. Thank you for playing", 1, 5)) << m_server.log().substr(before);
    }
    if (c.absent) {
      EXPECT_EQ(m_server.log().substr(before).find(c.absent), std::string::npos) << m_server.log();
    }
    EErrorCode closed;
    pool.closeSessions(closed);
    EXPECT_TRUE(closed.isSuccess()) << text(closed);
    // Each case starts from a fresh log.
    testsupport::writeFileBytes(m_server.folder() + "/sshd.log", "");
  }
}

// A scripted server: two keyboard-interactive questions get no answer, and the method list is read in
// any letter case.
TEST_F(CSshConnectionsTest, KeyboardInteractiveAnswersOneQuestionOnlyAndMethodsMatchInAnyCase) {
  struct SCase {
    const char* methods;
    const char* prompts;
    bool ok;
    const char* seen;  // what the server logged about the answers
  };
  const SCase cases[] = {
      {"Keyboard-Interactive", "1", true, "answers 1, 0 empty"},
      {"keyboard-interactive", "2", false, "answers 2, 2 empty"},
      {"PASSWORD,PublicKey", "1", true, "password accepted"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.methods);
    testsupport::CSshStandIn server;
    std::string reason;
    if (!server.start(testsupport::sshStandInScript(),
                      {"--user", "alice", "--password", "secret", "--methods", c.methods, "--prompts", c.prompts},
                      reason)) {
      GTEST_SKIP() << reason;
    }
    CSshNetworkConnections pool;
    pool.m_user = "alice";
    pool.m_password = "secret";
    SSshSession session;
    EErrorCode status;
    EXPECT_EQ(pool.requestSshSession(TString(server.address().c_str()), session, status), c.ok) << text(status);
    if (!c.ok) {
      EXPECT_EQ(text(status), "Wrong username, password or private/public key pair");
    }
    EXPECT_TRUE(server.waitForLog(c.seen, 1, 5)) << server.log();
    EErrorCode closed;
    pool.closeSessions(closed);
  }
}

// A server that is not there, or that speaks no SSH, fails the connect or the handshake.
TEST_F(CSshConnectionsTest, ConnectAndHandshakeFailures) {
  CSshNetworkConnections nothing;
  nothing.m_user = "user";
  nothing.m_password = "password";
  SSshSession session;
  EErrorCode status;
  const TString silent("127.0.0.1:%d", testsupport::unusedLoopbackPort());
  EXPECT_FALSE(nothing.requestSshSession(silent, session, status));
  EXPECT_TRUE(status.m_bNetwork) << text(status);
  EXPECT_EQ(nothing.sessionCount(), 0);

  testsupport::NginxServer web;
  std::string reason;
  if (testsupport::NginxServer::program().empty() || !web.start(reason)) GTEST_SKIP() << "no nginx: " << reason;
  CSshNetworkConnections http;
  http.m_user = "user";
  http.m_password = "password";
  EXPECT_FALSE(http.requestSshSession(TString("127.0.0.1:%d", web.port()), session, status));
  EXPECT_EQ(text(status).rfind("Failure establishing SSH session (", 0), 0u) << text(status);
  EXPECT_NE(text(status).find("(error -"), std::string::npos) << text(status);
}

// The host key is trusted on first use and recorded; a changed key ends the next login before any
// authentication.
TEST_F(CSshConnectionsTest, ChangedHostKeyIsRefusedBeforeThePasswordIsSent) {
  const TString server(m_server.address().c_str());
  {
    CSshNetworkConnections pool;
    pool.m_user = testsupport::sftpAccount().name().c_str();
    pool.m_password = testsupport::sftpAccount().password().c_str();
    pool.m_feedback = &m_feedback;
    SSshSession session;
    EErrorCode status;
    ASSERT_TRUE(pool.requestSshSession(server, session, status)) << text(status);
    EXPECT_EQ(countMessages(m_feedback, "The host key of " + m_server.address() + " was not known"), 1);
    pool.closeSessions(status);
    // The second login knows the key already.
    ASSERT_TRUE(pool.requestSshSession(server, session, status)) << text(status);
    EXPECT_EQ(countMessages(m_feedback, "was not known"), 1);
    pool.closeSessions(status);
  }
  ASSERT_TRUE(m_server.restart(true, m_why)) << m_why;
  const int accepted = m_server.countInLog("Accepted password");
  CSshNetworkConnections pool;
  pool.m_user = testsupport::sftpAccount().name().c_str();
  pool.m_password = testsupport::sftpAccount().password().c_str();
  SSshSession session;
  EErrorCode status;
  EXPECT_FALSE(pool.requestSshSession(server, session, status));
  EXPECT_NE(text(status).find(m_server.address()), std::string::npos) << text(status);
  EXPECT_NE(text(status).find("has changed"), std::string::npos) << text(status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_FALSE(status.m_bNetwork);
  EXPECT_EQ(pool.sessionCount(), 0);
  m_server.waitForLog("Normal shutdown. Thank you for playing", 1, 5);
  EXPECT_EQ(m_server.countInLog("Accepted password"), accepted);
  EXPECT_EQ(m_server.countInLog("Failed password"), 0);
}

TEST_F(CSshConnectionsTest, ServerBindingAndLookupsSendNothing) {
  CSshNetworkConnections pool;
  SSshSession session;
  EErrorCode status;
  EXPECT_FALSE(pool.requestSshSession(TString(), session, status));
  EXPECT_EQ(text(status), "cannot request session for empty server");
  EXPECT_FALSE(pool.findThreadSession(platform::currentThreadId(), session, status));
  EXPECT_EQ(text(status), "cannot find sshsRequestSession for thread");

  CSshNetworkConnections bound;
  bound.m_user = testsupport::sftpAccount().name().c_str();
  bound.m_password = testsupport::sftpAccount().password().c_str();
  ASSERT_TRUE(bound.requestSshSession(TString(m_server.address().c_str()), session, status)) << text(status);
  const int connections = m_server.countInLog("Connection from");
  EXPECT_FALSE(bound.requestSshSession(TString("127.0.0.1:1"), session, status));
  EXPECT_EQ(text(status), "cannot request session for 127.0.0.1:1, because this session is already set up for " +
                              m_server.address());
  EXPECT_EQ(m_server.countInLog("Connection from"), connections);
  bound.closeSessions(status);
}

// The traffic passes the process-wide throttle even on loopback, and a stop while it sleeps fails the
// libssh2 call as a socket failure.
namespace {
std::atomic<int> g_sleeps{0};
void recordSleep(int64_t) { ++g_sleeps; }
}  // namespace

TEST_F(CSshConnectionsTest, TrafficIsMeteredAndAStopInTheThrottleFailsTheCall) {
  SBandwidthThrottle& throttle = bandwidthThrottle();
  const SBandwidthThrottle::SleepFunction previous = throttle.m_sleep.exchange(&recordSleep);
  auto resetThrottle = [&] {
    throttle.m_lock.lock();
    for (int d = 0; d < 2; ++d) {
      throttle.m_lastTime[d] = -1;
      throttle.m_bytes[d] = 0;
      throttle.m_delay[d] = 0;
      throttle.m_streak[d] = 0;
    }
    throttle.m_lock.unlock();
  };
  resetThrottle();
  CSshFileSystem fs;
  setUpFileSystem(fs);
  EErrorCode status;
  int32_t handle = -1;
  fs.openFile(url("metered.bin"), false, true, false, false, -1, handle, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);

  g_sleeps = 0;
  setBandwidthLimits(1, 1);
  const TString block = TString::fromBytes(std::string(32 * 1024, 'm').data(), 32 * 1024);
  const int64_t start = platform::monotonicNanoseconds();
  while (platform::monotonicNanoseconds() - start < 1'300'000'000) {
    fs.writeFile(handle, block, status);
    ASSERT_TRUE(status.isSuccess()) << text(status);
  }
  fs.writeFile(handle, block, status);
  EXPECT_GT(g_sleeps.load(), 0);

  // A long delay now: the throttle asks the feedback before each second and is told to stop.
  throttle.m_lock.lock();
  throttle.m_delay[0] = 3'000'000;
  throttle.m_lastTime[0] = platform::monotonicNanoseconds() / 1000 + 3'600'000'000;
  throttle.m_lock.unlock();
  m_feedback.stopFromQuestion(m_feedback.stopQuestions() + 1);
  fs.writeFile(handle, block, status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_TRUE(status.m_bNetwork) << text(status);
  EXPECT_EQ(text(status).rfind("cannot write ssh file (", 0), 0u) << text(status);

  setBandwidthLimits(0, 0);
  resetThrottle();
  throttle.m_sleep.store(previous);
  m_feedback.stopFromQuestion(0);
  fs.destroy(status);
}

}  // namespace
