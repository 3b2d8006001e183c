// Search fields: typing searches as it goes, the cancel button empties the field, the page gets the
// text literally, and a browser types into one and cancels it.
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

// The browser's owner: every search it is sent, and every change its delegate hears of.
class CSearcher : public Object, public ITextFieldDelegate {
 public:
  static const ClassInfo& staticClassInfo() {
    static const ClassInfo info =
        ClassBuilder<CSearcher>("SearchFieldSearcher", &Object::staticClassInfo()).action("search:", &CSearcher::search).build();
    return info;
  }
  const ClassInfo& classInfo() const override { return staticClassInfo(); }
  void search(Object* sender) { m_searches.push_back(static_cast<SearchField*>(sender)->stringValue()); }
  void controlTextDidChange(TextField&) override { ++m_changes; }
  std::vector<std::string> m_searches;
  int m_changes = 0;
};

std::shared_ptr<SearchField> searchField(Window& window, CSearcher& searcher) {
  auto field = std::make_shared<SearchField>();
  field->setIdentifier("search");
  field->setPlaceholder("Search");
  field->setFrame(Rect{20, 20, 220, 22});
  field->setTarget(&searcher);
  field->setAction("search:");
  field->setDelegate(&searcher);
  window.contentView()->addSubview(field);
  return field;
}

TEST(SearchFieldTest, TypingSearchesAndTheCancelButtonEmptiesTheField) {
  uitest::SUiFixture f;
  auto window = f.window("Files");
  CSearcher searcher;
  auto field = searchField(*window, searcher);
  EXPECT_TRUE(f.m_driver.type(field.get(), "Doc"));
  EXPECT_TRUE(f.m_driver.type(field.get(), "Docs \"<b>\""));
  EXPECT_EQ(searcher.m_searches, (std::vector<std::string>{"Doc", "Docs \"<b>\""}));
  EXPECT_EQ(searcher.m_changes, 2);
  EXPECT_EQ(window->firstResponder(), field.get());
  const std::string json = modelSnapshotJson(f.m_app, 0);
  EXPECT_NE(json.find("\"kind\":\"searchfield\",\"name\":\"search\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"text\":\"Docs \\\"\\u003cb\\u003e\\\"\",\"editable\":true,\"secure\":false,\"placeholder\":\"Search\""),
            std::string::npos)
      << json;

  // The cancel button: empties and searches once; on an empty field it does nothing.
  EXPECT_TRUE(f.m_driver.click(field.get()));
  EXPECT_EQ(field->stringValue(), "");
  EXPECT_TRUE(f.m_driver.click(field.get()));
  EXPECT_EQ(searcher.m_searches, (std::vector<std::string>{"Doc", "Docs \"<b>\"", ""}));
  // Not editable: neither typing nor the cancel button changes it.
  field->setStringValue("kept");
  field->setEditable(false);
  EXPECT_FALSE(f.m_driver.type(field.get(), "other"));
  f.m_driver.click(field.get());
  EXPECT_EQ(field->stringValue(), "kept");
  EXPECT_EQ(searcher.m_searches.size(), 3u);
}

// A real browser: text with markup typed into the search field reaches the program as typed; the
// cancel button shows and empties it.
TEST(SearchFieldWebTest, ChromiumTypesIntoTheSearchFieldAndCancels) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  testsupport::SWebFixture f;
  auto window = std::make_shared<Window>();
  window->setTitle("Files");
  window->setFrame(Rect{200, 400, 300, 80});
  CSearcher searcher;
  auto field = searchField(*window, searcher);
  window->makeKeyAndOrderFront();
  const std::string shots = testsupport::screenshotDir();
  mkdir(shots.c_str(), 0755);
  testsupport::CTempFolder profile;
  testsupport::SScriptRun run;
  f.runWhile([&] {
    run = testsupport::runPlaywrightScript(testsupport::sourceDir(),
                                           testsupport::sourcePath("tests/app/ui/searchfield.js"), profile.path(),
                                           {"ENTRY=" + f.m_web.entryAddress(), "SHOTS=" + shots}, 240);
  });
  EXPECT_EQ(run.m_status, 0) << run.m_output;
  EXPECT_EQ(field->stringValue(), "");
  ASSERT_GE(searcher.m_searches.size(), 2u);
  EXPECT_EQ(searcher.m_searches[searcher.m_searches.size() - 2], "<img src=x>");
  struct stat info;
  EXPECT_EQ(stat((shots + "/ui-searchfield.png").c_str(), &info), 0);
}

}  // namespace
