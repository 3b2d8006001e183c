// CWebdavFileSystem against scripted answers that apache2 never gives: broken documents, server
// trouble and the retry rule, odd hrefs, the readiness check while its stat runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "net/urlcoding.h"
#include "storage/servers/webdav/CWebdavFileSystem.h"
#include "tests/storage/servers/WebdavTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/RecordedSleeps.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/StorageCopy.h"
#include "tests/support/TStringPrinter.h"

using testsupport::ScriptedServer;
using webdavtest::answer;
using webdavtest::headAnswer;
using webdavtest::multistatus;

namespace {

struct SScripted {
  explicit SScripted(int port, COperationFeedback* feedback = nullptr) {
    url = "http://127.0.0.1:" + std::to_string(port) + "/dav";
    fs.setup(CStorageLocation(url.c_str()), "user", "secret");
    if (feedback) fs.setFeedback(feedback);
    // Without this the first operation would run the capability test, whose own PROPFIND and MKCOL
    // would take the scripted answers meant for the tested call.
    fs.setTested();
  }
  TString at(const char* path) const { return (url + path).c_str(); }
  std::string url;
  CWebdavFileSystem fs;
};

// Returns the feedback's messages in order, without their level and without the "Logged in" lines,
// so that a test can compare the whole list with the reconnect messages it expects.
std::vector<std::string> texts(testsupport::CRecordingFeedback& feedback) {
  std::vector<std::string> lines;
  for (auto& [level, text] : feedback.messages())
    if (text.rfind("Logged in", 0) != 0) lines.push_back(text);
  return lines;
}

TEST(CWebdavFileSystemAnswers, BrokenDocumentsFailWithoutRetry) {
  ScriptedServer server;
  // The document stops inside an open response element, so the parser runs out of input. Only the
  // first connection's script starts with the answer to the HEAD; the connection after it begins
  // directly with the next request.
  server.addHttpConnection({headAnswer(), answer(207, "<D:multistatus xmlns:D=\"DAV:\"><D:response>")});
  // Here the document is complete but closes multistatus while response is still open, which gives
  // the other parser message.
  server.addHttpConnection({answer(207, "<D:multistatus xmlns:D=\"DAV:\"></D:response>")});
  SScripted scripted(server.port());
  SNode node;
  // Starts as true so that the check below proves the failed stat sets it to false.
  bool exists = true;
  EErrorCode status;
  scripted.fs.statNode(scripted.at("/x"), node, exists, status);
  EXPECT_EQ(status.m_message, "cannot parse propfind response (stat), no element found");
  EXPECT_FALSE(exists);
  int32_t handle = -1;
  scripted.fs.openFolder(scripted.at("/x"), handle, status);
  EXPECT_EQ(status.m_message, "cannot parse propfind response (open folder), mismatched tag");
  // A failed open must not leave a handle behind.
  EXPECT_EQ(scripted.fs.openFolderHandles(), 0u);
  // One connection for the stat and one for the open; a retry of either would have asked for a
  // third.
  EXPECT_EQ(server.acceptedCount(), 2);
}

// Each answer of server trouble is repeated on a new connection, with the feedback's lines.
TEST(CWebdavFileSystemAnswers, ServerTroubleIsRepeatedOnANewConnection) {
  // Pairs a status code with the reason quoted in the reconnect message. 408 is the one that
  // forces a new login, and the three 5xx codes share one text.
  const struct {
    int code;
    const char* text;
  } cases[] = {{408, "webdav forced relogin"},
               {423, "webdav resource locked"},
               {500, "webdav server internal error"},
               {502, "webdav server internal error"},
               {504, "webdav server internal error"}};
  for (auto& c : cases) {
    ScriptedServer server;
    server.addHttpConnection({headAnswer(), answer(c.code, "trouble")});
    // The length 5 occurs only in this second answer, so the size checked below shows that the
    // result comes from the repeated request.
    server.addHttpConnection({multistatus({"/dav/x"}, false, "5")});
    testsupport::CRecordingFeedback feedback;
    SScripted scripted(server.port(), &feedback);
    SNode node;
    bool exists = false;
    EErrorCode status;
    scripted.fs.statNode(scripted.at("/x"), node, exists, status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_TRUE(exists);
    EXPECT_EQ(node.size, 5);
    // Exactly one line is expected: the first retry is immediate and it succeeds, so no waiting
    // time is announced.
    EXPECT_EQ(texts(feedback), std::vector<std::string>{std::string("Connection closed due to network problem ") +
                                                         c.text + ", will reconnect (retry immediately)"})
        << c.code;
    EXPECT_EQ(server.acceptedCount(), 2);
  }
}

// Follows the retry rule to its end: one attempt and four reconnects, all answered with trouble.
// The last error is then returned to the caller together with the flags that describe it.
TEST(CWebdavFileSystemAnswers, RepeatedTroubleEndsWithoutReconnecting) {
  testsupport::CRecordedSleeps sleeps;
  ScriptedServer server;
  // 500 and 502 map to the same text, so the reconnect lines expected below differ only in their
  // waiting time.
  server.addHttpConnection({headAnswer(), answer(500, "")});
  for (int i = 0; i < 4; ++i) server.addHttpConnection({answer(502, "")});
  testsupport::CRecordingFeedback feedback;
  SScripted scripted(server.port(), &feedback);
  SNode node;
  bool exists = false;
  EErrorCode status;
  scripted.fs.statNode(scripted.at("/x"), node, exists, status);
  EXPECT_EQ(status.m_message, "webdav server internal error");
  // The flags keep the cause (server error, new login needed) and add that the retries are used
  // up, so a caller should not start another round.
  EXPECT_TRUE(status.m_bNoRetry && status.m_bRelogin && status.m_bServerError);
  const std::vector<std::string> expected = {
      "Connection closed due to network problem webdav server internal error, will reconnect (retry immediately)",
      "Connection closed due to network problem webdav server internal error, will reconnect (retry in 2 sec(s))",
      "Connection closed due to network problem webdav server internal error, will reconnect (retry in 4 sec(s))",
      "Connection closed due to network problem webdav server internal error, will reconnect (retry in 8 sec(s))",
      "maximum reconnect attemps for command is 4",
      "Connection closed due to network problem webdav server internal error, will NOT reconnect"};
  EXPECT_EQ(texts(feedback), expected);
  // Waits of 2, 4 and 8 seconds, each up to two seconds longer, in one-second sleeps.
  EXPECT_GE(sleeps.totalSeconds(), 14);
  // The lower bound is 2 + 4 + 8 = 14 and the upper bound adds two seconds for each of the three
  // waits, 14 + 6 = 20. The immediate first retry adds nothing.
  EXPECT_LE(sleeps.totalSeconds(), 20);
  // The first attempt plus the four reconnects.
  EXPECT_EQ(server.acceptedCount(), 5);
}

TEST(CWebdavFileSystemAnswers, AFileWithoutLengthIsAskedForAgain) {
  ScriptedServer server;
  // An empty resourcetype describes a file and the propstat is a 200, but there is no content
  // length. The stat can't give a size, so it treats the answer as trouble and asks again.
  const std::string noLength =
      answer(207, "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/x</D:href><D:propstat><D:prop>"
                  "<D:resourcetype/></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
                  "</D:multistatus>");
  server.addHttpConnection({headAnswer(), noLength});
  server.addHttpConnection({multistatus({"/dav/x"}, false, "3")});
  testsupport::CRecordingFeedback feedback;
  SScripted scripted(server.port(), &feedback);
  SNode node;
  bool exists = false;
  EErrorCode status;
  scripted.fs.statNode(scripted.at("/x"), node, exists, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // The size comes from the second answer, so the incomplete first one left nothing behind in the
  // result.
  EXPECT_EQ(node.size, 3);
  EXPECT_EQ(texts(feedback),
            std::vector<std::string>{"Connection closed due to network problem no content length for file, broken "
                                     "webdav server. Try again later, will reconnect (retry immediately)"});
}

TEST(CWebdavFileSystemAnswers, AnswersAboutTheFolderItself) {
  ScriptedServer server;
  // The HTTP status is 207 and the 404 stands only inside the propstat, so the open has to read
  // the inner status to find that the folder is missing.
  const std::string missing =
      answer(207, "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/f/</D:href><D:propstat><D:prop>"
                  "<D:resourcetype/></D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat></D:response>"
                  "</D:multistatus>");
  // A failure that is not repeated gives its connection back.
  server.addHttpConnection({headAnswer(), missing});
  // The 404 answers the stat and the 200 answers the second open. A stat that finds nothing is a
  // success, so both requests run on one connection.
  server.addHttpConnection({answer(404, ""), answer(200, "<x/>")});
  // Three spellings of an href: the folder itself as a full URL without the port, a
  // percent-encoded path, and a full URL with a foreign host and port. The listing must drop the
  // first and reduce the others to the names "a b" and "c".
  server.addHttpConnection({multistatus({"http://127.0.0.1/dav/f/", "/dav/f/a%20b", "http://h:1/dav/f/c"}, true)});
  SScripted scripted(server.port());
  int32_t handle = -1;
  EErrorCode status;
  scripted.fs.openFolder(scripted.at("/f"), handle, status);
  EXPECT_EQ(status.m_message, TString("cannot open folder %s, folder not found", scripted.at("/f").c_str()));
  // A missing folder is a final answer, so neither flag that belongs to connection trouble may be
  // set.
  EXPECT_FALSE(status.m_bNetwork || status.m_bRelogin);
  SNode node;
  bool exists = true;
  scripted.fs.statNode(scripted.at("/f"), node, exists, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_FALSE(exists);
  // Only 207 opens a folder.
  scripted.fs.openFolder(scripted.at("/f"), handle, status);
  EXPECT_EQ(status.m_message, TString("cannot open web dav folder %s, status OK - 200", scripted.at("/f").c_str()));
  scripted.fs.openFolder(scripted.at("/f"), handle, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  list<TString> names;
  bool finished = false;
  // Asks for up to ten names while two are there, so this one call returns them all and reports
  // the end.
  scripted.fs.listFolder(handle, 10, names, finished, status);
  std::vector<std::string> listed;
  for (const TString& name : names) listed.push_back(name.c_str());
  EXPECT_EQ(listed, (std::vector<std::string>{"a b", "c"}));
  EXPECT_TRUE(finished);
  // The handle is this thread's.
  std::thread([&] {
    // The other thread uses its own status and result variables, so its errors can't mix with
    // those of the owner.
    EErrorCode other;
    list<TString> stolen;
    bool done = false;
    scripted.fs.listFolder(handle, 10, stolen, done, other);
    EXPECT_EQ(other.m_message, TString("handle %i was opened by another thread", handle));
    scripted.fs.closeFolder(handle, other);
    EXPECT_EQ(other.m_level, 2);
  }).join();
  // The owner can still close the handle, which shows that the refused close from the other thread
  // left it open.
  scripted.fs.closeFolder(handle, status);
  EXPECT_TRUE(status.isSuccess());
}

TEST(CWebdavFileSystemAnswers, AnAnswerThatEndsTheConnectionIsFollowedByANewOne) {
  ScriptedServer server;
  // The 404 is a complete answer, so the stat succeeds with exists set to false. The header only
  // means that this connection can't carry another request.
  server.addHttpConnection({headAnswer(), answer(404, "", "Connection: close\r\n")}, true);
  server.addHttpConnection({multistatus({"/dav/x"}, true)});
  testsupport::CRecordingFeedback feedback;
  SScripted scripted(server.port(), &feedback);
  SNode node;
  bool exists = true;
  EErrorCode status;
  scripted.fs.statNode(scripted.at("/x"), node, exists, status);
  EXPECT_TRUE(status.isSuccess() && !exists);
  // The message is there before the second stat starts: the end of the connection is noticed while
  // the first answer is handled, and the request is not repeated.
  EXPECT_EQ(texts(feedback), std::vector<std::string>{"Connection closed by server, will reconnect"});
  scripted.fs.statNode(scripted.at("/x"), node, exists, status);
  EXPECT_TRUE(status.isSuccess() && exists);
  // The two stats took one connection each.
  EXPECT_EQ(server.acceptedCount(), 2);
}

// `ready` answers pending while its stat runs, then the result once, then starts again.
TEST(CWebdavFileSystemAnswers, ReadyReportsTheBackgroundStat) {
  // The lock guards release and propfinds, and the condition variable signals changes of both: the
  // server reports that a PROPFIND has arrived, and the test reports that it may be answered. They
  // are declared before the server because its handler uses them by reference.
  std::mutex lock;
  std::condition_variable changed;
  bool release = false;
  int propfinds = 0;
  // Serves one connection: reads a head up to its blank line, skips the body, then replies. A
  // PROPFIND is held back until the test releases it, which keeps the background stat running for
  // as long as the test needs.
  testsupport::CLoopbackServer server("127.0.0.1", [&](int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
      size_t end;
      // One recv may deliver part of a head or more than one request, so unread bytes stay in
      // pending and are searched again before more are received.
      while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        pending.append(buffer, static_cast<size_t>(got));
      }
      std::string head = pending.substr(0, end + 4);
      pending.erase(0, end + 4);
      const size_t length = head.find("Content-Length: ");
      // 16 is the length of "Content-Length: ", so the number is parsed right behind it. A head
      // without the field counts as having no body.
      size_t body = length == std::string::npos ? 0 : strtoul(head.c_str() + length + 16, nullptr, 10);
      // The whole body must have arrived before it is erased; otherwise its remainder would be
      // taken for the start of the next head.
      while (pending.size() < body) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        pending.append(buffer, static_cast<size_t>(got));
      }
      pending.erase(0, body);
      std::string reply = headAnswer();
      // Requests other than PROPFIND, such as the HEAD of the login, get the head answer at once.
      // Holding them back too would keep the stat from being sent.
      if (head.rfind("PROPFIND", 0) == 0) {
        std::unique_lock<std::mutex> hold(lock);
        // Counted before the wait, so the test can see that the stat has reached the server while
        // its answer is still held back.
        ++propfinds;
        changed.notify_all();
        // The wait gives up the lock, so the test can take it to read propfinds and set release.
        // Since release stays true, later PROPFINDs pass without waiting.
        changed.wait(hold, [&] { return release; });
        reply = multistatus({"/dav"}, true);
      }
      if (!testsupport::sendAllBytes(fd, reply.data(), reply.size())) return;
    }
  });
  SScripted scripted(server.port());
  bool ready = false;
  EErrorCode status;
  scripted.fs.ready(scripted.at(""), ready, status);
  // 0x20 is the level that stands for pending: the first call only starts the stat and returns.
  EXPECT_EQ(status.m_level, 0x20);
  {
    std::unique_lock<std::mutex> hold(lock);
    // Makes sure that the next call to ready falls into the time when the stat is really under
    // way. The ten seconds keep a stat that never arrives from hanging the test.
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), [&] { return propfinds == 1; }));
  }
  scripted.fs.ready(scripted.at(""), ready, status);
  EXPECT_EQ(status.m_level, 0x20);
  // Pending is no error, so it comes without a message.
  EXPECT_TRUE(status.m_message.isEmpty());
  EXPECT_FALSE(ready);
  {
    std::lock_guard<std::mutex> hold(lock);
    release = true;
    changed.notify_all();
  }
  // The background stat finishes at a moment the test can't see, so it polls: at most 1000 rounds
  // of 5 ms, about five seconds, and it stops at the first level other than pending.
  for (int i = 0; i < 1000 && status.m_level == 0x20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    scripted.fs.ready(scripted.at(""), ready, status);
  }
  EXPECT_EQ(status.m_level, 0);
  EXPECT_TRUE(ready);
  // The result was handed out by the call before, so this one starts a new stat and is pending
  // again.
  scripted.fs.ready(scripted.at(""), ready, status);
  EXPECT_EQ(status.m_level, 0x20);
  EErrorCode ended;
  // Called right after a new background stat was started, so destroy has to cope with one that may
  // still be running.
  scripted.fs.destroy(ended);
  EXPECT_TRUE(ended.isSuccess()) << ended.m_message.c_str();
}

}  // namespace

