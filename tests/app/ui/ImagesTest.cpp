// Bundled images: which names have one, what the page may fetch, what the snapshot names, and a browser
// drawing them in image views, table cells and drawings where it drew signs and grey boxes before.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/ui/Controls.h"
#include "app/ui/TableView.h"
#include "app/ui/resources.h"
#include "app/ui/snapshot.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/RawClient.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WebFixture.h"

namespace {

using namespace ui;

// Image names are followed from the lookup to the places that use them: the web server, the model
// snapshot and a browser. bundledImage answers null for a name it does not have, and the other
// tests build on that rule. The server test sends raw requests and compares the body with the
// bytes from the same lookup. The browser test fills a window with an image view for a known name,
// one for an unknown name, a drawing and a table, then runs a script against the served page.
TEST(ImagesTest, OnlyBuiltInNamesHaveAnImage) {
  // The backup list's status images and the message boxes' signs are built in.
  for (const char* name : {"statusSchedule.png", "statusOk.png", "statusError.png", "statusWork.png", "statusNo.png",
                           "statusWarning.png", "icon_error.png", "icon_warning.png", "icon_info.png", "tray.png"}) {
    const std::string* image = bundledImage(name);
    // This has to be an ASSERT, since the next line dereferences the pointer.
    ASSERT_NE(image, nullptr) << name;
    // The first eight bytes are the PNG signature, so the entry is checked to hold image data and
    // not just to exist.
    EXPECT_EQ(image->compare(0, 8, "\x89PNG\r\n\x1a\n"), 0) << name;
  }
  // A name of another kind takes its stem's PNG.
  EXPECT_EQ(bundledImage("tray.icns"), bundledImage("tray.png"));
  // Addresses are compared, not contents: a name without an extension leads to the same stored
  // image as the full name.
  EXPECT_EQ(bundledImage("tray"), bundledImage("tray.png"));
  // Only a bare name matches. A folder part, a leading or trailing slash, a backslash or an empty
  // stem finds nothing, even where the rest spells a built-in image. For "statusOk.PNG.png" the
  // stem is "statusOk.PNG", which is not a built-in one.
  for (const char* name : {"", "nothing.png", "nothing", "../images/statusOk.png", "images/statusOk.png",
                           "./statusOk.png", ".png", "..", "statusOk.png/", "/statusOk.png", "statusOk.PNG.png",
                           "..\\statusOk.png"})
    EXPECT_EQ(bundledImage(name), nullptr) << name;
  // Layouts and the page are resources too, but no images.
  EXPECT_EQ(bundledImage("app.js"), nullptr);
  // The list and the lookup have to agree: a name that is listed but not found would promise the
  // page an image it cannot fetch.
  const std::vector<std::string> names = bundledImageNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "statusOk.png"), names.end());
  for (const std::string& name : names) EXPECT_NE(bundledImage(name), nullptr) << name;
}

// One request as raw text; answers the whole response.
std::string exchange(int port, const std::string& request) {
  int fd = testsupport::connectToLoopback(port);
  // An empty answer stands for a failed connection. It matches no expected status line, so the
  // caller's comparison reports it.
  if (fd < 0) return std::string();
  testsupport::sendAllBytes(fd, request.data(), request.size());
  std::string response;
  // The response counts as complete when the server closes the connection, so no content length
  // has to be parsed here.
  testsupport::waitForPeerClose(fd, 20, &response);
  close(fd);
  return response;
}

