// The status page and the discovery responder of the real daemon process, over real sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon/CServerSessings.h"
#include "daemon/CStatusWebSession.h"
#include "filesystem/CUnixFileSystem.h"
#include "foundation/crypto.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/NobodyThread.h"
#include "tests/support/RawClient.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TimeLimits.h"
#include "tests/support/WardendProcess.h"

namespace {

// Sends the request from the source address and reads until the daemon closes (at most 10 s).
std::string httpExchange(int port, const std::string& request, const char* from = "127.0.0.1") {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from, &local.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0) {
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    pollfd wait{fd, POLLIN, 0};
    char buffer[4096];
    while (poll(&wait, 1, 10000) > 0) {
      ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      answer.append(buffer, static_cast<size_t>(got));
    }
  }
  close(fd);
  return answer;
}

std::string body(const std::string& reply) {
  size_t end = reply.find("\n\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 2);
}

// "YWxpY2U6c2VjcmV0" is alice:secret.
std::string request(const std::string& method, const std::string& path, int port, const std::string& form = "",
                    const std::string& extra = "", bool login = true) {
  std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra;
  if (login) text += "Authorization: Basic YWxpY2U6c2VjcmV0\r\n";
  if (method == "POST") text += "Content-Length: " + std::to_string(form.size()) + "\r\n";
  return text + "\r\n" + form;
}

// A datagram socket bound to the source address.
int udpSocketFrom(const char* from) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from, &local.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
  return fd;
}

void udpSend(int fd, int port, const std::string& datagram) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
  sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof(target));
}

// The port a socket is bound to.
int localPort(int fd) {
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return -1;
  return ntohs(local.sin_port);
}

// The datagram that arrives within the time, or empty.
std::string udpReceive(int fd, int timeoutMilliseconds) {
  std::string answer;
  pollfd wait{fd, POLLIN, 0};
  if (poll(&wait, 1, timeoutMilliseconds) > 0) {
    char buffer[65536];
    ssize_t got = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (got > 0) answer.assign(buffer, static_cast<size_t>(got));
  }
  return answer;
}

// Sends a query that is answered and returns the answer; a loaded machine gets its time scale's worth.
std::string udpExchange(int port, const std::string& datagram, const char* from) {
  const int fd = udpSocketFrom(from);
  udpSend(fd, port, datagram);
  const std::string answer = udpReceive(fd, static_cast<int>(testsupport::realTimeLimit(5) * 1000));
  close(fd);
  return answer;
}

const std::string kQuery("\xAA\xF0\x5B\xAA\xF1\x09\x00\x00\x00", 9);

class StatusWebProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = m_daemon.fixedPath("/Users/Shared/tessaly");
    std::filesystem::create_directories(folder);
    CUnixFileSystem fs;
    CServerSessings settings(TString((folder + "/server.settings").c_str()), &fs, nullptr, nullptr);
    EErrorCode status;
    TString digest;
    sha256Buffer("secret", 6, digest, status);
    settings.m_users[TString("alice")] = digest;
    settings.m_users[TString("b<o>b")] = digest;
    settings.m_serverName = "studio";
    configure(settings);
    settings.save(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    ASSERT_TRUE(m_daemon.start(testsupport::wardendProgram())) << m_daemon.log();
    ASSERT_TRUE(testsupport::waitUntilListening(m_daemon.webPort(), static_cast<int>(testsupport::realTimeLimit(10))))
        << m_daemon.log();
  }
  // Owners of users, the daemon's environment.
  virtual void configure(CServerSessings&) {}
  testsupport::CWardendProcess m_daemon;
};

// An account of this computer that handed "alice" over (no entry in the password database needed).
constexpr unsigned kOwner = 4242;

// "alice" is kOwner's.
class GuardedStatusWeb : public StatusWebProcess {
 protected:
  void configure(CServerSessings& settings) override {
    settings.m_userOwners[TString("alice")] = TString("%u", kOwner);
  }
};

// Every deadline of the daemon is 3 s.
class ShortDeadlineStatusWeb : public StatusWebProcess {
 protected:
  void configure(CServerSessings&) override { m_daemon.setEnvironment("TESSALY_DEADLINE_SECONDS", "3"); }
};

