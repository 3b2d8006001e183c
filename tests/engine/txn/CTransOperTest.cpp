/*
 * Drives single transaction operations through execute, check, verify, rollback and the delete
 * step on real folders, then compares the files with what was there before. The operation holds
 * type, state and paths, while the step record passed to each call brings the statistics, the
 * estimate flag and the state of the rollback folder. An old file that is replaced or deleted is
 * first kept in store/.savednodes/rollback. Check works out from the files how far an operation
 * got, so rollback can start from the members a journal stores. The last test covers how a journal
 * accepts operations.
 */
#include "engine/txn/CTransOper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "engine/txn/ITransOperListener.h"
#include "tests/engine/txn/TransactionFixture.h"
#include "tests/support/TreeSnapshot.h"

using testsupport::text;

namespace {

// A listener that records its calls and may turn failures into skips.
class CTestListener : public ITransOperListener {
 public:
  void operationDone(CTransOper*, const STransStep&, EErrorCode& status) override {
    ++m_done;
    status.clear();
  }
  // The message is copied before the status is cleared, since clearing loses it. A cleared status
  // is how a listener accepts a failure and turns it into a skip; a status left alone lets the
  // failure stand.
  void operationFailed(CTransOper*, const STransStep&, EErrorCode& status) override {
    ++m_failed;
    m_failure = text(status.m_message);
    if (m_bskip) status.clear();
  }
  // The result of a node check arrives in the operation's own members, so it has to be read during
  // the call.
  void nodeChecked(CTransOper* operation, EErrorCode& status) override {
    m_checkedType = operation->m_nodeType;
    m_checkedSize = operation->m_size;
    status.clear();
  }
  int m_done = 0;
  int m_failed = 0;
  bool m_bskip = false;
  std::string m_failure;
  int m_checkedType = -1;
  int64_t m_checkedSize = 0;
};

}  // namespace

class TransOperTest : public TransactionTest {
 protected:
  void runExecute(CTransOper& op, EErrorCode& status, CTransactionStat* shared = nullptr, bool estimate = false) {
    // The changes go into a local record, so statistics or an estimate flag set for one run do not
    // leak into the next. The rollback folder flag and its lock are pointers to fixture members
    // and are therefore shared by all runs of a test.
    STransStep record = step();
    record.m_statistics = shared;
    record.m_estimateOnly = estimate;
    record.m_rollbackFolderMade = &made;
    record.m_rollbackFolderLock = &lock;
    op.execute(record, status);
  }
  void runRollback(CTransOper& op, EErrorCode& status) { op.rollback(step(), status); }

  // The filter singles out the rollback folder, which execute may create and which is no part of
  // the stored data. Other differences under the fixture's folder would show up in the comparison.
  testsupport::TTreeSnapshot snapshot() {
    testsupport::TTreeSnapshot tree;
    std::string error;
    EXPECT_TRUE(testsupport::snapshotTree(&unix, folder.path(), tree, error, [](const std::string& rel) {
      return rel == "store/.savednodes/rollback";
    })) << error;
    return tree;
  }

  bool made = false;
  CTyCriticalSection lock;
};

