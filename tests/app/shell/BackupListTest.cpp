// The backup list of the main window over the real controller, real job lists saved in jobs.settings
// and external_jobs.settings of a redirected home, and the real engine behind the jobs: groups and
// rows, icons, renames, clones, removals (also of a job whose run started while the question was up),
// the fatal box of an inconsistent tree, and the activity panel's layout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/AppDelegate.h"
#include "app/shell/BackupList.h"
#include "app/shell/SplitViewConstraint.h"
#include "app/shell/ZVOutlineView.h"
#include "app/ui/AlertUiPort.h"
#include "app/ui/Layout.h"
#include "engine/controller/storagekinds.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/engine/jobs/EngineJobFixture.h"
#include "tests/support/BuildPaths.h"

namespace {

using shelltest::text;

// The owner of the test layout "backuplisttest": the window and its backup list controller.
class CBackupListOwner : public ui::Object {
 public:
  static const ui::ClassInfo& staticClassInfo() {
    static const ui::ClassInfo info = ui::ClassBuilder<CBackupListOwner>("BackupListTestOwner", &ui::Object::staticClassInfo())
                                          .outlet("m_window", &CBackupListOwner::m_window)
                                          .outlet("m_backupList", &CBackupListOwner::m_backupList)
                                          .build();
    return info;
  }
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  ui::Window* m_window = nullptr;
  BackupList* m_backupList = nullptr;
};

class BackupListTest : public testsupport::EngineJobFixture {
 protected:
  void SetUp() override {
    EngineJobFixture::SetUp();
    mkdir((m_redirect.home() + "/Library").c_str(), 0700);
    mkdir((m_redirect.home() + "/Library/Application Support").c_str(), 0700);
    mkdir((m_redirect.home() + "/Library/Application Support/tessaly").c_str(), 0700);
    m_list.m_fileSystem = CLocalFileSystem::instance();
    m_list.m_location = TString("~/Library/Application Support/tessaly/jobs.settings");
    m_list.m_pUiPort = &m_port;
    bindController(m_writer);
    bindController(m_controller);
    m_controller.m_applicationFeedback = &m_application;

    addJob(m_list, "Photos");
    CExternalComputer& alpha = addComputer(m_writer, "Alpha", {"Restore"});
    // Alpha's job has its storage entry (its status shows no icon); Beta's jobs have none.
    CBackupStorage& entry = alpha.m_backupList.m_storages.m_storages.addTail()->m_element;
    entry.m_url = TString("/nowhere/alpha");
    alpha.m_backupList.m_jobs.head()->m_element.m_storageUrl = entry.m_url;
    addComputer(m_writer, "Beta", {"Old", "Older"});
    EErrorCode status;
    m_list.save(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    m_writer.save(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

    ui::registerClass(CBackupListOwner::staticClassInfo());
    ui::registerClass(ZVOutlineView::staticClassInfo());
    registerBackupListClasses();
    ui::addLayoutFolder(testsupport::sourcePath("tests/app/shell/layouts"));
    m_owner = std::make_shared<CBackupListOwner>();
    ASSERT_TRUE(loadNibNamed("backuplisttest", m_owner.get(), nullptr));
    ASSERT_NE(m_owner->m_backupList, nullptr);
    m_owner->m_window->makeKeyAndOrderFront();
    BackupList::setBackupList(&m_controller);
    ASSERT_EQ(m_controller.m_pWindow, m_owner->m_backupList);
    list().updateLayout();
  }

  void TearDown() override {
    m_controller.selectBackup(-1, -1);
    settle();
    auto detach = [](CBackupList& jobs) {
      for (CBackupOutward& job : jobs.m_jobs) job.m_runFeedback.setInnerFeedback(nullptr);
    };
    detach(m_list);
    for (CExternalComputer& computer : m_controller.m_externalComputers) detach(computer.m_backupList);
    BackupList::setBackupList(nullptr);
    releaseNibsOfOwner(m_owner.get());
    EXPECT_TRUE(f.m_driver.failures().empty()) << f.m_driver.failures().front();
    EngineJobFixture::TearDown();
  }

  void bindController(CDPBackupList& controller) {
    controller.m_pLocalList = &m_list;
    controller.m_pUiPort = &m_port;
    controller.m_fileSystem = CLocalFileSystem::instance();
    controller.m_location = TString("~/Library/Application Support/tessaly/external_jobs.settings");
    controller.m_localComputerName = TString("Here");
    controller.m_buploadsStarted = true;  // no report uploads from a test
  }
  CBackupOutward& addJob(CBackupList& jobs, const char* name) {
    EErrorCode status;
    jobs.addBackup(TString(name), status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    return *jobs.backupWithName(TString(name), status);
  }
  CExternalComputer& addComputer(CDPBackupList& controller, const char* name, std::vector<const char*> jobs) {
    CExternalComputer& computer = controller.m_externalComputers.addTail()->m_element;
    computer.m_computerName = TString(name);
    computer.m_computerIdentifier = TString((std::string("id-") + name).c_str());
    for (const char* job : jobs) addJob(computer.m_backupList, job);
    return computer;
  }

  BackupList& list() { return *m_owner->m_backupList; }
  ui::OutlineView& outline() { return *list().m_jobsView; }
  // Every job of every list idle again (the information runs that selections start have ended).
  void settle() {
    auto idle = [this] {
      auto listIdle = [](CBackupList& jobs) {
        for (CBackupOutward& job : jobs.m_jobs)
          if (job.m_workState != work_nothing) return false;
        return true;
      };
      bool all = listIdle(m_list);
      for (CExternalComputer& computer : m_controller.m_externalComputers) all = all && listIdle(computer.m_backupList);
      return all;
    };
    EXPECT_TRUE(shelltest::runUntil(f.m_app, idle, 120));
  }
  // The rows as "<level>:<title>".
  std::vector<std::string> rows() {
    std::vector<std::string> shown;
    ui::TableColumn& column = *outline().tableColumns().front();
    for (int32_t row = 0; row < outline().numberOfRows(); ++row) {
      void* item = outline().itemAtRow(row);
      shown.push_back(std::to_string(outline().levelForItem(item)) + ":" + list().objectValue(outline(), column, item));
    }
    return shown;
  }
  std::string selectedTitle() {
    const int32_t row = outline().selectedRow();
    if (row < 0) return "(none)";
    return list().objectValue(outline(), *outline().tableColumns().front(), outline().itemAtRow(row));
  }
  // The job names of jobs.settings and of each computer of external_jobs.settings, read from the files.
  std::vector<std::string> savedNames() {
    CBackupList local;
    local.m_fileSystem = CLocalFileSystem::instance();
    local.m_location = m_list.m_location;
    EErrorCode status;
    local.load(status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    std::vector<std::string> names;
    for (CBackupOutward& job : local.m_jobs) names.push_back(text(job.m_name));
    CDPBackupList other;
    other.m_fileSystem = CLocalFileSystem::instance();
    other.m_location = m_controller.m_location;
    other.load(status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    for (CExternalComputer& computer : other.m_externalComputers)
      for (CBackupOutward& job : computer.m_backupList.m_jobs) names.push_back(text(computer.m_computerName) + "/" + text(job.m_name));
    return names;
  }
  int32_t rowOf(const std::string& title) {
    std::vector<std::string> shown = rows();
    for (size_t i = 0; i < shown.size(); ++i)
      if (shown[i].substr(2) == title) return static_cast<int32_t>(i);
    return -1;
  }
  void selectJob(const std::string& title) {
    ASSERT_TRUE(f.m_driver.select(&outline(), rowOf(title)));
    settle();
  }

  uitest::SUiFixture f;
  ui::AlertUiPort m_port;
  CDPBackupList m_writer;      // wrote external_jobs.settings
  CDPBackupList m_controller;  // the application's controller, loaded by the list
  std::shared_ptr<CBackupListOwner> m_owner;
};

const std::vector<std::string> kAllRows = {"0:Here", "1:Documents", "1:Photos", "0:Alpha", "1:Restore",
                                           "0:Beta", "1:Old",       "1:Older"};

TEST_F(BackupListTest, ShowsOneExpandedGroupPerComputerWithStableJobItemsAndOnlyJobRowsSelectable) {
  EXPECT_TRUE(m_controller.m_bloaded);
  EXPECT_EQ(rows(), kAllRows);
  EXPECT_EQ(outline().numberOfRows(), m_controller.rowCount());
  void* photos = outline().itemAtRow(2);
  void* older = outline().itemAtRow(7);

  // A group row cannot be selected; a job row selects its job in the controller.
  EXPECT_TRUE(f.m_driver.select(&outline(), 3));
  EXPECT_EQ(outline().selectedRow(), -1);
  selectJob("Older");
  EXPECT_EQ(text(m_controller.m_selectedBackup->m_name), "Older");

  // Reloads, a status refresh and another job's removal keep each job's item.
  list().updateLayout();
  list().updateStatus();
  EXPECT_EQ(outline().itemAtRow(2), photos);
  EXPECT_EQ(outline().itemAtRow(7), older);
  EErrorCode status;
  EXPECT_EQ(list().backupNodeWithItem(photos), m_list.backupWithName(TString("Photos"), status));
  EXPECT_EQ(outline().selectedRow(), 7);
}

TEST_F(BackupListTest, JobRowsShowTheIconOfTheirStatus) {
  EErrorCode status;
  CBackupOutward& documents = *m_list.backupWithName(TString("Documents"), status);
  CBackupOutward& photos = *m_list.backupWithName(TString("Photos"), status);
  struct SCase {
    const char* what;
    std::function<void()> arrange;
    const char* job;
    std::string image;
  } cases[] = {
      {"storage set up, never backed up", [] {}, "Documents", "statusSchedule.png"},
      {"no storage entry", [] {}, "Photos", "statusNo.png"},
      {"another computer's job with its storage", [] {}, "Restore", ""},
      {"another computer's job without one", [] {}, "Old", "statusNo.png"},
      {"running", [&] { documents.m_phase = jobPhase_backup; }, "Documents", "statusWork.png"},
      {"failed last run", [&] {
         documents.m_phase = jobPhase_idle;
         documents.m_lastStatus.setFailure("broken");
         documents.m_runningOperation = schedule_restore;
       }, "Documents", "statusError.png"},
      {"backed up, manual schedule", [&] {
         photos.m_storageUrl = documents.m_storageUrl;
         CTyLockGuard guard(photos.m_schedule.m_lock);
         photos.m_schedule.m_previousBackupTime = 1000;
         photos.m_schedule.m_schedulePeriod = -1;
       }, "Photos", "statusOk.png"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    list().updateStatus();
    const int32_t row = rowOf(c.job);
    const ui::Cell& cell = outline().cells()[static_cast<size_t>(row)][0];
    EXPECT_EQ(cell.m_image, c.image);
    // The name stands behind the icon's 20-point place in every job row.
    ASSERT_FALSE(cell.m_drawing.operations().empty());
    const ui::DrawOperation& name = cell.m_drawing.operations().front();
    EXPECT_EQ(name.m_text, c.job);
    EXPECT_EQ(name.m_rect.x, 20);
    if (!c.image.empty()) {
      ASSERT_EQ(cell.m_drawing.operations().size(), 2u);
      EXPECT_EQ(cell.m_drawing.operations()[1].m_rect.x, 0);  // -4 + 4
    }
  }
  EXPECT_STREQ(BackupList::statusImage(status_none), "");
  // Group rows have neither icon nor its place.
  EXPECT_EQ(outline().cells()[0][0].m_image, "");
  EXPECT_EQ(outline().cells()[0][0].m_drawing.operations().front().m_rect.x, 0);
  documents.m_lastStatus.clear();
}

TEST_F(BackupListTest, RenamesInPlaceAndRefusesEmptyAndDuplicateNames) {
  const int32_t column = 0;
  std::string before;
  ASSERT_TRUE(testsupport::readFileBytes(m_redirect.home() + "/Library/Application Support/tessaly/jobs.settings", before));
  struct SCase {
    const char* newName;
    const char* alert;  // null: none
    std::vector<std::string> saved;
  } cases[] = {
      {"", nullptr, {"Documents", "Photos", "Alpha/Restore", "Beta/Old", "Beta/Older"}},
      {"Photos", "cannot rename backup", {"Documents", "Photos", "Alpha/Restore", "Beta/Old", "Beta/Older"}},
      {"<script>alert(1)</script>", nullptr,
       {"<script>alert(1)</script>", "Photos", "Alpha/Restore", "Beta/Old", "Beta/Older"}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.newName);
    std::vector<std::string> seen;
    if (c.alert) f.m_driver.expectAlert(c.alert, 1, &seen);
    EXPECT_TRUE(f.m_driver.editCell(&outline(), 1, column, c.newName));
    EXPECT_EQ(f.m_driver.pendingHandlers(), 0u);
    if (c.alert) {
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_NE(seen[1].find("already exists"), std::string::npos) << seen[1];
    }
    EXPECT_EQ(savedNames(), c.saved);
    if (std::string(c.newName).empty()) {
      std::string after;
      ASSERT_TRUE(testsupport::readFileBytes(m_redirect.home() + "/Library/Application Support/tessaly/jobs.settings", after));
      EXPECT_EQ(after, before) << "an empty name saved the list";
    }
  }
  EXPECT_EQ(rows()[1], "1:<script>alert(1)</script>");
  // A group row's name cannot be edited.
  EXPECT_TRUE(f.m_driver.editCell(&outline(), 0, column, "Elsewhere"));
  EXPECT_EQ(rows()[0], "0:Here");
}

TEST_F(BackupListTest, CloneCarriesStorageCredentialsRulesPeriodsAndZipAndIsNamedByItsStorageAndSelected) {
  EErrorCode status;
  CBackupOutward& source = job();
  source.m_option.m_storageUser = TString("keeper");
  source.m_option.m_storagePassword = TString("secret");
  source.m_backupSelection.m_exclude.addPath(TString((m_source.path() + "/docs").c_str()));
  source.m_jobFlags = 1;
  source.m_restoreSelection.m_include.addPath(TString("/restored"));
  source.m_threadNumber = 7;
  {
    CTyLockGuard guard(source.m_schedule.m_lock);
    source.m_schedule.m_schedulePeriod = 3600;
    source.m_schedule.m_verifyPeriod = 7200;
  }
  m_list.save(status);
  selectJob("Documents");
  ASSERT_TRUE(f.m_driver.click(ui::TestDriver::find(*m_owner->m_window, "cloneBackup")));
  settle();

  const std::string name = text(storageDisplayName(source.m_storageUrl));
  ASSERT_EQ(name.rfind("Local - ", 0), 0u) << name;
  EXPECT_EQ(rows(), (std::vector<std::string>{"0:Here", "1:Documents", "1:Photos", "1:" + name, "0:Alpha", "1:Restore",
                                              "0:Beta", "1:Old", "1:Older"}));
  EXPECT_EQ(selectedTitle(), name);
  ASSERT_NE(m_controller.m_selectedBackup, nullptr);
  EXPECT_EQ(text(m_controller.m_selectedBackup->m_name), name);

  // What jobs.settings now holds for the clone.
  CBackupList saved;
  saved.m_fileSystem = CLocalFileSystem::instance();
  saved.m_location = m_list.m_location;
  saved.load(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  CBackupOutward* clone = saved.backupWithName(TString(name.c_str()), status);
  ASSERT_NE(clone, nullptr);
  EXPECT_TRUE(clone->m_storageUrl.equalBytes(source.m_storageUrl));
  EXPECT_EQ(clone->m_jobFlags & 1u, 1u);
  EXPECT_EQ(clone->m_schedule.m_schedulePeriod, 3600);
  EXPECT_EQ(clone->m_schedule.m_verifyPeriod, 7200);
  EXPECT_EQ(clone->m_threadNumber, CBackupOutward().m_threadNumber);
  EXPECT_TRUE(clone->m_restoreSelection.isEqual(CMatchList()));
  EXPECT_TRUE(clone->m_backupSelection.isEqual(source.m_backupSelection));
  EXPECT_FALSE(clone->m_backupSelection.isEqual(CMatchList()));
  // The credentials: the running clone carries them, and both reach the one storage entry.
  CBackupOutward* live = m_list.backupWithName(TString(name.c_str()), status);
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(text(live->m_option.m_storageUser), "keeper");
  EXPECT_EQ(text(live->m_option.m_storagePassword), "secret");
  bool found = false;
  saved.hasStorageOfBackup(TString(name.c_str()), found, status);
  EXPECT_TRUE(found);

  // A second clone of the source gets the next free name.
  selectJob("Documents");
  ASSERT_TRUE(f.m_driver.click(ui::TestDriver::find(*m_owner->m_window, "cloneBackup")));
  settle();
  EXPECT_EQ(selectedTitle(), name + " 1");
}

TEST_F(BackupListTest, RemovalSelectsTheRowAboveDropsAnEmptiedGroupAndNeverTheOnlyLocalJob) {
  ui::View* remove = ui::TestDriver::find(*m_owner->m_window, "removeBackup");
  struct SCase {
    const char* job;
    int32_t answer;  // 1 Remove, 0 Cancel
    std::string selected;
    std::vector<std::string> rows;
    std::vector<std::string> saved;
  } cases[] = {
      {"Photos", 0, "Photos", kAllRows, {"Documents", "Photos", "Alpha/Restore", "Beta/Old", "Beta/Older"}},
      {"Older", 1, "Old", {"0:Here", "1:Documents", "1:Photos", "0:Alpha", "1:Restore", "0:Beta", "1:Old"},
       {"Documents", "Photos", "Alpha/Restore", "Beta/Old"}},
      // Alpha's last job: its group goes and row - 2 is selected.
      {"Restore", 1, "Photos", {"0:Here", "1:Documents", "1:Photos", "0:Beta", "1:Old"},
       {"Documents", "Photos", "Beta/Old"}},
      {"Photos", 1, "Documents", {"0:Here", "1:Documents", "0:Beta", "1:Old"}, {"Documents", "Beta/Old"}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::string(c.job) + (c.answer ? " removed" : " kept"));
    selectJob(c.job);
    list().updateInterface();
    EXPECT_TRUE(static_cast<ui::Control*>(remove)->isEnabled());
    std::vector<std::string> seen;
    f.m_driver.expectAlert("Remove backup", c.answer, &seen);
    ASSERT_TRUE(f.m_driver.click(remove));
    settle();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], "Would you like to remove \"" + std::string(c.job) + "\" backup from the list?");
    EXPECT_EQ(selectedTitle(), c.selected);
    EXPECT_EQ(text(m_controller.m_selectedBackup->m_name), c.selected);
    EXPECT_EQ(rows(), c.rows);
    EXPECT_EQ(savedNames(), c.saved);
  }

  // Documents is now this computer's only job: neither the button nor the menu item removes it.
  selectJob("Documents");
  list().updateInterface();
  EXPECT_FALSE(static_cast<ui::Control*>(remove)->isEnabled());
  EXPECT_FALSE(f.m_driver.click(remove));
  EXPECT_EQ(list().validateMenuItemAction("removeBackup:"), 0);
  EXPECT_EQ(list().validateMenuItemAction("cloneBackup:"), -1);
  // Another computer's last job can go; the group with it.
  selectJob("Old");
  list().updateInterface();
  EXPECT_EQ(list().validateMenuItemAction("removeBackup:"), 1);
  f.m_driver.expectAlert("Remove backup", 1);
  ASSERT_TRUE(f.m_driver.click(remove));
  settle();
  EXPECT_EQ(rows(), (std::vector<std::string>{"0:Here", "1:Documents"}));
  EXPECT_EQ(selectedTitle(), "Documents");
  EXPECT_EQ(savedNames(), (std::vector<std::string>{"Documents"}));
}

// The user asked to remove a job; before the answer its backup started. Removing it stops the run and
// waits for its end, and nothing of the job is left.
TEST_F(BackupListTest, RemovingAJobWhoseRunStartedDuringTheQuestionStopsAndJoinsTheRun) {
  selectJob("Documents");
  ui::View* remove = ui::TestDriver::find(*m_owner->m_window, "removeBackup");
  bool wasWorking = false;
  f.m_driver.onModal([&](ui::Window& box) {
    job().m_scheduledWork = schedule_backup;
    job().m_initiator = TString("User");
    EErrorCode status;
    m_dispatcher.startScheduledWork(m_list, status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    wasWorking = job().m_workState == work_working;
    f.m_driver.pressAlertButton(box, 1);
  });
  ASSERT_TRUE(f.m_driver.click(remove));
  EXPECT_TRUE(wasWorking);
  settle();
  EXPECT_EQ(rows(), (std::vector<std::string>{"0:Here", "1:Photos", "0:Alpha", "1:Restore", "0:Beta", "1:Old", "1:Older"}));
  EXPECT_EQ(savedNames(), (std::vector<std::string>{"Photos", "Alpha/Restore", "Beta/Old", "Beta/Older"}));
  EXPECT_EQ(selectedTitle(), "Photos");
  // The run reported its end before the job went.
  const std::vector<std::string> calls = m_application.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "setRunningBackup Documents"), calls.end());
  EXPECT_EQ(calls.back(), "runNext");
}

// A tree that no longer matches the lists: the fatal box with the list's texts (the application then
// ends; the driver records it), and the row stands empty.
TEST_F(BackupListTest, AGroupWhoseComputerWentIsFatal) {
  std::vector<std::string> seen;
  f.m_driver.expectAlert("cannot find backup", 1, &seen);
  m_controller.m_externalComputers.removeAt(m_controller.m_externalComputers.head());
  list().updateStatus();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], "cannot find backup in the list");
  EXPECT_EQ(f.m_driver.terminations(), 1);
  EXPECT_EQ(rows(), (std::vector<std::string>{"0:Here", "1:Documents", "1:Photos", "0:Alpha"}));
}

TEST_F(BackupListTest, AnIndexBeyondAGroupsJobsIsFatal) {
  std::vector<std::string> seen;
  f.m_driver.expectAlert("cannot find backup", 1, &seen);
  void* here = outline().itemAtRow(0);
  void* missing = list().child(outline(), 5, here);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], "cannot find backup in the list");
  EXPECT_EQ(f.m_driver.terminations(), 1);
  EXPECT_EQ(list().child(outline(), 9, here), missing);  // one placeholder for every such row
  EXPECT_EQ(list().objectValue(outline(), *outline().tableColumns().front(), missing), "");
  EXPECT_EQ(list().backupNodeWithItem(missing), nullptr);
}

// The progress text reaches the history pop-up's right edge, or stops before the history label while
// the pop-up is shown (a job whose storage lists a version).
// A run that starts after the pane was drawn shows its progress bar, text and stop button with its first
// progress, and they go with the first progress after its end (the end's own redraw aside).
TEST_F(BackupListTest, TheProgressOfARunThatStartedShowsItsBarAndStopButton) {
  EErrorCode status;
  CBackupOutward& documents = *m_list.backupWithName(TString("Documents"), status);
  selectJob("Documents");
  list().updateInterface();
  EXPECT_TRUE(list().m_bstopButton->isHidden());
  EXPECT_TRUE(list().m_progressIndicator->isHidden());
  for (int32_t phase : {jobPhase_estimateBackup, jobPhase_backup, jobPhase_idle}) {
    SCOPED_TRACE(phase);
    documents.m_phase = phase;
    list().showProgress();
    const bool running = phase != jobPhase_idle;
    EXPECT_EQ(list().m_bstopButton->isHidden(), !running);
    EXPECT_EQ(list().m_progressIndicator->isHidden(), !running);
    EXPECT_EQ(list().m_operationProgress->isHidden(), !running);
    // The storing pass shows its total beside the speed lines.
    EXPECT_EQ(list().m_backupActivityLine4->isHidden(), phase != jobPhase_backup);
  }
}

TEST_F(BackupListTest, TheProgressTextFollowsTheTwoWidthRules) {
  ui::TextField* progress = list().m_operationProgress;
  ASSERT_NE(progress, nullptr);
  const ui::Rect label = list().m_historyComboboxLabel->frame();
  const ui::Rect popUp = list().m_historyCombobox->frame();
  const ui::Rect start = progress->frame();

  selectJob("Photos");  // no storage: no versions
  list().updateInterface();
  EXPECT_TRUE(list().m_historyCombobox->isHidden());
  EXPECT_EQ(progress->frame(), (ui::Rect{start.x, start.y, popUp.x + popUp.width - start.x, start.height}));

  runToItsEnd(schedule_backup);
  selectJob("Documents");  // its information run reads the stored version
  list().updateInterface();
  EXPECT_FALSE(list().m_historyCombobox->isHidden());
  EXPECT_FALSE(list().m_historyComboboxLabel->isHidden());
  ASSERT_EQ(list().m_historyCombobox->numberOfItems(), 2);
  EXPECT_EQ(list().m_historyCombobox->itemTitles()[0], "Present time");
  EXPECT_EQ(progress->frame(), (ui::Rect{start.x, start.y, label.x - start.x - label.height, start.height}));
  EXPECT_EQ(list().m_backupActivityView->helperMode(), 0);
  EXPECT_TRUE(list().m_installServer->isHidden());
  EXPECT_EQ(list().m_installServer->keyEquivalent(), "");
}

}  // namespace