// Threads and resident memory of a process, from /proc/<pid>/status.
struct SProcessUse {
  long threads = 0;
  long residentKiB = 0;
};
SProcessUse processUse(pid_t pid) {
  SProcessUse use;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) use.threads = std::stol(line.substr(8));
    if (line.rfind("VmRSS:", 0) == 0) use.residentKiB = std::stol(line.substr(6));
  }
  return use;
}

}  // namespace

TEST_F(StatusWebProcess, PagesFormActionsAndRefusals) {
  const int port = m_daemon.webPort();
  const std::string head = "HTTP/1.1 200 OK\nContent-Type: text/html\nServer: ty-server\n";
  std::string users = httpExchange(port, request("GET", "/status", port));
  EXPECT_EQ(users.rfind(head, 0), 0u) << users;
  const std::string usersBody = body(users);
  const std::string usersHead =
      "<html>\n<head>\n<title>Confirmation</title>\n</head>\n<h1>\nzvf server status\n</h1>\n<body><h2>User list:</h2>";
  ASSERT_EQ(usersBody.rfind(usersHead, 0), 0u) << usersBody;
  const std::string names = usersBody.substr(usersHead.size());
  EXPECT_TRUE(names == "alice<br/>b&lt;o&gt;b<br/></body></html>\n" ||
              names == "b&lt;o&gt;b<br/>alice<br/></body></html>\n")
      << names;

  // Refusals: no login, a wrong password, a remote peer, a foreign origin, unknown paths.
  std::string noLogin = httpExchange(port, request("GET", "/status", port, "", "", false));
  EXPECT_EQ(noLogin.rfind("HTTP/1.1 401 ", 0), 0u) << noLogin;
  EXPECT_NE(noLogin.find("WWW-Authenticate: Basic"), std::string::npos);
  EXPECT_EQ(httpExchange(port, request("GET", "/status", port, "", "Authorization: Basic YWxpY2U6d3Jvbmc=\r\n", false))
                .rfind("HTTP/1.1 401 ", 0),
            0u);
  EXPECT_EQ(httpExchange(port, request("GET", "/status", port), "127.0.0.2"), "");
  EXPECT_EQ(httpExchange(port, request("POST", "/create_new_transfer", port, "transfer_from=/x&tranfer_to=/y",
                                       "Origin: http://evil.example\r\n")),
            "");
  EXPECT_EQ(httpExchange(port, "POST /create_new_transfer HTTP/1.1\r\nHost: evil.example\r\nAuthorization: Basic "
                               "YWxpY2U6c2VjcmV0\r\nContent-Length: 30\r\n\r\ntransfer_from=/x&tranfer_to=/y"),
            "");
  EXPECT_EQ(httpExchange(port, request("GET", "/other", port)), "");
  EXPECT_EQ(httpExchange(port, request("GET", "/status%zz", port)), "");
  EXPECT_EQ(httpExchange(port, request("POST", "/create_new_transfer", port, "transfer_from=/x")), "");
  EXPECT_EQ(httpExchange(port, "POST /remove_transfer HTTP/1.1\r\nContent-Length: 524289\r\n\r\n"), "");

  const std::string pageStart =
      "<html><head><style>table, th, td {border: 1px solid black;    border-collapse: collapse;}th, td {padding: "
      "5px;    text-align: left;}</style></head><body><form action=\"create_new_transfer\" method=\"post\">Path "
      "from:<br><input type=\"text\" size=\"50\" name=\"transfer_from\"><br>Path to:<br><input type=\"text\" "
      "size=\"50\" name=\"tranfer_to\"><input type=\"submit\" value=\"Create\"></form><table style=\"width:100%\">";
  EXPECT_EQ(body(httpExchange(port, request("GET", "/transfers", port))), pageStart + "</body></html>\n");

  const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const char* form : {"transfer_from=/tmp/a%20b&tranfer_to=/tmp/c", "transfer_from=/tmp/a+b&tranfer_to=/tmp/c",
                           "transfer_from=%3Cb%3E%26&tranfer_to=/t"}) {
    EXPECT_EQ(body(httpExchange(port, request("POST", "/create_new_transfer", port, form, origin))), "OK") << form;
  }
  const std::string row0 = "<tr><td>/tmp/a b</td><td>/tmp/c</td>";
  const std::string withTwo = body(httpExchange(port, request("GET", "/transfers", port)));
  EXPECT_EQ(withTwo.find(row0), pageStart.size()) << withTwo;
  EXPECT_NE(withTwo.find("<tr><td>&lt;b&gt;&amp;</td><td>/t</td>"), std::string::npos) << withTwo;
  EXPECT_NE(withTwo.find("name=\"index\" value=\"1\"></form></td></tr><tr><td colspan=\"4\">"), std::string::npos);

  struct SRemove {
    const char* index;
    size_t rowsAfter;
  };
  for (const SRemove& remove : {SRemove{"-1", 2}, SRemove{"99", 2}, SRemove{"x", 1}, SRemove{"0", 0}}) {
    EXPECT_EQ(body(httpExchange(port, request("POST", "/remove_transfer", port, std::string("index=") + remove.index))),
              "OK");
    const std::string page = body(httpExchange(port, request("GET", "/transfers", port)));
    size_t rows = 0;
    for (size_t at = page.find("<tr><td>"); at != std::string::npos; at = page.find("<tr><td>", at + 1)) ++rows;
    EXPECT_EQ(rows, remove.rowsAfter) << remove.index;
  }
}

