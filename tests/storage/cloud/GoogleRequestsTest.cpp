// The requests Drive and Cloud Storage share, against the google stand-in over TLS: the answer
// classification as one table, the error answer's reading, the multipart bytes, the resumable upload's
// ranges and resume query, the download channel (over plain HTTP to a second stand-in), and the bound
// on answers read whole.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/CHttpDialog.h"
#include "storage/cloud/google/CGoogleDriveNetworkConnections.h"
#include "storage/cloud/google/googlerequests.h"
#include "storage/cloud/google/googlesettings.h"
#include "tests/storage/cloud/CTestCloudFileSystem.h"
#include "tests/storage/cloud/GoogleStandIn.h"
#include "tests/support/RecordingFeedback.h"

using testsupport::CCloudStandIn;

namespace {

std::string str(const TString& text) { return text.c_str(); }

std::string googleError(const char* reason, const char* message = "m") {
  // Both arguments go into the JSON unescaped, so they must not hold quotes or backslashes. Only
  // the entry in the errors list varies; the outer code and message are constant.
  return std::string(R"({"error":{"errors":[{"domain":"global","reason":")") + reason + R"(","message":")" +
         message + R"("}],"code":403,"message":"m"}})";
}

class GoogleRequests : public ::testing::Test {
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
    ASSERT_TRUE(m_standIn->setState(R"({"access": [], "revoked": [], "refresh": ["rt1"], "items": {}})"));
    m_owner = std::make_unique<cloudtest::CTestCloudFileSystem>(m_store);
    m_pool = std::make_unique<CGoogleDriveNetworkConnections>(m_owner.get(), true);
    m_pool->m_user = "user@example.org";
    m_pool->m_password = "rt1";
    m_pool->m_feedback = &m_feedback;
    m_pool->m_btls = true;
    m_pool->m_port = 443;
    m_dialog = m_pool->dialog(TString(m_standIn->hostPort().c_str()), m_status);
    ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
    // Drops whatever opening the dialog logged; the cases count from here, for example exactly one
    // request for a multipart upload.
    m_standIn->log(true);
  }
  void TearDown() override {
    // gtest calls TearDown even when SetUp failed or skipped, and then no pool exists.
    if (m_pool) m_pool->closeSessions(m_status);
  }

  // The stored item of that title, as the stand-in shows its state (empty when none).
  std::string storedItem(const std::string& title) {
    const std::string state = m_standIn->state();
    // Looks in the JSON text itself, so the title has to be given as JSON writes it, with its
    // quotes escaped, and one space after the colon is assumed.
    const size_t at = state.find("\"title\": \"" + title + "\"");
    if (at == std::string::npos) return "";
    // Takes the text from the nearest "{" before the title to the first "}" after it, so it
    // returns the whole item only while no nested object stands among its fields.
    const size_t start = state.rfind('{', at);
    return state.substr(start, state.find('}', at) - start + 1);
  }

  CCloudStandIn* m_standIn = nullptr;
  cloudtest::CTestCloudStore m_store;
  std::unique_ptr<cloudtest::CTestCloudFileSystem> m_owner;
  std::unique_ptr<CGoogleDriveNetworkConnections> m_pool;
  CHttpDialog* m_dialog = nullptr;
  testsupport::CRecordingFeedback m_feedback;
  EErrorCode m_status;
};

