// CWebdavFileSystem against scripted answers that apache2 never gives: broken documents, server
// trouble and the retry rule, odd hrefs, the readiness check while its stat runs.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "storage/servers/CWebdavFileSystem.h"
#include "tests/storage/servers/WebdavTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/RecordedSleeps.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TStringPrinter.h"

using testsupport::ScriptedServer;
using webdavtest::answer;
using webdavtest::headAnswer;
using webdavtest::multistatus;

namespace {

struct SScripted {
  explicit SScripted(int port, COperationFeedback* feedback = nullptr) {
    url = "http://127.0.0.1:" + std::to_string(port) + "/dav";
    fs.setup(url.c_str(), "user", "secret");
    if (feedback) fs.setFeedback(feedback);
    fs.setTested();
  }
  TString at(const char* path) const { return (url + path).c_str(); }
  std::string url;
  CWebdavFileSystem fs;
};

std::vector<std::string> texts(testsupport::CRecordingFeedback& feedback) {
  std::vector<std::string> lines;
  for (auto& [level, text] : feedback.messages())
    if (text.rfind("Logged in", 0) != 0) lines.push_back(text);
  return lines;
}

TEST(CWebdavFileSystemAnswers, BrokenDocumentsFailWithoutRetry) {
  ScriptedServer server;
  server.addHttpConnection({headAnswer(), answer(207, "<D:multistatus xmlns:D=\"DAV:\"><D:response>")});
  server.addHttpConnection({answer(207, "<D:multistatus xmlns:D=\"DAV:\"></D:response>")});
  SScripted scripted(server.port());
  SNode node;
  bool exists = true;
  EErrorCode status;
  scripted.fs.statNode(scripted.at("/x"), node, exists, status);
  EXPECT_EQ(status.m_message, "cannot parse propfind response (stat), no element found");
  EXPECT_FALSE(exists);
  int32_t handle = -1;
  scripted.fs.openFolder(scripted.at("/x"), handle, status);
  EXPECT_EQ(status.m_message, "cannot parse propfind response (open folder), mismatched tag");
  EXPECT_EQ(scripted.fs.openFolderHandles(), 0u);
  EXPECT_EQ(server.acceptedCount(), 2);
}

// Each answer of server trouble is repeated on a new connection, with the feedback's lines.
TEST(CWebdavFileSystemAnswers, ServerTroubleIsRepeatedOnANewConnection) {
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
    EXPECT_EQ(texts(feedback), std::vector<std::string>{std::string("Connection closed due to network problem ") +
                                                         c.text + ", will reconnect (retry immediately)"})
        << c.code;
    EXPECT_EQ(server.acceptedCount(), 2);
  }
}

TEST(CWebdavFileSystemAnswers, RepeatedTroubleEndsWithoutReconnecting) {
  testsupport::CRecordedSleeps sleeps;
  ScriptedServer server;
  server.addHttpConnection({headAnswer(), answer(500, "")});
  for (int i = 0; i < 4; ++i) server.addHttpConnection({answer(502, "")});
  testsupport::CRecordingFeedback feedback;
  SScripted scripted(server.port(), &feedback);
  SNode node;
  bool exists = false;
  EErrorCode status;
  scripted.fs.statNode(scripted.at("/x"), node, exists, status);
  EXPECT_EQ(status.m_message, "webdav server internal error");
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
  EXPECT_LE(sleeps.totalSeconds(), 20);
  EXPECT_EQ(server.acceptedCount(), 5);
}

TEST(CWebdavFileSystemAnswers, AFileWithoutLengthIsAskedForAgain) {
  ScriptedServer server;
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
  EXPECT_EQ(node.size, 3);
  EXPECT_EQ(texts(feedback),
            std::vector<std::string>{"Connection closed due to network problem no content length for file, broken "
                                     "webdav server. Try again later, will reconnect (retry immediately)"});
}