TEST_F(StatusWebProcess, DiscoveryAnswersQueriesAndDropsEverythingElse) {
  const int port = m_daemon.discoveryPort();
  // The daemon binds the discovery port on a thread of its own, not before the web port listens; a
  // datagram sent earlier is lost.
  ASSERT_TRUE(testsupport::waitUntilBound(port, static_cast<int>(testsupport::realTimeLimit(10)))) << m_daemon.log();
  for (const char* from : {"127.0.0.1", "127.0.0.2"}) {
    const std::string answer = udpExchange(port, kQuery, from);
    ASSERT_GE(answer.size(), 9u) << from;
    EXPECT_EQ(answer.substr(0, 3), std::string("\xAA\xF0\x5C", 3));
    EXPECT_NE(answer.find("studio"), std::string::npos);
    EXPECT_NE(answer.find("2.5.104242"), std::string::npos);
  }
  const std::string cases[] = {
      std::string("\xAA\xF0\x0A\xAA\xF1\x09\x00\x00\x00", 9),  // request 10
      std::string("\xAA\xF0\x1E\xAA\xF1\x09\x00\x00\x00", 9),  // identifier 30
      std::string("\xAA\xF0\x5B\xAA", 4),                      // a cut header
      std::string("\xAA\xF0\x5B\xAA\xF1\x05\x00\x00\x00", 9),  // size word 5
      kQuery + kQuery,                                         // two frames
      std::string(60 * 1024, '\x5A'),                          // noise
  };
  // One thread serves the port, a datagram at a time: it answers (or not), then logs the datagram's
  // sender. Once that line is there and a query sent after it is answered, an answer to the dropped
  // datagram would already be waiting at its socket. The sockets stay open to the end, so that each
  // datagram's sender port is its own.
  std::vector<int> senders;
  for (const std::string& datagram : cases) {
    const int dropped = udpSocketFrom("127.0.0.1");
    senders.push_back(dropped);
    udpSend(dropped, port, datagram);
    EXPECT_TRUE(m_daemon.waitForLog("from ip: 127.0.0.1, port: " + std::to_string(localPort(dropped)),
                                    static_cast<int>(testsupport::realTimeLimit(5))))
        << datagram.size() << "\n" << m_daemon.log();
    EXPECT_NE(udpExchange(port, kQuery, "127.0.0.2").find("studio"), std::string::npos);
    EXPECT_EQ(udpReceive(dropped, 0), "") << datagram.size();
  }
  for (int fd : senders) close(fd);

  ASSERT_TRUE(m_daemon.signal(SIGTERM));
  int exitCode = -1;
  ASSERT_TRUE(m_daemon.waitForExit(10, exitCode)) << m_daemon.log();
  const std::string log = m_daemon.log();
  EXPECT_NE(log.find("local discovery awaiting connection error: stopped by user"), std::string::npos) << log;
  EXPECT_NE(log.find("copyDataThreadSessionLoop error stopped by user"), std::string::npos) << log;
}

