/*
 * Checks what starting a backup or restoring a node leaves on the selected job. No scheduled work
 * is run here: the controller sets m_scheduledWork and the options, and the tests read them back.
 * The port plays scripted answers, and CRecordedAction turns the completion of a restore into a
 * string. A queued restore keeps its action in m_pPendingCompletion, while a refused one runs it
 * at once with the failure, so the results vector tells the two apart.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/controller/CDPBackupList.h"
#include "engine/jobs/CUserAction.h"
#include "filesystem/CAppSettings.h"
#include "tests/engine/controller/BackupListControllerFixture.h"
#include "tests/support/NobodyThread.h"

namespace {

using testsupport::BackupListControllerTest;

// Deletes itself at the end of run, so it must be created with new, run at most once and not
// touched afterwards. The results vector belongs to the test and has to outlive it.
class CRecordedAction : public CUserAction {
 public:
  explicit CRecordedAction(std::vector<std::string>* results) : m_results(results) {}
  void run(const EErrorCode& status) override {
    m_results->push_back(status.isSuccess() ? "ok" : status.m_message.c_str());
    delete this;
  }
  std::vector<std::string>* m_results;
};

class ControllerActions : public BackupListControllerTest {
 protected:
  // Selects the new job through row 1, as row 0 is the header of the local group. With a null
  // storage neither the job nor the list gets an address, the state in which backupNow turns to
  // the options.
  CBackupOutward& selectJob(const char* storage) {
    CBackupOutward& job = addJob(m_local, "Job");
    if (storage) {
      job.m_storageUrl = TString(storage);
      addStorage(m_local, storage);
    }
    m_controller.selectBackup(1, -1);
    // Selecting a job at the present time schedules schedule_info; clearing it shows what the
    // tested action itself schedules.
    job.m_scheduledWork = schedule_nothing;
    ::mkdir((m_redirect.home() + "/Downloads").c_str(), 0755);
    return job;
  }
  std::string target() const { return m_redirect.home() + "/Downloads/BackupRestore"; }
  bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }
};

TEST_F(ControllerActions, BackupNowAsksForAFullScanAndStartsEitherWay) {
  struct SCase {
    const char* answer;
    bool fullScan;
  };
  for (const SCase c : {SCase{"Cancel", false}, SCase{"button", true}}) {
    SCOPED_TRACE(c.answer);
    // The first pass creates the job and the second finds it in the list, so both answers meet the
    // same selected job.
    CBackupOutward& job = m_local.m_jobs.count() ? m_local.m_jobs.head()->m_element : selectJob("/store");
    m_port.scriptAnswer(c.answer);
    m_controller.backupNow(true);
    EXPECT_EQ(job.m_scheduledWork, schedule_deleteandbackup);
    EXPECT_STREQ(job.m_initiator.c_str(), "User");
    EXPECT_EQ(job.m_schedule.m_backupFailures, -1);
    EXPECT_EQ(job.m_option.m_copyOption.m_bfullScanRequested, c.fullScan);
    EXPECT_EQ(job.m_option.m_deleteOption.m_bfullScanRequested, c.fullScan);
    ASSERT_FALSE(m_port.calls().empty());
    EXPECT_EQ(m_port.calls().back().title, "Do you want to perform a full scan?");
    job.m_scheduledWork = schedule_nothing;
  }
}

TEST_F(ControllerActions, BackupNowWithoutStorageOpensTheOptions) {
  CBackupOutward& job = selectJob(nullptr);
  // onOptions is not set yet, so the dialog returns with the job still lacking a storage and
  // nothing may be scheduled.
  m_controller.backupNow(false);
  EXPECT_EQ(m_window.events.back(), "showOptionDialog Job storage");
  EXPECT_EQ(job.m_scheduledWork, schedule_nothing);

  // A storage chosen in the options starts the backup without another click.
  m_window.onOptions = [this](CBackupOutward& chosen, CBackupList& list) {
    chosen.m_storageUrl = TString("/chosen");
    addStorage(list, "/chosen");
  };
  m_controller.backupNow(false);
  EXPECT_EQ(job.m_scheduledWork, schedule_deleteandbackup);

  // The job has a storage by now, so it is the missing selection that must keep it idle.
  m_controller.selectBackup(-1, -1);
  job.m_scheduledWork = schedule_nothing;
  m_controller.backupNow(false);
  EXPECT_EQ(job.m_scheduledWork, schedule_nothing);
}

TEST_F(ControllerActions, RestoreNodeClearsItsWayAndQueuesTheRestore) {
  CBackupOutward& job = selectJob("/store");
  std::vector<std::string> results;
  ::mkdir(target().c_str(), 0755);
  ASSERT_TRUE(testsupport::writeFileBytes(target() + "/file.txt", "old"));
  // The last part of the node's path, file.txt, names the item in the target folder, and an old
  // item of that name is removed before the restore is queued.
  m_controller.restoreNode(7, TString(target().c_str()), TString("/Users/a/file.txt"), new CRecordedAction(&results));
  EXPECT_FALSE(exists(target() + "/file.txt"));
  EXPECT_TRUE(results.empty());  // called by the restore run at its end
  EXPECT_EQ(job.m_scheduledWork, schedule_restore);
  EXPECT_STREQ(job.m_option.m_restoreOption.m_target.c_str(), target().c_str());
  EXPECT_EQ(job.m_option.m_restoreOption.m_generation, 7);
  array<TString> included;
  job.m_restoreList.m_include.paths(included);
  ASSERT_EQ(included.count(), 1u);
  EXPECT_STREQ(included[0].c_str(), "/Users/a/file.txt/");
  ASSERT_NE(job.m_pPendingCompletion, nullptr);
  job.m_pPendingCompletion->run(EErrorCode());
  // run has deleted the action, so the pointer must not stay on the job.
  job.m_pPendingCompletion = nullptr;

  // The whole computer goes into a folder named after it, made anew.
  ASSERT_EQ(::mkdir((target() + "/Here").c_str(), 0755), 0);
  ASSERT_TRUE(testsupport::writeFileBytes(target() + "/Here/stale", "x"));
  m_controller.restoreNode(7, TString(target().c_str()), TString("/"), new CRecordedAction(&results));
  EXPECT_TRUE(exists(target() + "/Here"));
  EXPECT_FALSE(exists(target() + "/Here/stale"));
  EXPECT_STREQ(job.m_option.m_restoreOption.m_target.c_str(), (target() + "/Here").c_str());
  job.m_pPendingCompletion->run(EErrorCode());
  job.m_pPendingCompletion = nullptr;
}

TEST_F(ControllerActions, RestoreNamesThatLeadElsewhereAreRefused) {
  CBackupOutward& job = selectJob("/store");
  std::vector<std::string> results;
  // Joined to the target, ".." would mean the folder above it, and "." or an empty last part the
  // target itself, so clearing the way would delete far more than one item.
  for (const char* node : {"/a/..", "/a/.", "/a/"}) {
    m_controller.restoreNode(1, TString(target().c_str()), TString(node), new CRecordedAction(&results));
  }
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], "cannot restore /a/.., the name is not valid");
  EXPECT_EQ(results[2], "cannot restore /a/, the name is not valid");
  EXPECT_EQ(job.m_scheduledWork, schedule_nothing);
  EXPECT_TRUE(exists(m_redirect.home()));
}

TEST_F(ControllerActions, ADeletionRefusedForLackOfRightsOffersTheHelper) {
  CBackupOutward& job = selectJob("/store");
  ::mkdir(target().c_str(), 0755);
  ASSERT_TRUE(testsupport::writeFileBytes(target() + "/file.txt", "old"));
  CAppSettings settings;
  m_controller.m_appSettings = &settings;
  struct SCase {
    bool installed;
    const char* answer;
    size_t questions;
  };
  // Agreeing reaches installHelperTool, which fails in this window, and cancelling installs
  // nothing, so both end in a refused restore after one question. With the helper marked as
  // installed no question is expected.
  for (const SCase c : {SCase{false, "button", 1}, SCase{false, "Cancel", 1}, SCase{true, "", 0}}) {
    SCOPED_TRACE(c.installed);
    settings.m_localServerInstalled = c.installed;
    if (*c.answer) m_port.scriptAnswer(c.answer);
    std::vector<std::string> results;
    const size_t before = m_port.calls().size();
    // The folder and its file were made with the test's own rights, so nobody may not delete from
    // it.
    const bool ran = testsupport::runAsNobody([&] {
      m_controller.restoreNode(1, TString(target().c_str()), TString("/Users/a/file.txt"), new CRecordedAction(&results));
    });
    if (!ran) GTEST_SKIP() << "needs root to act as nobody";
    ASSERT_EQ(results.size(), 1u);
    EXPECT_NE(results[0], "ok");
    EXPECT_TRUE(exists(target() + "/file.txt"));
    EXPECT_EQ(job.m_scheduledWork, schedule_nothing);
    const auto calls = m_port.calls();
    // The port keeps the calls of earlier passes, hence the difference.
    EXPECT_EQ(calls.size() - before, c.questions);
    if (c.questions) {
      EXPECT_EQ(calls.back().title, "Install Helper Tool");
    }
  }
  EXPECT_EQ(m_window.events.back(), "installHelperTool");
  m_controller.m_appSettings = nullptr;
}

}  // namespace
