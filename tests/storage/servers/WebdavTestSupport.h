// What the WebDAV back-end's tests share: the suite's apache2 (started on first use, ended with the
// process), a fresh folder of a test's own on it, and the texts of scripted answers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/crypto.h"
#include "storage/servers/webdav/CWebdavFileSystem.h"
#include "tests/support/ApacheServer.h"

namespace webdavtest {

// The suite's apache2, or null with the reason when it cannot run here.
inline testsupport::ApacheServer* apache(std::string& reason) {
  static std::unique_ptr<testsupport::ApacheServer> server;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    server = std::make_unique<testsupport::ApacheServer>();
    if (!server->start(failure)) server.reset();
  }
  reason = failure;
  return server.get();
}

// Skips the test when apache2 cannot run here (fails under CI=true, where it must).
#define WEBDAV_REQUIRE_APACHE(server)                                                           \
  std::string apacheReason;                                                                     \
  testsupport::ApacheServer* server = webdavtest::apache(apacheReason);                         \
  if (!server) {                                                                                \
    const char* ci = getenv("CI");                                                              \
    if (ci && strcmp(ci, "true") == 0) FAIL() << "apache2 did not start: " << apacheReason;     \
    GTEST_SKIP() << "apache2 cannot run here: " << apacheReason;                                \
  }

// A random name of 12 hex digits, for a test's own folder.
inline std::string randomName(const char* prefix = "t") {
  uint8_t random[6] = {};
  EErrorCode status;
  randomBytes(random, sizeof random, status);
  std::string name = prefix;
  for (uint8_t byte : random) name += "0123456789abcdef"[byte >> 4], name += "0123456789abcdef"[byte & 15];
  return name;
}

// A folder of the test's own on the server, made on disk.
inline std::string freshFolder(testsupport::ApacheServer& server) {
  const std::string name = randomName();
  EXPECT_TRUE(server.makeFolder(name));
  return name;
}

// A HEAD answer that logs in, and a few plain answers.
inline std::string headAnswer(const char* serverName = "scripted/1.0") {
  return std::string("HTTP/1.1 200 OK\r\nServer: ") + serverName + "\r\nContent-Length: 0\r\n\r\n";
}
inline std::string answer(int code, const std::string& body = "", const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(code) + " X\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}
// A 207 answer with one response for href: a folder, or a file of `length` bytes.
inline std::string multistatus(const std::vector<std::string>& hrefs, bool folder, const std::string& length = "1") {
  std::string body = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
  for (const std::string& href : hrefs) {
    body += "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>";
    body += folder ? "<D:resourcetype><D:collection/></D:resourcetype>"
                   : "<D:resourcetype/><D:getcontentlength>" + length + "</D:getcontentlength>";
    body += "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
  }
  return answer(207, body + "</D:multistatus>");
}

}  // namespace webdavtest