// Success here only means that this check has no objection: 404 and 501 pass, and so does a 403
// with the reason "insufficientPermissions" or with a body that is not JSON, which leaves the
// caller to judge the code. A 401, a 408 and a 403 "forbidden" drop the access token, the last
// also marking access as refused. The rate and quota reasons keep the token, ask for a later retry
// and pass on the service's own text.
TEST_F(GoogleRequests, ClassificationTable) {
  struct SCase {
    int32_t code;
    std::string body;
    const char* message;  // "" success
    bool relogin, serverError, retryLater;
    bool tokenKept;
    bool askAccess;
  };
  const SCase cases[] = {
      {200, "", "", false, false, false, true, false},
      {201, "", "", false, false, false, true, false},
      {308, "", "", false, false, false, true, false},
      {404, googleError("notFound"), "", false, false, false, true, false},
      {501, "", "", false, false, false, true, false},
      {401, "", "google drive update access token", true, false, false, false, false},
      {408, "", "google drive update access token", true, false, false, false, false},
      {403, googleError("forbidden"), "google drive update access token", true, false, false, false, true},
      {403, googleError("rateLimitExceeded", "slow down"), "google drive retry slow down", true, false, true, true, false},
      {403, googleError("userRateLimitExceeded", "u"), "google drive retry u", true, false, true, true, false},
      {403, googleError("quotaExceeded", "q"), "google drive retry q", true, false, true, true, false},
      {403, googleError("insufficientPermissions"), "", false, false, false, true, false},
      {403, "<html>not json</html>", "", false, false, false, true, false},
      {410, "", "google drive internal error", true, true, false, true, false},
      {429, "", "google cloud - too many requests", true, true, false, true, false},
      {500, "", "google drive internal error", true, true, false, true, false},
      {502, "", "google drive internal error", true, true, false, true, false},
      {503, "", "google drive internal error", true, true, false, true, false},
      {504, "", "google drive internal error", true, true, false, true, false},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.body);
    // The check changes the pool, so both members are put back for each row; "held" only needs to
    // be non-empty to show whether the token was cleared.
    m_pool->m_accessToken = "held";
    m_pool->m_baccessRefused = false;
    EErrorCode status;
    checkGoogleResponse(*m_pool, c.code, TString(c.body.c_str()), status);
    EXPECT_EQ(c.message, str(status.m_message));
    EXPECT_EQ(*c.message ? 2 : 0, status.m_level);
    EXPECT_EQ(c.relogin, status.m_bRelogin);
    EXPECT_EQ(c.serverError, status.m_bServerError);
    EXPECT_EQ(c.retryLater, status.m_bRetryLater);
    EXPECT_FALSE(status.m_bNetwork);
    EXPECT_EQ(c.tokenKept, !m_pool->m_accessToken.isEmpty());
    EXPECT_EQ(c.askAccess, m_pool->m_baccessRefused);
  }
}

