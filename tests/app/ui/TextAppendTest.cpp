// Log appends on the wire: a page's stream gets only what was appended to a text view and only the
// views that changed; a page that joins mid-run gets the whole text once. Then a browser following a
// growing log whose lines carry markup.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/ui/Controls.h"
#include "app/ui/snapshot.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WebFixture.h"

namespace {

using namespace ui;

// The run log's window: the log and a button that appends a line, as a running backup does.
class CLogWindow : public Object {
 public:
  static const ClassInfo& staticClassInfo() {
    static const ClassInfo info =
        ClassBuilder<CLogWindow>("TextAppendLog", &Object::staticClassInfo()).action("append:", &CLogWindow::append).build();
    return info;
  }
  const ClassInfo& classInfo() const override { return staticClassInfo(); }
  CLogWindow() {
    m_window->setTitle("Run log");
    m_window->setFrame(Rect{200, 300, 480, 260});
    m_log->setIdentifier("log");
    m_log->setEditable(false);
    m_log->setFrame(Rect{20, 60, 440, 180});
    m_window->contentView()->addSubview(m_log);
    m_button->setIdentifier("append");
    m_button->setTitle("Append");
    m_button->setFrame(Rect{20, 16, 100, 28});
    m_button->setTarget(this);
    m_button->setAction("append:");
    m_window->contentView()->addSubview(m_button);
  }
  void append(Object*) { m_log->insertText("line " + std::to_string(++m_lines) + ": copied <b>\"x\"</b>\n"); }
  std::shared_ptr<Window> m_window = std::make_shared<Window>();
  std::shared_ptr<TextView> m_log = std::make_shared<TextView>();
  std::shared_ptr<Button> m_button = std::make_shared<Button>();
  int m_lines = 0;
};

TEST(TextAppendTest, AStreamGetsOnlyTheAppendedTextAndTheChangedViews) {
  uitest::SUiFixture f;
  CLogWindow w;
  w.m_log->setString("Dec 15 21:58:02 backup started\n");
  w.m_window->makeKeyAndOrderFront();
  const std::string button = "\"id\":" + std::to_string(w.m_button->objectId()) + ",";

  SPageCopy page;
  std::string json = modelSnapshotJson(f.m_app, 0, page);
  EXPECT_NE(json.find("\"text\":\"Dec 15 21:58:02 backup started\\n\""), std::string::npos) << json;
  uint64_t since = modelVersion();
  // Appends: only the new text, and not the views that did not change.
  w.append(nullptr);
  w.append(nullptr);
  json = modelSnapshotJson(f.m_app, since, page);
  since = modelVersion();
  EXPECT_NE(json.find("\"append\":\"line 1: copied \\u003cb\\u003e\\\"x\\\"\\u003c\\/b\\u003e\\nline 2: copied "),
            std::string::npos)
      << json;
  EXPECT_EQ(json.find("backup started"), std::string::npos);
  EXPECT_EQ(json.find(button), std::string::npos);
  // Many lines cost the bytes of the new line, not of the log.
  for (int i = 0; i < 2000; ++i) w.append(nullptr);
  json = modelSnapshotJson(f.m_app, since, page);
  since = modelVersion();
  w.append(nullptr);
  EXPECT_LT(modelSnapshotJson(f.m_app, since, page).size(), json.size() / 100);
  since = modelVersion();

  // A reset (or an insert that is no append) sends the whole text again.
  w.m_log->setString("cleared\n");
  json = modelSnapshotJson(f.m_app, since, page);
  since = modelVersion();
  EXPECT_NE(json.find("\"text\":\"cleared\\n\""), std::string::npos) << json;
  w.m_log->setSelectedLocation(0);
  w.m_log->insertText(">> ");
  json = modelSnapshotJson(f.m_app, since, page);
  since = modelVersion();
  EXPECT_NE(json.find("\"text\":\"\\u003e\\u003e cleared\\n\""), std::string::npos) << json;

  // A page that joins now gets the whole text once, then appends; a stateless look gets the whole text.
  SPageCopy late;
  EXPECT_NE(modelSnapshotJson(f.m_app, 0, late).find("\"text\":\"\\u003e\\u003e cleared\\n\""), std::string::npos);
  const uint64_t joined = modelVersion();
  w.m_log->setSelectedLocation(w.m_log->string().size());
  w.append(nullptr);
  EXPECT_NE(modelSnapshotJson(f.m_app, joined, late).find("\"append\":\"line 2004"), std::string::npos);
  EXPECT_NE(modelSnapshotJson(f.m_app, joined).find("\"text\":\"\\u003e\\u003e cleared\\nline 2004"), std::string::npos);

  // A window new to the page comes whole, and a view added later comes with the views inside it.
  auto other = std::make_shared<Window>();
  auto label = std::make_shared<TextField>();
  label->setStringValue("made before it was shown");
  other->contentView()->addSubview(label);
  since = modelVersion();
  other->makeKeyAndOrderFront();
  EXPECT_NE(modelSnapshotJson(f.m_app, since, page).find("made before it was shown"), std::string::npos);
  auto box = std::make_shared<Box>();
  auto inner = std::make_shared<TextField>();
  inner->setStringValue("inside the box");
  box->addSubview(inner);
  since = modelVersion();
  other->contentView()->addSubview(box);
  EXPECT_NE(modelSnapshotJson(f.m_app, since, page).find("inside the box"), std::string::npos);
}

// A real browser: the page opened on a log with lines, then lines appended by the program arrive as
// appends and show after the first ones, markup as text.
TEST(TextAppendWebTest, ChromiumFollowsAGrowingLogShownLiterally) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  testsupport::SWebFixture f;
  CLogWindow w;
  w.m_log->setString("Dec 15 21:58:02 <script>alert(1)</script> started\n");
  w.m_window->makeKeyAndOrderFront();
  const std::string shots = testsupport::screenshotDir();
  mkdir(shots.c_str(), 0755);
  testsupport::CTempFolder profile;
  testsupport::SScriptRun run;
  f.runWhile([&] {
    run = testsupport::runPlaywrightScript(testsupport::sourceDir(),
                                           testsupport::sourcePath("tests/app/ui/textappend.js"), profile.path(),
                                           {"ENTRY=" + f.m_web.entryAddress(), "SHOTS=" + shots}, 240);
  });
  EXPECT_EQ(run.m_status, 0) << run.m_output;
  EXPECT_EQ(w.m_lines, 3);
  struct stat info;
  EXPECT_EQ(stat((shots + "/ui-log-appends.png").c_str(), &info), 0);
}

}  // namespace