TEST_F(StatusWebProcess, ChromiumRendersTheFormAndTheRows) {
  const std::string program = testsupport::chromiumProgram();
  if (program.empty()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
  const int port = m_daemon.webPort();
  const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n";
  ASSERT_EQ(body(httpExchange(port, request("POST", "/create_new_transfer", port,
                                            "transfer_from=/tmp/a%20b&tranfer_to=/tmp/%3Cc%3E", origin))),
            "OK");
  testsupport::CTempFolder profile;
  const std::string dom = testsupport::chromiumDump(
      program, "http://alice:secret@127.0.0.1:" + std::to_string(port) + "/transfers", profile.path());
  EXPECT_NE(dom.find("<form action=\"create_new_transfer\" method=\"post\">"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<input type=\"submit\" value=\"Create\">"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<td>/tmp/a b</td><td>/tmp/&lt;c&gt;</td>"), std::string::npos) << dom;
}

// The form as a person uses it: typed into and submitted by a click in Chromium, the daemon's "OK"
// read back, the row shown as text, and removed with its own button.
TEST_F(StatusWebProcess, ChromiumSubmitsTheFormByAClick) {
  const std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  const int port = m_daemon.webPort();
  const std::string shots = testsupport::screenshotDir();
  std::filesystem::create_directories(shots);
  testsupport::CTempFolder profile;
  const testsupport::SScriptRun run = testsupport::runPlaywrightScript(
      testsupport::sourceDir(), testsupport::sourcePath("tests/daemon/statuspage.js"), profile.path(),
      {"BASE=http://127.0.0.1:" + std::to_string(port), "AUTH=Basic YWxpY2U6c2VjcmV0", "FROM=/tmp/a b&<i>c</i>+d",
       "TO=/tmp/to 100%", "SHOTS=" + shots},
      120);
  EXPECT_EQ(run.m_status, 0) << run.m_output << m_daemon.log();
  EXPECT_NE(run.m_output.find("row shown"), std::string::npos) << run.m_output;
  EXPECT_TRUE(std::filesystem::exists(shots + "/status-page-transfers.png"));
  // The click's removal reached the daemon: no row is left.
  EXPECT_EQ(body(httpExchange(port, request("GET", "/transfers", port))).find("<tr><td>"), std::string::npos);
}

TEST_F(GuardedStatusWeb, AThousandStalledRequestsOfOneAccountNeitherHoldTheDaemonNorCloseThePage) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  if (limit.rlim_max < 1200 || setrlimit(RLIMIT_NOFILE, &limit) != 0) GTEST_SKIP() << "needs 1200 descriptors";
  const int port = m_daemon.webPort();
  const SProcessUse before = processUse(m_daemon.pid());

  // Another account opens a thousand connections, each with the start of a POST and no more.
  std::vector<int> stalled;
  const std::string start = "POST /create_new_transfer HTTP/1.1\r\nContent-Length: 500000\r\n";
  const bool ran = testsupport::runAsNobody([&] {
    for (int i = 0; i < 1000; ++i) {
      const int fd = testsupport::connectToLoopback(port);
      if (fd < 0) break;
      stalled.push_back(fd);
      testsupport::sendAllBytes(fd, start.data(), start.size());
    }
  });
  if (!ran) GTEST_SKIP() << "needs root to connect as another account";
  ASSERT_EQ(stalled.size(), 1000u);
  ASSERT_TRUE(m_daemon.waitForLogLines("too many status page clients, ", 1000 - kMaxStatusSessions, 60))
      << m_daemon.countLogLines("too many status page clients, ");
  SProcessUse held = processUse(m_daemon.pid());
  for (int i = 0; i < 100 && held.threads > before.threads + kMaxStatusSessions; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the refused sessions' threads end
    held = processUse(m_daemon.pid());
  }
  EXPECT_LE(held.threads, before.threads + kMaxStatusSessions);
  EXPECT_LT(held.residentKiB - before.residentKiB, 64 * 1024);
  RecordProperty("threads_before", static_cast<int>(before.threads));
  RecordProperty("threads_held", static_cast<int>(held.threads));
  RecordProperty("resident_kib_before", static_cast<int>(before.residentKiB));
  RecordProperty("resident_kib_held", static_cast<int>(held.residentKiB));

  // One account holds only a few of the sessions: root is served while the thousand still wait.
  EXPECT_EQ(httpExchange(port, request("GET", "/status", port)).rfind("HTTP/1.1 200 OK", 0), 0u);

  // Once they go, the page serves again.
  for (int fd : stalled) close(fd);
  std::string page;
  for (int i = 0; i < 50 && page.rfind("HTTP/1.1 200 OK", 0) != 0; ++i) {
    page = httpExchange(port, request("GET", "/status", port));  // closed at once while the sixteen still end
    if (page.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK", 0), 0u) << page;
}

TEST_F(ShortDeadlineStatusWeb, ARequestEndsAtItsDeadlineHoweverSlowlyItComes) {
  const int port = m_daemon.webPort();
  std::vector<int> fds;
  if (!testsupport::runAsNobody([&] {
        for (int i = 0; i < 2; ++i) fds.push_back(testsupport::connectToLoopback(port));
      }))
    GTEST_SKIP() << "needs root to connect as another account";
  const auto connected = std::chrono::steady_clock::now();
  // The deadline, then at most a wait step and the close.
  const double kLatest = 3 + testsupport::realTimeLimit(1.75);
  // The start of a request and nothing more; a whole request a byte every half second.
  ASSERT_TRUE(testsupport::sendAllBytes(fds[0], "GET /sta", 8));
  const std::string whole = request("GET", "/status", port);
  std::thread trickle([&] {
    for (char byte : whole) {
      if (send(fds[1], &byte, 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  for (int fd : fds) {
    std::string reply;
    EXPECT_TRUE(testsupport::waitForPeerClose(fd, 10, &reply));
    EXPECT_EQ(reply, "");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - connected).count();
    EXPECT_GT(seconds, 2.5);
    EXPECT_LT(seconds, kLatest);
  }
  trickle.join();
  for (int fd : fds) {
    const std::string line = "the status page request from ip: 127.0.0.1, port: " +
                             std::to_string(testsupport::localPortOf(fd)) + " took longer than 3 seconds";
    EXPECT_TRUE(m_daemon.waitForLog(line, 5)) << m_daemon.log();
    close(fd);
  }
}

TEST_F(GuardedStatusWeb, TheLoginIsJudgedFromTheHeadAndServesOnlyRootAndItsOwner) {
  const int port = m_daemon.webPort();
  // Refused before any body is sent: the reply comes while the body is still awaited.
  EXPECT_EQ(httpExchange(port, "POST /create_new_transfer HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                   "\r\nContent-Length: 500000\r\n\r\n")
                .rfind("HTTP/1.1 401 ", 0),
            0u);

  const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n";
  struct SCase {
    const char* what;
    unsigned account;
    std::string reply;  // its start
    std::string body;   // for a refusal
  } const cases[] = {
      {"another account", testsupport::kNobodyId, "HTTP/1.1 403 Forbidden\n", "the account 65534 may not log in as alice"},
      {"the owner", kOwner, "HTTP/1.1 200 OK\n", ""},
      {"root", 0, "HTTP/1.1 200 OK\n", ""},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string page, created;
    ASSERT_TRUE(testsupport::runAsAccount(c.account, [&] {
      page = httpExchange(port, request("GET", "/status", port));
      created = httpExchange(port, request("POST", "/create_new_transfer", port,
                                           std::string("transfer_from=/from&tranfer_to=/") + c.what, origin));
    })) << "needs root";
    EXPECT_EQ(page.rfind(c.reply, 0), 0u) << page;
    EXPECT_EQ(created.rfind(c.reply, 0), 0u) << created;
    if (!c.body.empty()) {
      EXPECT_EQ(body(page), c.body);
      EXPECT_EQ(body(created), c.body);
    }
  }
  const std::string transfers = body(httpExchange(port, request("GET", "/transfers", port)));
  EXPECT_EQ(transfers.find("another account"), std::string::npos) << transfers;
  EXPECT_NE(transfers.find("<td>/the owner</td>"), std::string::npos) << transfers;
}
