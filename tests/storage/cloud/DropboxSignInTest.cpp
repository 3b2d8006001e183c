// The Dropbox sign-in and the pools' token check, against the dropbox stand-in over TLS: the consent
// address, the loopback end with a real browser and with a test playing it, the code exchange and the
// account lookup, and the check of a refused token with the user's answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "storage/cloud/CCloudTokenStore.h"
#include "storage/cloud/dropbox/CDropboxFileSystem.h"
#include "tests/storage/cloud/DropboxStandIn.h"
#include "tests/storage/cloud/OAuthBrowser.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/RecordedSleeps.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TestCertificateAuthority.h"

using testsupport::CCloudStandIn;

namespace {

std::string str(const TString& text) { return text.c_str(); }

const char* const kPage = "Tessaly have successfully retrived your Dropbox credential. Return to Tessaly to continue.";

class DropboxSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    m_standIn = cloudtest::dropboxStandIn(reason);
    if (!m_standIn) {
      if (getenv("CI") && std::string(getenv("CI")) == "true") {
        FAIL() << reason;
      }
      GTEST_SKIP() << reason;
    }
    ASSERT_TRUE(m_standIn->setState(R"({"tokens": ["tok1"]})"));
    std::string answer;
    ASSERT_EQ(200, m_standIn->request("DELETE", "/_fake/script", "", answer));
    m_root = "drp://" + m_standIn->hostPort() + "/Backups";
    m_fs.setup(CStorageLocation(m_root.c_str()), "user@example.org", "tok1");
    m_fs.setFeedback(&m_feedback);
    m_standIn->log(true);
  }

  // The state that oauth2Request put last into `address`.
  static std::string stateOf(const TString& address) {
    const std::string text = str(address);
    // The 7 is the length of "&state=". Nothing is cut off behind the value, so this works only
    // while the state is the last parameter.
    return text.substr(text.rfind("&state=") + 7);
  }

  CCloudStandIn* m_standIn = nullptr;
  testsupport::CRecordedSleeps m_sleeps;
  // Declared before m_fs, which gets its address in SetUp: members are destroyed in reverse order,
  // so the feedback outlives the file system.
  testsupport::CRecordingFeedback m_feedback;
  CDropboxFileSystem m_fs;
  std::string m_root;
  EErrorCode m_status;
};

TEST_F(DropboxSignIn, ConsentAddressNamesTheServiceTheListenerAndAFreshState) {
  TString first, second;
  m_fs.oauth2Request(first, m_status);
  ASSERT_TRUE(m_status.isSuccess());
  m_fs.oauth2Request(second, m_status);
  const std::string prefix = "https://" + m_standIn->hostPort() + "/1/oauth2/authorize?redirect_uri=http://localhost:" +
                             std::to_string(platform::fixedPort(3534)) +
                             "&response_type=code&force_reapprove=true&client_id=" + cloudtest::kDropboxAppKey +
                             "&state=";
  EXPECT_EQ(prefix, str(first).substr(0, prefix.size()));
  EXPECT_EQ(43u, stateOf(first).size());
  EXPECT_NE(stateOf(first), stateOf(second));
}

TEST_F(DropboxSignIn, RealBrowserComesBackAndTheAccountAndTokenFollow) {
  const std::string program = testsupport::chromiumProgram();
  if (program.empty()) GTEST_SKIP() << "chromium is not installed";
  if (system("command -v certutil >/dev/null") != 0) GTEST_SKIP() << "certutil (libnss3-tools) is not installed";
  testsupport::CTempFolder profile;
  // The browser trusts the test authority through the NSS store of its (home) profile.
  const std::string store = profile.path() + "/.pki/nssdb";
  // certutil -N creates a store without a password, and -A adds the test authority with trust
  // "C,,", which makes it a trusted issuer of server certificates. The paths stand in single
  // quotes because a shell runs the line.
  const std::string commands = "mkdir -p '" + store + "' && certutil -N -d 'sql:" + store +
                               "' --empty-password && certutil -A -d 'sql:" + store + "' -n tessaly-test-ca -t C,, -i '" +
                               testsupport::testCertificates().caCertificate + "'";
  ASSERT_EQ(0, system(commands.c_str()));

  TString address, account, token;
  m_fs.oauth2Request(address, m_status);
  std::string page;
  // oauth2 holds this thread until the redirect arrives, so the browser needs its own. No fatal
  // assertion may stand between here and the join: it would return with the thread still joinable,
  // and the std::thread destructor would then end the process. The page is read only after the
  // join, when the writing thread is done.
  std::thread browser([&] { page = testsupport::chromiumDump(program, str(address), profile.path()); });
  m_fs.oauth2(account, token, m_status);
  browser.join();
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  EXPECT_EQ("user@example.org", str(account));
  EXPECT_EQ(0u, str(token).find("tok"));
  EXPECT_NE(std::string::npos, page.find(kPage)) << page;

  const auto requests = m_standIn->log();
  ASSERT_EQ(3u, requests.size());
  EXPECT_EQ("/1/oauth2/authorize", requests[0].path);
  EXPECT_EQ("POST /1/oauth2/token HTTP/1.1", requests[1].line);
  // The redirect address is the one the consent address named, here percent-encoded because it
  // travels in a form body.
  EXPECT_EQ("code=code1&client_id=" + std::string(cloudtest::kDropboxAppKey) + "&client_secret=" +
                cloudtest::kDropboxAppSecret + "&redirect_uri=http%3A%2F%2Flocalhost%3A" +
                std::to_string(platform::fixedPort(3534)) + "&grant_type=authorization_code",
            requests[1].body);
  EXPECT_EQ("application/x-www-form-urlencoded", requests[1].header("Content-Type"));
  EXPECT_EQ("GET /1/account/info HTTP/1.1", requests[2].line);
  EXPECT_EQ("Bearer " + str(token), requests[2].header("Authorization"));
  EXPECT_EQ(requests[1].connection, requests[2].connection) << "the lookup reuses the exchange's connection";
}

