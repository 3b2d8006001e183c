/*
 * Runs the HTTP dialog over loopback connections to a scripted peer and checks both what the
 * dialog hands back and the bytes the peer recorded. In the client role a case scripts the
 * replies, connects, calls request() and compares m_response, the status or the recorded request;
 * a body arrives whole in m_response.m_body or piecewise through readBodyData(). In the server
 * role the peer speaks first, readRequest() parses what it sent, and closing the socket ends the
 * recording. Some cases send a further request on the same connection, which works only if the
 * previous answer was consumed exactly. A few parsing helpers are called directly, without a
 * connection.
 */
#include "net/CHttpDialog.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "net/CSocket.h"
#include "tests/net/DialogTestSupport.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/ScriptedServer.h"

using dialogtest::connectTo;
using dialogtest::kTimeout;
using dialogtest::str;
using testsupport::ScriptedServer;

namespace {

// The length is passed along, so NUL bytes inside the string reach the dialog instead of ending
// the text early.
TString bytes(const std::string& s) { return TString::fromBytes(s.data(), static_cast<int32_t>(s.size())); }

// A dialog over a socket connected to a scripted server that answers one connection.
struct Exchange {
  // The replies are scripted before the socket connects, so the peer has its answers ready when
  // the first request arrives. Set closeAfterLast for replies whose end, or whose failure, is the
  // peer closing; without it the dialog would wait for more bytes.
  explicit Exchange(const std::vector<std::string>& replies, bool closeAfterLast = false) {
    server.addHttpConnection(replies, closeAfterLast);
    connectTo(socket, server.port());
    dialog.setSocket(&socket);
  }
  // The order of these members matters: destruction runs backwards, so the dialog, which was given
  // a pointer to the socket, goes before the socket, and the server goes last.
  ScriptedServer server;
  CSocket socket{kTimeout};
  CHttpDialog dialog;
};

// The Date line changes with the clock: it is checked for its form
// ("Date: Sun, 06 Nov 1994 08:49:37 GMT") and then taken out.
std::string withoutDate(const std::string& head) {
  // The match begins at the line break before "Date: ", so start skips those two bytes and the
  // return joins the text before the line to the text after its own line break. Problems come back
  // as readable text in place of a head, which makes the caller's comparison fail and show the
  // reason.
  size_t at = head.find("\r\nDate: ");
  if (at == std::string::npos) return "no Date line in: " + head;
  size_t start = at + 2, end = head.find("\r\n", start);
  std::string line = head.substr(start, end - start);
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  bool dayOk = false, monthOk = false;
  // Offsets count from the "D" of "Date: ": weekday at 6, day at 11, month at 14, year at 18, time
  // at 23, " GMT" at 31, which gives 35 characters. compare() throws when its start lies beyond
  // the end of the string, hence the size check before the month.
  for (const char* d : days) dayOk |= line.compare(6, 3, d) == 0;
  for (const char* m : months) monthOk |= line.size() > 16 && line.compare(14, 3, m) == 0;
  // Bounds are checked for each position, so a short line yields false. The cast is needed because
  // isdigit() is undefined for negative char values.
  auto digits = [&](size_t from, size_t n) {
    for (size_t i = from; i < from + n; ++i)
      if (i >= line.size() || !isdigit(static_cast<unsigned char>(line[i]))) return false;
    return true;
  };
  // The length test comes first and && stops at the first false, so the fixed indexes after it
  // stay within the line.
  bool shape = line.size() == 35 && dayOk && monthOk && line.compare(9, 2, ", ") == 0 && digits(11, 2) &&
               line[13] == ' ' && line[17] == ' ' && digits(18, 4) && line[22] == ' ' && digits(23, 2) &&
               line[25] == ':' && digits(26, 2) && line[28] == ':' && digits(29, 2) && line.compare(31, 4, " GMT") == 0;
  if (!shape) return "bad Date line: " + line;
  return head.substr(0, start) + head.substr(end + 2);
}

// The Content-Length lets the dialog see the end of this answer while the connection stays open,
// so it can also serve as the follow-up answer on a reused connection.
const char* const kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

}  // namespace

