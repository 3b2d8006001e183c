// Where a verification or a restore reads the storage description while a backup left the computer
// folder's transaction unfinished: the description it was rewriting may be empty or cut short, the
// committed one is the copy in the rollback folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "engine/format/storageformat.h"
#include "engine/records/CFolderNode.h"
#include "engine/runs/runpreparation.h"
#include "engine/txn/CTransactionJournal.h"
#include "filesystem/CUnixFileSystem.h"
#include "foundation/CCalculate.h"
#include "foundation/pathutil.h"
#include "tests/support/CForwardingFileSystem.h"
#include "tests/support/TempFolder.h"

namespace {

TEST(CommittedDescriptionPath, TheCommittedDescriptionIsReadFromWhereTheUnfinishedTransactionKeptIt) {
  struct SCase {
    const char* title;
    const char* journal;  // "" none, "real" a journal that rewrites the description, else its bytes
    bool copy;            // the rollback folder holds the earlier description
    bool atom;            // and its ".atom" marker
    bool noRename;        // a storage that cannot rename files
    bool fromCopy;        // the copy is read
  } cases[] = {
      {"no transaction", "", true, false, false, false},
      {"rewrite begun, earlier kept aside", "real", true, false, false, true},
      {"rewrite not begun", "real", false, false, false, false},
      {"damaged journal, earlier kept aside", "garbage, not a journal", true, false, false, true},
      {"copy complete without file rename", "real", true, true, true, true},
      {"copy unfinished without file rename", "real", true, false, true, false},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.title);
    testsupport::CTempFolder storage;
    CUnixFileSystem unix;
    testsupport::CForwardingFileSystem fs(&unix);
    if (c.noRename) fs.setCapabilities(unix.capabilities() | fs_nofilerename);
    const std::string computer = storage.sub(".computer");
    ASSERT_TRUE(std::filesystem::create_directories(computer + "/.savednodes/rollback"));
    const TString computerFolder(computer.c_str());
    const TString description = appendPath(computerFolder, kDescriptionName);
    ASSERT_TRUE(testsupport::writeFileBytes(description.c_str(), ""));  // the rewrite, cut short
    if (c.copy) {
      ASSERT_TRUE(testsupport::writeFileBytes(computer + "/.savednodes/rollback/backup.destination", "earlier"));
    }
    if (c.atom) {
      ASSERT_TRUE(testsupport::writeFileBytes(computer + "/.savednodes/rollback/backup.destination.atom", ""));
    }
    const std::string journal = journalPath(computerFolder, journalplace_historyfolder).c_str();
    if (std::string(c.journal) == "real") {
      CTransactionJournal real(journalplace_historyfolder, true, 0);
      CFolderNode unused;
      SRecordWrite write;
      write.m_serializer = &unused;
      write.m_target = kDescriptionName;
      write.m_overwrite = true;
      EErrorCode status;
      real.addSerialize(write, nullptr, &fs, nullptr, 0, status);
      ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
      SSha256 sha;
      real.IFileSerialize<CTransactionJournal>::serialize(false, TString(journal.c_str()), SEncryptionParams(), sha, &unix,
                                                         &g_calculate, nullptr, status, true, true);
      ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
      if (c.noRename) {
        ASSERT_TRUE(testsupport::writeFileBytes(journal + ".atom", ""));
      }
    } else if (*c.journal) {
      ASSERT_TRUE(testsupport::writeFileBytes(journal, c.journal));
    }
    TString location = description;
    EErrorCode status;
    committedDescriptionPath(&fs, &g_calculate, nullptr, computerFolder, location, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(c.fromCopy ? computer + "/.savednodes/rollback/backup.destination" : std::string(description.c_str()),
              location.c_str());
  }
}

}  // namespace
