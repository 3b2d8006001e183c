// Layout files: loading, translation on awake, connections, and what a broken layout does.
#include "app/ui/Layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "app/ui/NSMenuTrans.h"
#include "catalogue/catalogue.h"
#include "tests/app/ui/SampleWindow.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/support/BuildPaths.h"

namespace {

using namespace ui;

// The sample classes are registered before a test loads a layout, because the loader finds classes
// by name. The awake log is a static shared by the whole process, so entries of an earlier test
// would otherwise show up in the comparison with the expected order.
struct LayoutTest : ::testing::Test {
  void SetUp() override {
    fillMessageCatalogue();
    uitest::registerSampleClasses();
    uitest::awakeLog().clear();
  }
  uitest::SUiFixture f;
};

std::string text(Window& window, const char* identifier) {
  auto* control = dynamic_cast<Control*>(window.findViewWithIdentifier(identifier));
  return control ? control->stringValue() : std::string("<none>");
}

TEST_F(LayoutTest, TheSampleLoadsTranslatesConnectsAndAwakesTheOwnerLast) {
  auto owner = std::make_shared<uitest::SampleOwner>();
  // The owner doubles as the application delegate, so the help click further down can be counted
  // in its m_helpPressed.
  f.m_app.setDelegate(owner.get());
  std::vector<std::shared_ptr<Object>> topLevel;
  // The owner must outlive the connections made here, as the loader gets a bare pointer. The
  // shared pointer of the test holds it until after releaseNibsOfOwner.
  ASSERT_TRUE(loadNibNamed("sample", owner.get(), &topLevel));
  ASSERT_NE(owner->m_window, nullptr);
  ASSERT_NE(owner->m_controller, nullptr);
  EXPECT_EQ(topLevel.size(), 3u);  // window, menu, controller
  // Comparing the whole log checks the order and also that neither object was awakened twice.
  EXPECT_EQ(uitest::awakeLog(), (std::vector<std::string>{"controller", "owner"}));

  Window& w = *owner->m_window;
  struct SCase {
    const char* view;
    const char* shown;
  } cases[] = {
      {"title", "Backup storage"},      // "gmsg_" loses its prefix
      {"known", "Scheduler"},           // a catalogue key
      {"missing", ""},                  // a key the catalogue lacks
      {"plain", "Hello"},               // no prefix
      {"name", "tmsg_scheduler"},       // an editable field in a translated view keeps its text
      {"translatedInput", "Hello"},     // a translated field is translated even when editable
      {"inside", "Inside a tab"},       // views inside a tab are translated
      {"check", "Verify after backup"}, // button titles
      {"ok", "OK"},
      {"kind", "Local folder"},         // other controls keep their texts
  };
  for (const SCase& c : cases) EXPECT_EQ(text(w, c.view), c.shown) << c.view;
  auto* box = dynamic_cast<Box*>(w.findViewWithIdentifier("box"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->title(), "Options");
  auto* tabs = dynamic_cast<TabView*>(w.findViewWithIdentifier("tabs"));
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->items()[0].m_label, "tmsg_scheduler");  // tab labels stay
  auto* table = dynamic_cast<TableView*>(w.findViewWithIdentifier("table"));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->columnWithIdentifier("main")->m_headerTitle, "Name");
  ASSERT_NE(w.toolbar(), nullptr);
  EXPECT_EQ(w.toolbar()->m_items[0]->m_label, "General");
  EXPECT_EQ(w.toolbar()->m_items[1]->m_paletteLabel, "Scheduler");
  EXPECT_EQ(owner->m_menu->m_title, "Tessaly");
  EXPECT_EQ(owner->m_menu->itemWithTag(7)->m_submenu->m_title, "Scheduler");
  EXPECT_EQ(owner->m_menu->itemWithTag(3)->m_title, "Backup now");

  // The help button (bezel 9) goes to the application delegate's help:, whatever the file said.
  w.makeKeyAndOrderFront();
  // The click must raise m_helpPressed and leave m_okPressed at 0, which shows that it did not
  // reach the controller. The return key afterwards brings m_okPressed to 1.
  auto* help = dynamic_cast<Button*>(w.findViewWithIdentifier("help"));
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->action(), "help:");
  EXPECT_TRUE(f.m_driver.click(help));
  EXPECT_EQ(owner->m_helpPressed, 1);
  EXPECT_EQ(owner->m_controller->m_okPressed, 0);
  // The other connections work through the event path.
  EXPECT_TRUE(f.m_driver.key(w, "\r"));
  // The controller's selectTab: copies the tag of the sending toolbar item, so the 2 expected
  // below is the tag of this second item.
  EXPECT_TRUE(f.m_driver.clickToolbarItem(w, *w.toolbar()->m_items[1]));
  EXPECT_EQ(owner->m_controller->m_okPressed, 1);
  EXPECT_EQ(owner->m_controller->m_tabSelected, 2);
  // The rows come from the controller, which reloads the table in awakeFromNib. The count
  // therefore also shows that the table was connected before the controller awoke.
  EXPECT_EQ(table->numberOfRows(), 2);
  releaseNibsOfOwner(owner.get());
}

