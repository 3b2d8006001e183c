// The Google sign-in and the pool's access token, against the google stand-in over TLS: the consent
// address, the loopback end with a real browser and with a test playing it, the code exchange and the
// account lookup, the refresh (once for many threads), the token dropped on 401, renewed consent on
// 403 "forbidden" and on a revoked refresh token.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/oauthredirect.h"
#include "net/urlcoding.h"
#include "platform/paths.h"
#include "storage/cloud/google/CGoogleDriveNetworkConnections.h"
#include "storage/cloud/google/googlerequests.h"
#include "storage/cloud/google/googlesignin.h"
#include "tests/storage/cloud/CTestCloudFileSystem.h"
#include "tests/storage/cloud/GoogleStandIn.h"
#include "tests/storage/cloud/OAuthBrowser.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TestCertificateAuthority.h"

using testsupport::CCloudStandIn;
using testsupport::CRecordingFeedback;

namespace {

// Goes through c_str(), so the copy ends at the first zero byte. That suits the messages,
// addresses and tokens compared here, not binary content.
std::string str(const TString& text) { return text.c_str(); }

class GoogleSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    m_standIn = cloudtest::googleStandIn(reason);
    if (!m_standIn) {
      if (getenv("CI") && std::string(getenv("CI")) == "true") {
        FAIL() << reason;
      }
      GTEST_SKIP() << reason;
    }
    m_standIn->log(true);
    // The starting state knows one refresh token, rt1, and no access token, so a pool's first
    // request has to be preceded by a refresh. Later setState calls name just the keys they
    // change: rt1 still refreshes after a call that sets "access" alone.
    ASSERT_TRUE(m_standIn->setState(R"({"access": [], "revoked": [], "refresh": ["rt1"], "items": {}})"));
    makeOAuthState(m_state, m_status);
    ASSERT_TRUE(m_status.isSuccess());
  }

  // A sign-in whose browser sends `request` (built with the state); answers the browser's reply.
  std::string signIn(bool drive, const std::string& target, TString& account, TString& refresh) {
    std::string reply;
    // runGoogleConsent blocks until a redirect arrives, so the browser side needs its own thread.
    // Both sides use the sign-in's loopback port, and the reply is written through a reference to
    // the local above.
    std::thread browser([&] { reply = cloudtest::playBrowser("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"); });
    runGoogleConsent(m_state, account, refresh, drive, &m_feedback, m_status);
    // The join must come before the return: it ends the thread's use of `reply` and `target` and
    // makes the finished reply visible here.
    browser.join();
    return reply;
  }

  // Counts texts equal to `text` as a whole; a longer message containing it does not count. Tests
  // use the number to prove that something was reported once, not merely at some point.
  int told(const std::string& text) {
    int n = 0;
    for (const std::string& line : m_feedback.texts()) n += line == text;
    return n;
  }

  // Every text a user or a log could see so far.
  std::string everythingShown() {
    std::string all = str(m_status.m_message);
    for (const std::string& text : m_feedback.texts()) all += "\n" + text;
    for (const std::string& prompt : m_feedback.accessPrompts()) all += "\n" + prompt;
    return all;
  }

  CCloudStandIn* m_standIn = nullptr;
  TString m_state;
  EErrorCode m_status;
  CRecordingFeedback m_feedback;
};

TEST_F(GoogleSignIn, ConsentAddressIsTheServicesWithTheStateLast) {
  const std::string host = m_standIn->hostPort();
  // The port goes through platform::fixedPort because googleStandIn moves 3534 to a free port
  // through the environment. A literal 3534 would not match the address the code builds.
  const std::string common = "&redirect_uri=http://localhost:" + std::to_string(platform::fixedPort(3534)) +
                             "&response_type=code&approval_prompt=force&access_type=offline&client_id=" +
                             cloudtest::kStandInClientId + "&state=S1";
  EXPECT_EQ("https://" + host + "/o/oauth2/auth?scope=https://" + host + "/auth/drive" + common,
            str(googleConsentAddress(true, "S1")));
  EXPECT_EQ("https://" + host + "/o/oauth2/auth?scope=https://" + host + "/auth/devstorage.read_write" + common,
            str(googleConsentAddress(false, "S1")));
}

