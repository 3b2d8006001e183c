/*
 * Pins down how the option record behaves as a value: what a fresh one holds, what survives
 * assignment and copy construction, and when its parsed storage location may be reused. Copying is
 * driven by a table of change and check functions, so one loop puts each row through the same
 * three steps. Four values under the copy option are expected to stay behind. The storage location
 * is tested as a pair: a text that callers may write directly, and a parsed value that holds only
 * while that text is unchanged.
 */
#include "engine/kit/CBackupOption.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(CBackupOption, DefaultsAreTheOnesARunStartsFrom) {
  CBackupOption option;
  EXPECT_EQ(50921472, option.m_partSize);
  EXPECT_EQ(3u, option.m_nodeFileRecovery);
  EXPECT_EQ(-1, option.m_copyOption.m_generation);
  EXPECT_EQ(~0ull, option.m_copyOption.m_transactionId);
  EXPECT_TRUE(option.m_copyOption.m_bcopyLinks);
  EXPECT_TRUE(option.m_copyOption.m_bmoveFoldersToHistory);
  EXPECT_TRUE(option.m_copyOption.m_bmoveFilesToHistory);
  EXPECT_TRUE(option.m_copyOption.m_bsmallFilesInZips);
  EXPECT_TRUE(option.m_copyOption.m_bsmallFoldersInZips);
  // Joined with ||, so a single flag that starts out true is enough to fail the check.
  EXPECT_FALSE(option.m_copyOption.m_bnoLinks || option.m_copyOption.m_bnoFolderHistory ||
               option.m_copyOption.m_bnoFileHistory);
  EXPECT_EQ(-1, option.m_copyOption.m_smallFilesInZips);
  EXPECT_EQ(-1, option.m_copyOption.m_smallFoldersInZips);
  EXPECT_TRUE(option.m_copyOption.m_bcopyFlag);
  EXPECT_TRUE(option.m_bsecondFlag);
  EXPECT_FALSE(option.m_bestimate);
  EXPECT_EQ(~0ull, option.m_copyOption.m_copyFolderTransactions.m_copyFolderTransaction);
  EXPECT_EQ(-1, option.m_deleteOption.m_runValue);
  EXPECT_EQ(-1, option.m_restoreOption.m_generation);
  EXPECT_TRUE(option.m_restoreOption.m_breplace);
  // Every retention rule is off.
  const SDeleteAndCopyOption& rules = option.m_deleteAndCopyOption;
  // Bitwise OR is zero only if all five numbers are zero. A sum would not prove that, since 30 and
  // -30 cancel out while 30 | -30 is -2.
  EXPECT_EQ(0, rules.m_deleteAfterMonths | rules.m_monthlyAfterMonths | rules.m_dailyAfterDays |
                   rules.m_minutesAfterMinutes | rules.m_deleteAfterMinutes);
}

// Each row changes one member of the source; `copied` says whether the target must then differ from a
// default record in the same way.
struct SAssignCase {
  const char* name;
  // Applied to a fresh source and later to the record that gets reset, so it must leave a state
  // that `changed` recognises.
  std::function<void(CBackupOption&)> change;
  // Must answer false for a default record, or a copied row would pass without any copying; the
  // reset step of the loop catches that. It receives a const record, so the map rows look a key up
  // with contains() instead of the inserting [] that `change` uses.
  std::function<bool(const CBackupOption&)> changed;
  // With false, the node prefix row sets 41 in the source and the target must not show 41.
  bool copied;
};

