// The cloud stand-in framework on its smallest service (tests/fakes/blobs.py): the tolerances our
// client needs, the request log, the store and the scripted faults, over TLS verified against the
// test authority.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/support/CloudStandIn.h"
#include "tests/support/TempFolder.h"

using testsupport::CCloudStandIn;

namespace {

class CloudStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    if (!m_standIn.start(reason)) {
      if (testsupport::serverFailureIsFatal(m_standIn)) FAIL() << reason;
      GTEST_SKIP() << reason;
    }
  }

  std::string put(const std::string& name, const std::string& body) {
    std::string answer;
    EXPECT_EQ(201, m_standIn.request("PUT", "/blobs/" + name, body, answer));
    return answer;
  }
  int get(const std::string& name, std::string& body) { return m_standIn.request("GET", "/blobs/" + name, "", body); }

  CCloudStandIn m_standIn{"blobs", {"--listeners", "2"}};
};

TEST_F(CloudStandInTest, ServesEveryListenerFromOneStoreAndLogsWhatWasSent) {
  ASSERT_NE(0, m_standIn.port(1));
  put("a%20b", "hello");
  std::string body;
  EXPECT_EQ(200, m_standIn.request("GET", "/blobs/a%20b", "", body, 1));
  EXPECT_EQ("hello", body);
  EXPECT_NE(std::string::npos, m_standIn.state().find("\"a b\": \"hello\""));
  ASSERT_TRUE(m_standIn.setState(R"({"seeded": "xyz"})"));
  EXPECT_EQ(200, get("seeded", body));
  EXPECT_EQ("xyz", body);

  const auto requests = m_standIn.log(true);
  ASSERT_EQ(3u, requests.size());
  EXPECT_EQ("PUT /blobs/a%20b HTTP/1.1", requests[0].line);
  EXPECT_EQ("/blobs/a b", requests[0].path);
  EXPECT_EQ("hello", requests[0].body);
  EXPECT_EQ(5u, requests[0].bodyLength);
  EXPECT_EQ("second", requests[1].listener);
  EXPECT_EQ("api", requests[2].listener);
  EXPECT_TRUE(m_standIn.log().empty());
}