TEST_F(GoogleSignIn, RealBrowserComesBackAndDriveYieldsTheAccount) {
  const std::string program = testsupport::chromiumProgram();
  if (program.empty()) GTEST_SKIP() << "chromium is not installed";
  testsupport::CTempFolder profile;
  // The browser trusts the test authority through the NSS store of its (home) profile.
  if (system(("command -v certutil >/dev/null")) != 0) GTEST_SKIP() << "certutil (libnss3-tools) is not installed";
  std::string why;
  ASSERT_TRUE(testsupport::chromiumTrustAuthority(profile.path(), testsupport::testCertificates().caCertificate, why))
      << why;

  TString account, refresh;
  std::string page;
  std::thread browser([&] { page = testsupport::chromiumDump(program, str(googleConsentAddress(true, m_state)), profile.path()); });
  runGoogleConsent(m_state, account, refresh, true, &m_feedback, m_status);
  browser.join();
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  EXPECT_EQ("user@example.org", str(account));
  EXPECT_EQ("rt1", str(refresh));
  EXPECT_NE(std::string::npos, page.find("Tessaly have successfully retrived your google drive credential.")) << page;

  const auto requests = m_standIn->log();
  // At least three requests are expected: the consent page, the code exchange and the account
  // lookup. The assertion also guards the index size() - 2 below, which would wrap round on a
  // shorter log.
  ASSERT_GE(requests.size(), 3u);
  const auto& token = requests[requests.size() - 2];
  EXPECT_EQ("POST /oauth2/v3/token HTTP/1.1", token.line);
  // The redirect address is percent-encoded in this form body, while the consent address carries
  // it plain. Both must name the same port, so both are built from fixedPort(3534).
  EXPECT_EQ("code=code1&client_id=" + std::string(cloudtest::kStandInClientId) +
                "&client_secret=standin-secret&redirect_uri=http%3A%2F%2Flocalhost%3A" +
                std::to_string(platform::fixedPort(3534)) + "&grant_type=authorization_code",
            token.body);
  EXPECT_EQ(0u, requests.back().header("Authorization").find("Bearer at"));
  EXPECT_EQ(token.connection, requests.back().connection) << "the lookup reuses the exchange's connection";
}

