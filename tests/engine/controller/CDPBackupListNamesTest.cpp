/*
 * Checks how jobs, computers and storages get their names, and what a change of name or a newly
 * added backup carries with it. Names are made unique within one list by a number at the end, and
 * both addBackup and addExternalBackup depend on that. Renaming also has to move the continue
 * files on disk, which are found by operation and job name. Adding an external backup either puts
 * a job into the group of the computer with the given identifier or adds a storage entry to the
 * local list.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/controller/CDPBackupList.h"
#include "engine/records/CComputer.h"
#include "engine/records/SContinue.h"
#include "foundation/storageurl.h"
#include "tests/engine/controller/BackupListControllerFixture.h"

namespace {

using testsupport::BackupListControllerTest;

class ControllerNames : public BackupListControllerTest {
 protected:
  // Normalizes the path first, because lstat and writeFileBytes get it as a plain string. The
  // result lies in the folder that the renaming test creates under the redirected home.
  std::string continueFile(int32_t operation, const char* job) {
    TString path = continueFilePath(operation, TString(job));
    normalizeStoragePath(path);
    return path.c_str();
  }
  // lstat does not follow links, so a link counts as existing even when its target is gone.
  bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }
  std::vector<std::string> names(CBackupList& list) {
    std::vector<std::string> out;
    for (const CBackupOutward& job : list.m_jobs) out.push_back(job.m_name.c_str());
    return out;
  }
};

TEST_F(ControllerNames, UniqueNamesFillTheLowestFreeNumber) {
  EXPECT_STREQ(m_local.uniqueJobName(true, TString()).c_str(), "Backup 1");
  for (const char* name : {"Backup 1", "Backup 2", "Backup 3"}) addJob(m_local, name);
  // Removes "Backup 2", the element after the head. With 1 and 3 left the next name must fill the
  // gap with 2 instead of going on to 4.
  m_local.m_jobs.removeAt(m_local.m_jobs.head()->m_pNext);
  EXPECT_STREQ(m_local.uniqueJobName(true, TString()).c_str(), "Backup 2");
  EXPECT_STREQ(m_local.uniqueJobName(false, TString()).c_str(), "Restore 1");
  // A template is used unchanged while it is free. "Backup 3" is taken, so a number is added after
  // the whole name, giving "Backup 3 1" and not "Backup 4".
  EXPECT_STREQ(m_local.uniqueJobName(true, TString("Backup 3")).c_str(), "Backup 3 1");
  EXPECT_STREQ(m_local.uniqueJobName(true, TString("Disk")).c_str(), "Disk");
}

TEST_F(ControllerNames, AddingJobsToTheLocalListAndAComputersList) {
  addJob(m_local, "Backup 1");
  addComputer("Office", {"Restore 1"});
  m_controller.addBackup(1);
  EXPECT_EQ(names(m_local), (std::vector<std::string>{"Backup 1", "Backup 2"}));
  EXPECT_STREQ(m_controller.m_selectedBackup->m_name.c_str(), "Backup 2");
  // The local group now fills rows 0 to 2 and the header of Office is row 3, so row 4 is "Restore
  // 1". A job added to a computer's list is named as a restore, and the next free number is 2.
  m_controller.addBackup(4);
  CBackupList& office = m_controller.m_externalComputers.head()->m_element.m_backupList;
  EXPECT_EQ(names(office), (std::vector<std::string>{"Restore 1", "Restore 2"}));
  // Row -1 belongs to no list, so nothing is added and no fatal error is reported.
  m_controller.addBackup(-1);
  EXPECT_EQ(m_local.m_jobs.count(), 2u);

  // Row 1 is "Backup 1". The template "Backup 2" is the name of the other job, so the renamed one
  // becomes "Backup 2 1" and keeps its place in the list.
  m_controller.nameBackupWithTemplate(1, TString("Backup 2"));
  EXPECT_EQ(names(m_local), (std::vector<std::string>{"Backup 2 1", "Backup 2"}));
  EXPECT_TRUE(fatals().empty());
}

TEST_F(ControllerNames, RenamingMovesExactlyTheExistingContinueFiles) {
  addJob(m_local, "Old");
  addJob(m_local, "Other");
  const std::string folder = m_redirect.home() + "/Library/Application Support/tessaly";
  ::mkdir((m_redirect.home() + "/Library").c_str(), 0700);
  ::mkdir((m_redirect.home() + "/Library/Application Support").c_str(), 0700);
  ::mkdir(folder.c_str(), 0700);
  // Files exist for operations 0 and 3 only, so that the loop below can tell moving a file from
  // creating one for an operation that had none.
  for (int32_t operation : {0, 3}) ASSERT_TRUE(testsupport::writeFileBytes(continueFile(operation, "Old"), "x"));

  EErrorCode status;
  m_local.renameBackup(TString("Old"), TString("Other"), true, status);
  EXPECT_STREQ(status.m_message.c_str(), "cannot rename backup \"Old\". A backup named \"Other\" already exists.");
  m_local.renameBackup(TString("None"), TString("X"), true, status);
  EXPECT_STREQ(status.m_message.c_str(), "cannot rename backup. Backup named None does not exist.");
  // Renaming a job to its own name is no clash with itself. The status still holds the failure of
  // the call before, so success here also shows that the call resets it.
  m_local.renameBackup(TString("Old"), TString("Old"), true, status);
  EXPECT_TRUE(status.isSuccess());

  m_local.renameBackup(TString("Old"), TString("New"), true, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  for (int32_t operation = 0; operation < 4; ++operation) {
    SCOPED_TRACE(operation);
    EXPECT_FALSE(exists(continueFile(operation, "Old")));
    EXPECT_EQ(exists(continueFile(operation, "New")), operation == 0 || operation == 3);
  }
  CBackupOutward& job = m_local.m_jobs.head()->m_element;
  EXPECT_STREQ(job.m_name.c_str(), "New");
  // The engine keeps its own copy of the job's name, and the two must change together.
  EXPECT_STREQ(job.m_engine.m_name.c_str(), "New");
}

TEST_F(ControllerNames, JobsOfAStorageAreNamedUpToFour) {
  TString text;
  EXPECT_FALSE(m_local.backupNamesWithStorage(TString("/s"), text));
  EXPECT_TRUE(text.isEmpty());
  // Six jobs share "/s", so the text stops after the first four in list order and ends in "...".
  // The later query for "/t" yields just "G", which shows that the text is replaced and not
  // appended to.
  for (const char* name : {"A", "B", "C", "D", "E", "F"}) addJob(m_local, name).m_storageUrl = TString("/s");
  addJob(m_local, "G").m_storageUrl = TString("/t");
  EXPECT_TRUE(m_local.backupNamesWithStorage(TString("/s"), text));
  EXPECT_STREQ(text.c_str(), "A, B, C, D...");
  EXPECT_TRUE(m_local.backupNamesWithStorage(TString("/t"), text));
  EXPECT_STREQ(text.c_str(), "G");

  for (const char* user : {"u", "v", "u"}) {
    CBackupStorage& storage = m_local.m_storages.m_storages.addTail()->m_element;
    storage.m_url = TString("/s");
    storage.m_user = TString(user);
  }
  // An entry is matched by address and user together: both entries of "u" get the new password,
  // and the one of "v" at the same address is left alone.
  updateStorageAccessParam(m_local.m_storages, TString("/s"), TString("u"), TString("new"));
  std::vector<std::string> passwords;
  for (const CBackupStorage& storage : m_local.m_storages.m_storages) passwords.push_back(storage.m_password.c_str());
  EXPECT_EQ(passwords, (std::vector<std::string>{"new", "", "new"}));
}

TEST_F(ControllerNames, AddingOtherComputersBackups) {
  EErrorCode status;
  CComputer* self = CComputer::instance(CLocalFileSystem::instance(), &g_calculate, &g_defaultFeedback, status);
  ASSERT_TRUE(self && status.isSuccess()) << status.m_message.c_str();
  addJob(m_local, "Backup 1");
  TString error;

  // The identifier is this computer's own, so the backup is refused as an external one although
  // the name "Me" is different, and no empty computer group may remain.
  EXPECT_FALSE(m_controller.addExternalBackup(TString("/disk/own"), TString(), TString(), false, TString("Me"),
                                              self->m_identifier, error));
  EXPECT_STREQ(error.c_str(), "Cannot connect to backup /disk/own as an external backup");
  EXPECT_EQ(m_controller.m_externalComputers.count(), 0u);

  // A new computer named like the local group is listed with " 1".
  ASSERT_TRUE(m_controller.addExternalBackup(TString("/disk/first"), TString("u"), TString("p"), false,
                                             TString("Here"), TString("other-id"), error))
      << error.c_str();
  ASSERT_EQ(m_controller.m_externalComputers.count(), 1u);
  CExternalComputer& other = m_controller.m_externalComputers.head()->m_element;
  EXPECT_STREQ(other.m_computerName.c_str(), "Here 1");
  // The job is named by the storage's display name (storageDisplayName).
  EXPECT_EQ(names(other.m_backupList), (std::vector<std::string>{"Local - first"}));
  EXPECT_STREQ(other.m_backupList.m_jobs.head()->m_element.m_storageUrl.c_str(), "/disk/first");
  ASSERT_EQ(other.m_backupList.m_storages.m_storages.count(), 1u);
  EXPECT_EQ(other.m_backupList.m_storages.m_storages.head()->m_element.m_retention.m_deleteAfterMonths, 24);

  // A second backup of the same computer joins its group.
  ASSERT_TRUE(m_controller.addExternalBackup(TString("/disk/second"), TString(), TString(), false, TString("Else"),
                                             TString("other-id"), error));
  // The group is found by the identifier "other-id"; the differing name "Else" neither opens a
  // second group nor renames the first.
  EXPECT_EQ(m_controller.m_externalComputers.count(), 1u);
  EXPECT_EQ(names(other.m_backupList), (std::vector<std::string>{"Local - first", "Local - second"}));
  EXPECT_EQ(other.m_backupList.m_storages.m_storages.count(), 2u);

  // To this computer's list: a storage entry, once.
  EXPECT_TRUE(m_controller.addExternalBackup(TString("/disk/mine"), TString(), TString(), true, TString(),
                                             TString(), error));
  // The address was added by the call before, so the same call now fails instead of making a
  // second entry.
  EXPECT_FALSE(m_controller.addExternalBackup(TString("/disk/mine"), TString(), TString(), true, TString(),
                                              TString(), error));
  EXPECT_STREQ(error.c_str(), "Storage /disk/mine has already been added");
  EXPECT_TRUE(fatals().empty());
}

TEST_F(ControllerNames, AnAddedBackupIsNamedByItsStoragesDisplayName) {
  const std::pair<const char*, const char*> cases[] = {
      {"ftp://u@host:2121/backups/mac", "FTP - host:2121 - mac"},
      {"drp://api.dropboxapi.com/Backups/mac", "Dropbox - mac"},
      {"drp://api.dropboxapi.com/Other/mac", "Dropbox - mac 1"},  // kept unique
      {"smb://nas/share/mac", "Local - mac"},
  };
  std::vector<std::string> expected;
  TString error;
  for (const auto& c : cases) {
    ASSERT_TRUE(m_controller.addExternalBackup(TString(c.first), TString(), TString(), false, TString("Office"),
                                               TString("office-id"), error))
        << error.c_str();
    expected.push_back(c.second);
  }
  // All four backups carry the identifier "office-id", which puts them into one list; the names
  // are kept unique within it.
  ASSERT_EQ(m_controller.m_externalComputers.count(), 1u);
  EXPECT_EQ(names(m_controller.m_externalComputers.head()->m_element.m_backupList), expected);
  EXPECT_TRUE(fatals().empty());
}

}  // namespace