namespace {

// The main window's layout holds the backup list on its left pane, every outlet and action connected to
// the list's controller (the owner's own rows are checked with the other built-in layouts).
TEST(MainWindowLayoutTest, TheLeftPaneHoldsTheBackupListWithEveryOutletAndAction) {
  uitest::SUiFixture f;
  registerMainWindowClasses();
  auto owner = std::make_shared<AppDelegate>();
  // The controller given before the window loads: the loaded list becomes its window.
  CDPBackupList controller;
  BackupList::setBackupList(&controller);
  auto instance = std::make_unique<ui::NibInstance>();
  EErrorCode status;
  ui::loadLayoutText(ui::layoutTextNamed("main"), "main.json", owner.get(), *instance, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  BackupList* list = nullptr;
  for (auto& object : instance->m_allObjects)
    if (auto* found = dynamic_cast<BackupList*>(object.get())) list = found;
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(controller.m_pWindow, list);
  const std::vector<std::pair<const char*, const void*>> outlets = {
      {"m_jobsView", list->m_jobsView}, {"m_jobNameColmn", list->m_jobNameColmn},
      {"m_removeBackup", list->m_removeBackup}, {"m_addBackup", list->m_addBackup},
      {"m_backupActivityText", list->m_backupActivityText}, {"m_backupActivityView", list->m_backupActivityView},
      {"m_backupActivityLine1", list->m_backupActivityLine1}, {"m_backupActivityLine2", list->m_backupActivityLine2},
      {"m_backupActivityLine3", list->m_backupActivityLine3}, {"m_backupActivityLine4", list->m_backupActivityLine4},
      {"m_backupActivityLine5", list->m_backupActivityLine5}, {"m_lastOperationError", list->m_lastOperationError},
      {"m_progressIndicator", list->m_progressIndicator}, {"m_installServer", list->m_installServer},
      {"m_operationProgress", list->m_operationProgress}, {"m_bstopButton", list->m_bstopButton},
      {"m_historyCombobox", list->m_historyCombobox}, {"m_historyComboboxLabel", list->m_historyComboboxLabel}};
  for (auto& [name, value] : outlets) EXPECT_NE(value, nullptr) << name;
  ASSERT_NE(owner->m_backupListPane, nullptr);
  EXPECT_EQ(list->m_jobsView->superview(), owner->m_backupListPane);
  EXPECT_EQ(list->m_backupActivityView->superview(), owner->m_backupListPane);
  EXPECT_NE(dynamic_cast<ZVOutlineView*>(list->m_jobsView), nullptr);
  EXPECT_EQ(list->m_jobsView->outlineDataSource(), list);
  EXPECT_EQ(list->m_jobsView->delegate(), list);
  // The two panes lie in the split view, which keeps the list at least 270 and the browser 456 wide.
  auto* split = dynamic_cast<ui::SplitView*>(owner->m_backupListPane->superview());
  ASSERT_NE(split, nullptr);
  EXPECT_EQ(list->m_splitView, split);
  EXPECT_NE(dynamic_cast<BackupListSplitViewConstraint*>(split->delegate()), nullptr);
  EXPECT_EQ(owner->m_mainView->superview(), split);
  owner->m_mainWindow->makeKeyAndOrderFront();
  for (auto [asked, got] : std::vector<std::pair<int32_t, double>>{{100, 270}, {900, 1000 - 456}, {400, 400}}) {
    EXPECT_TRUE(f.m_driver.dragDivider(split, 0, asked));
    EXPECT_EQ(split->positionOfDivider(0), got) << asked;
  }
  EXPECT_EQ(list->m_jobNameColmn->m_cellKind, "ImageCell");
  EXPECT_TRUE(list->m_jobNameColmn->m_editable);
  for (auto& [id, action] : std::vector<std::pair<const char*, const char*>>{
           {"addBackup", "addBackup:"}, {"removeBackup", "removeBackup:"}, {"cloneBackup", "cloneBackup:"}}) {
    auto* control = dynamic_cast<ui::Control*>(owner->m_backupListPane->findViewWithIdentifier(id));
    ASSERT_NE(control, nullptr) << id;
    EXPECT_EQ(control->action(), action) << id;
    EXPECT_EQ(control->target(), list) << id;
  }
  // The window gone, the controller talks to no window.
  instance.reset();
  EXPECT_EQ(controller.m_pWindow, headlessBackupListWindow());
  BackupList::setBackupList(nullptr);
}

}  // namespace