TEST_F(GoogleSignIn, CodeExchangeAndLookupOutcomes) {
  struct SCase {
    const char* name;
    bool drive;
    std::string fault;  // scripted ahead ("" none)
    const char* account;
    const char* refresh;
    const char* message;  // "" success
  };
  // The `refresh` column shows the order of the work: the refresh token is read before the access
  // token and is kept when a later step fails. Without an access token, or with a refused lookup,
  // the result is still rt1; without a refresh token it is empty. In the last row the first item
  // has an empty address and the next has none, so the lookup goes on to b@x.
  const SCase cases[] = {
      {"drive", true, "", "user@example.org", "rt1", ""},
      {"cloud storage: no account", false, "", "", "rt1", ""},
      {"token not json", true, R"({"path":"/oauth2/v3/token","code":200,"body":"<html>"})", "", "", "can not parse json"},
      {"no refresh token", true, R"({"path":"/oauth2/v3/token","code":200,"body":{"access_token":"at9"}})", "", "",
       "cannot find refresh_token"},
      {"no access token", true, R"({"path":"/oauth2/v3/token","code":200,"body":{"refresh_token":"rt1"}})", "", "rt1",
       "cannot find access_token"},
      {"token refused", true,
       R"({"path":"/oauth2/v3/token","code":400,"body":{"error":{"errors":[{"domain":"d","reason":"r","message":"m"}]}}})",
       "", "", "cannot authorize google drive, status Bad request - 400 (domain: d, reason: r, message: m)"},
      {"lookup refused", true, R"({"path":"/permissions","code":500,"body":"x"})", "", "rt1",
       "cannot authorize google drive, status Internal server error - 500 (cannot parse error response)"},
      {"no items", true, R"({"path":"/permissions","code":200,"body":{"kind":"x"}})", "", "rt1",
       "can not parse json, can not find items key"},
      {"empty items", true, R"({"path":"/permissions","code":200,"body":{"items":[]}})", "", "rt1", ""},
      {"second item has the address", true,
       R"({"path":"/permissions","code":200,"body":{"items":[{"emailAddress":""},{"role":"x"},{"emailAddress":"b@x"}]}})",
       "b@x", "rt1", ""},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.fault.empty()) {
      ASSERT_TRUE(m_standIn->script("[" + c.fault + "]"));
    }
    // The account starts as "stale" so that the successful rows expecting "" prove it was cleared.
    // An untouched output would otherwise look like a correct empty one.
    TString account("stale"), refresh;
    const std::string reply = signIn(c.drive, "/?code=code1&state=" + str(m_state), account, refresh);
    // The browser gets the confirmation page in the failing rows too: the reply depends on a valid
    // redirect, not on how the code exchange or the lookup ends.
    EXPECT_NE(std::string::npos, reply.find("Confirmation")) << reply;
    if (*c.message == 0) {
      EXPECT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
      EXPECT_EQ(c.account, str(account));
    } else {
      // Only the beginning is compared, so a parser's own detail may follow "can not parse json".
      // A find result of 0 means the message starts with the expected text.
      EXPECT_EQ(0u, str(m_status.m_message).find(c.message)) << str(m_status.m_message);
      EXPECT_EQ(2, m_status.m_level);
    }
    EXPECT_EQ(c.refresh, str(refresh));
  }
}

TEST_F(GoogleSignIn, RefusedRedirectsGetNoAnswerAndSendNoCode) {
  const std::string state = str(m_state);
  // Four ways to be refused: the user declined, the code is empty, the state is missing, and the
  // state is not the one this sign-in made. The last two carry a usable code1, so nothing but the
  // state check keeps it from being exchanged.
  const std::vector<std::string> targets = {"/?error=access_denied&state=" + state, "/?code=&state=" + state,
                                            "/?code=code1", "/?code=code1&state=other"};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    TString account, refresh;
    // An empty reply means the listener closed the connection without writing a response, unlike
    // the confirmation page that a valid redirect gets.
    EXPECT_EQ("", signIn(true, target, account, refresh));
    EXPECT_EQ("cannot do oauth2, wrong request " + target, str(m_status.m_message));
  }
  EXPECT_TRUE(m_standIn->log().empty()) << "no code reached the token endpoint";
}

TEST_F(GoogleSignIn, StopDuringTheWaitEndsWithinASecondAndFreesThePort) {
  CRecordingFeedback stopping;
  // No browser is started here, so the wait can end only because the feedback asks to stop.
  stopping.stopFromQuestion(2);
  TString account, refresh;
  // A steady clock is used because a change of the system time during the wait must not alter the
  // measured span.
  const auto start = std::chrono::steady_clock::now();
  runGoogleConsent(m_state, account, refresh, true, &stopping, m_status);
  EXPECT_TRUE(m_status.isFailure());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
  // The port is free again: the next sign-in listens on it.
  signIn(true, "/?code=code1&state=" + str(m_state), account, refresh);
  EXPECT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
}

// ---- the pool's access token -------------------------------------------------------------------

