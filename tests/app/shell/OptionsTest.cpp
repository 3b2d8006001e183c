// The job options window on the real job list in a redirected home: what it shows of a job, what OK
// writes back (and saves once), the storage choice with its zip rule and rename, another computer's
// job, removing a storage, and a job whose run is under way.
#include "app/shell/Options.h"

#include <memory>

#include "engine/controller/storagekinds.h"
#include "tests/app/shell/StorageWindowsFixture.h"

namespace {

using namespace shelltest;

class OptionsTest : public StorageWindowsFixture {
 protected:
  void SetUp() override {
    StorageWindowsFixture::SetUp();
    addStorage("ftp://127.0.0.1:9/share", "ftpuser");  // row 4: a server storage (never asked here)
    save();
  }
  std::shared_ptr<Options> open(CBackupOutward* job, bool external = false, CBackupList* list = nullptr) {
    auto options = Options::load(&m_controller);
    EXPECT_NE(options, nullptr);
    options->m_holder->m_layoutName = "testsetup";
    options->setBackup(job, list ? list : &m_list, external, false);
    options->m_window->makeKeyAndOrderFront();
    return options;
  }
  // Shows the tab through its toolbar item, as a person does.
  void showTab(Options& options, int32_t tag) {
    for (auto& item : options.m_window->toolbar()->m_items) {
      if (item->m_tag != tag) continue;
      EXPECT_TRUE(f.m_driver.clickToolbarItem(*options.m_window, *item));
    }
    EXPECT_EQ(options.currentTab(), tag);
  }
  void pressOk(Options& options) {
    f.m_driver.onModal([&](ui::Window&) { EXPECT_TRUE(f.m_driver.click(options.m_okButton)); });
    f.m_app.runModalForWindow(*options.m_window);
  }
};

TEST_F(OptionsTest, PeriodTextsAndTheirStoredSeconds) {
  const struct {
    int64_t seconds;
    double off;
    const char* shown;
  } shown[] = {{-1, 1, "1"}, {-1, 168, "168"}, {5400, 1, "1.5"}, {1800, 1, "0.5"}, {604800, 168, "168"}, {3599, 1, "1"}};
  for (const auto& c : shown) EXPECT_EQ(COptions::periodText(c.seconds, c.off), c.shown) << c.seconds;
  const struct {
    bool enabled;
    const char* hours;
    int64_t seconds;
  } stored[] = {{true, "0.01", -1}, {true, "0.5", 1800}, {true, "1.5", 5400}, {false, "24", -1},
                {true, "0", -1},    {true, "abc", -1},   {true, "0.011", 39}};
  for (const auto& c : stored) EXPECT_EQ(COptions::periodSeconds(c.enabled, c.hours), c.seconds) << c.hours;
}

// Escapes for line feed, carriage return and "%" go out upper case and come back as the bytes; lower
// case digits are read too; anything else after "%" stays as typed; a short escape ends the line.
TEST_F(OptionsTest, PathEscapesRoundTripAndBadEscapesStayLiteral) {
  const struct {
    const char* line;
    std::string path;
  } decoded[] = {{"/a%0Ab", "/a\nb"}, {"/a%0ab", "/a\nb"}, {"/100%25", "/100%"}, {"/x%0D", "/x\r"},
                 {"/%zz/q", "/%zz/q"}, {"/%4", "/"},       {"/end%", "/end"},   {"/%41%4a", "/AJ"}};
  for (const auto& c : decoded) EXPECT_EQ(str(COptions::decodePath(TString(c.line))), c.path) << c.line;

  CBackupOutward& documents = *job("Documents");
  const std::string odd = m_a.sub("line\nfeed\r%25");
  documents.m_backupSelection.m_include.addPath(TString(odd.c_str()));
  documents.m_backupSelection.m_patterns.add(TString("*.tmp%0A"));
  auto options = open(&documents);
  EXPECT_EQ(options->m_included->string(), m_a.sub("line%0Afeed%0D%2525") + "/\n");
  EXPECT_EQ(options->m_excludedMatches->string(), "*.tmp%0A\n");
  pressOk(*options);
  CBackupList stored;
  reload(stored);
  EErrorCode status;
  array<TString> paths;
  stored.backupWithName(TString("Documents"), status)->m_backupSelection.m_include.paths(paths);
  ASSERT_EQ(paths.count(), 1u);
  EXPECT_EQ(str(paths[0]), odd + "/");
  EXPECT_EQ(str(stored.backupWithName(TString("Documents"), status)->m_backupSelection.m_patterns[0]), "*.tmp%0A");
}

// What the window shows of a job's periods and retention, and what OK stores from edited fields.
TEST_F(OptionsTest, PeriodsRetentionThreadsAndZipGoIntoTheJobAndJobsSettings) {
  CBackupOutward& documents = *job("Documents");
  documents.m_schedule.m_schedulePeriod = 5400;
  documents.m_schedule.m_verifyPeriod = -1;
  documents.m_threadNumber = -1;
  m_list.m_storages.m_storages.head()->m_element.m_retention = SDeleteAndCopyOption{};
  m_list.m_storages.m_storages.head()->m_element.m_retention.m_dailyAfterDays = 10;
  auto options = open(&documents);
  COptions& o = options->options();
  EXPECT_EQ(o.m_schedulePeriodEnable->state(), 1);
  EXPECT_EQ(o.m_textfieldPeriod->stringValue(), "1.5");
  EXPECT_EQ(o.m_verifyPeriodEnable->state(), 0);
  EXPECT_EQ(o.m_textfieldVerifyPeriod->stringValue(), "168");
  EXPECT_FALSE(o.m_textfieldVerifyPeriod->isEnabled());
  EXPECT_EQ(o.m_deleteAfterMonthsNumber->stringValue(), "24");
  EXPECT_EQ(o.m_leaveDaylyAfterDaysNumber->stringValue(), "10");
  EXPECT_EQ(o.m_leaveMonthlyAfterMonthsNumber->stringValue(), "6");
  EXPECT_EQ(o.m_deleteAnything->state(), 1);
  EXPECT_EQ(o.m_leaveDaylyAfterDays->state(), 1);
  EXPECT_FALSE(o.m_deleteAfterMonthsNumber->isEnabled());
  EXPECT_EQ(o.m_threadsNumber->stringValue(), "0");
  EXPECT_EQ(o.m_backupStorageDescription->stringValue(), "Remove old backup settings for backup storage " + m_a.path());

  showTab(*options, 1);
  EXPECT_TRUE(f.m_driver.type(o.m_textfieldPeriod, "0.5"));
  showTab(*options, 2);
  EXPECT_TRUE(f.m_driver.click(o.m_verifyPeriodEnable));
  EXPECT_TRUE(f.m_driver.type(o.m_textfieldVerifyPeriod, "0.01"));
  EXPECT_TRUE(f.m_driver.click(o.m_deleteAfterMonths));
  EXPECT_TRUE(o.m_deleteAfterMonthsNumber->isEnabled());
  showTab(*options, 4);
  EXPECT_TRUE(f.m_driver.type(o.m_threadsNumber, "3"));
  EXPECT_TRUE(f.m_driver.click(o.m_smallFilesInZip));
  pressOk(*options);
  EXPECT_TRUE(options->ok());
  CBackupList stored;
  reload(stored);
  EErrorCode status;
  CBackupOutward* saved = stored.backupWithName(TString("Documents"), status);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->m_schedule.m_schedulePeriod, 1800);
  EXPECT_EQ(saved->m_schedule.m_verifyPeriod, -1);
  EXPECT_EQ(saved->m_threadNumber, 3);
  EXPECT_EQ(saved->m_jobFlags & 1u, 1u);
  const SDeleteAndCopyOption& retention = stored.m_storages.m_storages.head()->m_element.m_retention;
  EXPECT_EQ(retention.m_deleteAfterMonths, 24);
  EXPECT_EQ(retention.m_dailyAfterDays, 10);
  EXPECT_EQ(retention.m_monthlyAfterMonths, 0);
}

