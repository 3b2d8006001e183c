// What the page draws must fit what the model holds: a tab view without tabs draws its selected page
// alone (no tab bar, no frame), and a message box grows with its text so that no line of it is cut.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ui/Alert.h"
#include "app/ui/Controls.h"
#include "app/ui/snapshot.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WebFixture.h"

namespace ui {
namespace {

// A window holding a tab view of three pages, the second selected, each page with a label.
std::shared_ptr<Window> tabWindow(const std::string& title, const Rect& frame, bool tabless) {
  auto window = std::make_shared<Window>();
  window->setTitle(title);
  window->setFrame(frame);
  auto tabs = std::make_shared<TabView>();
  tabs->setIdentifier("pages");
  tabs->setFrame(Rect{10, 10, frame.width - 20, frame.height - 40});
  for (const char* label : {"First", "Second", "Third"}) {
    auto page = std::make_shared<View>();
    page->setFrame(Rect{0, 0, frame.width - 20, frame.height - 40});
    auto text = std::make_shared<TextField>();
    text->setFrame(Rect{20, 20, 200, 20});
    text->setEditable(false);
    text->setStringValue(std::string("Page ") + label);
    page->addSubview(text);
    tabs->addItem(label, page);
  }
  tabs->selectTabViewItemAtIndex(1);
  tabs->setTabless(tabless);
  window->contentView()->addSubview(tabs);
  return window;
}

// The snapshot tells a tabless view apart; a person's choice of a tab is refused there.
TEST(PageFitTest, ATablessTabViewIsMarkedInTheSnapshotAndRefusesATabChoice) {
  uitest::SUiFixture f;
  auto wizard = tabWindow("Wizard", Rect{20, 300, 400, 200}, true);
  auto tabbed = tabWindow("Tabs", Rect{460, 300, 400, 200}, false);
  wizard->makeKeyAndOrderFront();
  tabbed->makeKeyAndOrderFront();
  const std::string json = modelSnapshotJson(f.m_app, 0);
  EXPECT_EQ(json.find("\"tabless\":true"), json.rfind("\"tabless\":true")) << json;
  EXPECT_NE(json.find("\"tabless\":true"), std::string::npos) << json;
  auto* pages = dynamic_cast<TabView*>(wizard->findViewWithIdentifier("pages"));
  ASSERT_NE(pages, nullptr);
  pages->userSelect(0);
  EXPECT_EQ(pages->indexOfSelectedItem(), 1);
  auto* other = dynamic_cast<TabView*>(tabbed->findViewWithIdentifier("pages"));
  other->userSelect(0);
  EXPECT_EQ(other->indexOfSelectedItem(), 0);
}

// A message box grows by whole lines of its text; a short text keeps the layout's size.
TEST(PageFitTest, AMessageBoxGrowsWithItsText) {
  uitest::SUiFixture f;
  auto shortBox = Alert::alertWithMessageText("caption", "OK", "", "", "One line.");
  auto longBox = Alert::alertWithMessageText("caption", "OK", "", "", std::string(300, 'x'));
  ASSERT_TRUE(shortBox && longBox);
  EXPECT_EQ(shortBox->m_window->frame().height, 130);
  EXPECT_GT(longBox->m_text->frame().height, shortBox->m_text->frame().height + 3 * 17);
  // The buttons stay at the bottom, the caption above the text.
  EXPECT_EQ(longBox->m_defaultButton->frame().y, shortBox->m_defaultButton->frame().y);
  EXPECT_GE(longBox->m_caption->frame().y, longBox->m_text->frame().y + longBox->m_text->frame().height);
}

// A real browser: the tabless view draws no tab bar and its selected page; boxes with one line, two
// lines, lines of their own and a long path show every line whole. Screenshots kept.
TEST(PageFitWebTest, ChromiumDrawsNoTabsForATablessViewAndWholeMessageTexts) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  testsupport::SWebFixture f;
  auto wizard = tabWindow("Wizard", Rect{20, 560, 400, 200}, true);
  auto tabbed = tabWindow("Tabs", Rect{460, 560, 400, 200}, false);
  wizard->makeKeyAndOrderFront();
  tabbed->makeKeyAndOrderFront();
  const std::vector<std::string> texts = {
      "The backup has ended.",
      "The storage could not be reached. Check the address and the network connection, then try again.",
      "cannot read file, /tmp/tessaly-test-folder/Library/Application Support/tessaly/state/excludeSystem.txt",
      "First line.\nSecond line, a little longer than the first one.\nThird line.\n\nAfter an empty line.",
  };
  std::vector<std::shared_ptr<Alert>> boxes;
  const Rect places[] = {{20, 380, 0, 0}, {460, 380, 0, 0}, {20, 40, 0, 0}, {460, 40, 0, 0}};
  for (size_t i = 0; i < texts.size(); ++i) {
    auto box = Alert::alertWithMessageText("Box " + std::to_string(i + 1), "OK", "Cancel", "", texts[i]);
    ASSERT_NE(box, nullptr);
    box->m_window->setTitle("Box " + std::to_string(i + 1));
    Rect frame = box->m_window->frame();
    box->m_window->setFrame(Rect{places[i].x, places[i].y, frame.width, frame.height});
    box->m_window->makeKeyAndOrderFront();
    boxes.push_back(box);
  }
  const std::string shots = testsupport::screenshotDir();
  mkdir(shots.c_str(), 0755);
  testsupport::CTempFolder profile;
  testsupport::SScriptRun run;
  std::string textsJson = "[";
  for (const std::string& text : texts) textsJson += (textsJson.size() > 1 ? "," : "") + jsonString(text);
  textsJson += "]";
  f.runWhile([&] {
    run = testsupport::runPlaywrightScript(testsupport::sourceDir(), testsupport::sourcePath("tests/app/ui/pagefit.js"),
                                           profile.path(),
                                           {"ENTRY=" + f.m_web.entryAddress(), "SHOTS=" + shots, "TEXTS=" + textsJson},
                                           240);
  });
  EXPECT_EQ(run.m_status, 0) << run.m_output;
  for (const char* shot : {"ui-tabless.png", "ui-alert-lines.png"}) {
    struct stat info;
    EXPECT_EQ(stat((shots + "/" + shot).c_str(), &info), 0) << shot;
  }
}

}  // namespace
}  // namespace ui