class GooglePool : public GoogleSignIn {
 protected:
  void SetUp() override {
    GoogleSignIn::SetUp();
    // GTEST_SKIP and fatal failures return only from the base SetUp, not from this one. Without
    // the check the code below would go on with a null m_standIn.
    if (IsSkipped() || HasFatalFailure()) return;
    m_owner = std::make_unique<cloudtest::CTestCloudFileSystem>(m_store);
    m_owner->setup(CStorageLocation(("gdr://" + m_standIn->hostPort() + "/Backups").c_str()), "user@example.org", "rt1");
    m_pool = makePool("rt1");
    m_pool->m_feedback = &m_feedback;
  }
  // A pool of the account as the storage objects of one run make them, each its own.
  std::unique_ptr<CGoogleDriveNetworkConnections> makePool(const char* credential) {
    // The pool gets a plain pointer to m_owner, so SetUp creates the owner first and the owner
    // must outlive the pool. No feedback is set here; SetUp attaches one to m_pool alone.
    auto pool = std::make_unique<CGoogleDriveNetworkConnections>(m_owner.get(), true);
    pool->m_user = "user@example.org";
    pool->m_password = credential;
    pool->m_credential = credential;
    pool->m_btls = true;
    pool->m_port = 443;
    return pool;
  }
  // Counts refreshes and code exchanges alike, since both post to this path, and refused ones too.
  // The pool tests do no code exchange unless they sign in, so there the number is that of refresh
  // attempts.
  int tokenRequests() {
    int n = 0;
    for (const auto& request : m_standIn->log())
      if (request.path == "/oauth2/v3/token") ++n;
    return n;
  }
  // One API request over the pool's dialog for this thread, classified; answers the status code.
  int32_t lookUp(EErrorCode& status) { return lookUp(*m_pool, status); }
  int32_t lookUp(CGoogleDriveNetworkConnections& pool, EErrorCode& status) {
    // Tests pass a status that still holds the previous call's failure, and expect the retry to
    // succeed. That relies on dialog() resetting it; otherwise the check below would return 0 at
    // once.
    CHttpDialog* dialog = pool.dialog(TString(m_standIn->hostPort().c_str()), status);
    if (status.isFailure()) return 0;
    const TString token = pool.accessToken(status);
    if (status.isFailure()) return 0;
    googleBoundedRequest(*dialog, "GET", "/drive/v2/files/root/permissions",
                         TString("Authorization: Bearer %s", token.c_str()), TString(), status);
    if (status.isFailure()) return 0;
    // A refusal sets `status`, yet the HTTP code is still returned, so a caller sees 401 together
    // with its classification. A result of 0 means that no HTTP answer was obtained.
    checkGoogleResponse(pool, dialog->m_response.m_statusCode, dialog->m_response.m_body, status);
    return dialog->m_response.m_statusCode;
  }

  // Order matters: members are destroyed in reverse, so the pool goes before the owner it points
  // to, and the owner before the store it was built on.
  cloudtest::CTestCloudStore m_store;
  std::unique_ptr<cloudtest::CTestCloudFileSystem> m_owner;
  std::unique_ptr<CGoogleDriveNetworkConnections> m_pool;
};

TEST_F(GooglePool, ThreadsWaitingForTheTokenShareOneRefresh) {
  std::vector<std::thread> threads;
  std::vector<std::string> tokens(6);
  // All six threads call the same pool while it holds no token. Each captures its own `i` and
  // writes its own slot of a vector that is not resized, so the results need no lock.
  for (size_t i = 0; i < tokens.size(); ++i)
    threads.emplace_back([&, i] {
      EErrorCode status;
      tokens[i] = str(m_pool->accessToken(status));
    });
  for (auto& thread : threads) thread.join();
  // Equality alone would also hold for six empty strings; the single token request and the "access
  // token updated" text below show that a refresh really took place.
  for (const std::string& token : tokens) EXPECT_EQ(tokens[0], token);
  EXPECT_EQ(1, tokenRequests());
  const auto requests = m_standIn->log();
  EXPECT_EQ("client_id=" + std::string(cloudtest::kStandInClientId) +
                "&client_secret=standin-secret&refresh_token=rt1&grant_type=refresh_token",
            requests[0].body);
  EXPECT_EQ(1, told("access token updated"));
  // A token held: nothing sent.
  m_pool->accessToken(m_status);
  EXPECT_EQ(1, tokenRequests());
}

