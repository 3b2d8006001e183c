// The window page: who may use it, what it sends, and a real browser clicking through the sample.
#include "app/ui/WebFrontEnd.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "app/ui/Application.h"
#include "app/ui/Layout.h"
#include "app/ui/snapshot.h"
#include "tests/app/ui/SampleWindow.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/RawClient.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WebFixture.h"

namespace {

using namespace ui;

// The sample window on screen with its menu, served by the page.
struct SWebFixture : testsupport::SWebFixture {
  SWebFixture() {
    uitest::registerSampleClasses();
    m_app.setDelegate(m_owner.get());
    std::vector<std::shared_ptr<Object>> topLevel;
    EXPECT_TRUE(loadNibNamed("sample", m_owner.get(), &topLevel));
    for (auto& object : topLevel)
      if (auto menu = std::dynamic_pointer_cast<Menu>(object)) m_app.setMainMenu(menu);
    m_owner->m_window->makeKeyAndOrderFront();
  }
  ~SWebFixture() {
    m_web.stop();
    releaseNibsOfOwner(m_owner.get());
  }

  std::shared_ptr<uitest::SampleOwner> m_owner = std::make_shared<uitest::SampleOwner>();
};

// One request as raw text; answers the whole response.
std::string exchange(int port, const std::string& request) {
  int fd = testsupport::connectToLoopback(port);
  if (fd < 0) return std::string();
  testsupport::sendAllBytes(fd, request.data(), request.size());
  std::string response;
  testsupport::waitForPeerClose(fd, 20, &response);
  close(fd);
  return response;
}

std::string statusLine(const std::string& response) { return response.substr(0, response.find("\r\n")); }

TEST(WebFrontEndTest, OnlyThePageItselfWithTheTokenMayLookOrAct) {
  SWebFixture f;
  Button* ok = f.m_owner->m_controller->m_ok;
  const std::string click = "{\"type\":\"click\",\"window\":" + std::to_string(f.m_owner->m_window->objectId()) +
                            ",\"view\":" + std::to_string(ok->objectId()) + "}";
  const std::string cookie = "Cookie: tessaly_ui=" + f.token() + "\r\n";
  const std::string port = std::to_string(f.m_web.port());
  auto post = [&](const std::string& headers) {
    return "POST /event HTTP/1.1\r\n" + headers + "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(click.size()) + "\r\n\r\n" + click;
  };
  struct SCase {
    const char* what;
    std::string request;
    const char* status;
  } cases[] = {
      {"no token", post("Host: " + f.host() + "\r\n"), "HTTP/1.1 403 Forbidden"},
      {"a wrong token", post("Host: " + f.host() + "\r\nCookie: tessaly_ui=" + std::string(32, '0') + "\r\n"),
       "HTTP/1.1 403 Forbidden"},
      {"a wrong entry token", "GET /?t=" + std::string(32, 'a') + " HTTP/1.1\r\nHost: " + f.host() + "\r\n\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"another host", post("Host: attacker.example:" + port + "\r\n" + cookie), "HTTP/1.1 403 Forbidden"},
      {"another port in Host", post("Host: 127.0.0.1:1\r\n" + cookie), "HTTP/1.1 403 Forbidden"},
      {"no Host", post(cookie), "HTTP/1.1 403 Forbidden"},
      {"a foreign origin", post("Host: " + f.host() + "\r\n" + cookie + "Origin: http://127.0.0.1:1\r\n"),
       "HTTP/1.1 403 Forbidden"},
      {"a same-site page", post("Host: " + f.host() + "\r\n" + cookie + "Sec-Fetch-Site: same-site\r\n"),
       "HTTP/1.1 403 Forbidden"},
      {"a snapshot without token", "GET /snapshot HTTP/1.1\r\nHost: " + f.host() + "\r\n\r\n", "HTTP/1.1 403 Forbidden"},
      // Another local port's page may send the person to the page, never read it or frame it.
      {"a same-site read", "GET /snapshot HTTP/1.1\r\nHost: " + f.host() + "\r\n" + cookie +
           "Sec-Fetch-Site: same-site\r\nSec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\n\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"a same-site frame", "GET / HTTP/1.1\r\nHost: " + f.host() + "\r\n" + cookie +
           "Sec-Fetch-Site: same-site\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: iframe\r\n\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"a same-site visit with a wrong token", "GET /?t=" + std::string(32, 'a') + " HTTP/1.1\r\nHost: " + f.host() +
           "\r\nSec-Fetch-Site: same-site\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n\r\n",
       "HTTP/1.1 403 Forbidden"},
  };
  std::vector<std::string> statuses;
  f.runWhile([&] {
    for (const SCase& c : cases) statuses.push_back(statusLine(exchange(f.m_web.port(), c.request)));
  });
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(statuses[i], cases[i].status) << cases[i].what;
  EXPECT_EQ(f.m_owner->m_controller->m_okPressed, 0);
  EXPECT_EQ(f.m_app.beepCount(), 0);
  EXPECT_EQ(f.m_web.refusedRequests(), static_cast<int64_t>(std::size(cases)));

  // The page itself: the entry trades the token for the cookie, and then a click is a click.
  std::string entry, accepted, both;
  f.runWhile([&] {
    entry = exchange(f.m_web.port(), "GET /?t=" + f.token() + " HTTP/1.1\r\nHost: " + f.host() + "\r\n\r\n");
    accepted = exchange(f.m_web.port(), post("Host: localhost:" + port + "\r\n" + cookie + "Origin: http://localhost:" +
                                             port + "\r\nSec-Fetch-Site: same-origin\r\n"));
  });
  EXPECT_EQ(statusLine(entry), "HTTP/1.1 303 See Other");
  EXPECT_NE(entry.find("Set-Cookie: tessaly_ui=" + f.token() + "; HttpOnly; SameSite=Strict; Path=/\r\n"),
            std::string::npos);
  EXPECT_NE(entry.find("Location: /\r\n"), std::string::npos);
  EXPECT_EQ(statusLine(accepted), "HTTP/1.1 204 No Content");
  f.m_app.dispatchPendingEvents();
  EXPECT_EQ(f.m_owner->m_controller->m_okPressed, 1);
}

// The page's events take the driver's path: during a modal run a click on the window behind is refused
// with a beep, and the modal window closed by its close box ends its run with the abort answer.
TEST(WebFrontEndTest, ThePagesEventsKeepTheModalRules) {
  SWebFixture f;
  auto dialog = std::make_shared<Window>();
  dialog->setTitle("Modal dialog");
  const std::string cookie = "Cookie: tessaly_ui=" + f.token() + "\r\n";
  auto post = [&](const std::string& event) {
    return statusLine(exchange(f.m_web.port(), "POST /event HTTP/1.1\r\nHost: " + f.host() + "\r\n" + cookie +
                                                   "Content-Type: application/json\r\nContent-Length: " +
                                                   std::to_string(event.size()) + "\r\n\r\n" + event));
  };
  const std::string clickBehind = "{\"type\":\"click\",\"window\":" + std::to_string(f.m_owner->m_window->objectId()) +
                                  ",\"view\":" + std::to_string(f.m_owner->m_controller->m_ok->objectId()) + "}";
  const std::string closeDialog = "{\"type\":\"close\",\"window\":" + std::to_string(dialog->objectId()) + "}";
  std::vector<std::string> answers;
  std::thread page([&] {
    // Queued events wait for the main thread, which is in the modal run by then.
    answers.push_back(post(clickBehind));
    answers.push_back(post(closeDialog));
  });
  const int32_t answer = f.m_app.runModalForWindow(*dialog);
  page.join();
  EXPECT_EQ(answer, kModalResponseAbort);
  EXPECT_EQ(answers, (std::vector<std::string>{"HTTP/1.1 204 No Content", "HTTP/1.1 204 No Content"}));
  EXPECT_EQ(f.m_owner->m_controller->m_okPressed, 0);
  EXPECT_EQ(f.m_app.beepCount(), 1);
  EXPECT_FALSE(dialog->isVisible());
}

TEST(WebFrontEndTest, AStreamStartsWithTheWholeModelAndThenSendsWhatChanged) {
  SWebFixture f;
  // Reads the stream until the text arrives (false when the stream ends first).
  auto read = [&](int fd, std::string& buffer, const std::string& text) {
    char chunk[65536];
    timeval limit{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    while (buffer.find(text) == std::string::npos) {
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    return true;
  };
  const std::string request = "GET /events HTTP/1.1\r\nHost: " + f.host() + "\r\nCookie: tessaly_ui=" + f.token() + "\r\n\r\n";
  std::string first, second, again;
  f.runWhile([&] {
    int fd = testsupport::connectToLoopback(f.m_web.port());
    testsupport::sendAllBytes(fd, request.data(), request.size());
    EXPECT_TRUE(read(fd, first, "\"full\":true"));
    // A change on the main thread reaches the open stream.
    f.m_app.performOnMain([&] { f.m_owner->m_controller->m_status->setStringValue("changed <b>here</b>"); }, true);
    EXPECT_TRUE(read(fd, second, "changed \\u003cb\\u003ehere\\u003c\\/b\\u003e"));
    close(fd);
    // A stream opened again starts with the whole model.
    fd = testsupport::connectToLoopback(f.m_web.port());
    testsupport::sendAllBytes(fd, request.data(), request.size());
    EXPECT_TRUE(read(fd, again, "\"full\":true"));
    close(fd);
  });
  EXPECT_NE(first.find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_NE(first.find("\"full\":true"), std::string::npos);
  EXPECT_NE(first.find("\"title\":\"Sample window\""), std::string::npos);
  EXPECT_NE(second.find("\"full\":false"), std::string::npos);
  // Texts go as JSON strings with markup characters escaped.
  EXPECT_NE(second.find("changed \\u003cb\\u003ehere\\u003c\\/b\\u003e"), std::string::npos);
  EXPECT_NE(again.find("\"full\":true"), std::string::npos);
}

TEST(WebFrontEndTest, ASecureFieldsTextNeverLeavesTheProgram) {
  SWebFixture f;
  f.m_owner->m_controller->m_name->setSecure(true);
  f.m_owner->m_controller->m_name->setStringValue("s3cret-password");
  std::string json = modelSnapshotJson(f.m_app, 0);
  EXPECT_EQ(json.find("s3cret-password"), std::string::npos);
  EXPECT_NE(json.find("\"secure\":true"), std::string::npos);
}

// A plain browser run: the entry address alone shows the windows (the token becomes the cookie).
TEST(WebFrontEndTest, TheEntryAddressAloneShowsTheWindowsInAScreenshot) {
  const std::string program = testsupport::chromiumProgram();
  if (program.empty()) GTEST_SKIP() << "chromium is not installed";
  SWebFixture f;
  const std::string shots = testsupport::screenshotDir();
  mkdir(shots.c_str(), 0755);
  testsupport::CTempFolder profile, dumpProfile;
  bool taken = false;
  std::string dom;
  f.runWhile([&] {
    taken = testsupport::chromiumScreenshot(program, f.m_web.entryAddress(), profile.path(),
                                            shots + "/ui-entry.png", 1280, 830);
    dom = testsupport::chromiumDump(program, f.m_web.entryAddress(), dumpProfile.path());
  });
  EXPECT_TRUE(taken);
  // The page is drawn by the time it has loaded (the shot is taken then), not only once the stream speaks.
  EXPECT_NE(dom.find("data-title=\"Sample window\""), std::string::npos) << dom.substr(0, 2000);
  EXPECT_NE(dom.find(">Backup storage<"), std::string::npos);
  EXPECT_EQ(f.m_web.refusedRequests(), 0);
}

// A real browser: the sample window, a sheet and a message box, each kept as a screenshot; the box is
// answered by a click and C++ gets the code the test driver would get.
TEST(WebFrontEndTest, ChromiumClicksThroughTheSampleAndAnswersItsBox) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  SWebFixture f;
  const std::string shots = testsupport::screenshotDir();
  mkdir(shots.c_str(), 0755);
  const std::string click = "{\\\"type\\\":\\\"click\\\",\\\"window\\\":" + std::to_string(f.m_owner->m_window->objectId()) +
                            ",\\\"view\\\":" + std::to_string(f.m_owner->m_controller->m_ok->objectId()) + "}";
  const std::string target = "http://127.0.0.1:" + std::to_string(f.m_web.port());
  // A page of this computer on another port: it tries to act and to look, with the browser's cookie.
  const std::string attackerPage =
      "<!DOCTYPE html><html><body><script>\n"
      "const target = '" + target + "';\n"
      "Promise.allSettled([\n"
      "  fetch(target + '/event', {method: 'POST', mode: 'no-cors', credentials: 'include', body: \"" + click + "\"}),\n"
      "  fetch(target + '/snapshot', {credentials: 'include'}),\n"
      "  fetch(target + '/?t=00000000000000000000000000000000', {mode: 'no-cors', credentials: 'include'}),\n"
      "  new Promise(r => { const i = new Image(); i.onload = i.onerror = r; i.src = target + '/snapshot'; }),\n"
      "]).then(() => { window.tried = true; });\n"
      "</script></body></html>";
  testsupport::CLoopbackServer attacker("127.0.0.1", [&](int fd) {
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    (void)n;
    std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(attackerPage.size()) + "\r\n\r\n" + attackerPage;
    testsupport::sendAllBytes(fd, response.data(), response.size());
  });
  testsupport::CTempFolder profile;
  testsupport::SScriptRun run;
  f.runWhile([&] {
    run = testsupport::runPlaywrightScript(
        testsupport::sourceDir(), testsupport::sourcePath("tests/app/ui/webfrontend.js"), profile.path(),
        {"ENTRY=" + f.m_web.entryAddress(), "SHOTS=" + shots,
         "ATTACKER=http://127.0.0.1:" + std::to_string(attacker.port()) + "/"},
        240);
  });
  EXPECT_EQ(run.m_status, 0) << run.m_output;
  EXPECT_EQ(f.m_owner->m_controller->m_lastAnswer, 1);
  EXPECT_EQ(f.m_owner->m_controller->m_name->stringValue(), "Photos backup");
  EXPECT_EQ(f.m_owner->m_controller->m_okPressed, 0);
  EXPECT_EQ(f.m_app.beepCount(), 0);
  EXPECT_GE(f.m_web.refusedRequests(), 4);
  for (const char* shot : {"ui-window.png", "ui-sheet.png", "ui-alert.png"}) {
    struct stat info;
    EXPECT_EQ(stat((shots + "/" + shot).c_str(), &info), 0) << shot;
  }
}

// Each typed key sends the field's whole text: however late one request is answered, the program ends
// with the last text typed, and a request never answered holds back the later ones only for a while.
TEST(WebFrontEndTest, TypedTextsReachTheProgramInTheOrderTyped) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  SWebFixture f;
  testsupport::CTempFolder profile;
  testsupport::SScriptRun run;
  f.runWhile([&] {
    run =
        testsupport::runPlaywrightScript(testsupport::sourceDir(), testsupport::sourcePath("tests/app/ui/postorder.js"),
                                         profile.path(), {"ENTRY=" + f.m_web.entryAddress()}, 240);
  });
  EXPECT_EQ(run.m_status, 0) << run.m_output;
  // Every event was queued before its answer; whatever the loop has not handled yet is handled now.
  f.m_app.dispatchPendingEvents();
  EXPECT_EQ(f.m_owner->m_controller->m_name->stringValue(), "Photos backup") << run.m_output;
}

// A program started anew serves under another address and token: the open page asks for the new
// address instead of reconnecting for ever, and follows only an address of this computer's page.
TEST(WebFrontEndTest, APageOfAnEndedStartAsksForTheNewAddress) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  SWebFixture f;
  const std::string shots = testsupport::screenshotDir();
  mkdir(shots.c_str(), 0755);
  WebFrontEnd next(f.m_app);
  EErrorCode status;
  next.start(0, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // The first start ends as soon as the page's stream is open, as a quit would end it.
  uint64_t watch = f.m_app.runLoop().addTimer(0.02, true, kDefaultRunLoopMode, [&] {
    if (f.m_web.openStreams() == 0) return;
    f.m_app.runLoop().invalidateTimer(watch);
    f.m_web.stop();
  });
  testsupport::CTempFolder profile;
  testsupport::SScriptRun run;
  // Read before the loop runs: the watch above stops the first start on the main thread meanwhile.
  const std::vector<std::string> environment = {"ENTRY=" + f.m_web.entryAddress(), "NEXT=" + next.entryAddress(),
                                                "SHOTS=" + shots};
  f.runWhile([&] {
    run = testsupport::runPlaywrightScript(testsupport::sourceDir(), testsupport::sourcePath("tests/app/ui/restart.js"),
                                           profile.path(), environment, 240);
  });
  next.stop();
  EXPECT_EQ(run.m_status, 0) << run.m_output;
  struct stat info;
  EXPECT_EQ(stat((shots + "/ui-restart.png").c_str(), &info), 0);
}

// A connection of the stream cut while the program refuses for a moment: the page tries again and is
// live once more, never asking for a new address; a 403 ends the waiting at once.
TEST(WebFrontEndTest, APageRidesOutAMomentOfRefusal) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  SWebFixture f;
  const std::string shots = testsupport::screenshotDir();
  mkdir(shots.c_str(), 0755);
  testsupport::CTempFolder profile;
  testsupport::SScriptRun run;
  f.runWhile([&] {
    run = testsupport::runPlaywrightScript(testsupport::sourceDir(), testsupport::sourcePath("tests/app/ui/refusal.js"),
                                           profile.path(), {"ENTRY=" + f.m_web.entryAddress(), "SHOTS=" + shots}, 240);
  });
  EXPECT_EQ(run.m_status, 0) << run.m_output;
  for (const char* shot : {"ui-reconnecting.png", "ui-reconnected.png"}) {
    struct stat info;
    EXPECT_EQ(stat((shots + "/" + shot).c_str(), &info), 0) << shot;
  }
}

}  // namespace