TEST_F(LayoutTest, OnASystemBefore108TheLoaderHandsOutNoTopLevelObjects) {
  auto owner = std::make_shared<uitest::SampleOwner>();
  std::vector<std::shared_ptr<Object>> topLevel;
  setSystemVersion(10, 7);
  // An EXPECT, not an ASSERT: a failed ASSERT would leave the test before the next line sets the
  // version to 10.12, and later tests would run with 10.7.
  EXPECT_TRUE(loadNibNamed("sample", owner.get(), &topLevel));
  setSystemVersion(10, 12);
  EXPECT_TRUE(topLevel.empty());
  // The objects are kept for the owner all the same.
  ASSERT_NE(owner->m_window, nullptr);
  EXPECT_EQ(text(*owner->m_window, "ok"), "OK");
  releaseNibsOfOwner(owner.get());
}

// A file that cannot be opened gives an empty string, not an error. The replacements made in it
// then report that their search text is absent.
std::string sampleText() {
  std::ifstream file(testsupport::sourcePath("tests/app/ui/layouts/sample.json"));
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Changes the first occurrence and works on its own copy, so one good text can serve all the
// cases. When the search text is absent it records a failure and returns the text as it was;
// without that, an edit to the sample file could turn a broken case into a good layout unnoticed.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(LayoutTest, ABrokenLayoutIsAnErrorNamingFileObjectAndNameAndShowsNothing) {
  const std::string good = sampleText();
  // Each case breaks one thing. For instance, pointing m_ok at "status" keeps both names known but
  // gives the outlet an object of a kind it does not accept, so the error must name the outlet and
  // the object.
  struct SCase {
    const char* what;
    std::string layout;
    const char* message;
  } cases[] = {
      {"unknown class", replaced(good, "\"class\": \"PopUpButton\"", "\"class\": \"NSComboBoxTrans\""),
       "sample.json: object kind: unknown class NSComboBoxTrans"},
      {"unknown outlet", replaced(good, "\"m_status\": \"status\"", "\"m_statusLine\": \"status\""),
       "sample.json: object ctl: unknown outlet m_statusLine"},
      {"unknown action", replaced(good, "\"ctl.ask:\"", "\"ctl.askTwice:\""),
       "sample.json: object ask: unknown action askTwice:"},
      {"unknown owner outlet", replaced(good, "\"m_menu\": \"menu\"", "\"m_mainMenu\": \"menu\""),
       "sample.json: object owner: unknown outlet m_mainMenu"},
      {"outlet of the wrong kind", replaced(good, "\"m_ok\": \"ok\"", "\"m_ok\": \"status\""),
       "sample.json: object ctl: outlet m_ok cannot hold status"},
      {"unknown object", replaced(good, "\"m_table\": \"table\"", "\"m_table\": \"tableView\""),
       "sample.json: object ctl: m_table names unknown object tableView"},
      {"not JSON", "{ \"objects\": [", "sample.json: object ?: cannot parse layout"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    uitest::awakeLog().clear();
    // Owner, instance and status are new for each case, so nothing connected or reported by one
    // broken layout can satisfy the checks of the next.
    auto owner = std::make_shared<uitest::SampleOwner>();
    NibInstance instance;
    EErrorCode status;
    loadLayoutText(c.layout, "sample.json", owner.get(), instance, status);
    ASSERT_TRUE(status.isFailure());
    // The message is compared as a prefix, cut to the length of the expected text, so whatever
    // follows "cannot parse layout" is left open. A message shorter than expected still fails.
    EXPECT_EQ(std::string(status.m_message.c_str()).substr(0, strlen(c.message)), c.message);
    EXPECT_TRUE(instance.m_allObjects.empty());
    EXPECT_TRUE(uitest::awakeLog().empty());
    EXPECT_TRUE(f.m_app.windows().empty());
  }
  // Through the loader: false, nothing kept.
  auto owner = std::make_shared<uitest::SampleOwner>();
  EErrorCode status;
  // The null list says that the caller does not want the top-level objects. Unlike the cases
  // above, the message is compared in full.
  EXPECT_FALSE(loadNibNamed("no-such-layout", owner.get(), nullptr, status));
  EXPECT_EQ(status.m_message, "cannot load layout no-such-layout, no such layout");
}

}  // namespace