// The storage objects of one run each have a pool: they share the account's token, a void one is
// refreshed once for all of them, and another grant of the account fetches its own.
TEST_F(GooglePool, PoolsOfOneAccountShareTheTokenAndRefreshAVoidOneOnce) {
  std::vector<std::unique_ptr<CGoogleDriveNetworkConnections>> pools;
  for (int i = 0; i < 4; ++i) pools.push_back(makePool("rt1"));
  // Runs `work` on one thread per pool and hands each a result slot of its own. The references it
  // captures stay valid because the threads are joined before it returns.
  auto onEachPool = [&](const std::function<void(CGoogleDriveNetworkConnections&, std::string&)>& work) {
    std::vector<std::string> results(pools.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < pools.size(); ++i) threads.emplace_back([&, i] { work(*pools[i], results[i]); });
    for (auto& thread : threads) thread.join();
    return results;
  };
  auto tokens = onEachPool([](CGoogleDriveNetworkConnections& pool, std::string& token) {
    EErrorCode status;
    token = str(pool.accessToken(status));
  });
  ASSERT_FALSE(tokens[0].empty());
  for (const std::string& token : tokens) EXPECT_EQ(tokens[0], token);
  EXPECT_EQ(1, tokenRequests());

  // The service voids every token: each pool's request is refused, and one refresh serves them all.
  ASSERT_TRUE(m_standIn->setState(R"({"access": []})"));
  // Each pool still holds its own copy of the void token, so its first lookup gets 401 even if
  // another pool has already refreshed. The second lookup must then take the shared new token.
  const auto codes = onEachPool([&](CGoogleDriveNetworkConnections& pool, std::string& result) {
    EErrorCode status;
    const int32_t first = lookUp(pool, status);
    const int32_t second = lookUp(pool, status);
    result = std::to_string(first) + " " + std::to_string(second) + " " + str(status.m_message);
  });
  // The trailing blank is intended: the status message follows it and is empty after the
  // successful second lookup.
  for (const std::string& result : codes) EXPECT_EQ("401 200 ", result);
  // Two in total: the first fetch and one refresh for four refusals. A pool that drops the void
  // token late must not discard the newer one that another pool has already fetched, or the count
  // would rise.
  EXPECT_EQ(2, tokenRequests());
  for (const auto& pool : pools) {
    EXPECT_EQ(str(pools[0]->m_accessToken), str(pool->m_accessToken));
    EXPECT_NE(tokens[0], str(pool->m_accessToken));
  }

  // Another refresh token of the account is another grant: its pool fetches a token of its own.
  ASSERT_TRUE(m_standIn->setState(R"({"refresh": ["rt1", "rt2"]})"));
  auto other = makePool("rt2");
  EXPECT_EQ(200, lookUp(*other, m_status)) << str(m_status.m_message);
  EXPECT_EQ(3, tokenRequests());
  EXPECT_NE(str(pools[0]->m_accessToken), str(other->m_accessToken));
}

TEST_F(GooglePool, Answer401DropsTheTokenAndTheNextAttemptRefreshes) {
  EErrorCode status;
  ASSERT_EQ(200, lookUp(status)) << str(status.m_message);
  // A copy is needed, because the member is emptied by the 401 and filled with another token by
  // the retry.
  const TString first = m_pool->m_accessToken;
  // The scripted answer applies to one request, so the lookup after it is served normally. Its
  // path is just the end of the real one, /drive/v2/files/root/permissions.
  ASSERT_TRUE(m_standIn->script(R"([{"path":"/permissions","code":401,"body":{"error":{"errors":[]}}}])"));
  lookUp(status);
  EXPECT_EQ("google drive update access token", str(status.m_message));
  EXPECT_TRUE(status.m_bRelogin);
  EXPECT_TRUE(m_pool->m_accessToken.isEmpty());
  bool logged = false;
  // The expiry is looked for among the messages with their level, because it has to be logged at
  // level 1.
  for (const auto& [level, text] : m_feedback.messages()) logged |= level == 1 && text == "access token expired";
  EXPECT_TRUE(logged);
  EXPECT_EQ(200, lookUp(status)) << str(status.m_message);
  EXPECT_NE(str(first), str(m_pool->m_accessToken));
  EXPECT_EQ(2, tokenRequests());
  // Neither the tokens nor the refresh token reach what a user or a log sees.
  const std::string shown = everythingShown();
  for (const char* secret : {"at1", "at2", "at3", "rt1"}) EXPECT_EQ(std::string::npos, shown.find(secret)) << secret;
}