// Compares whole request heads, so a line added, dropped or moved in the dialog shows up here. The
// GET case encodes the space and the "?" of its URL ("/a b/c?d" goes out as "/a%20b/c%3Fd") and
// still sends Content-Length: 0. The PUT case shows that the charset is appended to the content
// type and that the extra text is inserted as given, with its bare line feed.
TEST(CHttpDialog, RequestHeadsGoOutInTheirOrder) {
  struct {
    const char* method;
    const char* url;
    std::string body;
    const char* contentType;
    const char* extra;
    const char* expected;
  } cases[] = {
      {"GET", "/a b/c?d", "", "", "",
       "GET /a%20b/c%3Fd HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nContent-Length: 0\r\nConnection: Keep-Alive\r\n"
       "Cache-Control: no-cache\r\nPragma: no-cache\r\nUser-Agent: tessaly-1.0\r\n\r\n"},
      {"PUT", "/up", "body", "application/json", "X-One: 1\nX-Two: 2",
       "PUT /up HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAuthorization: Bearer tok\r\nCookie: c=1\r\n"
       "Content-Length: 4\r\nContent-Type: application/json; charset=utf-8\r\nConnection: Keep-Alive\r\n"
       "Cache-Control: no-cache\r\nPragma: no-cache\r\nUser-Agent: tessaly-1.0\r\nX-One: 1\nX-Two: 2\r\n\r\nbody"},
  };
  for (auto& c : cases) {
    Exchange exchange({kOk});
    std::string expected = c.expected;
    // The server is passed without a port, yet the Host line is expected to carry the one
    // connected to. It differs from run to run, so the placeholder is filled in here.
    expected.replace(expected.find("PORT"), 4, std::to_string(exchange.server.port()));
    if (std::string(c.method) == "PUT") {
      // These settings have no place among the arguments of request(); they are set on m_request
      // beforehand and must still be there when the head is built.
      exchange.dialog.m_request.m_authorizationOn = true;
      exchange.dialog.m_request.m_authorizationScheme = "Bearer";
      exchange.dialog.m_request.m_authorizationValue = "tok";
      exchange.dialog.m_request.m_cookie = "c=1";
    }
    EErrorCode status;
    exchange.dialog.request({"127.0.0.1", c.method, c.url, c.extra, bytes(c.body), true, c.contentType}, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(str(exchange.dialog.m_response.m_body), "ok");
    ASSERT_TRUE(exchange.server.waitForRecorded(1));
    EXPECT_EQ(withoutDate(exchange.server.recorded()[0]), expected);
  }
}

// The port appears in the Host line for 8080 but is left out for 443 and 80, even when the caller
// wrote it: "Example:80" becomes "Host: Example", with its capital letter kept.
TEST(CHttpDialog, HostLineNamesThePortUnlessItIsADefault) {
  // Ports 8080 and 443 are fixed here, so the servers run in a network namespace of their own.
  struct {
    int port;
    const char* server;
    const char* host;
  } cases[] = {{8080, "example:8080", "Host: example:8080\r\n"}, {443, "example", "Host: example\r\n"},
               {80, "Example:80", "Host: Example\r\n"}};
  std::string reason;
  // A false return means the callback was not run in such a namespace, and the test is then
  // skipped with the reason. An ASSERT inside the lambda leaves only the lambda, not the test
  // around it.
  bool ran = testsupport::runInOwnNetworkNamespace(
      [&] {
        for (auto& c : cases) {
          ScriptedServer server(nullptr, c.port);
          server.addHttpConnection({kOk});
          CSocket socket(kTimeout);
          connectTo(socket, c.port);
          CHttpDialog dialog;
          dialog.setSocket(&socket);
          EErrorCode status;
          dialog.request({c.server, "GET", "/", "", "", true, ""}, status);
          ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
          ASSERT_TRUE(server.waitForRecorded(1));
          EXPECT_NE(server.recorded()[0].find(c.host), std::string::npos) << server.recorded()[0];
        }
      },
      reason);
  if (!ran) GTEST_SKIP() << reason;
}

// Covers the ways a body's end is found: by count, by the zero chunk, or by the peer closing.
// Keep-alive must come out true for the HTTP/1.1 answers without a Connection line, and false for
// "close" and for the unknown value "x".
TEST(CHttpDialog, BodiesAreReadCountedChunkedAndUntilClose) {
  // Four bytes: a, NUL, b and 0xff. The explicit length 3 is needed because a plain literal would
  // stop at the NUL. The chunked case cuts them after two, so the NUL ends the first chunk, and
  // the second chunk's size line carries an extension that must be ignored.
  std::string binary = std::string("a\0b", 3) + "\xff";
  struct {
    const char* name;
    std::string reply;
    std::string body;
    bool keepAlive;
  } cases[] = {
      {"counted", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n" + binary, binary, true},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\n" + binary.substr(0, 2) + "\r\n2;x=1\r\n" +
                      binary.substr(2) + "\r\n0\r\n\r\n",
       binary, true},
      {"until close", "HTTP/1.0 200 OK\r\nConnection: close\r\n\r\n" + binary, binary, false},
      {"gzip,chunked is no chunking", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip,chunked\r\nConnection: x\r\n\r\n3\r\n",
       "3\r\n", false},
      {"no reason phrase", "HTTP/1.1 200\r\ncontent-length: 2\r\n\r\nhi", "hi", true},
      {"404 is read whole with read-body off", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nnot", "not", true},
      {"204 with length 0", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", "", true},
  };
  for (auto& c : cases) {
    // The case name doubles as a switch: a name containing "read-body off" sends the request with
    // readBody false. Renaming that case would change what it tests, since the 404 body must be
    // read even then.
    bool readBody = std::string(c.name).find("read-body off") == std::string::npos;
    // The peer closes after its reply, which is the only end mark the "until close" and
    // "gzip,chunked" bodies have.
    Exchange exchange({c.reply}, true);
    EErrorCode status;
    exchange.dialog.request({"127.0.0.1", "GET", "/", "", "", readBody, ""}, status);
    ASSERT_TRUE(status.isSuccess()) << c.name << ": " << status.m_message.c_str();
    EXPECT_TRUE(str(exchange.dialog.m_response.m_body) == c.body) << c.name;
    EXPECT_EQ(exchange.dialog.m_response.m_keepAlive, c.keepAlive) << c.name;
  }
}

// Feeds the parser directly. Repeated blanks in the status line are accepted, the later of two
// Location lines wins, and blanks inside stored values are removed ("a b" becomes "ab"). The count
// is 5 because both Location lines share one entry and "no colon" makes none.
TEST(CHttpDialog, HeadersAreParsedWithoutRegardToCase) {
  THttpHeaderMap headers;
  SHttpResponse response;
  EErrorCode status;
  parseResponseHeaders(response,
                       TString("HTTP/1.1  301  Moved\r\ncontent-LENGTH: 12\r\nLocation: /first\r\nX-Thing: a b\r\n"
                               "location: /second\r\nCONNECTION: keep-alive\r\nServer: my server\r\nno colon\r\n\r\n"),
                       headers, status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_EQ(str(response.m_version), "HTTP/1.1");
  EXPECT_EQ(response.m_statusCode, 301);
  EXPECT_EQ(response.m_contentLength, 12);
  EXPECT_TRUE(response.m_hasLocation);
  EXPECT_EQ(str(response.m_location), "/second");
  EXPECT_TRUE(response.m_keepAlive);
  EXPECT_EQ(str(response.m_server), "myserver");
  EXPECT_EQ(str(headers.valueForKey("x-thing")), "ab");
  EXPECT_EQ(headers.count(), 5u);

  struct {
    const char* text;
    const char* message;
  } broken[] = {{"\r\n\r\n", "empty http response"}, {"HTTP/1.1\r\n", "wrong http response, HTTP/1.1\r\n"}};
  // A head with no status line and one with no status code both fail with m_bNetwork false: the
  // text was at fault, not the connection.
  for (auto& c : broken) {
    parseResponseHeaders(response, TString(c.text), headers, status);
    EXPECT_EQ(str(status.m_message), c.message);
    EXPECT_FALSE(status.m_bNetwork);
  }
}

// The reply announces 1234 bytes but none follow, as HTTP prescribes for HEAD. A dialog that tried
// to read them would swallow the next answer or run into the timeout, so the length is kept as
// information and the body stays empty.
TEST(CHttpDialog, HeadReadsNoBodyWhateverTheLength) {
  for (bool readBody : {true, false}) {
    Exchange exchange({"HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n", kOk});
    EErrorCode status;
    exchange.dialog.request({"h", "HEAD", "/", "", "", readBody, ""}, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(exchange.dialog.m_response.m_contentLength, 1234);
    EXPECT_TRUE(exchange.dialog.m_response.m_body.isEmpty());
    // The connection is still in step: the next answer is read as such.
    exchange.dialog.request({"h", "GET", "/", "", "", true, ""}, status);
    EXPECT_EQ(str(exchange.dialog.m_response.m_body), "ok");
  }
}

// Six requests go out, the original and five repetitions; the sixth redirect is returned as the
// result and the final kOk is never asked for. "EXAMPLE" matches "example", and the https location
// is followed on the same connection, so neither letter case nor scheme counts when servers are
// compared.
TEST(CHttpDialog, RedirectsWithinTheServerAreFollowedFiveTimes) {
  auto redirect = [](int code, const std::string& location) {
    // Each redirect has a one-byte body. It has to be read before the request is repeated, or the
    // "r" would stand in front of the next status line.
    return "HTTP/1.1 " + std::to_string(code) + " R\r\nLocation: " + location + "\r\nContent-Length: 1\r\n\r\nr";
  };
  std::vector<std::string> replies = {redirect(301, "http://EXAMPLE:81/a%20b?x=%26&y"), redirect(302, "https://example:81/2"),
                                      redirect(307, "http://example:81/3"), redirect(303, "http://example:81/4"),
                                      redirect(302, "http://example:81/5"), redirect(302, "http://example:81/6"), kOk};
  Exchange exchange(replies);
  EErrorCode status;
  exchange.dialog.request({"example:81", "PUT", "/start", "", "data", true, ""}, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(exchange.dialog.m_response.m_statusCode, 302);
  EXPECT_EQ(str(exchange.dialog.m_response.m_location), "http://example:81/6");
  ASSERT_TRUE(exchange.server.waitForRecorded(6));
  auto requests = exchange.server.recorded();
  // The paths are sent as the Location wrote them: "%20", "?" and "%26" survive. A URL passed to
  // request() is encoded instead, so a followed location must not go through that encoding a
  // second time.
  const char* lines[] = {"PUT /start HTTP/1.1", "PUT /a%20b?x=%26&y HTTP/1.1", "PUT /2 HTTP/1.1",
                         "PUT /3 HTTP/1.1",     "PUT /4 HTTP/1.1",             "PUT /5 HTTP/1.1"};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(requests[i].substr(0, requests[i].find("\r\n")), lines[i]);
    // Every repetition (the 303 included) carries the same body.
    EXPECT_EQ(requests[i].substr(requests[i].size() - 4), "data");
  }
}

// A path without a host, another host, and a malformed escape ("%zz") are each left to the caller:
// request() succeeds, and the 302 and its Location stand in m_response. The single recorded
// request shows that nothing was repeated.
TEST(CHttpDialog, RedirectsThatAreNotFollowedAreReturned) {
  const char* locations[] = {"/other/path", "http://elsewhere/x", "http://example/a%zz"};
  for (const char* location : locations) {
    Exchange exchange({std::string("HTTP/1.1 302 Found\r\nLocation: ") + location + "\r\nContent-Length: 0\r\n\r\n"});
    EErrorCode status;
    exchange.dialog.request({"example", "GET", "/", "", "", true, ""}, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(exchange.dialog.m_response.m_statusCode, 302) << location;
    EXPECT_TRUE(exchange.dialog.m_response.m_hasLocation);
    EXPECT_EQ(str(exchange.dialog.m_response.m_location), location);
    EXPECT_EQ(exchange.server.recorded().size(), 1u);
  }
}

// The relative form is returned unfollowed for the server "example", but for "localhost" it leads
// to a second request. Its query and its "%2F" must go out unchanged.
TEST(CHttpDialog, RelativeLocationIsFollowedOnlyForLocalhost) {
  Exchange exchange({"HTTP/1.1 302 Found\r\nLocation: /next?a=%2F\r\nContent-Length: 0\r\n\r\n", kOk});
  EErrorCode status;
  exchange.dialog.request({"localhost", "GET", "/", "", "", true, ""}, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(str(exchange.dialog.m_response.m_body), "ok");
  ASSERT_TRUE(exchange.server.waitForRecorded(2));
  std::string second = exchange.server.recorded()[1];
  EXPECT_EQ(second.substr(0, second.find("\r\n")), "GET /next?a=%2F HTTP/1.1");
}

// A piece is filled across chunk borders: with size 6, chunks of 5 and 3 bytes give "abcdef" and
// "gh". When a chunk fills the buffer exactly, the zero chunk has not been read yet, so finished
// stays false and the next call returns an empty piece with finished true. Callers must therefore
// accept an empty last piece.
TEST(CHttpDialog, BodyDataComesInPiecesOfTheCallersSize) {
  struct {
    const char* name;
    std::string reply;
    int32_t size;
    std::vector<std::string> pieces;
  } cases[] = {
      {"counted", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", 4, {"0123", "4567", "89"}},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n3\r\nfgh\r\n0\r\n\r\n", 6,
       {"abcdef", "gh"}},
      {"chunked, exact fill", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n", 4,
       {"abcd", ""}},
  };
  for (auto& c : cases) {
    Exchange exchange({c.reply, kOk});
    EErrorCode status;
    exchange.dialog.request({"h", "GET", "/f", "", "", false, ""}, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      TString buffer;
      // Starts as true so that the check on the earlier pieces passes only if readBodyData()
      // really writes false.
      bool finished = true;
      exchange.dialog.readBodyData(buffer, c.size, finished, status);
      ASSERT_TRUE(status.isSuccess()) << c.name << ": " << status.m_message.c_str();
      EXPECT_EQ(str(buffer), c.pieces[i]) << c.name << " piece " << i;
      EXPECT_EQ(finished, i + 1 == c.pieces.size()) << c.name << " piece " << i;
    }
    // The body is consumed exactly: the connection is ready for the next exchange.
    exchange.dialog.request({"h", "GET", "/", "", "", true, ""}, status);
    EXPECT_EQ(str(exchange.dialog.m_response.m_body), "ok") << c.name;
  }
}

// Each reply must end in a failure, and m_bNetwork tells a lost connection from an answer that
// arrived but made no sense. Note the border: closing inside a chunk's data counts as network,
// while closing where a chunk size line is due does not.
TEST(CHttpDialog, BrokenResponsesFailClearly) {
  // The head grows by lines of 1012 bytes until it passes 65536: 17 + 65 * 1012 = 65797. Each line
  // stays far below the 16384-byte line limit, so the limit on the whole head is the one that
  // trips.
  std::string bigHead = "HTTP/1.1 200 OK\r\n";
  while (bigHead.size() <= 65536) bigHead += "X-Filler: " + std::string(1000, 'f') + "\r\n";
  // Several numbers sit just past a border. Hex 80000000 is 2147483648, one above INT32_MAX;
  // 10000000000000000 needs 65 bits; and 2147483600 fits an int32_t but exceeds the body limit of
  // 2147483583, which is INT32_MAX - 64. An empty message means the text is not compared.
  struct {
    const char* name;
    std::string reply;
    bool readBody;
    std::string message;
    bool network;
  } cases[] = {
      {"version", "HTTP/2 200 OK\r\n\r\n", true, "wrong response version HTTP/2", false},
      {"nothing", "", true, "empty http response", true},
      {"eof in chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true, "", true},
      {"eof before chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true,
       "http received eof until final chunk", false},
      {"eof after last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n", true,
       "http received eof on final chunk", false},
      {"overflowing chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n", true,
       "chunk length cannot be below zero: Internal Error", false},
      {"chunk above INT32_MAX", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000000\r\n", true,
       "chunk length 2147483648 is too big", false},
      {"204 with a body", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", true,
       "response code 204 does not have a body", false},
      {"304 chunked", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", true,
       "response code 304 does not have a body", false},
      {"negative length", "HTTP/1.1 500 E\r\nContent-Length: -5\r\n\r\n", true,
       "cannot read http response, wrong content length -5", false},
      {"huge length", "HTTP/1.1 500 E\r\nContent-Length: 3000000000\r\n\r\n", true,
       "cannot read http response, wrong content length 3000000000", false},
      {"length beyond one text", "HTTP/1.1 500 E\r\nContent-Length: 2147483600\r\n\r\n", true,
       "cannot read http response, the body is longer than 2147483583 bytes", false},
      {"head above 64 KiB", bigHead + "\r\n", true, "cannot read http head, the head is longer than 65536 bytes", false},
      {"line above 16 KiB", "HTTP/1.1 200 OK\r\nX: " + std::string(16400, 'x') + "\r\n\r\n", true,
       "cannot read line, the line is longer than 16384 bytes", false},
  };
  for (auto& c : cases) {
    // Closing after the reply gives the truncated cases their end of data; for "nothing" the peer
    // closes without sending a byte.
    Exchange exchange({c.reply}, true);
    EErrorCode status;
    exchange.dialog.request({"h", "GET", "/", "", "", c.readBody, ""}, status);
    EXPECT_TRUE(status.isFailure()) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(str(status.m_message), c.message) << c.name;
    }
    EXPECT_EQ(status.m_bNetwork, c.network) << c.name << ": " << status.m_message.c_str();
  }
}

// The head is fine and request() succeeds, so these failures must surface in readBodyData(). After
// a chunk's data, and after the zero chunk, the next line has to be empty; a trailer line
// therefore counts as an error.
TEST(CHttpDialog, BrokenChunkedBodyData) {
  struct {
    std::string chunks;
    const char* message;
  } cases[] = {
      {"0\r\nTrailer: x\r\n\r\n", "http received eof on final chunk empty line"},
      {"3\r\nabcX\r\n", "http received clrf. Chunk end not empty"},
      {"3\r\nabc", ""},  // the socket's own failure
  };
  for (auto& c : cases) {
    Exchange exchange({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + c.chunks}, true);
    EErrorCode status;
    exchange.dialog.request({"h", "GET", "/", "", "", false, ""}, status);
    ASSERT_TRUE(status.isSuccess());
    TString buffer;
    // Left without a value on purpose of the check below: readBodyData() has to set it to false on
    // failure too, because callers loop on it.
    bool finished;
    exchange.dialog.readBodyData(buffer, 100, finished, status);
    EXPECT_TRUE(status.isFailure()) << c.chunks;
    if (*c.message) {
      EXPECT_EQ(str(status.m_message), c.message);
    }
    EXPECT_FALSE(finished);
  }
  // Neither a length nor chunking: there is nothing to count down.
  Exchange exchange({"HTTP/1.1 200 OK\r\n\r\nabc"}, true);
  EErrorCode status;
  // Only a request with readBody true reads such a body up to the close. With readBody false the
  // missing length stands as a negative number, which readBodyData() refuses.
  exchange.dialog.request({"h", "GET", "/", "", "", false, ""}, status);
  TString buffer;
  bool finished;
  exchange.dialog.readBodyData(buffer, 100, finished, status);
  EXPECT_EQ(str(status.m_message), "cannot read negative data (content-length): internal error");
}

// The body is one byte over the limit. With no length in the head, the excess can't be known
// beforehand and is noticed only while the bytes come in.
TEST(CHttpDialog, BodyUntilCloseAbove64MiBIsRefused) {
  std::string reply = "HTTP/1.1 200 OK\r\n\r\n" + std::string(CHttpDialog::maxUntilCloseBodyLength + 1, 'b');
  Exchange exchange({reply}, true);
  EErrorCode status;
  exchange.dialog.request({"h", "GET", "/", "", "", true, ""}, status);
  EXPECT_EQ(str(status.m_message), "cannot read http response, the body is longer than 67108864 bytes");
}

// A line break in any of these texts would end its line early and turn the rest into further head
// lines. The refused extra texts all contain a carriage return, even a lone or trailing one; a
// single line feed between two extra lines is accepted, as the PUT case of the first test shows.
TEST(CHttpDialog, RequestsThatWouldBreakTheHeadAreRefusedBeforeSending) {
  struct {
    const char* server;
    const char* method;
    const char* url;
    const char* extra;
    const char* suffix;
    const char* message;
  } cases[] = {
      {"h", "GET\r\nX: y", "/", "", "", "cannot send http request, line break in method"},
      {"h", "GET", "/a\nb", "", "", "cannot send http request, line break in URL"},
      {"h", "GET", "/", "", "?a\r\nb", "cannot send http request, line break in URL suffix"},
      {"h", "GET", "/", "A: b\r\n\r\nGET /x", "", "cannot send http request, line break in extra header text"},
      {"h", "GET", "/", "A: b\r\n", "", "cannot send http request, line break in extra header text"},
      {"h", "GET", "/", "A: b\rC: d", "", "cannot send http request, line break in extra header text"},
      {"h\r\n", "GET", "/", "", "", "cannot send http request, line break in server"},
  };
  for (auto& c : cases) {
    Exchange exchange({kOk});
    // The suffix is not an argument of request(), so it is set on the dialog beforehand.
    exchange.dialog.m_request.m_urlSuffix = c.suffix;
    EErrorCode status;
    exchange.dialog.request({c.server, c.method, c.url, c.extra, "", true, ""}, status);
    EXPECT_EQ(str(status.m_message), c.message);
    // Nothing may be left waiting to be sent, and m_server must still be empty: a refused request
    // does not tie the connection to its server.
    EXPECT_EQ(exchange.dialog.pendingCount(), 0);
    EXPECT_TRUE(exchange.dialog.m_server.isEmpty());
  }
}

// The first request ties the connection to "one", so "two" is refused before anything is queued.
// The third call reuses the status that holds this failure and must still come out successful.
TEST(CHttpDialog, OneServerPerConnection) {
  Exchange exchange({kOk, kOk});
  EErrorCode status;
  exchange.dialog.request({"one", "GET", "/", "", "", true, ""}, status);
  ASSERT_TRUE(status.isSuccess());
  exchange.dialog.request({"two", "GET", "/", "", "", true, ""}, status);
  EXPECT_EQ(str(status.m_message), "http servers not equal");
  EXPECT_EQ(exchange.dialog.pendingCount(), 0);
  // The first server still works on it, and nothing of the refused request reached the peer.
  exchange.dialog.request({"one", "GET", "/", "", "", true, ""}, status);
  EXPECT_TRUE(status.isSuccess());
  ASSERT_TRUE(exchange.server.waitForRecorded(2));
  EXPECT_EQ(exchange.server.recorded().size(), 2u);
}

// Shows the call order for a streamed upload: set m_chunked, send the head, send the chunks, end
// with an empty chunk, flush, then read the response. The text is 26 bytes long, so its size line
// is 1a (16 + 10), and the empty chunk becomes "0" followed by a blank line.
TEST(CHttpDialog, ChunkedUploadAndChunkSizes) {
  Exchange exchange({kOk});
  CHttpDialog& dialog = exchange.dialog;
  dialog.m_request.m_chunked = true;
  dialog.m_request.m_contentType = "application/octet-stream";
  EErrorCode status;
  dialog.sendRequestHead(TString("h"), TString("POST"), TString("/u"), TString(), status);
  dialog.sendChunk(TString("hello world, 26 bytes long"), status);
  dialog.sendChunk(TString(), status);
  dialog.flush(status);
  dialog.readResponse(true, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  ASSERT_TRUE(exchange.server.waitForRecorded(1));
  std::string request = withoutDate(exchange.server.recorded()[0]);
  EXPECT_NE(request.find("Transfer-Encoding: chunked\r\nContent-Type: application/octet-stream; charset=utf-8\r\n"),
            std::string::npos);
  EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), "1a\r\nhello world, 26 bytes long\r\n0\r\n\r\n");

  // The size is hexadecimal in either letter case; blanks and everything from ";" on are dropped,
  // so " 1 a " is 26. The largest size accepted here is 7fffffff (INT32_MAX), and a line with no
  // digits is an error, not a zero.
  struct {
    const char* line;
    int64_t size;
    const char* message;
  } sizes[] = {
      {"1A", 26, ""},           {"1a;x=9", 26, ""},    {" 1 a ", 26, ""},       {"0", 0, ""},
      {"7fffffff", INT32_MAX, ""}, {"", 0, "http empty chunk size"}, {";x", 0, "http empty chunk size"},
      {"80000000", 0, "chunk length 2147483648 is too big"},
      {"ffffffffffffffffff", 0, "chunk length cannot be below zero: Internal Error"},
  };
  for (auto& c : sizes) {
    // No valid line yields -7, so a size that was never written can't pass for a result.
    int64_t size = -7;
    CHttpDialog::readChunkSize(TString(c.line), size, status);
    EXPECT_EQ(str(status.m_message), c.message) << c.line;
    if (!*c.message) {
      EXPECT_EQ(size, c.size) << c.line;
    }
  }
}

namespace {

// The server role reads and answers over any connected socket: here the scripted peer plays the
// browser, sending the request and recording the reply until the dialog's side closes.
struct ServedRequest {
  // The first step sends the request without waiting for input; the second records whatever the
  // dialog's side sends until it closes.
  explicit ServedRequest(const std::string& request) {
    server.addConnection({{ScriptedServer::Read::nothing, request, false, true}, {ScriptedServer::Read::untilClose, ""}});
    connectTo(socket, server.port());
    dialog.setSocket(&socket);
  }
  // Closes the socket first, since the peer's recording is complete only then. Call it last: the
  // dialog can send nothing afterwards.
  std::string reply() {
    EErrorCode status;
    socket.close(status);
    return server.waitForRecorded(1) ? server.recorded()[0] : "no reply recorded";
  }
  ScriptedServer server;
  CSocket socket{kTimeout};
  CHttpDialog dialog;
};

}  // namespace

// The request line may hold repeated blanks and an extra word after the version, and lines may end
// in a bare line feed. The path is handed out still encoded ("/a%20b"), and a request without a
// Content-Length reports 0.
TEST(CHttpDialog, RequestsAreReadWithTheirBodies) {
  // Exactly the largest body that is accepted, 512 * 1024 bytes; the next test sends a length one
  // higher and expects a refusal.
  std::string limit(524288, 'L');
  struct {
    std::string request;
    const char* method;
    const char* path;
    const char* version;
    std::string body;
  } cases[] = {
      {"GET /?code=abc&scope=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "GET", "/?code=abc&scope=x", "HTTP/1.1", ""},
      {"POST /a%20b  HTTP/1.0 extra\nContent-Length: 5\nX: y\n\n" + std::string("ab\0cd", 5), "POST", "/a%20b",
       "HTTP/1.0", std::string("ab\0cd", 5)},
      {"PUT /x HTTP/1.1\r\ncontent-length: 3\r\n\r\nxyz", "PUT", "/x", "HTTP/1.1", "xyz"},
      {"PUT /max HTTP/1.1\r\nContent-Length: 524288\r\n\r\n" + limit, "PUT", "/max", "HTTP/1.1", limit},
  };
  for (auto& c : cases) {
    ServedRequest served(c.request);
    TString method, path;
    EErrorCode status;
    served.dialog.readRequest(method, path, status);
    ASSERT_TRUE(status.isSuccess()) << c.request.substr(0, 40) << ": " << status.m_message.c_str();
    EXPECT_EQ(str(method), c.method);
    EXPECT_EQ(str(path), c.path);
    EXPECT_EQ(str(served.dialog.m_request.m_method), c.method);
    EXPECT_EQ(str(served.dialog.m_request.m_url), c.path);
    EXPECT_EQ(str(served.dialog.m_request.m_version), c.version);
    EXPECT_TRUE(str(served.dialog.m_request.m_body) == c.body) << c.path;
    EXPECT_EQ(served.dialog.m_request.m_contentLength, static_cast<int64_t>(c.body.size()));
  }
}

// A request line without a version is "broken http", while input that ends before the blank line
// can't be parsed as a head. The two bad lengths are judged from the head alone, as no body
// follows them.
TEST(CHttpDialog, BrokenRequestsAreRefused) {
  std::string bigHead = "GET / HTTP/1.1\r\n";
  while (bigHead.size() <= 65536) bigHead += "X-Filler: " + std::string(1000, 'f') + "\r\n";
  struct {
    std::string request;
    const char* message;
  } cases[] = {
      {"GET /\r\n\r\n", "broken http"},
      {"GET / HTTP/1.1", "cannot parse http header"},
      {"GET / HTTP/1.1\r\nHost: x", "cannot parse http header"},
      {"PUT / HTTP/1.1\r\nContent-Length: 524289\r\n\r\n", "to big body length"},
      {"PUT / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "cannot read http request, negative body length -1"},
      {bigHead + "\r\n", "cannot read http head, the head is longer than 65536 bytes"},
  };
  for (auto& c : cases) {
    ServedRequest served(c.request);
    TString method, path;
    EErrorCode status;
    served.dialog.readRequest(method, path, status);
    EXPECT_EQ(str(status.m_message), c.message) << c.request.substr(0, 40);
    EXPECT_EQ(status.m_level, 2);
  }
}

// Compares the complete reply, so the order of the lines, the repeated Content-Type and the bare
// line feeds are all pinned. Content-Length counts just the 174 bytes of the page, and
// "Connection: close" goes with reply() closing the socket.
TEST(CHttpDialog, HtmlReplyHasItsExactLfOnlyHead) {
  std::string page(174, 'p');
  ServedRequest served("GET / HTTP/1.1\r\n\r\n");
  TString method, path;
  EErrorCode status;
  served.dialog.readRequest(method, path, status);
  served.dialog.sendHtmlReply(TString(page.c_str()), status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(served.reply(),
            "HTTP/1.1 200 OK\nContent-Type: text/html\nServer: ty-server\nContent-Type: text/html; charset=UTF-8\n"
            "Content-Length: 174\nConnection: close\n\n" + page);
}
