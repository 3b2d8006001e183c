/*
 * Checks how the flat row numbers of the backup list map to jobs and computers, and what selecting
 * a row does to the rest of the controller. The local group comes first and the computers follow,
 * each with a header row before its jobs. A selection decides which feedback each job reports to,
 * what the file tree shows and what work is scheduled, so one table of cases follows all of these
 * through a series of selections. The last test reads a storage written by a real backup run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/runs/CBackupThreads.h"
#include "engine/controller/CDPBackupList.h"
#include "engine/walk/CNodeFolderProcessor.h"
#include "engine/records/CComputer.h"
#include "tests/engine/controller/BackupListControllerFixture.h"

namespace {

using testsupport::BackupListControllerTest;

class ControllerRows : public BackupListControllerTest {
 protected:
  // Two local jobs, then a computer with three jobs.
  void build() {
    addJob(m_local, "L1");
    addJob(m_local, "L2");
    addComputer("Office", {"C1", "C2", "C3"});
  }
  // Stands in "-" for a null job, so a row without a job can be compared like the others.
  std::string nameAt(int32_t row) {
    CBackupOutward* job = m_controller.backupAtIndex(row);
    return job ? job->m_name.c_str() : "-";
  }
};

TEST_F(ControllerRows, RowsOfTheLocalGroupAndAComputer) {
  build();
  EXPECT_EQ(m_controller.rowCount(), 7);
  // Rows 0 and 3 are headers and answer with the first job of their group, which is why L1 and C1
  // appear twice. Two headers and five jobs make the 7 rows.
  const std::vector<std::string> expected = {"L1", "L1", "L2", "C1", "C1", "C2", "C3"};
  for (int32_t row = 0; row < 7; ++row) EXPECT_EQ(nameAt(row), expected[static_cast<size_t>(row)]) << row;
  CBackupList& office = m_controller.m_externalComputers.head()->m_element.m_backupList;
  EXPECT_EQ(m_controller.backupListAtIndex(2), &m_local);
  EXPECT_EQ(m_controller.backupListAtIndex(4), &office);
  EXPECT_EQ(m_controller.indexOfBackup(&office.m_jobs.tail()->m_element), 6);
  EXPECT_EQ(m_controller.indexOfBackup(&m_local.m_jobs.tail()->m_element), 2);
  EXPECT_EQ(m_controller.computerIndexAtRow(2), -1);
  EXPECT_EQ(m_controller.computerIndexAtRow(6), 0);
  EXPECT_TRUE(fatals().empty());

  // Row 7 is the first one past the end. The message carries 0 and not 7: taking off the 3 local
  // rows and the 4 of Office leaves 0. The two lookups together report a single fatal error.
  EXPECT_EQ(nameAt(7), "-");
  EXPECT_EQ(m_controller.computerIndexAtRow(7), -1);
  ASSERT_EQ(fatals().size(), 1u);
  EXPECT_EQ(fatals()[0], "cannot find backup in the list with index 0");
}

// The rows are the local header, L1, the header of Empty, the header of Next, N1 and N2. Row 2 has
// no job of its own group to answer with, so it passes on to N1, and its computer index is 1, that
// of Next.
TEST_F(ControllerRows, AnEmptyComputersHeaderYieldsTheNextComputersFirstJob) {
  addJob(m_local, "L1");
  addComputer("Empty", {});
  addComputer("Next", {"N1", "N2"});
  EXPECT_EQ(m_controller.rowCount(), 6);
  EXPECT_EQ(nameAt(2), "N1");
  EXPECT_EQ(nameAt(3), "N1");
  EXPECT_EQ(nameAt(5), "N2");
  EXPECT_EQ(m_controller.computerIndexAtRow(2), 1);
}

TEST_F(ControllerRows, SelectingRowsAndHistoryEntries) {
  build();
  CBackupOutward& l1 = m_local.m_jobs.head()->m_element;
  CBackupOutward& c1 = m_controller.m_externalComputers.head()->m_element.m_backupList.m_jobs.head()->m_element;
  // The values are added as 30 and then 20, so a history entry that picks by position can be told
  // from one that picks by value.
  for (CBackupOutward* job : {&l1, &c1}) {
    job->m_runFeedback.m_generations.add(30);
    job->m_runFeedback.m_generations.add(20);
  }
  m_controller.attachFeedbacks();

  struct SCase {
    int32_t row, history;
    const char* job;
    int64_t generation;
  };
  // The order of the cases matters: row -2 keeps the job selected by the case before. A local
  // job's pop-up starts with the present time, so entry 1 is generation 30, whereas an external
  // job's list starts directly with its generations and entry 0 is already 30.
  const SCase cases[] = {
      {1, -1, "L1", -1},  // a local job at the present time
      {-2, 0, "L1", -1},  // pop-up entry 0 of a local job: "Present time"
      {-2, 1, "L1", 30},  // entry 1: the first generation
      {-2, 2, "L1", 20},
      {-2, 5, "L1", -1},  // beyond the generations: present time
      {-2, -2, "L1", -1},
      {3, -1, "C1", -1},  // a header row selects its first job
      {-2, 0, "C1", 30},  // an external job's entry 0 is its first generation
      {99, -1, "C3", -1}, // beyond the rows: the last row
      {-1, -1, "-", -1},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + "/" + std::to_string(c.history));
    m_window.events.clear();
    m_controller.selectBackup(c.row, c.history);
    const std::string selected = m_controller.m_selectedBackup ? m_controller.m_selectedBackup->m_name.c_str() : "-";
    EXPECT_EQ(selected, c.job);
    EXPECT_EQ(m_controller.m_selectedGeneration, c.generation);
    ASSERT_FALSE(m_window.events.empty());
    // The rfind from position 0 tests whether the event starts with "updateLog:", whatever text
    // follows.
    EXPECT_EQ(m_window.events.back().rfind("updateLog:", 0) == 0 || m_window.events.back() == "updateLayout", true);
    if (m_controller.m_selectedBackup) {
      CBackupOutward& job = *m_controller.m_selectedBackup;
      EXPECT_EQ(job.m_runFeedback.m_feedback, &m_controller.m_userFeedback);
      // The local jobs are named L1 and L2 and the external ones C1 to C3, so the first letter
      // tells them apart.
      const bool local = selected[0] == 'L';
      if (c.generation == -1) {
        // The present time asks the job for its backup information; a local job shows its files.
        EXPECT_EQ(job.m_scheduledWork, schedule_info);
        EXPECT_STREQ(job.m_initiator.c_str(), "User");
        EXPECT_EQ(m_controller.m_fileTree.m_fileSystem != nullptr, local);
        EXPECT_EQ(m_controller.m_fileTree.m_historyList, nullptr);
      } else {
        // A past generation is read from the history, so the tree must have let go of the local
        // file system that an earlier case may have shown.
        EXPECT_EQ(m_controller.m_fileTree.m_fileSystem, nullptr);
        EXPECT_EQ(m_controller.m_fileTree.m_historyGeneration, c.generation);
        EXPECT_STREQ(m_controller.m_fileTree.m_historyJob.c_str(), selected.c_str());
        EXPECT_STREQ(m_controller.m_fileTree.m_rootName.c_str(), local ? "Here" : "Office");
      }
      // Cleared so that a schedule_info seen in the next case comes from its own selection.
      job.m_scheduledWork = schedule_nothing;
    } else {
      EXPECT_EQ(m_window.events.front(), "updateLog:");
      EXPECT_FALSE(m_controller.m_fileTree.showsSomething());
    }
  }
  // Every job that is not selected reports to the tray.
  EXPECT_EQ(l1.m_runFeedback.m_feedback, &m_controller.m_trayFeedback);
  EXPECT_EQ(c1.m_runFeedback.m_feedback, &m_controller.m_trayFeedback);
  EXPECT_TRUE(fatals().empty());
}

TEST_F(ControllerRows, ANestedSelectionChangesNothing) {
  build();
  m_controller.selectBackup(1, -1);
  // Stands for a selection that is still in progress, during which a further call must return
  // without effect.
  m_controller.m_selecting = true;
  m_controller.selectBackup(2, -1);
  EXPECT_STREQ(m_controller.m_selectedBackup->m_name.c_str(), "L1");
  // Has to be reset, or the deselection in TearDown would be ignored as well.
  m_controller.m_selecting = false;
}

TEST_F(ControllerRows, TheSelectedJobsLogIsShown) {
  build();
  CBackupOutward& l2 = m_local.m_jobs.tail()->m_element;
  l2.m_runFeedback.m_logText = TString("line 1\n");
  m_controller.selectBackup(2, -1);
  EXPECT_EQ(m_window.events.back(), "updateLog:line 1\n");
}

TEST_F(ControllerRows, ExternalListIsLoadedOnceAndFeedbacksAttached) {
  build();
  m_controller.loadBackupLists();
  // Nothing is selected yet, so loading attaches the tray feedback to all local jobs.
  for (CBackupOutward& job : m_local.m_jobs) EXPECT_EQ(job.m_runFeedback.m_feedback, &m_controller.m_trayFeedback);
  m_controller.loadBackupLists();
  EXPECT_TRUE(fatals().empty());
}

// With no external list on disk a load finds nothing to read, so the list's drawing loads again after
// the start has selected a job: the selected job's messages still reach the window, the others' the tray.
TEST_F(ControllerRows, ALoadAfterTheSelectionKeepsTheSelectedJobsLogInTheWindow) {
  build();
  m_controller.loadBackupLists();
  m_controller.selectBackup(2, -1);
  m_controller.loadBackupLists();
  CBackupOutward& l1 = m_local.m_jobs.head()->m_element;
  CBackupOutward& l2 = m_local.m_jobs.tail()->m_element;
  EXPECT_EQ(l2.m_runFeedback.m_feedback, &m_controller.m_userFeedback);
  EXPECT_EQ(l1.m_runFeedback.m_feedback, &m_controller.m_trayFeedback);
}

// A generation of a storage that a real backup wrote in its flat layout (root record in ".computer")
// is shown from that layout; a storage without a description shows nothing and says why.
TEST_F(ControllerRows, AGenerationIsShownInTheStoragesOwnLayout) {
  // The computer record is shared by the whole process; resetting it here and at the end keeps
  // this backup run apart from other tests.
  CComputer::resetInstance();
  testsupport::CTempFolder source, storage;
  ASSERT_EQ(0, mkdir(source.sub("sub").c_str(), 0755));
  ASSERT_TRUE(testsupport::writeFileBytes(source.sub("a.txt"), "alpha"));
  ASSERT_TRUE(testsupport::writeFileBytes(source.sub("sub/b.txt"), "bravo"));
  ASSERT_EQ(0, mkdir(storage.sub(".computer").c_str(), 0755));
  {
    CNodeFolderProcessor processor;
    CStatistic statistic;
    // The engine takes pointers to the statistic and the processor, so both are declared before it
    // and outlive it. The enclosing block ends the engine before the controller opens the storage.
    CBackupThreads engine(&g_defaultFeedback, &statistic, &processor);
    engine.m_name = "L1";
    engine.m_threadNumber = 1;
    engine.m_option.m_storageLocation = TString(storage.path().c_str());
    engine.m_backupSelection.m_include.addPath(TString(source.path().c_str()));
    EErrorCode status;
    engine.backupFolder(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  // Makes sure the run really wrote the flat layout; otherwise the test would pass through the
  // other one and prove nothing.
  ASSERT_TRUE(std::filesystem::exists(storage.sub(".computer/nodes.nds")));
  ASSERT_FALSE(std::filesystem::exists(storage.sub(".savednodes/nodes.nds")));

  CBackupOutward& job = addJob(m_local, "L1");
  job.m_option.m_storageLocation = TString(storage.path().c_str());
  // Entry 0 of a local job is the present time, so entry 1 selects this generation 0. It is a
  // valid generation and must not be confused with -1.
  job.m_runFeedback.m_generations.add(0);
  m_controller.selectBackup(1, 1);
  ASSERT_EQ(m_controller.m_selectedGeneration, 0);
  EXPECT_TRUE(m_port.calls().empty());
  CFileSystemNode* node = nullptr;
  EErrorCode status;
  // The node is looked up by its original absolute path, not by a path inside the storage. Its
  // size of 5 is the length of "bravo".
  m_controller.m_historyFileSystem.nodeWithPath(TString(source.sub("sub/b.txt").c_str()), node, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->m_node.size, 5);

  // The source folder has no ".computer/backup.destination", so opening it as a storage must fail
  // with one message and must not leave the storage of the selection before in place.
  job.m_option.m_storageLocation = TString(source.path().c_str());
  m_controller.selectBackup(1, 1);
  ASSERT_EQ(m_port.calls().size(), 1u);
  EXPECT_EQ(m_port.calls()[0].message,
            "cannot init backup error: cannot initiate restore match list, cannot load backup storage, " +
                source.sub(".computer/backup.destination"));
  EXPECT_EQ(m_controller.m_historyFileSystem.storage(), nullptr);
  CComputer::resetInstance();
}

}  // namespace