// Every kind of operation, on a storage that renames files and one that cannot: execute does its work,
// check tells how far it got, rollback returns the storage to what it was, and the deferred deletions
// happen in the delete step.
TEST_F(TransOperTest, EachTypeExecutesChecksAndRollsBack) {
  // One kind of operation and what it should leave behind. The row's noRename makes the storage
  // report that it cannot rename files, which leads to the copying or deferred variants.
  struct SCase {
    const char* name;
    uint8_t type;
    bool noRename;
    // The rows expect complete where an item was moved or removed in one go (delete, rename,
    // serialize delete), and broken where bytes were written or the deletion was put off. Broken
    // is no failure here: it means that the files alone do not prove the end of the work.
    uint8_t statusAfter;                        // what check says after execute
    std::function<void(CTransOper&)> fill;      // members besides the type
    std::function<void(TransOperTest&)> after;  // expectations after execute (before rollback)
  };
  // Declared outside the table because two rows store its address in the operation, which uses it
  // during execute.
  CTestRecord record;
  record.m_text = "new";
  const SCase cases[] = {
      {"upload", oper_upload, false, oper_broken,
       [](CTransOper& op) {
         op.m_sourcePath = "";
         op.m_target = "up";
         op.m_nodeType = node_file;
       },
       [](TransOperTest& t) { EXPECT_EQ(t.read("store/up"), "source bytes"); }},
      {"delete", oper_delete, false, oper_complete,
       [](CTransOper& op) {
         op.m_target = "old";
         op.m_nodeType = node_file;
         op.m_size = 3;
       },
       [](TransOperTest& t) {
         EXPECT_FALSE(t.exists("store/old"));
         EXPECT_EQ(t.read("store/.savednodes/rollback/old"), "old");
       }},
      {"delete later", oper_delete_later, true, oper_broken,
       [](CTransOper& op) {
         op.m_target = "old";
         op.m_nodeType = node_file;
       },
       [](TransOperTest& t) { EXPECT_TRUE(t.exists("store/old")); }},
      {"rename", oper_rename, false, oper_complete,
       [](CTransOper& op) {
         op.m_renameFrom = "old";
         op.m_target = "renamed";
       },
       [](TransOperTest& t) { EXPECT_EQ(t.read("store/renamed"), "old"); }},
      {"part", oper_upload_part, false, oper_broken,
       [](CTransOper& op) {
         op.m_target = "part";
         op.m_nodeType = node_file;
         // A part size of 0x10000 is 65536 bytes and the source has 12, so this first part is also
         // the whole file.
         op.m_partSize = 0x10000;
         op.m_size = 12;
       },
       [](TransOperTest& t) { EXPECT_EQ(t.read("store/part"), "source bytes"); }},
      {"serialize", oper_serialize, false, oper_broken,
       [&](CTransOper& op) {
         op.m_target = "rec";
         // With the overwrite flag the old rec has to survive until the transaction ends, so it is
         // looked for in the rollback folder under its own name.
         op.m_flags = kTransOperOverwrite;
         op.m_serializer = &record;
       },
       [](TransOperTest& t) { EXPECT_EQ(t.read("store/.savednodes/rollback/rec"), "record"); }},
      {"serialize in place", oper_serialize_in_place, true, oper_broken,
       [&](CTransOper& op) {
         op.m_target = "rec";
         op.m_flags = kTransOperOverwrite;
         op.m_serializer = &record;
       },
       [](TransOperTest& t) {
         EXPECT_EQ(t.read("store/.savednodes/rollback/rec"), "record");
         // Without renaming, the old record is copied and not moved. The rec.atom file beside it
         // marks the copy as finished, and rollback restores only when it finds that mark.
         EXPECT_TRUE(t.exists("store/.savednodes/rollback/rec.atom"));
       }},
      {"serialize delete", oper_serialize_delete, false, oper_complete,
       [](CTransOper& op) { op.m_target = "nodes.nds"; },
       [](TransOperTest& t) { EXPECT_FALSE(t.exists("other/nodes.nds")); }},
      {"serialize copy delete", oper_serialize_copy_delete, true, oper_broken,
       [](CTransOper& op) { op.m_target = "nodes.nds"; },
       [](TransOperTest& t) { EXPECT_TRUE(t.exists("other/nodes.nds")); }},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The same starting state for every case.
    EErrorCode status;
    // The status of the two deletions is not looked at. The mkdir calls below fail on an existing
    // folder and so prove that the old tree is gone.
    unix.deleteNode(store(), false, status);
    unix.deleteNode(p("other"), false, status);
    ASSERT_EQ(mkdir(sub("store").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(sub("store/.savednodes").c_str(), 0755), 0);
    // The two serialize delete rows name just nodes.nds, and the file they act on lies here and
    // not under store.
    ASSERT_EQ(mkdir(sub("other").c_str(), 0755), 0);
    write("store/old", "old");
    write("store/rec", "record");
    write("other/nodes.nds", "nodes");
    write("source/file", "source bytes");
    mask.setBits(c.noRename ? static_cast<uint32_t>(fs_nofilerename) : 0u);
    // The rollback folder went away with the store. If the flag stayed true from the case before,
    // execute would take the folder as already made.
    made = false;
    const testsupport::TTreeSnapshot before = snapshot();

    CTransOper op;
    op.m_type = c.type;
    op.m_status = oper_pending;
    c.fill(op);
    // The fill functions have no access to the fixture's paths, so the source is set here for the
    // two types that read one.
    if (c.type == oper_upload || c.type == oper_upload_part) op.m_sourcePath = p("source/file");
    runExecute(op, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    c.after(*this);

    CTransOper readBack;  // as read from a journal: only the stored members
    readBack.m_type = op.m_type;
    readBack.m_target = op.m_target;
    readBack.m_renameFrom = op.m_renameFrom;
    readBack.m_flags = op.m_flags;
    readBack.m_offset = op.m_offset;
    readBack.check(step(), status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(readBack.m_status, c.statusAfter);

    runRollback(readBack, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    // Back in the pending state, the operation could be executed again as if it had never run.
    EXPECT_EQ(readBack.m_status, oper_pending);
    EXPECT_EQ(testsupport::snapshotDifference(before, snapshot()), "");

    // These two types leave their item in place on execute, so after the rollback it is still
    // there for the delete step to remove.
    if (c.type == oper_delete_later || c.type == oper_serialize_copy_delete) {
      // The deferred deletion, twice: an item already gone is no failure.
      for (int i = 0; i < 2; ++i) {
        readBack.deleteStep(step(), status);
        EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
      }
      EXPECT_FALSE(exists(c.type == oper_delete_later ? "store/old" : "other/nodes.nds"));
    }
  }
}

TEST_F(TransOperTest, StatisticsCountEmptyFilesAndEstimatedParts) {
  CTransactionStat shared;
  // The stage chooses the group of counters: stage 1 fills the stage1 fields, and the estimate
  // further down uses stage 2.
  shared.setStage(1);
  write("source/empty", "");
  EErrorCode status;
  CTransOper upload;
  upload.m_type = oper_upload;
  upload.m_status = oper_pending;
  upload.m_sourcePath = p("source/empty");
  upload.m_target = "empty";
  upload.m_nodeType = node_file;
  runExecute(upload, status, &shared);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // An empty file stored is one file more, and removed one less, like any other.
  EXPECT_EQ(shared.m_items.m_stage1Files, 1);
  // With no bytes to add, the file count is the only trace an empty file leaves, so it must not
  // depend on the size.
  EXPECT_EQ(shared.m_stage1Bytes, 0);

  CTransOper remove;
  remove.m_type = oper_delete;
  remove.m_status = oper_pending;
  remove.m_target = "empty";
  remove.m_nodeType = node_file;
  runExecute(remove, status, &shared);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(shared.m_items.m_stage1Files, 0);

  // An estimated part of a file of three part sizes: the whole size once, six steps of nothing, the
  // end flag set.
  CTransactionStat estimate;
  estimate.setStage(2);
  bool end = false;
  CTransOper part;
  part.m_type = oper_upload_part;
  part.m_status = oper_pending;
  part.m_partSize = 0x10000;
  part.m_size = 3 * 0x10000;
  // The operation reports the end through this pointer, so the flag must live at least until
  // execute returns.
  part.m_endReached = &end;
  part.m_nodeType = node_file;
  runExecute(part, status, &estimate, true);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_TRUE(end);
  EXPECT_EQ(estimate.m_stage2Bytes, 3 * 0x10000);
  // The three parts make 3 * 65536 = 196608 bytes. The volume adds 128 for each of the six steps,
  // 768 in all, and so reaches 197376, while the byte count above stays without that extra.
  EXPECT_EQ(estimate.m_stage2Volume, 3 * 0x10000 + 6 * 128);
  EXPECT_EQ(estimate.m_items.m_stage2Files, 1);
  // An estimate only counts; nothing may appear in the store.
  EXPECT_FALSE(exists("store/part"));
}

TEST_F(TransOperTest, AcceptedFailureIsRolledBackAndSkippedWithItsCounts) {
  CTransactionStat shared;
  shared.setStage(3);
  // The counters start from an earlier operation and not from zero. Undoing the failed write must
  // bring them back to exactly this base, so an undo that takes away too much shows up as well.
  shared.addOperation(500, stat_file);
  write("store/rec", "record");
  CTestRecord record;
  CTestListener listener;
  listener.m_bskip = true;
  CTransOper op;
  op.m_type = oper_serialize;
  op.m_status = oper_pending;
  op.m_target = "rec";
  op.m_flags = kTransOperOverwrite;
  op.m_serializer = &record;
  op.m_listener = &listener;
  // The child is not executed here. Its state alone shows that skipping an operation also skips
  // the one that hangs on it.
  op.m_child = new CTransOper();
  op.m_child->m_type = oper_rename;
  op.m_child->m_status = oper_pending;
  // The record's write fails after the old file was moved aside and counted.
  storage.failNext(testsupport::CFaultFileSystem::op_openFile, testsupport::networkFailure("connection lost"), 100);
  EErrorCode status;
  runExecute(op, status, &shared);
  // Execute reports success because the listener cleared the status. The failure lives on in the
  // listener's copy and in the skip state.
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(listener.m_failed, 1);
  EXPECT_EQ(listener.m_done, 0);
  EXPECT_NE(listener.m_failure.find("connection lost"), std::string::npos) << listener.m_failure;
  EXPECT_EQ(op.m_status, oper_skip);
  EXPECT_EQ(op.m_child->m_status, oper_skip);
  // The old record is back under its name, so a skip leaves the storage as it was and not halfway
  // through the replacement.
  EXPECT_EQ(read("store/rec"), "record");
  EXPECT_EQ(shared.m_stage3Bytes, 500);
  EXPECT_EQ(shared.m_stage3Volume, 128);
  EXPECT_EQ(shared.m_items.m_stage3Files, 1);

  // A skipped operation executes again as a success without its listener.
  runExecute(op, status, &shared);
  EXPECT_TRUE(status.isSuccess());
  // The sum is still 1 after the second run, so neither listener method was called again.
  EXPECT_EQ(listener.m_failed + listener.m_done, 1);
}

TEST_F(TransOperTest, VerifyRetriesAMismatchAndFailsWithTheChecksumFlag) {
  write("source/file", std::string(100000, 'x'));
  EErrorCode status;
  CTransOper op;
  op.m_type = oper_upload;
  op.m_status = oper_pending;
  op.m_sourcePath = p("source/file");
  op.m_target = "file";
  op.m_nodeType = node_file;
  op.m_sha256.m_mode = 2;
  runExecute(op, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  op.verify(step(), status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // A file that matches is accepted at the first reading, without any reconnect message.
  EXPECT_TRUE(messagesStartingWith("Connection closed").empty());

  // The first case keeps the length of 100000 bytes and differs in the last one, so only a
  // comparison of the whole content finds it. The second is already wrong in its size.
  struct {
    const char* name;
    std::string stored;
  } cases[] = {{"changed bytes", std::string(99999, 'x') + "y"}, {"cut to nothing", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("store/file", c.stored);
    feedback.messages();
    // Sleeps and calls recorded earlier have to go, or they could satisfy the lower bounds checked
    // below.
    sleeps.clear();
    storage.clearCalls();
    op.verify(step(), status);
    EXPECT_TRUE(status.isFailure());
    // The flag lets a caller tell content that does not match from a storage that could not be
    // read.
    EXPECT_TRUE(status.m_bChecksum);
    const std::string path = sub("store/file");
    EXPECT_EQ(text(status.m_message), "cannot verify file sha256 checksum " + path);
    // The retry text puts its own words in front of the operation's full message, so cannot verify
    // appears twice in a row.
    const auto retries = messagesStartingWith("Connection closed, cannot verify cannot verify file sha256 checksum " + path);
    ASSERT_GE(retries.size(), 3u);
    EXPECT_NE(retries[0].find("will reconnect (retry immediately)"), std::string::npos) << retries[0];
    EXPECT_NE(retries[1].find("will reconnect (retry in 2 sec(s))"), std::string::npos) << retries[1];
    EXPECT_FALSE(messagesStartingWith("Connection closed cannot verify file sha256 checksum " + path + ", will NOT reconnect").empty());
    // A mismatch is handled like a lost connection: the storage's thread state is dropped before
    // the file is read again. The first retry follows at once and later ones wait, which is why
    // some sleep must be recorded.
    EXPECT_GE(storage.countOf(testsupport::CFaultFileSystem::op_destroyThread), 3);
    EXPECT_GT(sleeps.totalSeconds(), 0);
  }

  // A null storage checks nothing.
  mask.setBits(fs_nullstorage);
  storage.clearCalls();
  op.verify(step(), status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(storage.countOf(testsupport::CFaultFileSystem::op_openFile), 0);
}

// The read-back of a record write catches a storage that lost, added or changed bytes, in each frame
// a record may be written in: a changed byte, one byte less, one byte more, nothing left.
TEST_F(TransOperTest, RecordVerifyCatchesAStoredFileThatDiffersFromTheWrite) {
  // The compressed value goes into the serialize mode and the key into the encryption key. Each
  // frame is written by a real execute, so the read-back is tested on the bytes of that frame.
  struct SFrame {
    const char* name;
    int32_t compressed;
    const char* key;
  } frames[] = {{"plain", 0, ""}, {"compressed", 1, ""}, {"encrypted", 0, "0123456789abcdef0123456789abcdef"}};
  for (const SFrame& frame : frames) {
    SCOPED_TRACE(frame.name);
    CTestRecord record;
    record.m_text = TString(std::string(300, 'r').c_str());
    CTransOper op;
    op.m_type = oper_serialize;
    op.m_status = oper_pending;
    op.m_target = "rec";
    op.m_serializer = &record;
    op.m_serializeMode = frame.compressed;
    op.m_encryptionKey = TString(frame.key);
    op.m_cipherMode = 1;
    EErrorCode status;
    runExecute(op, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    op.verify(step(), status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    const std::string written = read("store/rec");
    // The variants below change the middle byte and cut off the last one, which needs a file of
    // more than a few bytes.
    ASSERT_GT(written.size(), 2u);
    std::string changed = written;
    // Flipping one bit always gives a different byte, whatever the frame put there, and keeps the
    // length.
    changed[changed.size() / 2] ^= 0x20;
    const std::pair<const char*, std::string> stored[] = {{"a changed byte", changed},
                                                          {"one byte less", written.substr(0, written.size() - 1)},
                                                          {"one byte more", written + "x"},
                                                          {"nothing", ""}};
    for (const auto& [what, bytes] : stored) {
      SCOPED_TRACE(what);
      write("store/rec", bytes);
      op.verify(step(), status);
      EXPECT_TRUE(status.isFailure());
      // Only the start of the message is compared, so the same line serves all frames and all
      // kinds of damage.
      EXPECT_TRUE(status.m_message.startsWith("cannot verify serialize")) << status.m_message.c_str();
    }
    // With the right bytes restored verify passes again. This shows that the failures came from
    // the file and that a failed verify does not spoil the operation for a later one.
    write("store/rec", written);
    op.verify(step(), status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    // The operation has no overwrite flag, so the next frame must not find a record under the same
    // name.
    std::filesystem::remove(sub("store/rec"));
  }
}

TEST_F(TransOperTest, PartRollbackTruncatesToTheStoredOffset) {
  // The stored offset counts plain bytes, and with encrypted parts the file on the storage is
  // longer. At offset 50921472 the extra is 16 bytes, and one byte more brings it to 32, so the
  // cut must be worked out from the offset and not made at it. Offset 0 means that the first part
  // created the file, which is therefore deleted.
  struct {
    int64_t offset;
    int32_t flags;
    uint32_t capabilities;
    long long size;  // -1: deleted
    const char* message;
  } cases[] = {
      {50921472, kTransOperEncryptedParts, 0, 50921472 + 16, "rollback upload part %s - truncate"},
      {50921473, kTransOperEncryptedParts, 0, 50921473 + 32, "rollback upload part %s - truncate"},
      {65536, 0, 0, 65536, "rollback upload part %s - truncate"},
      {65536, 0, fs_notruncate, 60000000, "rollback upload part %s - truncate not supported"},
      {0, 0, 0, -1, "rollback upload part %s - delete"},
  };
  const std::string path = sub("store/big");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    write("store/big", "");
    // Sets the length to 60000000 without writing data. This is longer than each offset in the
    // table, so a cut is visible, and where truncation is not supported the same length must
    // remain.
    ASSERT_EQ(truncate(path.c_str(), 60000000), 0);
    mask.setBits(c.capabilities);
    CTransOper op;
    op.m_type = oper_upload_part;
    op.m_target = "big";
    op.m_offset = c.offset;
    op.m_flags = c.flags;
    EErrorCode status;
    runRollback(op, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    struct stat st;
    if (c.size < 0) {
      EXPECT_FALSE(exists("store/big"));
    } else {
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_size, c.size);
    }
    char expected[512];
    // The table's message is a printf format, and its %s takes the full path on the storage.
    snprintf(expected, sizeof expected, c.message, path.c_str());
    EXPECT_EQ(feedback.texts().back(), expected);
  }
  // A later part of a file that was never created has nothing to undo.
  unlink(path.c_str());
  mask.setBits(0);
  CTransOper later;
  later.m_type = oper_upload_part;
  later.m_target = "big";
  // An offset above zero means that earlier parts should have made the file. Its absence is
  // accepted, because there is nothing left to cut.
  later.m_offset = 65536;
  EErrorCode status;
  runRollback(later, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
}

// Rolls back a record that was overwritten in place, once with the marker file beside the saved
// copy and once without it.
TEST_F(TransOperTest, InPlaceRollbackRestoresOnlyACompletedCopy) {
  for (bool marker : {true, false}) {
    SCOPED_TRACE(marker);
    ASSERT_TRUE(exists("store/.savednodes"));
    EErrorCode status;
    unix.deleteNode(p("store/.savednodes/rollback"), false, status);
    // The folder is emptied and made anew for each round, so a marker from the first cannot decide
    // the second.
    ASSERT_EQ(mkdir(sub("store/.savednodes/rollback").c_str(), 0755), 0);
    write("store/rec", "new");
    write("store/.savednodes/rollback/rec", "old");
    if (marker) write("store/.savednodes/rollback/rec.atom", "empty");
    withoutFileRename();
    CTransOper op;
    op.m_type = oper_serialize_in_place;
    op.m_target = "rec";
    op.m_flags = kTransOperOverwrite;
    runRollback(op, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    // Without the marker the saved copy may have been cut short, so restoring it could replace a
    // whole record with a partial one. The file in the store then stays as it is. The copy and the
    // marker are gone afterwards in both rounds.
    EXPECT_EQ(read("store/rec"), marker ? "old" : "new");
    EXPECT_FALSE(exists("store/.savednodes/rollback/rec"));
    EXPECT_FALSE(exists("store/.savednodes/rollback/rec.atom"));
  }
}

TEST_F(TransOperTest, WrongStatesAreRefused) {
  EErrorCode status;
  CTransOper check;
  // No status is set on this operation. The message names the type first and the state second, and
  // both come out as readable words.
  check.m_type = oper_check_node;
  check.m_target = "x";
  runRollback(check, status);
  EXPECT_EQ(text(status.m_message),
            "cannot execute transaction operation not valid (it is in the wrong state operation not defined)");
  CTransOper read;
  read.m_type = oper_upload;
  // Execute refuses a state that was never set. The other tests set oper_pending by hand for this
  // reason.
  runExecute(read, status);
  EXPECT_EQ(text(status.m_message),
            "cannot execute transaction operation upload (it is in the wrong state operation not defined)");
  // Complete operations pass without work, listener or child.
  CTestListener listener;
  CTransOper done;
  // The operation has neither a source nor a target, so execute could not succeed if it tried to
  // do the upload again.
  done.m_type = oper_upload;
  done.m_status = oper_complete;
  done.m_listener = &listener;
  runExecute(done, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(listener.m_done, 0);
}

TEST_F(TransOperTest, CheckNodeEstimateReportsTheItem) {
  write("store/item", "12345");
  CTestListener listener;
  for (const char* name : {"item", "missing"}) {
    CTransOper op;
    op.m_type = oper_check_node;
    op.m_status = oper_pending;
    op.m_target = name;
    op.m_listener = &listener;
    EErrorCode status;
    // Even in an estimate the item is looked up for real, since the listener needs its type and
    // size.
    runExecute(op, status, nullptr, true);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(listener.m_checkedType, std::string(name) == "item" ? node_file : node_node);
    // A missing item is reported as node_node with size -1, which keeps it apart from an empty
    // file of size 0.
    EXPECT_EQ(listener.m_checkedSize, std::string(name) == "item" ? 5 : -1);
  }
}

TEST(TransactionJournalCollect, RollbackNamesMayNotCollide) {
  CTransactionJournal journal;
  CUnixFileSystem fs;
  CTestRecord record;
  EErrorCode status;
  // Overwriting keeps the old file in the rollback folder under its last path part, so this write
  // claims x.nds there, without the folder a.
  journal.addSerialize(SRecordWrite{.m_serializer = &record, .m_target = "a/x.nds", .m_overwrite = true}, nullptr, &fs,
                       nullptr, 0, status);
  ASSERT_TRUE(status.isSuccess());
  // Without overwrite nothing is kept in the rollback folder, so the name is free.
  journal.addSerialize(SRecordWrite{.m_serializer = &record, .m_target = "c/x.nds"}, nullptr, &fs, nullptr, 0, status);
  EXPECT_TRUE(status.isSuccess());
  // A delete moves its item to the rollback folder as well, where b/x.nds would land on the x.nds
  // claimed by the first write. The journal refuses it while collecting, before any file is
  // touched.
  journal.addDelete(nullptr, "b/x.nds", SNode{.type = node_file, .size = 1}, &fs, nullptr, 0, status);
  EXPECT_EQ(text(status.m_message),
            "cannot add transaction for object b/x.nds (only one operation in transaction with single object allowed)");
  // A record write does not register its path, so a path that add registered is no obstacle.
  journal.add("d/rec", "", status);
  journal.addSerialize(SRecordWrite{.m_serializer = &record, .m_target = "d/rec"}, nullptr, &fs, nullptr, 0, status);
  EXPECT_TRUE(status.isSuccess());
  // The operation at the head of the journal's list serves as the parent for the two calls below.
  CTransOper* parent = &journal.m_operations.head()->m_element;
  journal.addDelete(parent, "y", SNode{.type = node_file, .size = 1}, &fs, nullptr, 0, status);
  ASSERT_TRUE(status.isSuccess());
  // An operation has a single child pointer, so a second child is refused even though its path and
  // its kind differ from the first.
  journal.addSerialize(SRecordWrite{.m_serializer = &record, .m_target = "z"}, parent, &fs, nullptr, 0, status);
  EXPECT_EQ(text(status.m_message), "child operation was already add");
}
