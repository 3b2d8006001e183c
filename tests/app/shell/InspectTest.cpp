// The verification report on the real engine: the job's history after real backup and verify runs,
// rows cut to five lines with an expand button, the check box, copy and the log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "app/shell/Inspect.h"
#include "app/ui/Pasteboard.h"
#include "tests/app/shell/FileBrowserFixture.h"

namespace {

using namespace shelltest;

class InspectTest : public FileBrowserFixture {
 protected:
  void SetUp() override {
    FileBrowserFixture::SetUp();
    // The file browser's own outlets receive the window and its controller.
    ASSERT_TRUE(loadNibNamed("inspect", m_window.get(), nullptr));
    ASSERT_TRUE(m_window->m_inspectBackup && m_window->m_inspectBackupDelegate);
    report().m_controller = &m_controller;
    report().m_handBacks = &m_handBacks;
    m_handBacks.m_recordOpens = true;
    // On screen, so the driver's clicks reach it.
    m_window->m_inspectBackup->orderFront();
  }
  Inspect& report() { return *m_window->m_inspectBackupDelegate; }
  ui::TableView& table() { return *report().m_tableView; }
  int32_t jobRow() { return m_controller.indexOfBackup(&job()); }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (int32_t row = 0; row < table().numberOfRows(); ++row) out.push_back(report().stringForRow(row));
    return out;
  }
  // The shown cell of the row in the column ("status", "expand", "text").
  const ui::Cell& cell(int32_t row, const char* column) {
    size_t index = 0;
    while (table().tableColumns()[index]->m_identifier != column) ++index;
    return table().cells().at(static_cast<size_t>(row - table().firstVisibleRow())).at(index);
  }
  int32_t expandColumn() { return 1; }
};

// An empty history explains itself in one row without an icon; real runs show newest first with their
// icons; the check box keeps only consistency problems. No job, or this computer's empty list: no rows.
TEST_F(InspectTest, RowsFollowTheJobsRealRuns) {
  report().setBackupIndex(jobRow());
  EXPECT_EQ(texts(), std::vector<std::string>{"No events available for this backup"});
  EXPECT_EQ(cell(0, "status").m_image, "");
  ASSERT_TRUE(m_driver.click(report().m_onlyBackupConsistencyProblems));
  EXPECT_EQ(texts(), std::vector<std::string>{"No consistency problems for this backup"});
  EXPECT_EQ(cell(0, "expand").m_text, "");

  runToItsEnd(schedule_backup);
  runToItsEnd(schedule_verify);
  // A consistency problem as a verify run records it, its text with markup that stays text.
  job().m_schedule.addEvent(TString("/nowhere/verify.log"), TString("<b>node 12</b> is damaged"));
  // The box goes off again as the job is shown anew; the reload that the sheet's run serves shows
  // every event.
  report().setBackupIndex(jobRow());
  EXPECT_EQ(report().m_onlyBackupConsistencyProblems->state(), 0);
  report().reloadAfterDelay();
  std::vector<std::string> rows = texts();
  ASSERT_EQ(rows.size(), 3u);
  // "DD Mon HH:MM:SS ..." in local time.
  const std::string stamp = Inspect::eventText(SBackupEvent{}).substr(0, 15);
  EXPECT_EQ(stamp.size(), 15u);
  EXPECT_EQ(rows[0].substr(15), " <b>node 12</b> is damaged");
  EXPECT_EQ(rows[1].substr(15), " verify finished successfully");
  EXPECT_EQ(rows[2].substr(15), " backup finished successfully");
  EXPECT_EQ(cell(0, "status").m_image, "statusError.png");
  EXPECT_EQ(cell(1, "status").m_image, "statusOk.png");
  m_driver.click(report().m_onlyBackupConsistencyProblems);
  EXPECT_EQ(texts().size(), 1u);
  EXPECT_EQ(texts()[0].substr(15), " <b>node 12</b> is damaged");

  report().setBackupIndex(-1);
  EXPECT_EQ(table().numberOfRows(), 0);
  EXPECT_EQ(report().stringForRow(0), "");
  // The row of this computer's list when that list holds no jobs: no rows.
  const int32_t row = jobRow();
  CBackupList empty;
  m_controller.m_pLocalList = &empty;
  for (int32_t shown : {0, row}) {
    report().setBackupIndex(shown);
    EXPECT_EQ(table().numberOfRows(), 0);
  }
  m_controller.m_pLocalList = &m_list;
}

