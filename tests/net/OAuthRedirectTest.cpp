/*
 * Tests the sign-in redirect in three layers: the random state, the check of a single request, and
 * the whole wait for a browser on a loopback port. The whole sign-in runs on the test's own
 * thread, because receiveOAuthCode blocks, while a second thread plays the browser.
 * CListeningFeedback ties the two together: the sign-in calls its checkStop, and the browser
 * thread waits for the second such call before it connects. The port is handed over in
 * TESSALY_PORT_3534, which has to be set before receiveOAuthCode runs.
 */
#include "net/oauthredirect.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "foundation/COperationFeedback.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TStringText.h"
#include "tests/support/TempFolder.h"

using testsupport::text;

TEST(OAuthRedirect, StateIsFreshUrlSafeAndLongEnough) {
  // A set drops duplicates, so its size falls below 20 as soon as one state repeats.
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    TString state;
    EErrorCode status;
    makeOAuthState(state, status);
    ASSERT_TRUE(status.isSuccess());
    // 256 bits at 6 bits a character come to 42.7, hence 43 characters.
    EXPECT_EQ(state.length(), 43);  // 32 bytes, Base64 without padding
    // The cast matters because isalnum is undefined for negative char values.
    for (char c : text(state)) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
    seen.insert(text(state));
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(OAuthRedirect, OnlyTheAnswerToOurOwnConsentPageGivesTheCode) {
  const char* state = "S_tate-1";
  // The refused rows each break one condition of the accepted request. "S_tate-12" catches a
  // comparison that only looks at a prefix, and "xstate" catches a search for "state=" that
  // ignores where the parameter name starts.
  struct {
    const char* method;
    const char* target;
    const char* code;     // null: refused
    const char* message;
  } cases[] = {
      {"GET", "/?code=abc&state=S_tate-1", "abc", ""},
      {"GET", "/?state=S_tate-1&code=4%2F0Ab&scope=x", "4%2F0Ab", ""},  // the code as it stands
      {"POST", "/?code=abc&state=S_tate-1", nullptr, "cannot do oauth2, wrong method POST"},
      {"GET", "/?error=access_denied&state=S_tate-1", nullptr,
       "cannot do oauth2, wrong request /?error=access_denied&state=S_tate-1"},
      {"GET", "/?state=S_tate-1", nullptr, "cannot do oauth2, wrong request /?state=S_tate-1"},
      {"GET", "/?code=&state=S_tate-1", nullptr, "cannot do oauth2, wrong request /?code=&state=S_tate-1"},
      {"GET", "/?code=abc", nullptr, "cannot do oauth2, wrong request /?code=abc"},
      {"GET", "/?code=abc&state=other", nullptr, "cannot do oauth2, wrong request /?code=abc&state=other"},
      {"GET", "/?code=abc&state=S_tate-12", nullptr, "cannot do oauth2, wrong request /?code=abc&state=S_tate-12"},
      {"GET", "/?code=abc&xstate=S_tate-1", nullptr, "cannot do oauth2, wrong request /?code=abc&xstate=S_tate-1"},
  };
  for (auto& c : cases) {
    // Starts filled so that the refused rows prove the code is cleared, not merely left alone.
    TString code("stale");
    EErrorCode status;
    checkOAuthRedirect(TString(c.method), TString(c.target), TString(state), code, status);
    if (c.code) {
      EXPECT_TRUE(status.isSuccess()) << c.target << ": " << status.m_message.c_str();
      EXPECT_EQ(text(code), c.code);
    } else {
      // The message quotes the target unchanged, query included, or the method when that is what
      // was wrong.
      EXPECT_EQ(text(status.m_message), c.message);
      EXPECT_EQ(status.m_level, 2);
      EXPECT_TRUE(code.isEmpty());
    }
  }
}

namespace {

// Tells when the sign-in listens: its second stop question comes from the wait for the browser,
// after the port is bound. Asks for a stop from question `stopAt` on (0: never).
class CListeningFeedback : public COperationFeedback {
 public:
  explicit CListeningFeedback(int stopAt = 0) : m_stopAt(stopAt) {}
  // Runs on the sign-in's thread while waitListening runs on the browser's, so both touch the
  // counter only under the lock.
  bool checkStop(EErrorCode& status) override {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_questions;
    // One notification is enough: the counter never goes down, so a waiter that arrives later
    // finds its condition already true and does not block.
    if (m_questions == 2) m_listening.notify_all();
    // With stopAt 3 the first two questions are answered with false, and the third and each later
    // one with a stop.
    if (m_stopAt > 0 && m_questions >= m_stopAt) {
      status.setFailure("stopped");
      status.m_level = EErrorCode::levelStopped;
      return true;
    }
    return false;
  }
  // Returns false after ten seconds without a second question. A sign-in that fails before it
  // listens therefore cannot leave the browser thread waiting forever, and the join in the test
  // returns.
  bool waitListening() {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_listening.wait_for(hold, std::chrono::seconds(10), [&] { return m_questions >= 2; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_listening;
  int m_questions = 0;
  int m_stopAt;
};

// The browser: connects once the sign-in listens, sends the request, reads until closed.
std::string browse(CListeningFeedback& feedback, int port, const std::string& request) {
  if (!feedback.waitListening()) return "never listened";
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // Stays as the result when connect fails, which keeps a closed port distinct from a connection
  // that was accepted and then closed without an answer.
  std::string reply = "cannot connect";
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    testsupport::sendAllBytes(fd, request.data(), request.size());
    reply = testsupport::receiveUntilClosed(fd);
  }
  close(fd);
  return reply;
}

}  // namespace

// All four sign-ins run one after another on the same port and with the same state, so each must
// release the port before the next can bind it.
TEST(OAuthRedirect, SignInTakesTheCodeOnlyFromItsOwnRedirect) {
  int port = testsupport::unusedLoopbackPort();
  setenv("TESSALY_PORT_3534", std::to_string(port).c_str(), 1);
  TString state;
  EErrorCode status;
  makeOAuthState(state, status);
  const std::string page = "<html><body>Signed in.</body></html>";
  struct {
    std::string request;
    const char* code;
    const char* message;
  } cases[] = {
      {"GET /?code=abc&state=" + text(state) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "abc", ""},
      {"GET /?code=abc&state=forged HTTP/1.1\r\n\r\n", nullptr, "cannot do oauth2, wrong request /?code=abc&state=forged"},
      {"POST /?code=abc&state=" + text(state) + " HTTP/1.1\r\n\r\n", nullptr, "cannot do oauth2, wrong method POST"},
      // A second sign-in in a row gets the port again.
      {"GET /?state=" + text(state) + "&code=xyz HTTP/1.1\r\n\r\n", "xyz", ""},
  };
  for (auto& c : cases) {
    // A new object for each case, because a used one has already counted two questions and would
    // let the browser connect before the port is bound.
    CListeningFeedback feedback;
    std::string reply;
    // The browser has to be started first, as the call below returns only when the sign-in is
    // over.
    std::thread browser([&] { reply = browse(feedback, port, c.request); });
    TString code;
    // status is shared by the cases, so the last one succeeds only if the failure left by the
    // refused ones is reset here.
    receiveOAuthCode(state, TString(page.c_str()), code, &feedback, status);
    // reply is written by the browser thread and may be read only after this join.
    browser.join();
    if (c.code) {
      ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
      EXPECT_EQ(text(code), c.code);
      // Compares the tail of the reply, so nothing may follow the page.
      EXPECT_EQ(reply.substr(reply.size() - page.size()), page);
      // rfind from position 0 is a test for the beginning. The status line is expected to end in a
      // bare line feed.
      EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\n", 0), 0u);
    } else {
      EXPECT_EQ(text(status.m_message), c.message);
      EXPECT_TRUE(code.isEmpty());
      EXPECT_EQ(reply, "");  // no answer at all
    }
  }
  unsetenv("TESSALY_PORT_3534");
}

TEST(OAuthRedirect, StopDuringTheWaitFreesThePort) {
  int port = testsupport::unusedLoopbackPort();
  setenv("TESSALY_PORT_3534", std::to_string(port).c_str(), 1);
  // Question 2 comes once the port is bound, so stopping at 3 ends the sign-in during its wait for
  // a browser, and no browser thread is needed.
  CListeningFeedback stopping(3);
  TString code;
  EErrorCode status;
  receiveOAuthCode(TString("s"), TString("page"), code, &stopping, status);
  EXPECT_TRUE(status.isStopped());
  EXPECT_TRUE(code.isEmpty());
  // The port is free again: a listener of our own binds it at once.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // SO_REUSEADDR is not set, so the bind fails with "address in use" if the sign-in's listener is
  // still open.
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << strerror(errno);
  close(fd);
  unsetenv("TESSALY_PORT_3534");
}


// Repeats the accepted and the forged sign-in with Chromium, to show that a real browser displays
// a reply whose status line ends in a line feed alone.
TEST(OAuthRedirect, RealBrowserTakesTheLfOnlyReply) {
  std::string program = testsupport::chromiumProgram();
  if (program.empty()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
  int port = testsupport::unusedLoopbackPort();
  setenv("TESSALY_PORT_3534", std::to_string(port).c_str(), 1);
  TString state;
  EErrorCode status;
  makeOAuthState(state, status);
  const std::string page = "<html><head><title>Confirmation</title></head><body><h1>Signed in</h1></body></html>";
  struct {
    std::string stateSent;
    bool accepted;
  } cases[] = {{text(state), true}, {"forged", false}};
  for (auto& c : cases) {
    // Each run gets its own empty profile, so nothing kept from the accepted page can show up in
    // the forged run.
    testsupport::CTempFolder profile;
    CListeningFeedback feedback;
    std::string dump;
    std::thread browser([&] {
      // When the sign-in never listens, dump stays empty and the checks on status report the
      // failure.
      if (!feedback.waitListening()) return;
      dump = testsupport::chromiumDump(program, "http://127.0.0.1:" + std::to_string(port) + "/?code=abc&state=" + c.stateSent,
                          profile.path());
    });
    TString code;
    receiveOAuthCode(state, TString(page.c_str()), code, &feedback, status);
    browser.join();
    if (c.accepted) {
      EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
      EXPECT_EQ(text(code), "abc");
      EXPECT_NE(dump.find("<h1>Signed in</h1>"), std::string::npos) << dump;
    } else {
      EXPECT_TRUE(status.isFailure());
      // The dump need not be empty here; only the text of the page must be missing.
      EXPECT_EQ(dump.find("Signed in"), std::string::npos) << dump;
    }
  }
  unsetenv("TESSALY_PORT_3534");
}