// Choosing another row sets the zip box by the storage's kind; choosing the same row changes
// nothing; OK renames after the new storage only when the storage changed.
TEST_F(OptionsTest, TheStorageChoiceSetsTheZipBoxAndOkRenamesAfterANewStorage) {
  const struct {
    int32_t row;
    int32_t zip;
    std::string url;
    std::string name;
  } cases[] = {{0, 0, m_a.path(), "Documents"},
               {4, 1, "ftp://127.0.0.1:9/share", str(storageDisplayName(TString("ftp://127.0.0.1:9/share")))},
               {1, 0, m_b.path(), str(storageDisplayName(TString(m_b.path().c_str())))}};
  std::string name = "Documents";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    CBackupOutward* documents = job(name.c_str());
    ASSERT_NE(documents, nullptr);
    auto options = open(documents);
    COptions& o = options->options();
    o.m_smallFilesInZip->setState(-1);  // a reselection must leave it
    EXPECT_TRUE(f.m_driver.select(options->m_storageTableView, c.row));
    EXPECT_EQ(o.m_smallFilesInZip->state(), str(documents->m_storageUrl) == c.url ? -1 : c.zip);
    options->m_storageTableView->display();
    EXPECT_EQ(options->m_storageTableView->cells()[static_cast<size_t>(c.row)][0].m_state, 1);
    pressOk(*options);
    EXPECT_EQ(str(documents->m_storageUrl), c.url);
    EXPECT_EQ(str(documents->m_name), c.name);
    name = c.name;
  }
  CBackupList stored;
  reload(stored);
  EErrorCode status;
  EXPECT_NE(stored.backupWithName(TString(name.c_str()), status), nullptr);
}