// The texts of one reload are copied once: a run that ends while the window is open shows on the next
// reload (the delayed one the sheet's modal run serves), not before.
TEST_F(InspectTest, ARunEndingWhileOpenShowsOnTheNextReload) {
  runToItsEnd(schedule_backup);
  report().setBackupIndex(jobRow());
  ASSERT_EQ(texts().size(), 1u);
  runToItsEnd(schedule_verify);
  EXPECT_EQ(texts().size(), 1u);
  EXPECT_EQ(table().numberOfRows(), 1);
  // The delayed reload is served in the modal-panel mode only: the sheet's run picks it up.
  m_app.runUntilIdle();
  EXPECT_EQ(texts().size(), 1u);
  m_driver.onModal([&](ui::Window&) {
    EXPECT_EQ(texts().size(), 2u);
    EXPECT_EQ(texts()[0].substr(15), " verify finished successfully");
    m_driver.click(ui::TestDriver::find(*m_window->m_inspectBackup, "ok"));
  });
  report().runAsSheet(m_frame);
  EXPECT_FALSE(m_window->m_inspectBackup->isVisible());

  // The browser's command loads the report anew; with no job selected it has no rows.
  m_driver.onModal([&](ui::Window& sheet) {
    EXPECT_EQ(&sheet, m_window->m_inspectBackup);
    EXPECT_EQ(m_window->m_inspectBackupDelegate->m_tableView->numberOfRows(), 0);
    m_driver.click(ui::TestDriver::find(sheet, "ok"));
  });
  m_window->inspectBackup(nullptr);
  EXPECT_EQ(m_driver.pendingHandlers(), 0u);
}

// A text of six lines is five lines high with the expand button; the button opens the row to its full
// height and closes it again. A narrower table makes a row that fitted too tall: it gets the button.
TEST_F(InspectTest, LongRowsAreCutToFiveLinesAndExpand) {
  const double line = ui::Graphics::lineHeight(13);
  // Six paragraphs: six lines at any width.
  job().m_schedule.addEvent(TString(""), TString("one\ntwo\nthree\nfour\nfive\nsix"));
  // The time (15 characters) and three words of 50: three lines at the layout's width (72 characters
  // a line), seven at 294 points (42 characters a line: each word takes two).
  const std::string longLine(50, 'x');
  job().m_schedule.addEvent(TString(""), TString((longLine + " " + longLine + " " + longLine).c_str()));
  report().setBackupIndex(jobRow());
  ASSERT_EQ(table().numberOfRows(), 2);
  EXPECT_EQ(report().m_fiveLineHeight, 5 * line);
  // Row 1 is the older: the six lines.
  EXPECT_EQ(table().rectOfRow(1).height, 5 * line + 2);
  EXPECT_EQ(cell(1, "expand").m_text, "\u25BE");
  EXPECT_EQ(table().rectOfRow(0).height, 3 * line + 2);
  EXPECT_EQ(cell(0, "expand").m_text, "");

  ASSERT_TRUE(m_driver.pressCellButton(&table(), 1, expandColumn()));
  EXPECT_EQ(table().rectOfRow(1).height, 6 * line + 2);
  EXPECT_EQ(cell(1, "expand").m_text, "\u25B4");
  ASSERT_TRUE(m_driver.pressCellButton(&table(), 1, expandColumn()));
  EXPECT_EQ(table().rectOfRow(1).height, 5 * line + 2);
  EXPECT_FALSE(m_driver.pressCellButton(&table(), 0, expandColumn()));  // it shows no button

  // Narrowing: the text column (the last) takes the change.
  const ui::Rect frame = table().frame();
  table().setFrame(ui::Rect{frame.x, frame.y, frame.width - 210, frame.height});
  EXPECT_EQ(report().m_currentWidth, 504 - 210);
  EXPECT_EQ(table().rectOfRow(0).height, 5 * line + 2);
  EXPECT_EQ(cell(0, "expand").m_text, "\u25BE");
  EXPECT_EQ(table().rectOfRow(1).y, 5 * line + 2);
  table().setFrame(frame);
  EXPECT_EQ(cell(0, "expand").m_text, "");
  EXPECT_EQ(table().rectOfRow(0).height, 3 * line + 2);
}

// Copy takes the selected row's text, row 0's without a selection; a double click opens the row's
// log, and a log removed since its run is reported, not handed to the opener.
TEST_F(InspectTest, CopyAndOpenLog) {
  runToItsEnd(schedule_backup);
  const std::string gone = m_scratch.path() + "/gone.log";
  job().m_schedule.addEvent(TString(gone.c_str()), TString("damaged"));
  report().setBackupIndex(jobRow());
  ASSERT_EQ(table().numberOfRows(), 2);

  report().copy(nullptr);
  EXPECT_EQ(ui::Pasteboard::generalPasteboard().stringValue(), report().stringForRow(0));
  m_driver.select(&table(), 1);
  report().copy(nullptr);
  EXPECT_EQ(ui::Pasteboard::generalPasteboard().stringValue(), report().stringForRow(1));

  list<SBackupEvent> events;
  job().m_schedule.copyEvents(events, false);
  const std::string runLog = text(events.tail()->m_element.m_logPath);
  ASSERT_EQ(access(runLog.c_str(), F_OK), 0) << runLog;
  m_handBacks.m_calls.clear();
  m_driver.doubleClick(&table(), 1);
  EXPECT_EQ(m_handBacks.m_calls, std::vector<std::string>{"openPath:" + runLog});
  m_driver.doubleClick(&table(), 0);
  EXPECT_EQ(m_handBacks.m_alerts, std::vector<std::string>{"cannot open: cannot open " + gone});
  EXPECT_EQ(m_handBacks.m_calls.size(), 1u);
}

}  // namespace
