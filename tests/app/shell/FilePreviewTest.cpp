// The version preview: every opening is a window of its own that shows the loading row, and each
// window with its controller is freed when it closes while the others stay.
#include <gtest/gtest.h>

#include <memory>

#include "app/shell/FilePreview.h"
#include "app/ui/Application.h"
#include "tests/app/ui/UiTestSupport.h"

namespace {

TEST(FilePreviewTest, EachOpeningIsAWindowFreedWhenItCloses) {
  uitest::SUiFixture f;
  // No controller: no job selected, the window opens all the same.
  FilePreview* first = FilePreview::showFilePreview(TString("/home/me/Documents/report.txt"), nullptr);
  FilePreview* second = FilePreview::showFilePreview(TString("/home/me/Documents/report.txt"), nullptr);
  ASSERT_TRUE(first && second);
  ASSERT_NE(first, second);
  std::weak_ptr<ui::Object> firstController = first->weak_from_this();
  std::weak_ptr<ui::Object> firstWindow = first->m_window->weak_from_this();
  std::weak_ptr<ui::Object> secondController = second->weak_from_this();
  for (FilePreview* preview : {first, second}) {
    EXPECT_TRUE(preview->m_window->isVisible());
    EXPECT_EQ(preview->m_window->title(), "report.txt");
    EXPECT_EQ(preview->m_backupIndex, -1);
    EXPECT_EQ(preview->m_timestamp, -1);
    ASSERT_EQ(preview->m_versionsList->numberOfRows(), 1);
    EXPECT_EQ(preview->m_versionsList->cells().at(0).at(0).m_text, "Version list loading");
  }
  // Selecting the row changes nothing.
  EXPECT_TRUE(f.m_driver.select(second->m_versionsList, 0));
  EXPECT_EQ(second->m_state, 0);
  f.m_app.runUntilIdle();
  EXPECT_FALSE(firstController.expired());

  EXPECT_TRUE(f.m_driver.close(*first->m_window));
  f.m_app.runUntilIdle();
  EXPECT_TRUE(firstController.expired());
  EXPECT_TRUE(firstWindow.expired());
  ASSERT_FALSE(secondController.expired());
  EXPECT_TRUE(second->m_window->isVisible());

  EXPECT_TRUE(f.m_driver.close(*second->m_window));
  f.m_app.runUntilIdle();
  EXPECT_TRUE(secondController.expired());
}

}  // namespace