// Each row plays a whole sign-in with its own redirect and service answer. The confirmation page
// depends on the redirect alone, so rows whose code exchange or account lookup fails still expect
// it. In the last row the lookup fails after the exchange, which is why a token comes back beside
// the failure.
TEST_F(DropboxSignIn, RedirectAndAnswerOutcomes) {
  struct SCase {
    const char* name;
    std::string target;  // "STATE" stands for the consent address's state
    std::string faults;
    std::string message;  // "" success; else found in the failure
    bool answered;        // the browser got the confirmation page
    bool tokenGiven;
    int sleeps;
  } cases[] = {
      {"signed in", "/?code=code1&state=STATE", "", "", true, true, 0},
      {"refused consent", "/?error=access_denied&state=STATE", "", "cannot do oauth2, wrong request /?error=access_denied",
       false, false, 0},
      {"another page's state", "/?code=code1&state=other", "", "cannot do oauth2, wrong request /?code=code1&state=other",
       false, false, 0},
      {"empty code", "/?code=&state=STATE", "", "cannot do oauth2, wrong request", false, false, 0},
      {"token answer without token", "/?code=code1&state=STATE",
       R"([{"path":"^/1/oauth2/token$","code":200,"body":{"token_type":"bearer"}}])", "cannot find access_token", true,
       false, 0},
      {"code refused", "/?code=code1&state=STATE",
       R"([{"path":"^/1/oauth2/token$","code":401,"body":{"error":"invalid_grant"}}])",
       "cannot authorize Dropbox, status Unauthorized - 401 (message: invalid_grant)", true, false, 0},
      {"service fault", "/?code=code1&state=STATE", R"([{"path":"^/1/oauth2/token$","code":503}])",
       "cannot authorize Dropbox, status Service unavailable - 503 (empty error response), Dropbox internal error", true,
       false, 10},
      {"account without address", "/?code=code1&state=STATE",
       R"([{"path":"^/1/account/info$","code":200,"body":{"uid":1}}])", "email", true, true, 0},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    TString address, account, token;
    m_fs.oauth2Request(address, m_status);
    ASSERT_TRUE(m_standIn->script(c.faults.empty() ? "[]" : c.faults));
    std::string target = c.target;
    const size_t at = target.find("STATE");
    // The search is case-sensitive, so it hits the placeholder and not the parameter name:
    // "/?code=code1&state=STATE" keeps "state=" and gets the real value. The row with state
    // "other" has no placeholder and goes out unchanged.
    if (at != std::string::npos) target.replace(at, 5, stateOf(address));
    m_sleeps.clear();
    std::string reply;
    std::thread browser(
        [&] { reply = cloudtest::playBrowser("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"); });
    m_fs.oauth2(account, token, m_status);
    browser.join();
    if (c.message.empty()) {
      EXPECT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
      EXPECT_EQ("user@example.org", str(account));
    } else {
      EXPECT_NE(std::string::npos, str(m_status.m_message).find(c.message)) << str(m_status.m_message);
    }
    EXPECT_EQ(c.answered, reply.find(kPage) != std::string::npos) << reply;
    EXPECT_EQ(c.tokenGiven, str(token).find("tok") == 0) << str(token);
    EXPECT_EQ(static_cast<size_t>(c.sleeps), m_sleeps.sleeps().size());
    if (!c.answered) {
      EXPECT_EQ("", reply);
    }
  }
}