TEST_F(GooglePool, ForbiddenAsksForRenewedConsentForTheSameAccount) {
  EErrorCode status;
  ASSERT_EQ(200, lookUp(status));
  ASSERT_TRUE(m_standIn->setState(R"({"refresh": ["rt1", "rt2"]})"));
  ASSERT_TRUE(m_standIn->script(
      R"([{"path":"/permissions","code":403,"body":{"error":{"errors":[{"domain":"global","reason":"forbidden","message":"no"}]}}}])"));
  lookUp(status);
  EXPECT_EQ("google drive update access token", str(status.m_message));
  // Unlike a 401, this marks the grant itself as refused: a refresh with rt1 would still succeed,
  // but the next accessToken asks the user for consent instead of going on with it.
  EXPECT_TRUE(m_pool->m_baccessRefused);

  // Consent for another account: refused, nothing updated.
  m_feedback.answerAccess(true, "other@example.org", "rt2");
  // The refresh with rt1 answers 200, hence "status OK - 200" in the message. The failure comes
  // from comparing the consented account with the pool's user.
  m_pool->accessToken(status);
  EXPECT_EQ("cannot authorize google drive, status OK - 200, access provided for other@example.org account, the "
            "backup have done to user@example.org account",
            str(status.m_message));
  ASSERT_EQ(1u, m_feedback.accessPrompts().size());
  EXPECT_EQ("Tessaly cannot get access to your google drive account \"user@example.org\". Please update access token.",
            m_feedback.accessPrompts()[0]);
  EXPECT_TRUE(m_feedback.accessUpdates().empty());

  // The same account: the new refresh token is used at once, kept by the pool and the storage, and
  // reported once.
  m_pool->dropAccessToken(true);
  m_feedback.clear();
  m_feedback.answerAccess(true, "user@example.org", "rt2");
  const TString token = m_pool->accessToken(status);
  ASSERT_TRUE(status.isSuccess()) << str(status.m_message);
  EXPECT_FALSE(token.isEmpty());
  ASSERT_EQ(1u, m_feedback.accessUpdates().size());
  // Index 2 of a recorded update is the refresh token.
  EXPECT_EQ("rt2", m_feedback.accessUpdates()[0][2]);
  EXPECT_EQ("rt2", str(m_owner->password()));
  // The ampersands on both sides make sure that the whole value is rt2. As the last request in the
  // log, it shows the new grant being used within the same accessToken call.
  EXPECT_NE(std::string::npos, m_standIn->log().back().body.find("&refresh_token=rt2&"));
  EXPECT_EQ(1, told("access token updated"));
}