// Another computer's job: the schedule and verification items are unusable, add and remove hidden.
TEST_F(OptionsTest, AnotherComputersJobCannotChangeItsScheduleOrStorages) {
  CBackupList& far = m_controller.m_externalComputers.head()->m_element.m_backupList;
  for (bool external : {true, false}) {
    auto options = open(external ? &far.m_jobs.head()->m_element : job("Music"), external, external ? &m_list : nullptr);
    std::vector<bool> enabled;
    for (auto& item : options->m_window->toolbar()->m_items) enabled.push_back(item->m_enabled);
    EXPECT_EQ(enabled, (std::vector<bool>{true, !external, !external, true, true}));
    EXPECT_EQ(options->m_addButton->isHidden(), external);
    EXPECT_EQ(options->m_removeButton->isHidden(), external);
    EXPECT_EQ(options->m_schedulePeriodEnable->isEnabled(), !external);
    EXPECT_TRUE(f.m_driver.close(*options->m_window));
  }
}

// Removing the chosen storage leaves no row chosen and OK unusable; a second later the table again
// refuses an empty selection, although the window runs modally all the while.
TEST_F(OptionsTest, RemovingAStorageLeavesNoSelectionUntilOneIsChosen) {
  auto options = open(job("Videos"));
  ASSERT_EQ(options->m_storageTableView->selectedRow(), 1);
  f.m_driver.onModal([&](ui::Window&) {
    f.m_driver.expectAlert("Would you like to delete backup storage?", 1);
    EXPECT_TRUE(f.m_driver.click(options->m_removeButton));
    EXPECT_EQ(options->m_storageTableView->selectedRow(), -1);
    EXPECT_FALSE(options->m_okButton->isEnabled());
    EXPECT_TRUE(options->m_storageTableView->allowsEmptySelection());
    f.m_driver.advance(0.9);
    EXPECT_TRUE(options->m_storageTableView->allowsEmptySelection());
    f.m_driver.advance(0.1);
    EXPECT_FALSE(options->m_storageTableView->allowsEmptySelection());
    EXPECT_TRUE(f.m_driver.click(ui::TestDriver::find(*options->m_window, "cancel")));
  });
  f.m_app.runModalForWindow(*options->m_window);
  EXPECT_FALSE(options->ok());
  EXPECT_EQ(storedUrls().size(), 4u);
}

// OK while the job's run is under way asks it to stop and start again; a run that ended meanwhile is
// left as it is.
TEST_F(OptionsTest, OkOnARunningJobAsksForARestart) {
  const struct {
    int32_t state, after;
    bool stop;
  } cases[] = {{work_working, work_restart, true}, {work_nothing, work_nothing, false}};
  for (const auto& c : cases) {
    CBackupOutward& music = *job("Music");
    music.m_workState = c.state;
    music.m_runFeedback.m_stopRequest = false;
    auto options = open(&music);
    pressOk(*options);
    EXPECT_EQ(music.m_workState.load(), c.after);
    EXPECT_EQ(music.m_runFeedback.m_stopRequest.load(), c.stop);
    music.m_workState = work_nothing;
  }
}

// The controller's showOptionDialog goes through the adapter to the window.
TEST_F(OptionsTest, TheControllerOpensTheOptionsThroughItsWindow) {
  COptionDialogWindow window(m_controller);
  m_controller.m_pWindow = &window;
  std::string title;
  f.m_driver.onModal([&](ui::Window& shown) {
    title = shown.title();
    EXPECT_TRUE(f.m_driver.click(ui::TestDriver::find(shown, "ok")));
  });
  m_controller.m_pWindow->showOptionDialog(job("Mail"), &m_list, false, false);
  EXPECT_EQ(title, "Options - Mail");
  m_controller.m_pWindow = headlessBackupListWindow();
}

}  // namespace
