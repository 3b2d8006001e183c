// Open and save panels as model windows, driven like any window.
#include "app/ui/OpenPanel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/app/ui/UiTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace ui;

// Scrolls the list so that the row asked about is the single visible one, then draws it. The first
// entry of cells() therefore belongs to that row, and its first column holds the name. Gives -1
// when no row matches, also for an empty list. The list stays scrolled to the last row tried.
int32_t rowNamed(TableView& list, const std::string& name) {
  for (int32_t row = 0; row < list.numberOfRows(); ++row) {
    list.setVisibleRows(row, 1);
    list.display();
    if (!list.cells().empty() && list.cells()[0][0].m_text == name) return row;
  }
  return -1;
}

TEST(OpenPanelTest, AFolderIsEnteredByDoubleClickAndAFileChosen) {
  uitest::SUiFixture f;
  testsupport::CTempFolder folder;
  ASSERT_EQ(mkdir((folder.path() + "/saved").c_str(), 0700), 0);
  ASSERT_TRUE(testsupport::writeFileBytes(folder.path() + "/saved/configuration.conf", "x"));
  ASSERT_TRUE(testsupport::writeFileBytes(folder.path() + "/.hidden", "x"));

  auto panel = OpenPanel::openPanel();
  ASSERT_NE(panel, nullptr);
  panel->m_directory = folder.path();
  panel->m_message = "Choose a saved configuration";
  // The steps are handed over before runModal, because that call does not return until the panel
  // has ended. They run inside the modal run.
  f.m_driver.onModal([&](Window& w) {
    TableView& list = *panel->m_list;
    EXPECT_EQ(rowNamed(list, ".hidden"), -1);
    // A folder cannot be chosen by an open panel for files: it says so and stays.
    EXPECT_TRUE(f.m_driver.select(&list, rowNamed(list, "saved")));
    EXPECT_TRUE(f.m_driver.key(w, "\r"));
    EXPECT_EQ(panel->m_errorLabel->stringValue(), "choose a file");
    // Entering the folder replaces the contents of the list, so the row of the file is looked up
    // again afterwards and no earlier number is reused.
    EXPECT_TRUE(f.m_driver.doubleClick(&list, rowNamed(list, "saved")));
    EXPECT_EQ(panel->m_folderLabel->stringValue(), folder.path() + "/saved");
    EXPECT_TRUE(f.m_driver.select(&list, rowNamed(list, "configuration.conf")));
    EXPECT_TRUE(f.m_driver.click(w.findViewWithIdentifier("ok")));
  });
  EXPECT_EQ(panel->runModal(), 1);
  EXPECT_EQ(panel->path(), folder.path() + "/saved/configuration.conf");
  EXPECT_FALSE(panel->m_window->isVisible());
  EXPECT_TRUE(f.m_driver.failures().empty());
}

TEST(OpenPanelTest, ASavePanelAddsTheTypeAndItsValidatorMayKeepItOpen) {
  uitest::SUiFixture f;
  testsupport::CTempFolder folder;
  auto panel = OpenPanel::savePanel();
  ASSERT_NE(panel, nullptr);
  panel->m_directory = folder.path();
  panel->m_allowedFileTypes = {"conf"};
  panel->m_allowsOtherFileTypes = false;
  panel->m_nameFieldStringValue = "configuration";
  int validations = 0;
  // The first call refuses and the second accepts, writing "not yet" both times. The counter also
  // guards the "../escape" step: had that name reached the validator, it would have been the
  // second call and the panel would have closed. The error "enter a file name" shows that the name
  // is turned down earlier, which leaves the accepting call for "mine".
  panel->m_validate = [&](const std::string&, std::string& message) {
    message = "not yet";
    return ++validations > 1;
  };
  f.m_driver.onModal([&](Window& w) {
    EXPECT_TRUE(f.m_driver.click(w.findViewWithIdentifier("ok")));
    EXPECT_EQ(panel->m_errorLabel->stringValue(), "not yet");
    EXPECT_TRUE(f.m_driver.type(w.findViewWithIdentifier("name"), "../escape"));
    EXPECT_TRUE(f.m_driver.click(w.findViewWithIdentifier("ok")));
    EXPECT_EQ(panel->m_errorLabel->stringValue(), "enter a file name");
    EXPECT_TRUE(f.m_driver.type(w.findViewWithIdentifier("name"), "mine"));
    EXPECT_TRUE(f.m_driver.click(w.findViewWithIdentifier("ok")));
  });
  EXPECT_EQ(panel->runModal(), 1);
  // The typed name "mine" has no type, so the allowed type "conf" is added and the path ends in
  // "/mine.conf".
  EXPECT_EQ(panel->path(), folder.path() + "/mine.conf");

  // The same panel is run again with steps of its own. Escape ends it with 0, where a confirmed
  // choice gave 1.
  f.m_driver.onModal([&](Window& w) { EXPECT_TRUE(f.m_driver.key(w, "\x1b")); });
  EXPECT_EQ(panel->runModal(), 0);
}

}  // namespace