TEST(CBackupOption, AssignmentCopiesEverythingButTheRunsNodeFileState) {
  // The table is written by hand, so a new member of the record is covered only once it has a row
  // here. Where a row changes two members, its check joins them with &&, and losing either one in
  // the copy fails the row. The values have to differ from the defaults: the copy flag starts
  // true, so its row sets false, and the small folders setting starts at -1, so its row uses 0.
  const SAssignCase cases[] = {
      {"storage location", [](auto& o) { o.m_storageLocation = "/Volumes/B"; },
       [](auto& o) { return o.m_storageLocation == "/Volumes/B"; }, true},
      {"password", [](auto& o) { o.m_storagePassword = "pw"; }, [](auto& o) { return o.m_storagePassword == "pw"; }, true},
      {"generations", [](auto& o) { o.m_generations.add(7); }, [](auto& o) { return o.m_generations.count() == 1; }, true},
      {"estimate", [](auto& o) { o.m_bestimate = true; }, [](auto& o) { return o.m_bestimate; }, true},
      {"encryption key", [](auto& o) { o.m_encryptionKey = "k"; }, [](auto& o) { return o.m_encryptionKey == "k"; }, true},
      {"nodes mode", [](auto& o) { o.m_nodesMode = 3; }, [](auto& o) { return o.m_nodesMode == 3; }, true},
      {"generation", [](auto& o) { o.m_copyOption.m_generation = 12; }, [](auto& o) { return o.m_copyOption.m_generation == 12; }, true},
      {"full scan", [](auto& o) { o.m_copyOption.m_bfullScan = true; }, [](auto& o) { return o.m_copyOption.m_bfullScan; }, true},
      {"small folders setting", [](auto& o) { o.m_copyOption.m_smallFoldersInZips = 0; },
       [](auto& o) { return o.m_copyOption.m_smallFoldersInZips == 0; }, true},
      {"committed transactions", [](auto& o) { o.m_copyOption.m_copyFolderTransactions.m_commitedCopyFolderTransactions[5] = true; },
       [](auto& o) { return o.m_copyOption.m_copyFolderTransactions.m_commitedCopyFolderTransactions.contains(5); }, true},
      {"transactions to commit", [](auto& o) { o.m_copyOption.m_copyFolderTransactions.m_toCommitCopyFolderTransactions[6] = true; },
       [](auto& o) { return o.m_copyOption.m_copyFolderTransactions.m_toCommitCopyFolderTransactions.contains(6); }, true},
      {"delete list", [](auto& o) { o.m_deleteOption.m_generations.add(3); o.m_deleteOption.m_runValue = 9; },
       [](auto& o) { return o.m_deleteOption.m_generations.count() == 1 && o.m_deleteOption.m_runValue == 9; }, true},
      {"verify map", [](auto& o) { o.m_verifyOption.m_generations[4] = true; o.m_verifyOption.m_bcompleteCheck = true; },
       [](auto& o) { return o.m_verifyOption.m_generations.contains(4) && o.m_verifyOption.m_bcompleteCheck; }, true},
      {"retention", [](auto& o) { o.m_deleteAndCopyOption.m_dailyAfterDays = 30; },
       [](auto& o) { return o.m_deleteAndCopyOption.m_dailyAfterDays == 30; }, true},
      {"restore target", [](auto& o) { o.m_restoreOption.m_target = "/tmp/x"; o.m_restoreOption.m_breplace = false; },
       [](auto& o) { return o.m_restoreOption.m_target == "/tmp/x" && !o.m_restoreOption.m_breplace; }, true},
      {"info flag", [](auto& o) { o.m_infoOptions.m_bflag = true; }, [](auto& o) { return o.m_infoOptions.m_bflag; }, true},
      {"node prefix", [](auto& o) { o.m_copyOption.m_nodePrefix = 41; }, [](auto& o) { return o.m_copyOption.m_nodePrefix == 41; }, false},
      {"node file number", [](auto& o) { o.m_copyOption.m_nodeFileNumber = 17; },
       [](auto& o) { return o.m_copyOption.m_nodeFileNumber == 17; }, false},
      {"copy flag", [](auto& o) { o.m_copyOption.m_bcopyFlag = false; }, [](auto& o) { return !o.m_copyOption.m_bcopyFlag; }, false},
      {"copy-folder transaction", [](auto& o) { o.m_copyOption.m_copyFolderTransactions.m_copyFolderTransaction = 0x100000000ull; },
       [](auto& o) { return o.m_copyOption.m_copyFolderTransactions.m_copyFolderTransaction == 0x100000000ull; }, false},
  };
  for (const SAssignCase& c : cases) {
    SCOPED_TRACE(c.name);
    CBackupOption source, target;
    c.change(source);
    target = source;
    // Comparing two booleans tests both directions: a copied member that gets lost fails, and so
    // does an uncopied one that leaks through.
    EXPECT_EQ(c.copied, c.changed(target));
    // Copy construction is checked apart from assignment, because a class can define the two
    // separately and they must agree on what stays behind.
    CBackupOption copy(source);
    EXPECT_EQ(c.copied, c.changed(copy));
    // A target that had its own value keeps it where nothing is copied.
    CBackupOption own;
    c.change(own);
    // For a copied row the default overwrites the change: the generations row must lose its one
    // entry, which rules out merging the lists. For an uncopied row the target's own value stays,
    // such as 17 as the node file number.
    own = CBackupOption();
    EXPECT_EQ(!c.copied, c.changed(own));
  }
}

// The storage's parsed value goes with the option while its text stands; a text written into the
// option since is parsed anew, never answered with the value of the text before.
TEST(CBackupOption, TheStorageLocationIsTheHandedValueWhileItsTextStands) {
  EErrorCode status;
  const CStorageLocation parsed = CStorageLocation::parse(TString("ftp://anna@host:2121/b"), status);
  // Ends the test on a failed parse, since the later checks compare against this value.
  ASSERT_TRUE(status.isSuccess());
  CBackupOption option;
  option.setStorageLocation(parsed);
  EXPECT_TRUE(option.m_storageLocation.equalBytes(TString("ftp://anna@host:2121/b")));
  // Taken before the text is rewritten below, so the copy has to bring the parsed value along with
  // the text.
  CBackupOption copy(option);
  for (CBackupOption* each : {&option, &copy}) {
    const CStorageLocation kept = each->storageLocation();
    // The very value handed over, not a second parse of its text.
    EXPECT_TRUE(kept.host().sharesBufferWith(parsed.host()));
    EXPECT_EQ(kept.port(), 2121);
  }

  // Writes the member directly instead of calling setStorageLocation(), so storageLocation() has
  // to notice by itself that the text has changed. This text yields an invalid location, which an
  // answer left over from the ftp text would not. The invalid result still carries the text it
  // came from.
  option.m_storageLocation = TString("sftp://host:0/x");
  EXPECT_FALSE(option.storageLocation().isValid());
  EXPECT_TRUE(option.storageLocation().text().equalBytes(TString("sftp://host:0/x")));
  option.m_storageLocation = TString("/Volumes/B");
  EXPECT_TRUE(option.storageLocation().isLocal());
  // An option that was never given a location reports a failed parse.
  EXPECT_TRUE(CBackupOption().storageLocation().parseStatus().isFailure());
}

}  // namespace