TEST(GoogleErrorAnswer, ReadsTheLastErrorAndDescribesWhatItCannotRead) {
  const TString two(R"({"error":{"errors":[{"domain":"a","reason":"r1","message":"m1"},{"domain":"b","reason":"r2","message":"m2"}]}})");
  TString domain, reason, message;
  EErrorCode status;
  parseErrorResponse(two, domain, reason, message, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ("b r2 m2", str(domain) + " " + str(reason) + " " + str(message));
  // An empty list is readable and gives three empty fields, whereas an entry without reason and
  // message makes the whole answer unreadable. An empty body gets its own text instead of a parse
  // failure.
  struct {
    const char* body;
    const char* text;
  } cases[] = {
      {R"({"error":{"errors":[{"domain":"d","reason":"r","message":"m"}]}})", "domain: d, reason: r, message: m"},
      {R"({"error":{"errors":[]}})", "domain: , reason: , message: "},
      {R"({"error":{"errors":{}}})", "cannot parse error response"},
      {R"({"error":{"errors":[{"domain":"d"}]}})", "cannot parse error response"},
      {R"({"error":"invalid_grant"})", "cannot parse error response"},
      {"not json", "cannot parse error response"},
      {"", "empty error response"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, str(errorResponseText(c.body))) << c.body;
  parseErrorResponse(R"({"error":{"errors":"x"}})", domain, reason, message, status);
  EXPECT_EQ("cannot parse json parseErrorResponse", str(status.m_message));
}

TEST(GoogleMediaAddress, KeepsEverythingButTheGeneration) {
  // The parameter name is matched whole, so "generationless=2" stays. A query left without
  // parameters loses its "?" too, and an empty part between two "&" goes: "a=1&&generationless=2"
  // becomes "a=1&generationless=2".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h/download/storage/v1/b/b/o/a%2Fb?generation=17&alt=media", "https://h/download/storage/v1/b/b/o/a%2Fb?alt=media"},
      {"https://h/o/x?alt=media&generation=17", "https://h/o/x?alt=media"},
      {"https://h/o/x?generation=1", "https://h/o/x"},
      {"https://h/o/x?alt=media", "https://h/o/x?alt=media"},
      {"https://h/o/x", "https://h/o/x"},
      {"https://h/o/x?a=1&&generationless=2", "https://h/o/x?a=1&generationless=2"},
  };
  for (const auto& [link, live] : cases) EXPECT_EQ(live, str(liveMediaAddress(TString(link.c_str())))) << link;
}

TEST_F(GoogleRequests, MultipartUploadSendsTheBoundaryLayoutAndLengthTwice) {
  TString data;
  // The length is explicit because the data holds a zero byte in the middle. The literal has 13
  // characters: 6 up to and including the line break, the zero byte, and 6 for "--zero". The
  // fourteenth byte is its closing zero, so the data ends in one as well. The line break and the
  // dashes resemble the multipart framing.
  data.append("line1\n\0--zero", 14);
  uploadMultipart(*m_pool, m_dialog,
                  {.path = TString("gdr://h/Backups/a b.txt"),
                   .title = TString("a \"b\".txt"),
                   .parentId = TString("root"),
                   .drive = true},
                  data, m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  const auto requests = m_standIn->log();
  ASSERT_EQ(1u, requests.size());
  const auto& request = requests[0];
  EXPECT_EQ("POST /upload/drive/v2/files?uploadType=multipart&fields=id,title,mimeType,modifiedDate,fileSize,downloadUrl HTTP/1.1",
            request.line);
  const std::string type = request.header("Content-Type");
  const std::string prefix = "multipart/related; boundary=\"";
  // After the prefix come 44 boundary characters and the closing quote, 45 in all. The size is
  // asserted first, so that the substr and the index 43 below stay within the text.
  ASSERT_EQ(prefix.size() + 45, type.size()) << type;
  ASSERT_EQ(0u, type.find(prefix));
  const std::string boundary = type.substr(prefix.size(), 44);
  EXPECT_EQ(std::string::npos, boundary.substr(0, 43).find_first_not_of(
                                   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"))
      << boundary;
  EXPECT_EQ('=', boundary[43]);
  EXPECT_EQ('"', type.back());
  EXPECT_EQ(2, request.headerCount("Content-Length"));
  // The body is rebuilt byte for byte: lines end in a single line feed, not CR LF, the quotes in
  // the title are escaped for JSON, and nothing follows the final "--". The data is copied with
  // its length, since a copy from a plain C string would stop at the zero byte.
  const std::string expected = "--" + boundary +
                               "\nContent-Type: application/json; charset=UTF-8\n\n{  \"title\": \"a \\\"b\\\".txt\", "
                               "\"parents\": [ { \"id\": \"root\" } ] }\n\n--" +
                               boundary + "\nContent-Type: application/octet-stream\n\n" +
                               std::string(data.data(), 14) + "\n--" + boundary + "--";
  EXPECT_EQ(expected.size(), request.bodyLength);
  EXPECT_EQ(std::to_string(expected.size()), request.header("Content-Length"));
  EXPECT_NE(std::string::npos, storedItem("a \\\"b\\\".txt").find("\"content_length\": 14"));
  // The resource is in the answer body; a missing parent is 404 with new-login.
  EXPECT_NE(-1, m_dialog->m_response.m_body.find("\"fileSize\": \"14\""));
  // The shared classification lets a 404 pass, as ClassificationTable shows, so this failure and
  // its new-login flag come from the upload's own handling.
  uploadMultipart(
      *m_pool, m_dialog,
      {.path = TString("gdr://h/x"), .title = TString("x"), .parentId = TString("nosuchparent"), .drive = true}, data,
      m_status);
  EXPECT_EQ("cannot upload file gdr://h/x, status Not found - 404 (parendId: nosuchparent) (domain: global, reason: "
            "notFound, message: File not found: nosuchparent)",
            str(m_status.m_message));
  EXPECT_TRUE(m_status.m_bRelogin);
}

TEST_F(GoogleRequests, ResumableUploadRangesAndResumeQuery) {
  TString address;
  startResumableUpload(*m_pool, m_dialog,
                       {.path = TString("p"), .title = TString("big.bin"), .parentId = TString("root"), .drive = true},
                       address, m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  EXPECT_EQ(0, address.find(("https://" + m_standIn->hostPort() + "/upload/drive/v2/files?uploadType=resumable").c_str()));
  const auto start = m_standIn->log(true);
  EXPECT_EQ("{  \"title\": \"big.bin\", \"parents\": [ { \"id\": \"root\" } ] }", start[0].body);
  EXPECT_EQ("application/octet-stream", start[0].header("X-Upload-Content-Type"));

  int64_t next = 0;
  bool finished = true;
  queryResumableUpload(*m_pool, m_dialog, address, false, next, finished, m_status);
  EXPECT_TRUE(m_status.isSuccess());
  EXPECT_EQ(-1, next) << "nothing held: no Range";

  // 1048576 bytes make the range 0-1048575, and the next offset is one past its end. The total
  // stays "*" until the last chunk, when the size is known: 1048576 + 10 = 1048586. Google asks
  // for multiples of 256 KiB in every chunk but the last, and this is four of them.
  std::string middle(1048576, 'm');
  sendUploadChunk(*m_pool, m_dialog,
                  {.path = "p", .session = address, .offset = 0, .data = TString::fromBytes(middle.data(), 1048576)},
                  finished, m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  EXPECT_FALSE(finished);
  queryResumableUpload(*m_pool, m_dialog, address, false, next, finished, m_status);
  EXPECT_EQ(1048576, next);
  sendUploadChunk(*m_pool, m_dialog,
                  {.path = "p", .session = address, .offset = 1048576, .data = "0123456789", .last = true}, finished,
                  m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  EXPECT_TRUE(finished);
  EXPECT_NE(-1, m_dialog->m_response.m_body.find("\"fileSize\": \"1048586\""));
  // With the last flag set, the answer that the upload is complete means finished; without the
  // flag a 200 is a failure, as the next test shows.
  queryResumableUpload(*m_pool, m_dialog, address, true, next, finished, m_status);
  EXPECT_TRUE(finished);

  auto requests = m_standIn->log(true);
  // In order: query, chunk, query, last chunk, query. Hence the chunks' ranges are found at
  // indexes 1 and 3.
  ASSERT_EQ(5u, requests.size());
  EXPECT_EQ("bytes */*", requests[0].header("Content-Range"));
  EXPECT_EQ("bytes 0-1048575/*", requests[1].header("Content-Range"));
  EXPECT_EQ("bytes 1048576-1048585/1048586", requests[3].header("Content-Range"));
  EXPECT_EQ(0u, requests[1].target.find("/upload/drive/v2/files?uploadType=resumable&upload_id="))
      << "sent as the absolute address, reduced by the stand-in";

  // A last chunk of 10 bytes at 20, answered as scripted; an empty chunk sends nothing.
  ASSERT_TRUE(m_standIn->script(R"([{"method":"PUT","path":"/upload/","code":200,"body":{"id":"x"}}])"));
  sendUploadChunk(*m_pool, m_dialog, {.path = "p", .session = address, .offset = 20, .data = "0123456789", .last = true},
                  finished, m_status);
  EXPECT_TRUE(finished);
  // Nothing is sent even though last is set, so finished is false beside a success status. A
  // caller therefore has to put the last flag on a chunk that has data.
  sendUploadChunk(*m_pool, m_dialog, {.path = "p", .session = address, .offset = 30, .last = true}, finished,
                  m_status);
  EXPECT_TRUE(m_status.isSuccess());
  EXPECT_FALSE(finished);
  requests = m_standIn->log(true);
  ASSERT_EQ(1u, requests.size());
  // The range ends at offset + size - 1, here 20 + 10 - 1 = 29, and the total is 30.
  EXPECT_EQ("bytes 20-29/30", requests[0].header("Content-Range"));
}

TEST_F(GoogleRequests, ResumeAndStartAnswersThatFail) {
  const TString address(("https://" + m_standIn->hostPort() + "/upload/drive/v2/files?uploadType=resumable&upload_id=none").c_str());
  // The end of a Range is inclusive, so "bytes=0-524287" gives 524288 as the next offset, and a
  // 308 without a Range gives -1. The row with lower-case "range" shows that the header is found
  // whatever its case and then fails for its missing start. A 200 counts as success only with last
  // set.
  struct SCase {
    const char* fault;
    bool last;
    int64_t next;
    bool finished;
    const char* message;
  } cases[] = {
      {R"({"code":308,"headers":{"Range":"bytes=0-524287"}})", false, 524288, false, ""},
      {R"({"code":308})", false, -1, false, ""},
      {R"({"code":308,"headers":{"range":"bytes=524287"}})", false, -1, false,
       "cannot parse range header during file resume request bytes=524287"},
      {R"({"code":200})", true, -1, true, ""},
      {R"({"code":200})", false, -1, false, "cannot upload file, status OK - 200 (empty error response)"},
      {R"({"code":503})", false, -1, false,
       "cannot upload file, status Service unavailable - 503 (empty error response)google drive internal error"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.fault);
    std::string fault = c.fault;
    // Position 1 is just behind the opening brace: {"code":308} becomes
    // {"method":"PUT","path":"/upload/","code":308}, which limits the fault to the queries.
    fault.insert(1, R"("method":"PUT","path":"/upload/",)");
    ASSERT_TRUE(m_standIn->script("[" + fault + "]"));
    int64_t next = 0;
    bool finished = false;
    queryResumableUpload(*m_pool, m_dialog, address, c.last, next, finished, m_status);
    EXPECT_EQ(c.message, str(m_status.m_message));
    if (!*c.message) {
      EXPECT_EQ(c.next, next);
    }
    EXPECT_EQ(c.finished, finished);
    // After a failure the pool is asked for a dialog again before the next row. The call writes
    // m_status anew, so the row's checks have to come before it.
    if (m_status.isFailure()) m_dialog = m_pool->dialog(TString(m_standIn->hostPort().c_str()), m_status);
  }
  // The session address comes from the Location header, so a 200 without it must fail.
  ASSERT_TRUE(m_standIn->script(R"([{"method":"POST","path":"/upload/","code":200,"body":{}}])"));
  TString session;
  startResumableUpload(*m_pool, m_dialog,
                       {.path = TString("p"), .title = TString("t"), .parentId = TString("root"), .drive = true},
                       session, m_status);
  EXPECT_EQ("cannot find location header during upload", str(m_status.m_message));
}

TEST_F(GoogleRequests, AnswerAboveTheBoundFailsBeforeItIsHeld) {
  const std::string huge = "\"" + std::string(static_cast<size_t>(kGoogleMaxJsonAnswer) + 16, 'x') + "\"";
  ASSERT_TRUE(m_standIn->script(R"([{"method":"POST","path":"/upload/","code":200,"body":)" + huge + "}]"));
  TString session;
  startResumableUpload(*m_pool, m_dialog,
                       {.path = TString("p"), .title = TString("t"), .parentId = TString("root"), .drive = true},
                       session, m_status);
  EXPECT_EQ(0, m_status.m_message.find("cannot read http response, the body is longer than 8388608 bytes"))
      << str(m_status.m_message);
  EXPECT_TRUE(session.isEmpty());
}

// The download address on another listener without TLS: a second stand-in, plain HTTP, seeded with the
// same file and token.
TEST_F(GoogleRequests, DownloadChannelReadsThePlainAddressWithoutConnectionOrAgentLines) {
  CCloudStandIn plain("google", {}, false);
  std::string reason;
  ASSERT_TRUE(plain.start(reason)) << reason;
  const std::string item = R"({"id":"f1","title":"a.bin","parents":["root"],"mimeType":"application/octet-stream",)"
                           R"("modifiedDate":"2026-01-02T03:04:05.123Z","content":"0123456789"})";
  ASSERT_TRUE(m_standIn->setState(R"({"items":{"f1":)" + item + "}}"));
  // The token is read before the second listener gets its state, because that listener has to list
  // it as accepted.
  const TString token = m_pool->accessToken(m_status);
  ASSERT_TRUE(plain.setState(R"({"items":{"f1":)" + item + R"(},"access":[")" + str(token) + R"("]})"));
  // The metadata answer names the plain listener.
  ASSERT_TRUE(m_standIn->script(R"([{"method":"GET","path":"/drive/v2/files/f1","code":200,"body":{"downloadUrl":")" +
                                plain.origin() + R"(/dl/f1"}}])"));
  openGoogleDownload(*m_pool, &m_feedback, m_dialog, {.path = "gdr://h/a.bin", .fileId = "f1", .drive = true},
                     m_status);
  ASSERT_TRUE(m_status.isSuccess()) << str(m_status.m_message);
  std::string content;
  bool end = false;
  // The loop also ends on a failure, as end might never be set then. The parts are joined as text,
  // which suits this content because it has no zero byte.
  while (!end && m_status.isSuccess()) {
    TString part;
    continueGoogleDownload(*m_pool, 4, part, &end, m_status);
    content += str(part);
  }
  EXPECT_EQ("0123456789", content);
  closeGoogleDownload(*m_pool, true, m_status);
  const auto metadata = m_standIn->log();
  ASSERT_EQ(1u, metadata.size());
  EXPECT_EQ("GET https://" + m_standIn->hostPort() + "/drive/v2/files/f1?fields=downloadUrl,exportLinks HTTP/1.1",
            metadata[0].line);
  const auto content_requests = plain.log();
  ASSERT_EQ(1u, content_requests.size());
  EXPECT_EQ("GET /dl/f1 HTTP/1.1", content_requests[0].line);
  EXPECT_EQ(0, content_requests[0].headerCount("Connection"));
  EXPECT_EQ(0, content_requests[0].headerCount("User-Agent"));
  EXPECT_EQ("Bearer " + str(token), content_requests[0].header("Authorization"));

  // After the channel was dropped, reading fails; a missing content is 404 with new-login.
  TString part;
  continueGoogleDownload(*m_pool, 4, part, &end, m_status);
  EXPECT_EQ("cannot continue download, download channel was reset", str(m_status.m_message));
  EXPECT_TRUE(m_status.m_bRelogin);
  // The metadata answer is scripted again and still names the address, so the 404 below comes from
  // the plain listener, whose item is gone.
  ASSERT_TRUE(plain.setState(R"({"items":{}})"));
  ASSERT_TRUE(m_standIn->script(R"([{"method":"GET","path":"/drive/v2/files/f1","code":200,"body":{"downloadUrl":")" +
                                plain.origin() + R"(/dl/f1"}}])"));
  openGoogleDownload(*m_pool, &m_feedback, m_dialog, {.path = "gdr://h/a.bin", .fileId = "f1", .drive = true},
                     m_status);
  EXPECT_EQ(0, m_status.m_message.find("cannot download file gdr://h/a.bin, status Not found - 404"))
      << str(m_status.m_message);
  EXPECT_TRUE(m_status.m_bRelogin);
  closeGoogleDownload(*m_pool, false, m_status);
}

}  // namespace