// A storage object whose user gives it the grant another object of the account already signed in with
// takes the shared token, and still keeps the new grant and reports it, as if it had fetched the token.
TEST_F(GooglePool, AGrantAnotherPoolAlreadyUsesIsKeptAndReportedToo) {
  EErrorCode status;
  ASSERT_TRUE(m_standIn->setState(R"({"refresh": ["rt1", "rt2"]})"));
  // Moves the first pool and its owner to rt2, so that a shared token for that grant exists before
  // the second pool asks.
  m_pool->dropAccessToken(true);
  m_feedback.answerAccess(true, "user@example.org", "rt2");
  m_pool->accessToken(status);
  ASSERT_TRUE(status.isSuccess()) << str(status.m_message);
  ASSERT_EQ("rt2", str(m_owner->password()));

  cloudtest::CTestCloudFileSystem secondOwner(m_store);
  secondOwner.setup(CStorageLocation(("gdr://" + m_standIn->hostPort() + "/Backups").c_str()), "user@example.org", "rt1");
  CRecordingFeedback secondFeedback;
  // Built by hand because makePool binds its pools to m_owner, while the new grant has to arrive
  // at secondOwner. Declared after its owner and feedback, the pool is destroyed before them.
  CGoogleDriveNetworkConnections second(&secondOwner, true);
  second.m_user = "user@example.org";
  second.m_password = second.m_credential = "rt1";
  second.m_btls = true;
  second.m_port = 443;
  second.m_feedback = &secondFeedback;
  second.dropAccessToken(true);
  secondFeedback.answerAccess(true, "user@example.org", "rt2");
  // Taken as a baseline because the first pool's change of grant has already sent token requests.
  const int before = tokenRequests();
  const TString token = second.accessToken(status);
  ASSERT_TRUE(status.isSuccess()) << str(status.m_message);
  EXPECT_EQ(str(m_pool->m_accessToken), str(token));
  EXPECT_EQ(before + 1, tokenRequests());  // the refused grant's refresh only; the new grant's token is shared
  ASSERT_EQ(1u, secondFeedback.accessUpdates().size());
  EXPECT_EQ("rt2", secondFeedback.accessUpdates()[0][2]);
  EXPECT_EQ("rt2", str(secondOwner.password()));
}

TEST_F(GooglePool, RevokedRefreshTokenAsksOrFails) {
  // The refresh token is now refused by the token endpoint itself, so the failure appears during
  // the refresh and not on an API request as in the 403 case.
  ASSERT_TRUE(m_standIn->setState(R"({"revoked": ["rt1"]})"));
  // Without a feedback: the refusal.
  m_pool->m_feedback = nullptr;
  m_pool->accessToken(m_status);
  EXPECT_EQ("cannot authorize google drive, status Bad request - 400", str(m_status.m_message));
  // With one, declined: asked, then the same refusal; for Cloud Storage worded so.
  m_pool->m_feedback = &m_feedback;
  // With the flag off the pool words its messages for Cloud Storage: "google cloud" in the refusal
  // and "google cloud project" in the question.
  m_pool->m_bdrive = false;
  m_pool->accessToken(m_status);
  EXPECT_EQ("cannot authorize google cloud, status Bad request - 400", str(m_status.m_message));
  // One prompt after two failed calls: the first call had no feedback to ask through.
  ASSERT_EQ(1u, m_feedback.accessPrompts().size());
  EXPECT_EQ("Tessaly cannot get access to your google cloud project \"user@example.org\". Please update access token.",
            m_feedback.accessPrompts()[0]);
  // Cloud Storage takes renewed consent whatever account it names.
  ASSERT_TRUE(m_standIn->setState(R"({"refresh": ["rt3"]})"));
  m_feedback.answerAccess(true, "someone", "rt3");
  m_pool->accessToken(m_status);
  EXPECT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
}

TEST_F(GooglePool, ClassifiedRefreshFailureNamesTheRefresh) {
  ASSERT_TRUE(m_standIn->script(R"([{"path":"/oauth2/v3/token","code":503,"body":""}])"));
  m_pool->accessToken(m_status);
  EXPECT_EQ("cannot authorize google, status Service unavailable - 503google drive internal error",
            str(m_status.m_message));
  // A 503 from the token endpoint counts as a server error, unlike the 400 of a revoked grant. No
  // token is kept, so a later call has to refresh again.
  EXPECT_TRUE(m_status.m_bServerError);
  EXPECT_TRUE(m_pool->m_accessToken.isEmpty());
}

}  // namespace