TEST(ImagesTest, ThePageServesBuiltInImagesOnlyAndOnlyToItself) {
  testsupport::SWebFixture f;
  // The request is written by hand so that dots and percent signs reach the server as they stand;
  // an ordinary HTTP client may tidy up such a path before sending it.
  auto get = [&](const std::string& path, bool withCookie) {
    return exchange(f.m_web.port(), "GET " + path + " HTTP/1.1\r\nHost: " + f.host() + "\r\n" +
                                        (withCookie ? "Cookie: tessaly_ui=" + f.token() + "\r\n" : "") + "\r\n");
  };
  // The first and third rows ask for the same image and differ only in the cookie, so the 403
  // comes from the missing cookie alone. The tray.icns row succeeds through the stem rule and is
  // served tray.png. The encoded rows hide "../" as "..%2f" and "%2e%2e/", and a query after a
  // valid name also gives 404.
  struct SCase {
    const char* path;
    bool cookie;
    const char* status;
  } cases[] = {
      {"/images/statusOk.png", true, "HTTP/1.1 200 OK"},
      {"/images/tray.icns", true, "HTTP/1.1 200 OK"},
      {"/images/statusOk.png", false, "HTTP/1.1 403 Forbidden"},
      {"/images/../app.js", true, "HTTP/1.1 404 Not Found"},
      {"/images/..%2fapp.js", true, "HTTP/1.1 404 Not Found"},
      {"/images/%2e%2e/web/app.js", true, "HTTP/1.1 404 Not Found"},
      {"/images/unknown.png", true, "HTTP/1.1 404 Not Found"},
      {"/images/", true, "HTTP/1.1 404 Not Found"},
      {"/images/statusOk.png?x=1", true, "HTTP/1.1 404 Not Found"},
  };
  std::vector<std::string> answers;
  // The answers are collected in the order of the cases and checked after the run, so index i
  // pairs a response with its row.
  f.runWhile([&] {
    for (const SCase& c : cases) answers.push_back(get(c.path, c.cookie));
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(answers[i].substr(0, answers[i].find("\r\n")), cases[i].status) << cases[i].path;
    // The policy header is expected on refusals as well, not only on the images served.
    EXPECT_NE(answers[i].find("Content-Security-Policy: default-src 'none';"), std::string::npos) << cases[i].path;
  }
  // The image itself, as a PNG, with its exact bytes.
  const std::string& png = *bundledImage("statusOk.png");
  // Index 0 relies on the first row being the successful request for statusOk.png; keep it first
  // when adding cases.
  EXPECT_NE(answers[0].find("Content-Type: image/png\r\n"), std::string::npos);
  // The body ends the response, so its last png.size() bytes must equal the stored image.
  EXPECT_EQ(answers[0].substr(answers[0].size() - png.size()), png);
}

TEST(ImagesTest, AWholeModelNamesTheImagesAndAChangeDoesNot) {
  testsupport::SWebFixture f;
  auto window = std::make_shared<Window>();
  window->makeKeyAndOrderFront();
  // Version 0 asks for the whole model, as a page does that has seen nothing yet.
  const std::string whole = modelSnapshotJson(f.m_app, 0);
  const size_t list = whole.find("\"images\":[");
  ASSERT_NE(list, std::string::npos) << whole.substr(0, 400);
  // The text is cut at the list's closing bracket, so a name elsewhere in the model cannot satisfy
  // the checks. The quotes in the names searched for make them match whole entries.
  const std::string names = whole.substr(list, whole.find(']', list) - list);
  for (const char* name : {"\"icon_error.png\"", "\"statusOk.png\"", "\"tray.png\""})
    EXPECT_NE(names.find(name), std::string::npos) << name << " in " << names;
  window->setTitle("Backup jobs");
  // Asking from one version back yields a change, which leaves the list out.
  EXPECT_EQ(modelSnapshotJson(f.m_app, modelVersion() - 1).find("\"images\""), std::string::npos);
}

// A view whose drawing holds images: a bundled one, and one without a file (a grey box).
class CIconStrip : public View {
 public:
  // The background fills the 120 by 40 frame the test gives this view. The two 32-point squares
  // span x 8 to 40 and 48 to 80, so they do not overlap.
  void drawRect(Graphics& graphics) override {
    graphics.fillRect(Rect{0, 0, 120, 40}, "#ffffff");
    graphics.drawImage("statusWork.png", Rect{8, 4, 32, 32}, 2, 1.0);
    graphics.drawImage("no such image", Rect{48, 4, 32, 32}, 2, 1.0);
  }
};

// Serves one table as both data source and delegate: the text comes from objectValue and the image
// from willDisplayCell. Both index by row, so the row count of 3 must match the length of both
// arrays. Row 1, for example, shows "Photos" with statusError.png.
class CStatusRows : public ITableViewDataSource, public ITableViewDelegate {
 public:
  int32_t numberOfRowsInTableView(TableView&) override { return 3; }
  std::string objectValue(TableView&, TableColumn&, int32_t row) override {
    const char* names[] = {"Documents", "Photos", "Mail"};
    return names[row];
  }
  void willDisplayCell(TableView&, Cell& cell, TableColumn&, int32_t row) override {
    const char* images[] = {"statusOk.png", "statusError.png", "statusWork.png"};
    cell.m_image = images[row];
  }
};

// A real browser draws the bundled images where a name has one and keeps the sign where it has none.
TEST(ImagesWebTest, ChromiumDrawsBundledImagesInViewsCellsAndDrawings) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  // The skip comes before the fixture is built, so nothing is set up on a machine that cannot run
  // the browser.
  if (!reason.empty()) GTEST_SKIP() << reason;
  testsupport::SWebFixture f;
  auto window = std::make_shared<Window>();
  window->setTitle("Images");
  window->setFrame(Rect{200, 300, 420, 220});
  // Adding the view to the content view shares its ownership with the window.
  auto add = [&](const std::shared_ptr<View>& view, const Rect& frame, const char* name) {
    view->setFrame(frame);
    view->setIdentifier(name);
    window->contentView()->addSubview(view);
  };
  auto error = std::make_shared<ImageView>();
  error->setImage("icon_error.png");
  add(error, Rect{20, 140, 64, 64}, "bundled");
  auto unknown = std::make_shared<ImageView>();
  unknown->setImage("warning_of_nobody");
  add(unknown, Rect{100, 140, 64, 64}, "sign");
  auto strip = std::make_shared<CIconStrip>();
  add(strip, Rect{200, 160, 120, 40}, "strip");
  strip->display();
  CStatusRows rows;
  auto table = std::make_shared<TableView>();
  auto column = std::make_shared<TableColumn>();
  column->m_identifier = "name";
  column->m_headerTitle = "Backup";
  column->m_width = 240;
  table->addTableColumn(column);
  // The table is given plain addresses, so rows is a local of the test that stays in scope through
  // the browser run.
  table->setDataSource(&rows);
  table->setDelegate(&rows);
  add(table, Rect{20, 20, 260, 100}, "jobs");
  table->reloadData();
  table->display();
  window->makeKeyAndOrderFront();

  const std::string shots = testsupport::screenshotDir();
  // The result is not checked because the folder may already exist; the stat at the end tells
  // whether the screenshot is there.
  mkdir(shots.c_str(), 0755);
  testsupport::CTempFolder profile;
  testsupport::SScriptRun run;
  f.runWhile([&] {
    run = testsupport::runPlaywrightScript(testsupport::sourceDir(), testsupport::sourcePath("tests/app/ui/images.js"),
                                           profile.path(), {"ENTRY=" + f.m_web.entryAddress(), "SHOTS=" + shots}, 240);
  });
  // The script's output is attached, since the exit status alone would not tell which of its steps
  // failed.
  EXPECT_EQ(run.m_status, 0) << run.m_output;
  struct stat info;
  EXPECT_EQ(stat((shots + "/ui-images.png").c_str(), &info), 0);
}

}  // namespace