// What our client sends that a strict server would refuse: all on one persistent connection.
TEST_F(CloudStandInTest, ToleratesTheClientsRequestForms) {
  const std::string host = "Host: " + m_standIn.hostPort() + "\r\n";
  const std::string answers = m_standIn.exchange(
      // absolute form, header lines ending in a bare LF
      "PUT " + m_standIn.origin() + "/blobs/abs?x=1 HTTP/1.1\r\n" + host + "X-One: 1\nX-Two: 2\nContent-Length: 3\r\n\r\nabs"
      // the same Content-Length twice
      "PUT /blobs/twice HTTP/1.1\r\n" + host + "Content-Length: 5\r\nContent-Length: 5\r\n\r\ntwice"
      // a chunked request body
      "PUT /blobs/chunked HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"
      // no Connection, no User-Agent, no Content-Length
      "GET /blobs/chunked HTTP/1.1\r\n" + host + "\r\n"
      "GET /blobs/twice HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  EXPECT_NE(std::string::npos, answers.find("\r\n\r\nabcde")) << answers;
  EXPECT_NE(std::string::npos, answers.find("\r\n\r\ntwice")) << answers;
  std::string body;
  EXPECT_EQ(200, get("abs", body));
  EXPECT_EQ("abs", body);

  const auto requests = m_standIn.log();
  ASSERT_EQ(6u, requests.size());
  EXPECT_EQ("/blobs/abs", requests[0].path);
  EXPECT_EQ("2", requests[0].header("x-two"));
  EXPECT_EQ(2, requests[1].headerCount("Content-Length"));
  for (int i = 1; i < 5; ++i) EXPECT_EQ(requests[0].connection, requests[i].connection) << "persistent";
  EXPECT_NE(requests[0].connection, requests[5].connection);
}

TEST_F(CloudStandInTest, PlaysEachScriptedFaultOnce) {
  put("x", "0123456789");
  struct SCase {
    const char* fault;
    const char* rawStart;  // how the answer begins ("" : none at all)
    const char* stored;    // what the store holds for "y" afterwards ("-": nothing)
  };
  const SCase cases[] = {
      {R"({"method":"PUT","path":"/y$","code":503,"body":{"error":"busy"},"headers":{"Retry-After":"1"},"action":"connection-close"})",
       "HTTP/1.1 503", "-"},
      {R"({"method":"PUT","path":"/y$","action":"close"})", "", "-"},
      {R"({"method":"PUT","path":"/y$","action":"close-after"})", "", "abcdef"},
      {R"({"method":"PUT","path":"/y$","action":"store-half"})", "", "abc"},
      {R"({"method":"PUT","path":"/y$","action":"connection-close"})", "HTTP/1.1 201", "abcdef"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_TRUE(m_standIn.setState(R"({"x": "0123456789"})"));
    ASSERT_TRUE(m_standIn.script(std::string("[") + c.fault + "]"));
    const std::string raw = m_standIn.exchange("PUT /blobs/y HTTP/1.1\r\nHost: h\r\nContent-Length: 6\r\n\r\nabcdef");
    EXPECT_EQ(0u, raw.find(c.rawStart)) << raw;
    if (*c.rawStart == 0) {
      EXPECT_EQ("", raw);
    }
    std::string body;
    if (std::string(c.stored) == "-") {
      EXPECT_EQ(404, get("y", body));
    } else {
      EXPECT_EQ(200, get("y", body));
      EXPECT_EQ(c.stored, body);
    }
    // Once only: the next identical request is served normally.
    put("y", "again");
  }
  // A cut body: the full length announced, half sent, the connection closed; "skip" lets one pass.
  ASSERT_TRUE(m_standIn.script(R"([{"method":"GET","path":"^/blobs/x$","skip":1,"action":"cut-body"}])"));
  std::string body;
  EXPECT_EQ(200, get("x", body));
  EXPECT_EQ("0123456789", body);
  const std::string raw = m_standIn.exchange("GET /blobs/x HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_NE(std::string::npos, raw.find("Content-Length: 10\r\n")) << raw;
  EXPECT_EQ("01234", raw.substr(raw.find("\r\n\r\n") + 4));
}

TEST_F(CloudStandInTest, StopEndsTheProcessAndFreesItsPorts) {
  const pid_t pid = m_standIn.pid();
  EXPECT_GE(m_standIn.cpuSeconds(), 0.0);
  m_standIn.stop();
  EXPECT_NE(0, kill(pid, 0));
  EXPECT_FALSE(m_standIn.running());
  m_standIn.stop();
}

TEST(CloudStandInStart, NamesTheReasonWhenTheServiceCannotStart) {
  CCloudStandIn missing("no_such_service");
  std::string reason;
  EXPECT_FALSE(missing.start(reason));
  EXPECT_NE(std::string::npos, reason.find("no_such_service")) << reason;
}

// A kept store outlives the process: the next start serves the same files, hands out new identifiers
// (none of a kept item is reused), and the request log names paths, never the token.
TEST(CloudStandInStore, KeptStoreIsServedAgainAfterARestart) {
  testsupport::CTempFolder folder;
  std::string reason, answer, first;
  {
    CCloudStandIn google("google");
    ASSERT_TRUE(google.keepFolderAt(folder.path(), true));
    if (!google.start(reason)) GTEST_SKIP() << reason;
    ASSERT_TRUE(google.setState(R"({"access": ["secret-token"]})"));
    const std::string bearer = "Authorization: Bearer secret-token\r\n";
    const std::string sent = google.exchange("POST /upload/drive/v2/files?uploadType=media HTTP/1.1\r\nHost: h\r\n" +
                                             bearer + "Connection: close\r\nContent-Length: 4\r\n\r\nkept");
    const size_t at = sent.find("\"id\": \"");
    ASSERT_NE(std::string::npos, at) << sent;
    first = sent.substr(at + 7, sent.find('"', at + 7) - at - 7);
  }
  CCloudStandIn again("google");
  ASSERT_TRUE(again.keepFolderAt(folder.path(), true));
  ASSERT_TRUE(again.start(reason)) << reason;
  ASSERT_TRUE(again.setState(R"({"access": ["t2"]})"));
  const std::string bearer = "Authorization: Bearer t2\r\n";
  const std::string got = again.exchange("GET /dl/" + first + " HTTP/1.1\r\nHost: h\r\n" + bearer +
                                         "Connection: close\r\n\r\n");
  EXPECT_EQ("kept", got.substr(got.find("\r\n\r\n") + 4)) << got;
  const std::string sent = again.exchange("POST /upload/drive/v2/files?uploadType=media HTTP/1.1\r\nHost: h\r\n" +
                                          bearer + "Connection: close\r\nContent-Length: 3\r\n\r\nnew");
  EXPECT_EQ(std::string::npos, sent.find("\"id\": \"" + first + "\"")) << sent;
  std::string log;
  ASSERT_TRUE(testsupport::readFileBytes(again.requestLog(), log));
  EXPECT_NE(std::string::npos, log.find("api GET /dl/" + first)) << log;
  EXPECT_EQ(std::string::npos, log.find("token")) << log;
}

TEST(CloudStandInStore, ServiceWithoutAStoreOnDiskRefusesToKeepOne) {
  testsupport::CTempFolder folder;
  CCloudStandIn blobs("blobs");
  ASSERT_TRUE(blobs.keepFolderAt(folder.path(), true));
  std::string reason;
  EXPECT_FALSE(blobs.start(reason));
  EXPECT_NE(std::string::npos, reason.find("cannot keep its store")) << reason;
}

}  // namespace

// A name holding CR LF (the storage probe's "icon\r\n") reaches the service's routes like any other:
// stored, read and deleted, so that nothing of the probe stays behind.
TEST_F(CloudStandInTest, ANameWithALineFeedIsRoutedAndDeleted) {
  put("icon%0D%0A", "probe");
  std::string body;
  EXPECT_EQ(200, get("icon%0D%0A", body));
  EXPECT_EQ("probe", body);
  EXPECT_EQ(204, m_standIn.request("DELETE", "/blobs/icon%0D%0A", "", body));
  EXPECT_EQ(404, get("icon%0D%0A", body));
  EXPECT_EQ(std::string::npos, m_standIn.state().find("icon"));
}