TEST(CWebdavFileSystemAnswers, AnswersAboutTheFolderItself) {
  ScriptedServer server;
  const std::string missing =
      answer(207, "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/dav/f/</D:href><D:propstat><D:prop>"
                  "<D:resourcetype/></D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat></D:response>"
                  "</D:multistatus>");
  // A failure that is not repeated gives its connection back.
  server.addHttpConnection({headAnswer(), missing});
  server.addHttpConnection({answer(404, ""), answer(200, "<x/>")});
  server.addHttpConnection({multistatus({"http://127.0.0.1/dav/f/", "/dav/f/a%20b", "http://h:1/dav/f/c"}, true)});
  SScripted scripted(server.port());
  int32_t handle = -1;
  EErrorCode status;
  scripted.fs.openFolder(scripted.at("/f"), handle, status);
  EXPECT_EQ(status.m_message, TString("cannot open folder %s, folder not found", scripted.at("/f").c_str()));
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
  scripted.fs.listFolder(handle, 10, names, finished, status);
  std::vector<std::string> listed;
  for (const TString& name : names) listed.push_back(name.c_str());
  EXPECT_EQ(listed, (std::vector<std::string>{"a b", "c"}));
  EXPECT_TRUE(finished);
  // The handle is this thread's.
  std::thread([&] {
    EErrorCode other;
    list<TString> stolen;
    bool done = false;
    scripted.fs.listFolder(handle, 10, stolen, done, other);
    EXPECT_EQ(other.m_message, TString("handle %i was opened by another thread", handle));
    scripted.fs.closeFolder(handle, other);
    EXPECT_EQ(other.m_level, 2);
  }).join();
  scripted.fs.closeFolder(handle, status);
  EXPECT_TRUE(status.isSuccess());
}

TEST(CWebdavFileSystemAnswers, AnAnswerThatEndsTheConnectionIsFollowedByANewOne) {
  ScriptedServer server;
  server.addHttpConnection({headAnswer(), answer(404, "", "Connection: close\r\n")}, true);
  server.addHttpConnection({multistatus({"/dav/x"}, true)});
  testsupport::CRecordingFeedback feedback;
  SScripted scripted(server.port(), &feedback);
  SNode node;
  bool exists = true;
  EErrorCode status;
  scripted.fs.statNode(scripted.at("/x"), node, exists, status);
  EXPECT_TRUE(status.isSuccess() && !exists);
  EXPECT_EQ(texts(feedback), std::vector<std::string>{"Connection closed by server, will reconnect"});
  scripted.fs.statNode(scripted.at("/x"), node, exists, status);
  EXPECT_TRUE(status.isSuccess() && exists);
  EXPECT_EQ(server.acceptedCount(), 2);
}

// `ready` answers pending while its stat runs, then the result once, then starts again.
TEST(CWebdavFileSystemAnswers, ReadyReportsTheBackgroundStat) {
  std::mutex lock;
  std::condition_variable changed;
  bool release = false;
  int propfinds = 0;
  testsupport::CLoopbackServer server("127.0.0.1", [&](int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
      size_t end;
      while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        pending.append(buffer, static_cast<size_t>(got));
      }
      std::string head = pending.substr(0, end + 4);
      pending.erase(0, end + 4);
      const size_t length = head.find("Content-Length: ");
      size_t body = length == std::string::npos ? 0 : strtoul(head.c_str() + length + 16, nullptr, 10);
      while (pending.size() < body) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        pending.append(buffer, static_cast<size_t>(got));
      }
      pending.erase(0, body);
      std::string reply = headAnswer();
      if (head.rfind("PROPFIND", 0) == 0) {
        std::unique_lock<std::mutex> hold(lock);
        ++propfinds;
        changed.notify_all();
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
  EXPECT_EQ(status.m_level, 0x20);
  {
    std::unique_lock<std::mutex> hold(lock);
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), [&] { return propfinds == 1; }));
  }
  scripted.fs.ready(scripted.at(""), ready, status);
  EXPECT_EQ(status.m_level, 0x20);
  EXPECT_TRUE(status.m_message.isEmpty());
  EXPECT_FALSE(ready);
  {
    std::lock_guard<std::mutex> hold(lock);
    release = true;
    changed.notify_all();
  }
  for (int i = 0; i < 1000 && status.m_level == 0x20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    scripted.fs.ready(scripted.at(""), ready, status);
  }
  EXPECT_EQ(status.m_level, 0);
  EXPECT_TRUE(ready);
  scripted.fs.ready(scripted.at(""), ready, status);
  EXPECT_EQ(status.m_level, 0x20);
  EErrorCode ended;
  scripted.fs.destroy(ended);
  EXPECT_TRUE(ended.isSuccess()) << ended.m_message.c_str();
}

}  // namespace