namespace {

// The target of a recorded request ("METHOD target HTTP/1.1").
std::string requestTarget(const std::string& request) {
  // Takes what stands between the first two spaces: "MKCOL /dav/x/ HTTP/1.1" gives "/dav/x/". This
  // relies on the target itself having no raw space.
  const size_t start = request.find(' ') + 1;
  return request.substr(start, request.find(' ', start) - start);
}

std::string percentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Needs two more characters after the percent sign; one too close to the end is copied as it
    // is. In "a%20b" the digits "20" become a space and i moves past them to the "b". Other
    // characters than hex digits make stoi throw.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A step that answers a PROPFIND with one folder whose href is the target as asked, decoded (a server
// that answers raw UTF-8) or as sent (percent-encoded).
ScriptedServer::Step folderAnswer(bool raw) {
  ScriptedServer::Step step;
  // The reply is built when the request arrives, because the folder names of the capability test
  // get a suffix that is known only at run time. raw is captured by value since the step outlives
  // this call.
  step.respond = [raw](const std::string& request) {
    const std::string target = requestTarget(request);
    return multistatus({raw ? percentDecoded(target) : target}, true);
  };
  return step;
}
ScriptedServer::Step plain(const std::string& reply) {
  ScriptedServer::Step step;
  step.reply = reply;
  return step;
}

// The methods of all recorded requests in order, so a test can compare the whole exchange at once,
// across connections.
std::vector<std::string> methods(ScriptedServer& server) {
  std::vector<std::string> found;
  for (const std::string& request : server.recorded()) found.push_back(request.substr(0, request.find(' ')));
  return found;
}

// The capability test learns the server's spelling: a server that answers raw UTF-8 hrefs, and one that
// keeps a MOVE destination as sent (only the percent-encoded folder is found).
TEST(CWebdavFileSystemAnswers, TheCapabilityTestLearnsHowTheServerSpellsNames) {
  // The two cases differ in both flags, so a test that mixed up rawHref and moveUnencoded would
  // fail in each of them.
  struct {
    bool rawHrefs;
    bool keepsDestination;
  } cases[] = {{true, false}, {false, true}};
  for (auto& c : cases) {
    ScriptedServer server;
    // The common start: the HEAD, the stat of the folder the test runs in, and the MKCOL of its
    // first folder.
    std::vector<ScriptedServer::Step> steps = {plain(headAnswer()), folderAnswer(c.rawHrefs), plain(answer(201))};
    // A server with encoded hrefs does not know the folder under its raw spelling. The empty
    // multistatus says so, and the lookup that follows must use the other spelling.
    if (!c.rawHrefs) steps.push_back(plain(answer(207, "<D:multistatus xmlns:D=\"DAV:\"/>")));  // raw: not found
    steps.push_back(folderAnswer(c.rawHrefs));                                                    // found
    steps.push_back(folderAnswer(c.rawHrefs));                                                    // the rename's stat
    steps.push_back(plain(answer(201)));                                                          // MOVE
    if (c.keepsDestination) steps.push_back(plain(answer(404)));                                  // B is not there
    steps.push_back(folderAnswer(c.rawHrefs));                                                    // B or B'
    steps.push_back(plain(answer(204)));                                                          // DELETE
    steps.push_back(folderAnswer(c.rawHrefs));                                                    // the operation
    // Answers for the renameNode at the end of the loop: the stat of the source, here a file, and
    // the MOVE.
    if (c.keepsDestination) steps.push_back(plain(multistatus({"/dav/src"}, false)));
    if (c.keepsDestination) steps.push_back(plain(answer(201)));
    server.addConnection(steps);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/dav";
    // SScripted is not used here because it would mark the file system as tested; the first stat
    // below has to trigger the capability test.
    CWebdavFileSystem fs;
    fs.setup(CStorageLocation(url.c_str()), "user", "secret");
    SNode node;
    bool exists = false;
    EErrorCode status;
    fs.statNode(url.c_str(), node, exists, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_TRUE(exists);
    EXPECT_EQ(fs.rawHref(), c.rawHrefs);
    EXPECT_EQ(fs.moveUnencoded(), c.keepsDestination);
    EXPECT_FALSE(fs.rangeSupported());
    EXPECT_TRUE(fs.tested());
    const std::vector<std::string> requests = server.recorded();
    // The Greek names as written (precomposed), with this run's suffix; the MOVE encodes its destination.
    const std::string made = percentDecoded(requestTarget(requests[2]));
    // "/dav/test" has 9 bytes, the three Greek letters have 2 bytes each and the dash is one more:
    // 9 + 6 + 1 = 16. The suffix of 16 characters follows from there.
    EXPECT_EQ(made.substr(0, 16), "/dav/test\xCF\x83\xCF\x84\xCE\xB1-") << made;
    // Without the extra "not found" lookup the requests are HEAD, PROPFIND, MKCOL, lookup, the
    // rename's stat, MOVE, which puts the MOVE at index 5. With it the index is 6.
    const std::string& move = requests[c.rawHrefs ? 5 : 6];
    EXPECT_EQ(move.rfind("MOVE " + requestTarget(requests[2]) + " HTTP/1.1\r\n", 0), 0u) << move;
    // Both folder names carry the same suffix, so made.substr(16, 16) also completes the
    // destination. At this point the server's habit is not known yet, which is why the destination
    // is encoded in both cases.
    EXPECT_NE(move.find("\r\nDestination: http://127.0.0.1/dav/test%20%CF%83%CF%84%CE%B1%20%CE%91%CE%B3%CE%B3%CE%BB%CE%B9%CE%BA%CE%AC-" +
                        made.substr(16, 16) + "/\r\nDepth: infinity\r\nOverwrite: T\r\n"),
              std::string::npos)
        << move;
    if (!c.keepsDestination) continue;
    // Such a server gets the destination as it is, only control bytes encoded.
    fs.renameNode((url + "/src").c_str(), (url + "/dst \xCF\x83\x01").c_str(), status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    // The rename adds two requests, its stat and its MOVE.
    ASSERT_TRUE(server.waitForRecorded(requests.size() + 2));
    // Overwrite follows Destination directly: a file is moved without the Depth header that the
    // folder's MOVE above has.
    EXPECT_NE(server.recorded().back().find("\r\nDestination: http://127.0.0.1/dav/dst \xCF\x83%01\r\nOverwrite: T\r\n"),
              std::string::npos)
        << server.recorded().back();
  }
}

TEST(CWebdavFileSystemAnswers, AFailedCapabilityTestRunsAgain) {
  ScriptedServer server;
  server.addHttpConnection({headAnswer(), multistatus({"/dav"}, true), answer(403)});
  server.addHttpConnection({multistatus({"/dav"}, true), answer(403)});
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/dav";
  CWebdavFileSystem fs;
  fs.setup(CStorageLocation(url.c_str()), "user", "secret");
  // The first run's failure must leave the file system untested, so that the second run does the
  // whole test again instead of going on without it.
  for (int run = 0; run < 2; ++run) {
    bool existed = false;
    EErrorCode status;
    fs.createFolder((url + "/x").c_str(), existed, status);
    // The caller gets the failure of the test folder, not of "/x": the prefix names the test and
    // the path is the one the test tried to create.
    EXPECT_EQ(status.m_message.find("cannot test file system, cannot create folder http://127.0.0.1:"), 0)
        << status.m_message.c_str();
    EXPECT_TRUE(status.m_message.endsWith(", status Forbidden - 403")) << status.m_message.c_str();
    EXPECT_FALSE(fs.tested());
  }
  // One MKCOL per run, and it belongs to the capability test. The requested folder's own MKCOL is
  // not sent while the test fails.
  EXPECT_EQ(methods(server), (std::vector<std::string>{"HEAD", "PROPFIND", "MKCOL", "PROPFIND", "MKCOL"}));
}

TEST(CWebdavFileSystemAnswers, AFolderConflictIsAnExistingFolderOnlyWhenOneIsThere) {
  ScriptedServer server;
  server.addHttpConnection({headAnswer(), answer(409)});
  // The first answer belongs to the first createFolder, which stats the path after its 409 and
  // finds a folder there. The second answer is the 409 for the second createFolder.
  server.addHttpConnection({multistatus({"/dav/x"}, true), answer(409)});
  // This time the stat finds nothing, so the conflict has another cause and is reported as an
  // error.
  server.addHttpConnection({answer(404)});
  SScripted scripted(server.port());
  bool existed = false;
  EErrorCode status;
  scripted.fs.createFolder(scripted.at("/x"), existed, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(existed);
  scripted.fs.createFolder(scripted.at("/x"), existed, status);
  EXPECT_EQ(status.m_message, TString("cannot create folder %s, status Conflict - 409", scripted.at("/x").c_str()));
  // existed was true from the first call, so this also shows that a failure resets it.
  EXPECT_FALSE(existed);
}

// A GET that finds nothing while a stat finds the file is asked again, five times at most.
TEST(CWebdavFileSystemAnswers, AFileTheServerListsButDoesNotGiveIsAskedForAgain) {
  for (bool listed : {true, false}) {
    ScriptedServer server;
    server.addHttpConnection({headAnswer(), answer(404)});
    if (listed) {
      // Each round answers the stat with an existing file and the repeated GET with another 404.
      // Together with the first GET that makes five GETs and four PROPFINDs.
      for (int i = 0; i < 4; ++i) server.addHttpConnection({multistatus({"/dav/f"}, false), answer(404)});
    } else {
      // The stat confirms that the file is missing, so the first 404 stands and no second GET
      // follows.
      server.addHttpConnection({answer(404)});
    }
    SScripted scripted(server.port());
    int32_t handle = -1;
    EErrorCode status;
    // The first flag opens the file for reading, and the offset -1 asks for no range.
    scripted.fs.openFile(scripted.at("/f"), true, false, false, false, -1, handle, status);
    EXPECT_EQ(status.m_message, TString("cannot open file %s, status Not found - 404", scripted.at("/f").c_str()));
    const std::vector<std::string> all = methods(server);
    EXPECT_EQ(std::count(all.begin(), all.end(), "GET"), listed ? 5 : 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), "PROPFIND"), listed ? 4 : 1);
    EXPECT_EQ(scripted.fs.openFileHandles(), 0u);
  }
}

TEST(CWebdavFileSystemAnswers, ADownloadNeedsALengthOrChunks) {
  ScriptedServer server;
  // The body could only end with the connection, and then a cut transfer would look like a
  // complete file. The open refuses such an answer.
  server.addConnection({plain(headAnswer()), plain("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nsome bytes")});
  // Two chunks, "abc" and "de", have to be joined without their size lines, which gives the
  // "abcde" checked below.
  server.addConnection({plain("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n")});
  SScripted scripted(server.port());
  int32_t handle = -1;
  EErrorCode status;
  scripted.fs.openFile(scripted.at("/f"), true, false, false, false, -1, handle, status);
  EXPECT_EQ(status.m_message,
            TString("cannot open file %s, http 1.1 should work in chunked mode or provide data length",
                    scripted.at("/f").c_str()));
  TString bytes;
  testsupport::readWholeFile(scripted.fs, scripted.at("/f"), bytes, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(bytes, "abcde");
  const std::string get = server.recorded().back();
  EXPECT_NE(get.find("\r\nTranslate: f\r\n"), std::string::npos) << get;
}

// The answer to the PUT decides at close: 200, 201 and 204 store, anything else fails; the handle is
// gone either way. An empty write sends nothing.
TEST(CWebdavFileSystemAnswers, TheServerConfirmsAnUploadAtClose) {
  // message is a format that gets the file's address below. The entries without %s expect exactly
  // their own text, which is empty for the three codes that store the file.
  const struct {
    int code;
    std::string message;
  } cases[] = {{201, ""},
               {204, ""},
               {200, ""},
               {403, "cannot close file %s, http 1.1 should work in chunked mode, error 403"},
               {500, "webdav server internal error"}};
  for (auto& c : cases) {
    ScriptedServer server;
    // The 404 answers the stat made before the upload: no file is there, so no DELETE comes first
    // and the PUT is the third request, index 2.
    server.addHttpConnection({headAnswer(), answer(404), answer(c.code)});
    SScripted scripted(server.port());
    int32_t handle = -1;
    EErrorCode status;
    scripted.fs.openFile(scripted.at("/f"), false, true, false, false, -1, handle, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    // In chunked encoding a chunk of size zero ends the body, so sending this empty write would
    // cut off the "abc" that follows.
    scripted.fs.writeFile(handle, TString(), status);
    EXPECT_TRUE(status.isSuccess());
    scripted.fs.writeFile(handle, "abc", status);
    EXPECT_TRUE(status.isSuccess());
    scripted.fs.closeFile(handle, false, status);
    EXPECT_EQ(status.m_message, TString(c.message.c_str(), scripted.at("/f").c_str())) << c.code;
    EXPECT_EQ(scripted.fs.openFileHandles(), 0u);
    ASSERT_TRUE(server.waitForRecorded(3));
    const std::string put = server.recorded()[2];
    EXPECT_EQ(put.rfind("PUT /dav/f HTTP/1.1\r\n", 0), 0u) << put;
    EXPECT_NE(put.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << put;
    // One chunk of three bytes and the closing zero chunk; the empty write left no trace.
    EXPECT_EQ(put.substr(put.find("\r\n\r\n") + 4), "3\r\nabc\r\n0\r\n\r\n") << c.code;
  }
}

// A server that breaks off an upload: the write fails as a network problem and the file is never
// reported stored.
TEST(CWebdavFileSystemAnswers, ACutUploadIsNeverStored) {
  ScriptedServer server;
  server.addConnection({plain(headAnswer()), plain(answer(404)), {ScriptedServer::Read::line, "", true}});
  SScripted scripted(server.port());
  int32_t handle = -1;
  EErrorCode status;
  scripted.fs.openFile(scripted.at("/f"), false, true, false, false, -1, handle, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // The server's part has to be over before the first write, so that the writes meet a connection
  // that has ended.
  ASSERT_TRUE(server.waitForFinished(1));
  const TString block = TString::fromBytes(std::string(65536, 'x').data(), 65536);
  // The first writes may still succeed because the system takes their bytes into its send buffer,
  // so blocks are written until one fails. The limit is 1000 blocks of 64 KiB, 62.5 MiB in all.
  for (int i = 0; i < 1000 && status.isSuccess(); ++i) scripted.fs.writeFile(handle, block, status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_TRUE(status.m_bNetwork) << status.m_message.c_str();
  EXPECT_EQ(status.m_message.find("cannot write file, "), 0) << status.m_message.c_str();
  // The handle outlives the failed write and still has to be closed. That close reports an error
  // too, so a caller that looks only at its result does not take the file for stored.
  scripted.fs.closeFile(handle, false, status);
  EXPECT_EQ(status.m_message, TString("cannot close file %s, its connection was closed", scripted.at("/f").c_str()));
  EXPECT_EQ(scripted.fs.openFileHandles(), 0u);
}

// A MOVE the server refuses while the target exists: the target goes and the MOVE is sent once more;
// a second refusal stands.
TEST(CWebdavFileSystemAnswers, ARefusedMoveOverAnExistingTargetIsTriedOnceMore) {
  for (bool secondRefused : {false, true}) {
    ScriptedServer server;
    server.addHttpConnection({headAnswer(), multistatus({"/dav/a"}, false), answer(412)});
    // The stat finds the target. The DELETE is then tried with the folder spelling "/dav/b/"
    // first, and its 404 leads to a second DELETE without the slash.
    server.addHttpConnection({multistatus({"/dav/b"}, false), answer(404)});
    server.addHttpConnection({answer(204), answer(secondRefused ? 412 : 201)});
    SScripted scripted(server.port());
    EErrorCode status;
    scripted.fs.renameNode(scripted.at("/a"), scripted.at("/b"), status);
    if (secondRefused) {
      EXPECT_EQ(status.m_message, TString("cannot move node from %s to %s, status %s - 412", scripted.at("/a").c_str(),
                                          scripted.at("/b").c_str(), httpStatusText(412).c_str()));
    } else {
      EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    }
    // The sequence is the same in both cases, so a second refusal leads to no further stat, DELETE
    // or MOVE.
    EXPECT_EQ(methods(server),
              (std::vector<std::string>{"HEAD", "PROPFIND", "MOVE", "PROPFIND", "DELETE", "DELETE", "MOVE"}));
    const std::vector<std::string> requests = server.recorded();
    EXPECT_EQ(requestTarget(requests[4]), "/dav/b/");
    EXPECT_EQ(requestTarget(requests[5]), "/dav/b");
  }
}

}  // namespace