// The counts tell the paths apart. With "old" refused, a new token for the same account costs a
// second check, so checks is 2; when another object has already checked "tok1", checks stays 1. A
// token for another account is turned down without being sent: one check, no update, and the file
// system keeps its old password.
TEST_F(DropboxSignIn, TheTokenCheckAsksForANewTokenWhenTheServiceRefusesIt) {
  struct SCase {
    const char* name;
    const char* credential;
    bool given;
    const char* account;
    std::string message;  // "" success
    const char* token;    // the pool's access token afterwards
    size_t checks;
    size_t updates;
    // Rows that stop before these two members take the defaults, so a row that needs primed has to
    // spell out asks as well.
    bool asks = true;     // the pool has a feedback (the content connections have none)
    bool primed = false;  // another object of the account checked "tok1" before
  } cases[] = {
      {"valid", "tok1", false, "", "", "tok1", 1, 0},
      {"refused, a new token for the same account", "old", true, "user@example.org", "", "tok1", 2, 1},
      {"refused, a token for another account", "old", true, "other@example.org",
       "cannot authorize Dropbox, status Unauthorized - 401, access provided for other@example.org account, the backup "
       "have done to user@example.org account",
       "", 1, 0},
      // Left as it is: the requests then fail with the service's 401, and the next one asks again.
      {"refused and declined", "old", false, "", "", "", 1, 0},
      // The content connections' stale copy after the user gave the API connections a new token: never sent.
      {"refused, no one to ask", "old", true, "user@example.org", "", "", 1, 0, false},
      // The new token is taken as checked, and still kept and reported.
      {"refused, a new token another object checked", "old", true, "user@example.org", "", "tok1", 1, 1, true, true},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    CCloudTokenStore::process().forgetAll();  // each case as a new process: no token checked before
    CDropboxFileSystem other;  // lives through the case, as the run's other storage objects do
    if (c.primed) {
      other.setup(CStorageLocation(m_root.c_str()), "user@example.org", "tok1");
      auto* checked = static_cast<CDropboxNetworkConnections*>(other.networkConnections());
      checked->m_credential = "tok1";
      checked->authorize(m_status);
      ASSERT_EQ("tok1", str(checked->m_accessToken)) << str(m_status.m_message);
    }
    CDropboxFileSystem fs;
    fs.setup(CStorageLocation(m_root.c_str()), "user@example.org", c.credential);
    testsupport::CRecordingFeedback feedback;
    if (c.asks) fs.setFeedback(&feedback);
    feedback.answerAccess(c.given, c.account, "tok1");
    auto* pool = static_cast<CDropboxNetworkConnections*>(fs.networkConnections());
    pool->m_credential = c.credential;
    // Emptied after the priming, so the request that checked "tok1" for the other object does not
    // count towards checks.
    m_standIn->log(true);
    pool->authorize(m_status);
    EXPECT_EQ(c.message, str(m_status.m_message));
    EXPECT_EQ(c.token, str(pool->m_accessToken));
    EXPECT_EQ(c.checks, m_standIn->log().size());
    EXPECT_EQ(c.asks && std::string(c.credential) == "old" ? 1u : 0u, feedback.accessPrompts().size());
    ASSERT_EQ(c.updates, feedback.accessUpdates().size());
    if (c.updates) {
      EXPECT_EQ((std::vector<std::string>{m_root, "user@example.org", "tok1"}), feedback.accessUpdates()[0]);
      EXPECT_EQ("tok1", str(fs.password()));
    } else {
      EXPECT_EQ(c.credential, str(fs.password()));
    }
    // A checked token is not checked again.
    if (m_status.isSuccess() && !pool->m_accessToken.isEmpty()) {
      // Only rows that ended with a token get here; the declined row succeeds with an empty one
      // and is left out.
      m_standIn->log(true);
      pool->authorize(m_status);
      EXPECT_TRUE(m_standIn->log().empty());
    }
  }
}

TEST_F(DropboxSignIn, AFaultyCheckWaitsAndNamesTheCheck) {
  auto* pool = static_cast<CDropboxNetworkConnections*>(m_fs.networkConnections());
  pool->m_credential = "tok1";
  ASSERT_TRUE(m_standIn->script(R"([{"path":"^/1/account/info$","code":500,"body":{"error":"down"}}])"));
  pool->authorize(m_status);
  EXPECT_EQ("cannot authorize dropbox, status Internal server error - 500 (message: down), Dropbox internal error",
            str(m_status.m_message));
  // Parentheses give ten elements of value 1, one for each wait; braces would give the two
  // elements 10 and 1.
  EXPECT_EQ(std::vector<int>(10, 1), m_sleeps.sleeps());
  EXPECT_TRUE(pool->m_accessToken.isEmpty());
}

}  // namespace
