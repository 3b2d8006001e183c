/*
 * Exercises the transaction journal from its byte format up to recovery after a crash. The codec
 * tests pass operation lists through serialize and deserialize; the collect tests check that one
 * object cannot be claimed by two operations; the engine tests call execute on a storage that can
 * inject faults, then look at the folder, the recorded calls and the journal's state. Recovery
 * takes one path: checkPrevious must come first and report the folder as not clean, then rollback
 * either undoes the work or finishes it. The crash tests repeat that path for a kill or power cut
 * around the storage calls.
 */
#include "engine/txn/CTransactionJournal.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/engine/txn/TransactionFixture.h"
#include "tests/support/HexBytes.h"
#include "tests/support/TreeSnapshot.h"
#include "tests/support/CRecordingFileSystem.h"
#include "tests/support/KillHarness.h"
#include "filesystem/CLocalFileSystem.h"
#include "filesystem/flushgroup.h"
#include "tests/engine/txn/TestExecutor.h"
#include "engine/txn/ITransOperListener.h"

#include <algorithm>
#include <unistd.h>

using testsupport::text;
using testsupport::tstring;

namespace {

// One operation with a chain of two children, every string holding the byte 0xAA.
void fillChain(CTransactionJournal& journal) {
  // op refers to the element inside the list node, so every field set below lands in the journal
  // itself.
  CTransOper& op = journal.m_operations.addTail()->m_element;
  op.m_type = oper_serialize;
  op.m_renameFrom = tstring("from\xAA");
  op.m_target = tstring("\xAA\xAA" "target");
  op.m_flags = kTransOperOverwrite | kTransOperLastFlag;
  // The eight bytes all differ, so a swapped byte order changes the value, and a cut to 32 bits
  // would leave 0x55667788.
  op.m_offset = 0x1122334455667788LL;
  op.m_sourcePath = tstring("/src/\xAA");
  op.m_child = new CTransOper();
  op.m_child->m_type = oper_delete;
  op.m_child->m_target = tstring("child\xAA");
  // A negative offset has every bit set, so reading back fewer than eight bytes, or widening them
  // without the sign, would not give -1 again.
  op.m_child->m_offset = -1;
  op.m_child->m_child = new CTransOper();
  op.m_child->m_child->m_type = oper_upload_part;
  op.m_child->m_child->m_target = tstring("grand");
  // All four bytes equal the 0xAA that introduces each field in the stream. A reader that searched
  // for that byte instead of counting bytes would stop inside the number. As an int32_t the value
  // is -1431655766.
  op.m_child->m_child->m_flags = static_cast<int32_t>(0xAAAAAAAA);
  op.m_child->m_child->m_offset = 0xAA;
}

// Follows m_child from link to link, joins seven fields with "|" and ends each link with ";", so
// one string comparison covers both the values and the length of the chain. A link of type 3 with
// target "x", flags 1 and everything else empty or zero gives "3||x|1|0||0;". Fields such as
// m_size, m_partSize and m_context are not part of it, so a difference there goes unnoticed.
std::string describe(const CTransOper& op) {
  std::string out;
  for (const CTransOper* link = &op; link; link = link->m_child) {
    out += std::to_string(link->m_type) + "|" + text(link->m_renameFrom) + "|" + text(link->m_target) + "|" +
           std::to_string(link->m_flags) + "|" + std::to_string(link->m_offset) + "|" + text(link->m_sourcePath) +
           "|" + std::to_string(link->m_status) + ";";
  }
  return out;
}

}  // namespace

// Adds nothing to the base fixture. The separate name lets the codec tests be selected on their
// own with a test filter.
class TransactionJournalCodecTest : public TransactionTest {};

// Pins the stored bytes themselves, which a round trip cannot do: a writer and a reader changed in
// the same way would still agree with each other but could no longer read journals already on
// disk.
TEST_F(TransactionJournalCodecTest, OperationFieldsHaveTheirStoredForm) {
  list<CTransOper> operations;
  CTransOper& op = operations.addTail()->m_element;
  op.m_type = oper_rename;
  op.m_target = "x";
  op.m_flags = 1;
  // writeField is given no capacity, so fieldSize has to return the exact length beforehand. Too
  // small a result would let the write run past the string, and too large a one shows up below as
  // an end pointer short of the buffer's end.
  std::string bytes(fieldSize(operations), '\0');
  uint8_t* end = writeField(reinterpret_cast<uint8_t*>(bytes.data()), 'a', operations);
  EXPECT_EQ(end, reinterpret_cast<uint8_t*>(bytes.data()) + bytes.size());
  // The pieces add up to 59 bytes. Lengths are given explicitly because the pieces contain NUL
  // bytes, at which a plain literal would be cut off. The literals are split after \xAA because a
  // hex escape swallows every hex digit that follows, so "\xAAa" would be read as one oversized
  // escape. Numbers are stored lowest byte first: the flags value 1 appears as 01 00 00 00.
  const std::string expected = std::string("\xAA" "a\x01\x00\x00\x00", 6) + "\xAA" "n\xAA\xA9" +
                               std::string("\xAA" "a\x03", 3) + std::string("\xAA" "b\x00\x00\x00\x00\xAA" "n", 8) +
                               std::string("\xAA" "c\x01\x00\x00\x00\xAA" "nx", 9) +
                               std::string("\xAA" "d\x01\x00\x00\x00", 6) + std::string("\xAA" "e", 2) +
                               std::string(8, '\0') + std::string("\xAA" "f\x00\x00\x00\x00\xAA" "n", 8) +
                               std::string("\xAA" "g\x00", 3) + "\xAA\xA8";
  EXPECT_EQ(testsupport::hexOf(bytes), testsupport::hexOf(expected));
}

TEST_F(TransactionJournalCodecTest, ChainOfChildrenRoundTripsByteForByteInBothFrames) {
  // The loop value serves as the constructor's last argument and, as a bool, as the first argument
  // of serialize and deserialize. The two have to agree, or the reader would expect the other
  // frame.
  for (int32_t compressed : {0, 1}) {
    SCOPED_TRACE(compressed);
    CTransactionJournal written(0, true, compressed);
    fillChain(written);
    // The digit in the names ("first0", "first1") gives each pass files of its own, so the second
    // pass cannot read what the first one left.
    const std::string first = "first" + std::to_string(compressed);
    const std::string second = "second" + std::to_string(compressed);
    EErrorCode status;
    SSha256 sha;
    written.serialize(compressed != 0, p(first), SEncryptionParams(), sha, &unix, nullptr, &feedback, status, true,
                      false);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

    CTransactionJournal readBack(0, true, compressed);
    readBack.deserialize(compressed != 0, p(first), SEncryptionParams(), sha, &unix, nullptr, &feedback, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    // Checked with ASSERT because head() is dereferenced on the next line.
    ASSERT_EQ(readBack.m_operations.count(), 1u);
    const CTransOper& op = readBack.m_operations.head()->m_element;
    // Only the stored members come back; the status starts at 0 until check derives it.
    EXPECT_EQ(describe(op), describe(written.m_operations.head()->m_element));
    // The chain has to end after three links; the reader may not append an empty child to the last
    // one.
    EXPECT_EQ(op.m_child->m_child->m_child, nullptr);

    readBack.serialize(compressed != 0, p(second), SEncryptionParams(), sha, &unix, nullptr, &feedback, status, true,
                       false);
    ASSERT_TRUE(status.isSuccess());
    // Writing the list that was read back must give the same bytes. This also catches a stored
    // value that describe leaves out. The hex form makes a mismatch readable in the test output.
    EXPECT_EQ(testsupport::hexOf(read(first)), testsupport::hexOf(read(second)));
  }
}

// Covers the two ends of deserialize: a valid file replaces the list, even with an empty one,
// while a damaged file must not alter it.
TEST_F(TransactionJournalCodecTest, EmptyListAndDamagedFiles) {
  EErrorCode status;
  SSha256 sha;
  CTransactionJournal empty;
  empty.serialize(false, p("empty"), SEncryptionParams(), sha, &unix, nullptr, &feedback, status, true, false);
  ASSERT_TRUE(status.isSuccess());

  CTransactionJournal journal;
  // The journal is filled before the read so that an empty result proves deserialize replaced the
  // old operations instead of appending to them.
  fillChain(journal);
  journal.deserialize(false, p("empty"), SEncryptionParams(), sha, &unix, nullptr, &feedback, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(journal.m_operations.isEmpty());

  // A bad digest leaves the list as it was.
  fillChain(journal);
  journal.serialize(false, p("bad"), SEncryptionParams(), sha, &unix, nullptr, &feedback, status, true, false);
  ASSERT_TRUE(status.isSuccess());
  std::string bytes = read("bad");
  // Flips the lowest bit of the third byte from the end. The length stays the same, so the damage
  // has to be noticed from the content and not from a short file.
  bytes[bytes.size() - 3] ^= 0x01;
  write("bad", bytes);
  CTransactionJournal other;
  // other gets the same chain as journal, which makes the two comparable after the failed read. A
  // count of 1 then shows the list was neither cleared nor extended.
  fillChain(other);
  other.deserialize(false, p("bad"), SEncryptionParams(), sha, &unix, nullptr, &feedback, status);
  EXPECT_TRUE(status.isFailure());
  // rfind with position 0 can match only at the very start, so this tests that the message begins
  // with the text.
  EXPECT_EQ(text(status.m_message).rfind("cannot deserialize, ", 0), 0u) << status.m_message.c_str();
  ASSERT_EQ(other.m_operations.count(), 1u);
  EXPECT_EQ(describe(other.m_operations.head()->m_element), describe(journal.m_operations.head()->m_element));
}

// The names are checked when a journal is read from disk and acted upon. The journal is written
// directly with serialize, without running execute, so it is recovery that has to refuse the name.
TEST_F(TransactionJournalCodecTest, NamesLeavingTheFolderAreRefused) {
  // This file lies beside the store, where "../outside" would lead. Its content is compared after
  // each name to show that recovery did not reach it.
  write("outside", "keep");
  ASSERT_EQ(mkdir(sub("store/inner").c_str(), 0755), 0);
  // The flag tells whether recovery should accept the name. Besides names that climb out or are
  // absolute, those with an empty or "." component, a trailing slash or an embedded NUL are
  // refused. The explicit length 3 matters for the last: without it the string would end at the
  // NUL and become the ordinary name "a".
  const std::pair<std::string, bool> names[] = {
      {"a/b.nds", true},  {"../outside", false}, {"a/../../outside", false}, {"/abs", false},
      {"a//b", false},    {"./a", false},        {"a/", false},              {std::string("a\0b", 3), false},
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name.first);
    CTransactionJournal written;
    CTransOper& op = written.m_operations.addTail()->m_element;
    op.m_type = oper_upload;
    op.m_target = tstring(name.first);
    EErrorCode status;
    SSha256 sha;
    // Stored under the name that checkPrevious looks for in place 0, so the next journal takes it
    // for an unfinished transaction. Each pass replaces the file of the pass before.
    written.serialize(false, journalPath(store(), 0), SEncryptionParams(), sha, &unix, nullptr,
                      nullptr, status, true, false);
    ASSERT_TRUE(status.isSuccess());
    CTransactionJournal journal;
    bool clean = true;
    journal.checkPrevious(store(), clean, &unix, &feedback, status);
    // Even a journal with a refused name has to be reported as unfinished here; the refusal comes
    // from rollback below.
    ASSERT_FALSE(clean);
    uint32_t mode = 0;
    journal.rollback(SRunContext{.m_storage = &unix, .m_feedback = &feedback}, store(), p("other"), &mode, status);
    EXPECT_EQ(status.isSuccess(), name.second) << status.m_message.c_str();
    if (!name.second) {
      EXPECT_NE(text(status.m_message).find("leaves the transaction folder"), std::string::npos)
          << status.m_message.c_str();
    }
    EXPECT_EQ(read("outside"), "keep");
  }
}

TEST_F(TransactionJournalCodecTest, MalformedListIsRefusedWithoutTouchingTheOperations) {
  // A count far beyond the bytes, and a chain whose child group never closes.
  const std::string cases[] = {
      std::string("\xAA" "a\xFF\xFF\x00\x00", 6),
      std::string("\xAA" "a\x01\x00\x00\x00", 6) + "\xAA" "n\xAA\xA9" + std::string("\xAA" "g\x01", 3) +
          "\xAA" "n\xAA\xA9" + std::string("\xAA" "a\x02", 3) + "\xAA\xA8",
  };
  // The first stream announces 65535 operations in a total of six bytes, so the reader must not
  // trust the count when it reserves room or loops. The second opens an operation and a child but
  // holds just one closing mark, so the outer operation is still open when the bytes run out.
  for (const std::string& stream : cases) {
    list<CTransOper> operations;
    EXPECT_FALSE(readField(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), operations));
  }
}

// Place 0 keeps its files under ".savednodes", place 1 directly in the folder under names starting
// with "rnodes". An unknown place such as 7 gives empty journal paths, while the rollback folder
// still gets the flat path.
TEST(TransactionJournalNames, PathsOfBothPlaces) {
  struct {
    int32_t place;
    const char* journal;
    const char* atom;
    const char* forward;
    const char* rollback;
  } cases[] = {
      {0, "/f/.savednodes/nodes.journal", "/f/.savednodes/nodes.journal.atom", "/f/.savednodes/rollforward.journal",
       "/f/.savednodes/rollback"},
      {1, "/f/rnodes.journal", "/f/rnodes.journal.atom", "/f/rnodes.rollforward.journal", "/f/rollback"},
      {7, "", "", "", "/f/rollback"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(journalPath("/f", c.place)), c.journal);
    EXPECT_EQ(text(journalAtomPath("/f", c.place)), c.atom);
    EXPECT_EQ(text(rollforwardJournalPath("/f", c.place)), c.forward);
    EXPECT_EQ(text(rollbackFolderPath("/f", c.place)), c.rollback);
  }
  CTransOper op;
  op.m_target = "a/b/c.nds";
  // The copy path uses just the last component of the target: "a/b/c.nds" becomes "c.nds" directly
  // below the rollback folder, whose own location depends on the place.
  EXPECT_EQ(text(CTransactionJournal::rollbackCopyPath(op, "/f", 1)), "/f/rollback/c.nds");
  op.m_target = "single";
  EXPECT_EQ(text(CTransactionJournal::rollbackCopyPath(op, "/f", 0)), "/f/.savednodes/rollback/single");
}

// Here add reserves names without creating operations: after all the calls the list holds one
// operation, the one made by addRename.
TEST(TransactionJournalCollect, AddRegistersEachObjectOnce) {
  CTransactionJournal journal;
  EErrorCode status;
  // Both paths are reserved by one call, as a rename needs its old and its new name. The refusal
  // of "a" below and the acceptance of "c" in between show that names are compared one by one.
  journal.add("a", "b", status);
  EXPECT_TRUE(status.isSuccess());
  journal.add("", "c", status);
  EXPECT_TRUE(status.isSuccess());
  journal.add("d", "a", status);
  EXPECT_EQ(text(status.m_message),
            "cannot add transaction for object a (only one operation in transaction with single object allowed)");
  // The first path of the failed call stays registered.
  journal.add("d", "", status);
  EXPECT_TRUE(status.isFailure());

  // The status still holds the failure of the last add, so a result other than null also shows
  // that an earlier failure does not block the call.
  CTransOper* rename = journal.addRename("x", "y", nullptr, 5, status);
  ASSERT_NE(rename, nullptr);
  EXPECT_EQ(rename->m_type, oper_rename);
  EXPECT_EQ(rename->m_status, oper_pending);
  // The fourth argument is kept in the first context slot, from which a listener can recognise its
  // operation.
  EXPECT_EQ(rename->m_context[0], 5);
  // "y" was reserved as the new name of the first rename, so it cannot be the old name of another.
  // The refused call returns null and appends nothing, hence the count of 1 below.
  EXPECT_EQ(journal.addRename("y", "z", nullptr, 0, status), nullptr);
  EXPECT_EQ(journal.m_operations.count(), 1u);
}

// ---- the transaction engine ------------------------------------------------------------------------

namespace {

// Removes the rollback folder when an operation is done, as something outside the run might.
class CRollbackFolderThief : public ITransOperListener {
 public:
  explicit CRollbackFolderThief(CBaseFileSystem* fs) : m_pFs(fs) {}
  // deleteNode gets the listener's own status, so if the folder could not be removed the failure
  // would go back to the caller of the listener instead of being lost here.
  void operationDone(CTransOper*, const STransStep&, EErrorCode& status) override {
    m_pFs->deleteNode(m_folder, false, status);
  }
  void operationFailed(CTransOper*, const STransStep&, EErrorCode&) override {}
  void nodeChecked(CTransOper*, EErrorCode&) override {}
  // Borrowed from the test and not deleted here, so the file system has to outlive the listener.
  CBaseFileSystem* m_pFs;
  // Has to be set before the run starts; operationDone uses it as it stands.
  TString m_folder;
};

}  // namespace

// Adds helpers for running transactions on the fixture's storage, whose calls are recorded and can
// be made to fail. The helpers report through the status or through gtest expectations, so a test
// has to check the status itself after runExecute.
class TransactionEngineTest : public TransactionTest {
 protected:
  // Writes a source file, reserves its name with add and then appends the upload operation. The
  // content is derived from the name, so a test can tell which file arrived: "a" holds "bytes of
  // a". The returned pointer lets the caller change the operation before the run.
  CTransOper* addUpload(CTransactionJournal& journal, const std::string& name, const std::string& folderName = "store") {
    write("source/" + name, "bytes of " + name);
    EErrorCode status;
    journal.add(TString(name.c_str()), TString(), status);
    EXPECT_TRUE(status.isSuccess());
    CTransOper* op = journal.newOperation(nullptr, oper_upload, status);
    op->m_sourcePath = p("source/" + name);
    op->m_target = name.c_str();
    op->m_nodeType = node_file;
    op->m_sha256.m_mode = 2;
    (void)folderName;
    return op;
  }
  // Reads sources through the plain file system and writes through the recording one, so injected
  // faults and recorded calls concern the storage alone. mode is a copy whose address is handed to
  // execute; whatever execute does to it stays hidden from the caller. Without an executor the
  // operations are walked serially.
  void runExecute(CTransactionJournal& journal, uint32_t mode, EErrorCode& status, const std::string& folderName = "store",
                  ITransOperExecutor* executor = nullptr, CTransactionStat* statistics = nullptr) {
    journal.execute(
        SRunContext{.m_local = &unix, .m_storage = &storage, .m_feedback = &feedback, .m_executor = executor},
        p(folderName), p("other"), &mode, statistics, false, status);
  }
  // The transaction files left in a folder's ".savednodes".
  std::vector<std::string> leftovers(const std::string& folderName = "store") {
    // Returning names instead of a count lets a failed comparison print what was left. The names
    // are those of place 0; tests of the flat place have to look for the "rnodes" names
    // themselves.
    std::vector<std::string> out;
    for (const char* name : {"nodes.journal", "nodes.journal.new", "nodes.journal.atom", "rollforward.journal",
                             "rollback"}) {
      if (exists(folderName + "/.savednodes/" + name)) out.push_back(name);
    }
    return out;
  }
  // Looks in the recorded openFile calls and not on the disk, because a successful run has removed
  // the marker by the time a test can look. Calls add up until clearCalls, so a test must clear
  // them before the run it wants to judge.
  bool wroteRollForwardMarker() {
    for (const std::string& path : storage.paths(testsupport::CFaultFileSystem::op_openFile))
      if (path.find("rollforward.journal") != std::string::npos) return true;
    return false;
  }
};

TEST_F(TransactionEngineTest, CommitLeavesNoTransactionFilesOnEitherKindOfStorage) {
  for (bool noRename : {false, true}) {
    SCOPED_TRACE(noRename);
    // This bit makes the storage report that it cannot rename files, which switches the engine to
    // copies and deferred deletions. Setting 0 restores rename for the first pass.
    mask.setBits(noRename ? static_cast<uint32_t>(fs_nofilerename) : 0u);
    write("store/old", "old");
    write("store/rec", "record");
    // Cleared so that the marker check below sees the calls of this pass alone.
    storage.clearCalls();
    CTransactionJournal journal;
    CTestRecord record;
    record.m_text = "new";
    addUpload(journal, "a");
    EErrorCode status;
    journal.addDelete(nullptr, "old", SNode{.type = node_file, .size = 3}, &storage, nullptr, 0, status);
    ASSERT_TRUE(status.isSuccess());
    journal.addSerialize(SRecordWrite{.m_serializer = &record, .m_target = "rec", .m_overwrite = true}, nullptr,
                         &storage, nullptr, 0, status);
    ASSERT_TRUE(status.isSuccess());
    runExecute(journal, verify_nodesfiles | verify_filesbody, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(journal.m_state, transaction_commit);
    EXPECT_EQ(read("store/a"), "bytes of a");
    EXPECT_FALSE(exists("store/old"));
    // The stored record carries more than its text, so the test asks just that the old bytes are
    // gone.
    EXPECT_NE(read("store/rec"), "record");
    EXPECT_EQ(leftovers(), std::vector<std::string>());
    // The roll-forward marker belongs to the deferred deletions of storages without file rename.
    EXPECT_EQ(wroteRollForwardMarker(), noRename);
    // A committed journal takes no further objects, not even under a name it has never seen.
    journal.add("b", "", status);
    EXPECT_EQ(text(status.m_message), "add transaction error wrong state(transaction commit)");
    // Removes the uploaded file so that the second pass again uploads to a free name.
    unlink(sub("store/a").c_str());
  }

  // A record-file deletion alone is deferred as well: its marker is written and its delete step runs.
  withoutFileRename();
  ASSERT_EQ(mkdir(sub("other").c_str(), 0755), 0);
  write("other/old.nds", "records");
  storage.clearCalls();
  CTransactionJournal recordOnly;
  EErrorCode deferred;
  // The operation is created directly with newOperation, and its target is taken relative to the
  // second folder, "other", not to the store.
  CTransOper* remove = recordOnly.newOperation(nullptr, oper_serialize_copy_delete, deferred);
  remove->m_target = "old.nds";
  runExecute(recordOnly, verify_nodesfiles, deferred);
  ASSERT_TRUE(deferred.isSuccess()) << deferred.m_message.c_str();
  EXPECT_TRUE(wroteRollForwardMarker());
  EXPECT_FALSE(exists("other/old.nds"));
  EXPECT_EQ(leftovers(), std::vector<std::string>());

  // Without deferred deletions no roll-forward marker is written.
  storage.clearCalls();
  CTransactionJournal uploadOnly;
  // An upload leaves nothing to delete after the commit, so the marker must be missing even though
  // the storage still cannot rename files.
  addUpload(uploadOnly, "c");
  EErrorCode status;
  runExecute(uploadOnly, verify_nodesfiles, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_FALSE(wroteRollForwardMarker());
  EXPECT_EQ(leftovers(), std::vector<std::string>());
}

// A record write that fails (too large for a file, a full disk) leaves the earlier record where it
// was, on storages with and without file rename; the transaction can still be rolled back.
TEST_F(TransactionEngineTest, AFailedRecordWriteLeavesTheEarlierRecordInPlace) {
  for (bool noRename : {false, true}) {
    // Together with the outer loop this gives four cases. The two causes strike at different
    // points: the size is refused for the record itself, while the full disk strikes at one
    // particular write call.
    for (bool tooLarge : {true, false}) {
      SCOPED_TRACE(std::string(noRename ? "no rename, " : "rename, ") + (tooLarge ? "too large" : "disk full"));
      mask.setBits(noRename ? static_cast<uint32_t>(fs_nofilerename) : 0u);
      write("store/rec", "record");
      CTransactionJournal journal;
      CTestRecord record;
      record.m_text = tooLarge ? TString(std::string(kSettingsFrameLimit, 'r').data(), kSettingsFrameLimit) : TString("new");
      EErrorCode status;
      journal.addSerialize(SRecordWrite{.m_serializer = &record, .m_target = "rec", .m_overwrite = true}, nullptr,
                           &storage, nullptr, 0, status);
      ASSERT_TRUE(status.isSuccess());
      if (!tooLarge) {
        // The writes before the record's own (the journal's, and on storages without rename the
        // rollback copy's marker), counted on a transaction that runs through.
        CTransactionJournal probe;
        // The probe has to cause the same storage calls as the real run, so it uses the same
        // target, overwrite flag and mode. A difference in any of them could shift the count and
        // make the fault hit another file's write.
        CTestRecord same;
        same.m_text = "record";
        storage.clearCalls();
        probe.addSerialize(SRecordWrite{.m_serializer = &same, .m_target = "rec", .m_overwrite = true}, nullptr,
                           &storage, nullptr, 0, status);
        runExecute(probe, verify_nodesfiles, status);
        ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
        int before = 0;
        // A recorded write carries a handle's work without being matched by path here, so the path
        // of the latest openFile is remembered to tell which file a write belongs to.
        std::string opened;
        for (const auto& call : storage.calls()) {
          if (call.operation == testsupport::CFaultFileSystem::op_openFile) opened = call.path;
          if (call.operation != testsupport::CFaultFileSystem::op_writeFile) continue;
          if (opened == sub("store/rec")) break;
          ++before;
        }
        // The probe has replaced the record with its own stored form, so the plain bytes are put
        // back for the comparisons below.
        write("store/rec", "record");
        EErrorCode full;
        full.setErrno("cannot write file, No space left on device", ENOSPC);
        // Fails one write after letting "before" writes pass. If the probe counted 2, the
        // journal's and the marker's writes succeed and the third write, the record's own, meets
        // the full disk.
        storage.failNext(testsupport::CFaultFileSystem::op_writeFile, full, 1, before);
      }
      runExecute(journal, verify_nodesfiles, status);
      ASSERT_TRUE(status.isFailure());
      EXPECT_NE(text(status.m_message).find("cannot serialize, "), std::string::npos) << text(status.m_message);
      // Checked before any recovery, because the earlier record must not even be missing in the
      // meantime.
      EXPECT_EQ(read("store/rec"), "record");

      CTransactionJournal previous;
      // Whether a journal stays behind depends on the case, so rollback is called only when
      // checkPrevious reports one. Calling it on a clean folder would fail with a wrong-state
      // error.
      bool clean = true;
      previous.checkPrevious(store(), clean, &storage, nullptr, status);
      ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
      if (!clean) {
        uint32_t mode = verify_nodesfiles;
        previous.rollback(runContext(), store(), p("other"), &mode, status);
        ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
      }
      EXPECT_EQ(read("store/rec"), "record");
      EXPECT_EQ(leftovers(), std::vector<std::string>());
    }
  }
}

// Each file a transaction makes live is flushed first, its folder after; the journal is durable before
// any operation runs, and the commit is durable before execute returns. An uploaded file is closed
// without a flush and flushed with the others before the folders; an item renamed is durable in its
// new folder before its old folder is flushed.
TEST_F(TransactionEngineTest, PublishedFilesAreFlushedThenMadeLiveThenTheirFolderFlushed) {
  write("store/rec", "record");
  ASSERT_EQ(mkdir(folder.sub("store/moved").c_str(), 0755), 0);
  write("store/moved/x", "moved");
  // Wraps the recording storage and notes each call as a line of text. Comparing positions in that
  // list is how the test proves an order that the finished folder no longer shows.
  testsupport::CRecordingFileSystem recorder(&storage);
  CTransactionJournal journal;
  CTestRecord record;
  record.m_text = "new";
  addUpload(journal, "a");
  addUpload(journal, "b");
  EErrorCode status;
  journal.addRename("moved/x", "x", nullptr, 0, status);
  ASSERT_TRUE(status.isSuccess());
  journal.addSerialize(SRecordWrite{.m_serializer = &record, .m_target = "rec", .m_overwrite = true}, nullptr,
                       &recorder, nullptr, 0, status);
  ASSERT_TRUE(status.isSuccess());
  uint32_t mode = verify_nodesfiles;
  journal.execute(SRunContext{.m_local = &unix, .m_storage = &recorder, .m_feedback = &feedback}, store(), p("other"),
                  &mode, nullptr, false, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  const std::vector<std::string> events = recorder.events();
  // Returns the position of the earliest matching event at or after from. A missing event is
  // reported as a failure at once and gives -1, because -1 would otherwise satisfy a "less than"
  // check and hide the problem.
  auto first = [&](const std::string& event, size_t from = 0) {
    for (size_t i = from; i < events.size(); ++i)
      if (events[i] == event) return static_cast<long>(i);
    ADD_FAILURE() << "missing: " << event;
    return -1L;
  };
  // The counter is unsigned, so it is tested before it is decreased: with three events the loop
  // visits 2, 1, 0 and stops, and with none it does not run.
  auto last = [&](const std::string& event) {
    for (size_t i = events.size(); i-- > 0;)
      if (events[i] == event) return static_cast<long>(i);
    ADD_FAILURE() << "missing: " << event;
    return -1L;
  };
  const std::string s = sub("store"), history = s + "/.savednodes", journalFile = history + "/nodes.journal";
  const long journalSynced = first("closeFile sync " + journalFile + ".new");
  const long journalLive = first("renameNode " + journalFile + ".new -> " + journalFile);
  // The search starts at the rename, because a flush of the folder made before it would not cover
  // the new name.
  const long journalDurable = first("flushFolder " + history, journalLive);
  EXPECT_LT(journalSynced, journalLive);
  EXPECT_LT(journalLive, journalDurable);
  EXPECT_LT(journalDurable, first("openFile " + s + "/a write offset=-1"));
  // Earlier flushes of the folder are skipped, since one made before the operations ran says
  // nothing about the files they created.
  const long folderDurable = first("flushFolder " + s, journalDurable);
  for (const char* name : {"a", "b"}) {
    const std::string file = s + "/" + name;
    // The first flushing close of the file has to come after it was opened again for reading. That
    // shows the close after the write did not flush, and that the flush happened in a later step
    // shared with the other files.
    EXPECT_LT(first("openFile " + file + " read offset=-1", first("openFile " + file + " write offset=-1")),
              first("closeFile sync " + file));
    EXPECT_LT(first("closeFile sync " + s + "/" + name), folderDurable);
  }
  EXPECT_LT(first("closeFile sync " + s + "/rec"), folderDurable);
  EXPECT_LT(folderDurable, first("flushFolder " + s + "/moved", journalDurable));
  // Deleting the journal is the point of commit: until then recovery would undo the work.
  // Everything the transaction published therefore has to be durable before this event.
  const long committed = first("deleteFile " + journalFile);
  EXPECT_LT(first("flushFolder " + s + "/moved", journalDurable), committed);
  EXPECT_LT(folderDurable, committed);
  // Uses the last flush because the folder was already flushed once for the journal. Without a
  // flush after the deletion, a power cut could bring the journal back and have a finished
  // transaction undone.
  EXPECT_LT(committed, last("flushFolder " + history));
}

// In a backup's commit group a new folder's transaction joins the group of the transaction that made
// the folder (the folder above flushed with its journal). A group never flushed leaves both journals;
// the recovery of the maker rolls the folder's transaction back first, so what that one made outside
// the folder (a node file of a folder it made in turn) goes too.
TEST_F(TransactionEngineTest, ANewFolderJoinsItsMakersGroupAndIsRolledBackBeforeIt) {
  ASSERT_EQ(mkdir(folder.sub("other").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(folder.sub("source/sub").c_str(), 0755), 0);
  write("source/c", "bytes of c");
  CFlushGroup group;
  SFlushGroupSettings settings;
  settings.m_deferFolders = false;
  // Sixteen commits and one hour are far beyond the two short transactions here, so neither limit
  // is meant to flush the group during the test.
  settings.m_heldCommits = 16;
  settings.m_heldWindow = std::chrono::hours(1);
  group.open(&storage, store(), settings);
  EErrorCode status;
  CTestRecord empty, full;
  full.m_text = "the folder's record";
  // Place 1 puts the journal directly into the folder, which is why the checks below look for
  // "rnodes.journal".
  CTransactionJournal maker(1, false, 0);
  maker.add("sub", TString(), status);
  CTransOper* made = maker.newOperation(nullptr, oper_upload, status);
  made->m_sourcePath = p("source/sub");
  made->m_target = "sub";
  made->m_nodeType = node_folder;
  // Passing made ties the record to the operation that creates the folder. The record itself goes
  // into "other", outside the folder it describes.
  maker.addSerialize(SRecordWrite{.m_serializer = &empty, .m_target = "n_sub.nds"}, made, &storage, nullptr, 0, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  runExecute(maker, 0, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // execute has reported success, yet the journal is still there: within the group its deletion,
  // and with it the commit, is put off.
  ASSERT_TRUE(exists("store/rnodes.journal")) << "held by the group";

  // Cleared so that the flushes examined below belong to the inner transaction alone.
  storage.clearCalls();
  CTransactionJournal inside(1, false, 0);
  inside.add("c", TString(), status);
  CTransOper* upload = inside.newOperation(nullptr, oper_upload, status);
  upload->m_sourcePath = p("source/c");
  upload->m_target = "c";
  upload->m_nodeType = node_file;
  // Overwriting is required because the maker has already written this record when it created the
  // folder.
  inside.addSerialize(SRecordWrite{.m_serializer = &full, .m_target = "n_sub.nds", .m_overwrite = true}, nullptr,
                      &storage, nullptr, 0, status);
  inside.addSerialize(SRecordWrite{.m_serializer = &empty, .m_target = "n_deep.nds"}, nullptr, &storage, nullptr, 0,
                      status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  runExecute(inside, 0, status, "store/sub");
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(exists("store/rnodes.journal")) << "the maker was not flushed for it";
  EXPECT_TRUE(exists("store/sub/rnodes.journal"));
  // The new folder's entry lives in the folder above. Unless that one is flushed too, a power cut
  // could lose the folder together with the journal inside it.
  const std::vector<std::string> flushed = storage.paths(testsupport::CFaultFileSystem::op_flushFolder);
  EXPECT_NE(std::find(flushed.begin(), flushed.end(), sub("store")), flushed.end())
      << "the folder above is flushed with the journal";
  group.close();

  // Recovery is started for the outer folder alone. It has to find the inner journal by itself,
  // through the folder that the maker's journal says it created.
  CTransactionJournal recovery(1, false, 0);
  bool clean = true;
  recovery.checkPrevious(store(), clean, &storage, &feedback, status);
  ASSERT_FALSE(clean);
  uint32_t mode = 0;
  recovery.rollback(SRunContext{.m_storage = &storage, .m_feedback = &feedback}, store(), p("other"), &mode, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // "other/n_deep.nds" is the telling entry: the maker's journal knows nothing of it, so its
  // absence proves that the inner transaction was rolled back before its folder was removed.
  for (const char* name :
       {"store/sub", "store/rnodes.journal", "store/rollback", "other/n_sub.nds", "other/n_deep.nds"})
    EXPECT_FALSE(exists(name)) << name;
}

// The removal of the rollback folder, at the commit and at the end of a recovery, is durable: a power
// cut right after either finds no rollback folder holding copies of a finished transaction.
TEST_F(TransactionEngineTest, APowerCutAfterTheCommitOrTheRecoveryBringsNoRollbackFolderBack) {
  for (bool recover : {false, true}) {
    SCOPED_TRACE(recover ? "recovery" : "commit");
    write("store/rec", "record");
    // Tracking begins once the earlier record is in place and before the transaction starts, so
    // what the cut takes away are changes made by the run or by the recovery.
    storage.trackPowerCut(folder.path());
    CTransactionJournal journal;
    CTestRecord record;
    record.m_text = "new";
    EErrorCode status;
    journal.addSerialize(SRecordWrite{.m_serializer = &record, .m_target = "rec", .m_overwrite = true}, nullptr,
                         &storage, nullptr, 0, status);
    ASSERT_TRUE(status.isSuccess());
    // For the recovery, the flush of the filled rollback folder fails: the journal stays behind.
    EErrorCode failure;
    failure.setFailure("flush failed");
    // Lets one folder flush pass and fails the next. The run then stops with the copies in place,
    // which is the state a recovery has to clear away.
    if (recover) storage.failNext(testsupport::CFaultFileSystem::op_flushFolder, failure, 1, 1);
    runExecute(journal, verify_nodesfiles, status);
    ASSERT_EQ(status.isSuccess(), !recover) << status.m_message.c_str();
    if (recover) {
      // Makes sure there is a copy to remove; otherwise the check after the power cut would pass
      // without showing anything.
      ASSERT_TRUE(exists("store/.savednodes/rollback/rec"));
      CTransactionJournal previous;
      bool clean = true;
      previous.checkPrevious(store(), clean, &storage, nullptr, status);
      ASSERT_FALSE(clean);
      uint32_t mode = verify_nodesfiles;
      previous.rollback(runContext(), store(), p("other"), &mode, status);
      ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    }
    // Drops whatever was not flushed, with no further storage call in between. A rollback folder
    // whose removal was not made durable would reappear here.
    storage.cutPowerNow();
    EXPECT_EQ(leftovers(), std::vector<std::string>());
    // After a recovery the earlier record has to be back, after a commit it has to be gone.
    EXPECT_EQ(read("store/rec") == "record", recover);
  }
}

// A flat record whose group folder is missing (its making lost or refused by a full disk) makes the
// folder as part of its own write; a record beside the journal never makes a folder.
TEST_F(TransactionEngineTest, AFlatRecordMakesItsMissingGroupFolder) {
  ASSERT_EQ(mkdir(sub("other").c_str(), 0755), 0);
  CTestRecord record;
  record.m_text = "records";
  // "other" starts out empty, so the first target needs both "prefix_3" and "nodes_1" to be made.
  // The second finds "prefix_3" and needs just "nodes_2", so both depths are covered.
  for (const char* target : {"prefix_3/nodes_1/nodes_3_4097.nds", "prefix_3/nodes_2/nodes_3_8193.nds"}) {
    SCOPED_TRACE(target);
    CTransactionJournal journal(1, false, 1);
    EErrorCode status;
    journal.addSerialize(SRecordWrite{.m_serializer = &record, .m_target = target}, nullptr, &storage, nullptr, 0,
                         status);
    ASSERT_TRUE(status.isSuccess());
    runExecute(journal, verify_nodesfiles, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_TRUE(exists(std::string("other/") + target));
  }
  // In place 0 the record belongs to the store itself. Its missing folder "none" makes the run
  // fail instead of being created.
  CTransactionJournal beside(0);
  EErrorCode status;
  beside.addSerialize(SRecordWrite{.m_serializer = &record, .m_target = "none/rec"}, nullptr, &storage, nullptr, 0,
                      status);
  runExecute(beside, verify_nodesfiles, status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_FALSE(exists("store/none"));
}

// Flat node records keep the journal directly in the folder, compressed where the records are.
TEST_F(TransactionEngineTest, FlatPlaceKeepsItsFilesInTheFolder) {
  for (bool noRename : {false, true}) {
    SCOPED_TRACE(noRename);
    mask.setBits(noRename ? static_cast<uint32_t>(fs_nofilerename) : 0u);
    write("store/old", "old");
    // A run that fails in its last operation leaves the journal under its flat name.
    CTransactionJournal failing(1, false, 1);
    EErrorCode status;
    // The deletion is queued before the upload whose source does not exist, so the run fails when
    // the deletion has already been dealt with and there is something to undo.
    failing.addDelete(nullptr, "old", SNode{.type = node_file, .size = 3}, &storage, nullptr, 0, status);
    CTransOper* missing = failing.newOperation(nullptr, oper_upload, status);
    missing->m_sourcePath = p("source/missing");
    missing->m_target = "missing";
    missing->m_nodeType = node_file;
    runExecute(failing, 7, status);
    ASSERT_TRUE(status.isFailure());
    EXPECT_TRUE(exists("store/rnodes.journal"));
    EXPECT_EQ(exists("store/rnodes.journal.atom"), noRename);
    // With rename, the deletion has moved the file into the rollback folder by now. Without it,
    // the deletion is deferred until after the commit, so the failed run has not touched the file.
    EXPECT_EQ(exists("store/old"), noRename);

    CTransactionJournal journal(1, false, 1);
    bool clean = true;
    journal.checkPrevious(store(), clean, &storage, &feedback, status);
    ASSERT_FALSE(clean);
    // The value 7 combines the checks of node files, of file bodies and the repeated upload, as
    // the verify mode test spells out.
    uint32_t mode = 7;
    journal.rollback(SRunContext{.m_storage = &storage, .m_feedback = &feedback}, store(), p("other"), &mode, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(read("store/old"), "old");

    // The journal that performed the recovery is used again for a new transaction; rollback has
    // put it back into the collecting state and released its names.
    addUpload(journal, "a");
    journal.addDelete(nullptr, "old", SNode{.type = node_file, .size = 3}, &storage, nullptr, 0, status);
    runExecute(journal, 7, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_FALSE(exists("store/old"));
    for (const char* name : {"rnodes.journal", "rnodes.journal.new", "rnodes.journal.atom",
                             "rnodes.rollforward.journal", "rollback"}) {
      EXPECT_FALSE(exists(std::string("store/") + name)) << name;
    }
    unlink(sub("store/a").c_str());
  }
}

// With no operations execute returns before opening a file, so neither a journal nor a marker is
// written. The state has still moved on to execute, and so the journal refuses further objects and
// a second run.
TEST_F(TransactionEngineTest, EmptyTransactionWritesNothing) {
  CTransactionJournal journal;
  EErrorCode status;
  runExecute(journal, verify_nodesfiles, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(journal.m_state, transaction_execute);
  EXPECT_EQ(storage.countOf(testsupport::CFaultFileSystem::op_openFile), 0);
  journal.add("a", "", status);
  EXPECT_EQ(text(status.m_message), "add transaction error wrong state(transaction execute)");
  runExecute(journal, 0, status);
  EXPECT_EQ(text(status.m_message), "execute transaction error wrong state (transaction execute)");
}

TEST_F(TransactionEngineTest, JournalWithRollForwardMarkerIsRolledForward) {
  withoutFileRename();
  write("store/old", "old");
  ASSERT_EQ(mkdir(sub("other").c_str(), 0755), 0);
  write("other/nodes.nds", "nodes");
  {
    // Builds by hand what a crash leaves when the deferred deletions were about to start: the
    // journal, its atom file and the roll-forward marker, with both files to be deleted still
    // present. The inner scope ends this journal, so the recovery knows nothing but what is on
    // disk.
    CTransactionJournal written;
    EErrorCode status;
    written.addDelete(nullptr, "old", SNode{.type = node_file, .size = 3}, &storage, nullptr, 0, status);
    CTransOper* op = written.newOperation(nullptr, oper_serialize_copy_delete, status);
    op->m_target = "nodes.nds";
    SSha256 sha;
    written.serialize(false, journalPath(store(), 0), SEncryptionParams(), sha, &unix, nullptr,
                      nullptr, status, true, false);
    ASSERT_TRUE(status.isSuccess());
    write("store/.savednodes/nodes.journal.atom", "empty");
    write("store/.savednodes/rollforward.journal", "empty");
  }
  CTransactionJournal journal;
  bool clean = true;
  EErrorCode status;
  journal.checkPrevious(store(), clean, &storage, &feedback, status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_FALSE(clean);
  // The marker means that the transaction was already committed. In this state rollback finishes
  // the deletions instead of restoring anything.
  EXPECT_EQ(journal.m_state, transaction_post);
  uint32_t mode = verify_nodesfiles;
  journal.rollback(SRunContext{.m_storage = &storage, .m_feedback = &feedback}, store(), p("other"), &mode, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_FALSE(exists("store/old"));
  EXPECT_FALSE(exists("other/nodes.nds"));
  EXPECT_EQ(leftovers(), std::vector<std::string>());
  // Finishing the recovery returns the journal to collecting, so a name can be reserved again. The
  // same state makes a second rollback fail, because no checkPrevious has found anything for it to
  // do.
  EXPECT_EQ(journal.m_state, transaction_collect);
  journal.add("old", "", status);
  EXPECT_TRUE(status.isSuccess());
  journal.rollback(SRunContext{.m_storage = &storage, .m_feedback = &feedback}, store(), p("other"), &mode, status);
  EXPECT_EQ(text(status.m_message), "rollback transaction error wrong state (transaction collect actions)");
}

TEST_F(TransactionEngineTest, MissingRollbackFolderFailsTheCommitButNotTheRecovery) {
  write("store/old", "old");
  // Works on the plain file system beneath, so the removal bypasses the recording storage as an
  // outside process would.
  CRollbackFolderThief thief(&unix);
  thief.m_folder = p("store/.savednodes/rollback");
  CTransactionJournal journal;
  EErrorCode status;
  journal.addDelete(nullptr, "old", SNode{.type = node_file, .size = 3}, &storage, &thief, 0, status);
  runExecute(journal, 0, status);
  EXPECT_TRUE(status.isFailure());
  // The failed commit leaves the state at execute, so the journal does not claim to be committed.
  EXPECT_EQ(journal.m_state, transaction_execute);

  // A run that failed in its operations leaves its journal (and made no rollback folder).
  CTransactionJournal failed;
  CTransOper* missing = failed.newOperation(nullptr, oper_upload, status);
  missing->m_sourcePath = p("source/missing");
  missing->m_target = "missing";
  missing->m_nodeType = node_file;
  runExecute(failed, 0, status);
  ASSERT_TRUE(status.isFailure());
  ASSERT_TRUE(exists("store/.savednodes/nodes.journal"));
  ASSERT_FALSE(exists("store/.savednodes/rollback"));

  // An unfinished transaction must be recovered before the next one runs.
  CTransactionJournal next;
  addUpload(next, "a");
  runExecute(next, 0, status);
  EXPECT_EQ(text(status.m_message), "cannot execute transaction, unfinished transaction in " + sub("store"));
  // The refusal has to come before any operation runs, and the journal of the unfinished
  // transaction must stay, as it is what the recovery works from.
  EXPECT_FALSE(exists("store/a"));
  ASSERT_TRUE(exists("store/.savednodes/nodes.journal"));

  bool clean = true;
  next.checkPrevious(store(), clean, &storage, &feedback, status);
  ASSERT_FALSE(clean);
  uint32_t mode = 0;
  // There is no rollback folder at this point. Since the failed run moved nothing, recovery has
  // nothing to restore and must not treat the missing folder as an error.
  next.rollback(SRunContext{.m_storage = &storage, .m_feedback = &feedback}, store(), p("other"), &mode, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(leftovers(), std::vector<std::string>());
}

TEST_F(TransactionEngineTest, VerifyModeFollowsTheStorageKind) {
  struct {
    uint32_t capabilities;
    uint32_t mode;
    const char* text;
  } cases[] = {
      {kCapabilitiesLocalDiskNoFlags, 0, "verify mode: none;"},
      {0x1405F8, verify_nodesfiles, "verify mode: nodes files;"},
      {0x1205F5, 7, "verify mode: nodes files, files body, reupload;"},
  };
  for (const auto& c : cases) {
    storage.setCapabilities(c.capabilities);
    // Starts at a value that no case expects, so the first case, which wants 0, also proves that
    // the function stores a result.
    uint32_t mode = 99;
    verifyModeForFileSystem(&storage, &feedback, mode);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(feedback.messages().back(), std::make_pair(2, std::string(c.text)));
  }
}

TEST_F(TransactionEngineTest, BrokenJournalReadBackIsUploadedAgainUntilTheLimit) {
  CTransactionJournal journal;
  addUpload(journal, "a");
  EErrorCode broken;
  broken.setFailure("file is broken");
  // Marks the failure as damaged content and not as an ordinary read error; the test expects this
  // kind to lead to another upload.
  broken.m_bBroken = true;
  // The fault count is far higher than the number of attempts, so each read of the journal fails
  // until the engine gives up.
  storage.failNext(testsupport::CFaultFileSystem::op_readFile, broken, 100000);
  EErrorCode status;
  runExecute(journal, verify_nodesfiles | verify_reupload, status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_TRUE(status.m_bBroken);
  const std::string journalFile = sub("store/.savednodes/nodes.journal");
  const auto retries = messagesStartingWith("reupload " + journalFile + " due to ");
  // Three messages are needed to tell apart the immediate retry, the one after a wait and the
  // final one that gives up.
  ASSERT_GE(retries.size(), 3u);
  EXPECT_NE(retries[0].find(", retry in (retry immediately)"), std::string::npos) << retries[0];
  EXPECT_NE(retries[1].find(", retry in (retry in 2 sec(s))"), std::string::npos) << retries[1];
  EXPECT_NE(retries.back().find(", will NOT retry"), std::string::npos) << retries.back();
  // Each retry removes the failed ".new" file, never the journal's own name.
  const auto deleted = storage.paths(testsupport::CFaultFileSystem::op_deleteFile);
  EXPECT_NE(std::find(deleted.begin(), deleted.end(), journalFile + ".new"), deleted.end());
  EXPECT_EQ(std::find(deleted.begin(), deleted.end(), journalFile), deleted.end());
  // The journal is read back under its ".new" name before it goes live. As that never succeeds, it
  // is not renamed and no operation may start, which is why "a" is missing as well.
  EXPECT_FALSE(exists("store/.savednodes/nodes.journal"));
  EXPECT_FALSE(exists("store/a"));
}

// A vanished folder must be told apart from other failures: the extra flag lets the caller react
// by estimating again without parsing the message. Both places have to detect it, since they keep
// their journals in different folders.
TEST_F(TransactionEngineTest, VanishedFolderAsksForAnEstimate) {
  for (int32_t place : {0, 1}) {
    SCOPED_TRACE(place);
    CTransactionJournal journal(place);
    addUpload(journal, "a");
    EErrorCode status;
    runExecute(journal, 0, status, "gone");
    EXPECT_EQ(text(status.m_message),
              "cannot execute transaction, folder " + sub("gone") + " does not exist, estimate required");
    EXPECT_TRUE(status.m_bEstimateRequired);
  }
}

// Runs the same work once serially and once through an executor and compares the trees and the
// counters. Operations may finish in any order, so both results have to be independent of it.
TEST_F(TransactionEngineTest, ParallelWalksGiveTheSameResults) {
  CTestExecutor executor(4);
  CTransactionStat counted[2];
  testsupport::TTreeSnapshot trees[2];
  for (int run = 0; run < 2; ++run) {
    const std::string folderName = run == 0 ? "serial" : "parallel";
    ASSERT_EQ(mkdir(sub(folderName).c_str(), 0755), 0);
    ASSERT_EQ(mkdir(sub(folderName + "/.savednodes").c_str(), 0755), 0);
    CTransactionJournal journal;
    EErrorCode status;
    for (int i = 0; i < 24; ++i) addUpload(journal, "f" + std::to_string(i));
    // The files hold 0 to 5 bytes, so the deletions include an empty file and each adds a
    // different amount to the counted volume.
    for (int i = 0; i < 6; ++i) {
      write(folderName + "/old" + std::to_string(i), std::string(static_cast<size_t>(i), 'o'));
      journal.addDelete(nullptr, TString(("old" + std::to_string(i)).c_str()), SNode{.type = node_file, .size = i},
                        &storage, nullptr, 0, status);
      ASSERT_TRUE(status.isSuccess());
    }
    counted[run].setStage(1);
    runExecute(journal, verify_nodesfiles | verify_filesbody, status, folderName, run == 0 ? nullptr : &executor,
               &counted[run]);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    std::string error;
    ASSERT_TRUE(testsupport::snapshotTree(&unix, sub(folderName), trees[run], error)) << error;
  }
  // Without this check the comparison would also pass if the engine ignored the executor and
  // walked serially both times.
  EXPECT_GT(executor.dispatched(), 0);
  EXPECT_EQ(testsupport::snapshotDifference(trees[0], trees[1]), "");
  EXPECT_EQ(counted[0].m_stage1Bytes, counted[1].m_stage1Bytes);
  EXPECT_EQ(counted[0].m_stage1Volume, counted[1].m_stage1Volume);
  EXPECT_EQ(counted[0].m_items.m_stage1Files, counted[1].m_items.m_stage1Files);
  // Uploads count up and deletions count down: 24 new files less 6 removed ones give 18.
  EXPECT_EQ(counted[0].m_items.m_stage1Files, 24 - 6);

  // A rollback through the executor undoes what a failed run did.
  write("parallel/keep", "keep");
  testsupport::TTreeSnapshot before;
  std::string error;
  ASSERT_TRUE(testsupport::snapshotTree(&unix, sub("parallel"), before, error)) << error;
  CTransactionJournal failing;
  for (int i = 0; i < 12; ++i) addUpload(failing, "g" + std::to_string(i));
  EErrorCode status;
  failing.addDelete(nullptr, "keep", SNode{.type = node_file, .size = 4}, &storage, nullptr, 0, status);
  // Fails because its source does not exist, and is queued last so that other uploads may be
  // finished or still running when the failure occurs.
  CTransOper* last = failing.newOperation(nullptr, oper_upload, status);
  last->m_sourcePath = p("source/missing");
  last->m_target = "missing";
  last->m_nodeType = node_file;
  runExecute(failing, 0, status, "parallel", &executor);
  ASSERT_TRUE(status.isFailure());
  CTransactionJournal recovery;
  bool clean = true;
  recovery.checkPrevious(p("parallel"), clean, &storage, &feedback, status);
  ASSERT_FALSE(clean);
  uint32_t mode = verify_nodesfiles;
  recovery.rollback(SRunContext{.m_storage = &storage, .m_feedback = &feedback, .m_executor = &executor}, p("parallel"),
                    p("other"), &mode, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  testsupport::TTreeSnapshot after;
  ASSERT_TRUE(testsupport::snapshotTree(&unix, sub("parallel"), after, error)) << error;
  // The snapshot includes "keep" and the files of the earlier run, so the comparison shows that
  // recovery restored the deleted file and removed no more than the failed run had added.
  EXPECT_EQ(testsupport::snapshotDifference(before, after), "");
}

// ---- crash recovery ---------------------------------------------------------------------------------

namespace {

// A storage that cannot rename files, over the Unix file system, owning both.
class CNoFileRenameStorage : public testsupport::CCapabilityMaskFileSystem {
 public:
  // The base class is constructed before m_unix, so at this point it can do no more with the
  // address than store it. The calls that use the file system wait for the body, when the member
  // exists.
  explicit CNoFileRenameStorage(const std::string& root) : testsupport::CCapabilityMaskFileSystem(&m_unix) {
    m_unix.setup(CStorageLocation(root.c_str()), "", "");
    setBits(fs_nofilerename);
  }
  CUnixFileSystem m_unix;
};

// The close gets a status of its own, so that it happens after a failed write as well and cannot
// overwrite that write's error. If the open fails there is no handle to close, hence the early
// return.
bool putFile(CBaseFileSystem* storage, const std::string& path, const std::string& bytes) {
  EErrorCode status;
  int32_t handle = -1;
  storage->openFile(path.c_str(), false, true, false, false, -1, handle, status);
  if (status.isFailure()) return false;
  storage->writeFile(handle, testsupport::tstring(bytes), status);
  EErrorCode closeStatus;
  storage->closeFile(handle, false, closeStatus);
  return status.isSuccess() && closeStatus.isSuccess();
}

bool putFolder(CBaseFileSystem* storage, const std::string& path) {
  EErrorCode status;
  bool existed = false;
  storage->createFolder(path.c_str(), existed, status);
  return status.isSuccess();
}

// Takes paths relative to the storage tree, where the transaction's folder is "data". The
// comparison is exact: the rollback folder matches, a file inside it does not. The names belong to
// place 0, the one all the crash helpers use.
bool isTransactionFile(const std::string& relative) {
  for (const char* name : {"data/.savednodes/nodes.journal", "data/.savednodes/nodes.journal.new",
                           "data/.savednodes/nodes.journal.atom", "data/.savednodes/rollforward.journal",
                           "data/.savednodes/rollback"}) {
    if (relative == name) return true;
  }
  return false;
}

// A transaction with an operation of every kind the storage takes: an upload, two parts of one file,
// a folder rename, a deletion, the rewrite of a record file, the deletion of a record file in the
// other folder, and a packed upload.
bool runEveryKind(CBaseFileSystem* storage, const std::string& root) {
  // Sources are read through a separate file system object, so these reads are not calls on the
  // storage under test.
  CUnixFileSystem source;
  source.setup(CStorageLocation(root.c_str()), "", "");
  const TString data((root + "/storage/data").c_str());
  const TString other((root + "/storage/other").c_str());
  CTransactionJournal journal(0);
  EErrorCode status;
  CTestRecord record;
  record.m_text = "rewritten";
  // Leaves the reservation of the name to the caller, because two parts of one file share a target
  // and a second add of that name would be refused.
  auto upload = [&](uint8_t type, const char* from, const char* to) {
    CTransOper* op = journal.newOperation(nullptr, type, status);
    op->m_sourcePath = (root + "/source/" + from).c_str();
    op->m_target = to;
    op->m_nodeType = node_file;
    op->m_sha256.m_mode = 2;
    return op;
  };
  journal.add("new1", "", status);
  upload(oper_upload, "a", "new1");
  journal.add("big", "", status);
  // The parts start at 0 and 65536. With 100000 bytes in total the first is a full 65536 and the
  // second holds the remaining 34464, so a short last part is covered too.
  for (int64_t offset : {0, 0x10000}) {
    CTransOper* part = upload(oper_upload_part, "big", "big");
    part->m_offset = offset;
    part->m_partSize = 0x10000;
    part->m_size = 100000;
  }
  journal.addRename("dir1", "dir2", nullptr, 0, status);
  journal.addDelete(nullptr, "gone", SNode{.type = node_file, .size = 4}, storage, nullptr, 0, status);
  journal.addSerialize(SRecordWrite{.m_serializer = &record, .m_target = ".savednodes/nodes.nds", .m_overwrite = true},
                       nullptr, storage, nullptr, 0, status);
  // A storage without file rename needs the deferred form of the deletion, so the kind follows
  // from what the storage reports.
  CTransOper* recordDelete = journal.newOperation(
      nullptr, (storage->capabilities() & fs_nofilerename) ? oper_serialize_copy_delete : oper_serialize_delete, status);
  recordDelete->m_target = "old.nds";
  recordDelete->m_size = 128;
  recordDelete->m_nodeType = node_file;
  list<SZipNode> packed;
  SZipNode entry;
  entry.m_path = "x";
  entry.m_type = node_file;
  entry.m_size = 5;
  packed.addTail(entry);
  journal.add("pack.zip", "", status);
  CTransOper* zip = upload(oper_upload_zip, "pack.zip", "pack.zip");
  // The operation points at the list above, which therefore has to stay alive until execute has
  // returned.
  zip->m_zipNodes = &packed;
  zip->m_size = -1;
  uint32_t mode = verify_nodesfiles | verify_filesbody;
  journal.execute(SRunContext{.m_local = &source, .m_storage = storage}, data, other, &mode, nullptr, false, status);
  return status.isSuccess();
}

bool recoverData(CBaseFileSystem* storage, const std::string& root, std::string& error) {
  const TString data((root + "/storage/data").c_str());
  // A fresh journal stands for a restarted process: it knows the folder and its place, and has to
  // learn the rest from the files.
  CTransactionJournal journal(0);
  bool clean = true;
  EErrorCode status;
  journal.checkPrevious(data, clean, storage, nullptr, status);
  // A clean folder counts as recovered. That is the normal case for a kill before the journal went
  // live or after the commit.
  if (status.isSuccess() && !clean) {
    uint32_t mode = verify_nodesfiles;
    journal.rollback(SRunContext{.m_storage = storage}, data, TString((root + "/storage/other").c_str()), &mode,
                     status);
  }
  error = status.m_message.c_str();
  return status.isSuccess();
}

// The next transaction runs and leaves none of the transaction files behind.
bool nextRunIsClean(CBaseFileSystem* storage, const std::string& root, std::string& error) {
  CUnixFileSystem source;
  source.setup(CStorageLocation(root.c_str()), "", "");
  CTransactionJournal journal(0);
  EErrorCode status;
  journal.add("next", "", status);
  CTransOper* op = journal.newOperation(nullptr, oper_upload, status);
  op->m_sourcePath = (root + "/source/a").c_str();
  op->m_target = "next";
  op->m_nodeType = node_file;
  uint32_t mode = verify_nodesfiles;
  journal.execute(SRunContext{.m_local = &source, .m_storage = storage}, TString((root + "/storage/data").c_str()),
                  TString((root + "/storage/other").c_str()), &mode, nullptr, false, status);
  if (status.isFailure()) {
    error = status.m_message.c_str();
    return false;
  }
  // A successful status is not enough: the tree is listed as well, so a transaction file that the
  // recovery or this run forgot is found and named.
  testsupport::TTreeSnapshot tree;
  if (!testsupport::snapshotTree(storage, root + "/storage", tree, error)) return false;
  for (const auto& item : tree) {
    if (isTransactionFile(item.first)) {
      error = "left behind: " + item.first;
      return false;
    }
  }
  return true;
}

// Bundles what the kill harness needs: how to make a storage, which tree to compare, how to
// prepare it, and the steps to run, recover and continue with. The callbacks receive the root as
// an argument and keep no state, so the harness can repeat them on as many fresh folders as it
// likes.
testsupport::SKillScenario everyKindScenario(
    std::function<std::unique_ptr<CBaseFileSystem>(const std::string& root)> maker) {
  testsupport::SKillScenario scenario;
  scenario.makeStorage = std::move(maker);
  // The sources lie beside this tree, so the comparison covers only what the transaction may
  // change.
  scenario.treeOf = [](const std::string& root) { return root + "/storage"; };
  scenario.prepare = [](CBaseFileSystem* storage, const std::string& root) {
    const std::string s = root + "/storage";
    // The folders are listed with parents before children, and the chain stops at the first
    // failure, so a later step does not run on a half-built tree.
    bool ok = putFolder(storage, root + "/source") && putFolder(storage, s) && putFolder(storage, s + "/data") &&
              putFolder(storage, s + "/data/.savednodes") && putFolder(storage, s + "/data/dir1") &&
              putFolder(storage, s + "/other");
    // The length of "big" has to agree with the total size of 100000 given to its two parts in
    // runEveryKind, and "gone" with the size 4 in its deletion.
    ok = ok && putFile(storage, root + "/source/a", std::string(70000, 'a')) &&
         putFile(storage, root + "/source/big", std::string(100000, 'b')) &&
         putFile(storage, root + "/source/pack.zip", "PK packed") && putFile(storage, s + "/data/dir1/inner", "inner") &&
         putFile(storage, s + "/data/gone", "gone") && putFile(storage, s + "/data/.savednodes/nodes.nds", "records") &&
         putFile(storage, s + "/other/old.nds", "old records");
    return ok;
  };
  scenario.work = runEveryKind;
  scenario.recover = recoverData;
  scenario.afterwards = nextRunIsClean;
  // Leaves the transaction's own files out of the comparison; that they finally disappear is
  // checked by the step that follows the recovery.
  scenario.skip = isTransactionFile;
  return scenario;
}

}  // namespace

TEST(TransactionJournalCrash, KilledAtEveryStorageCallRecoversToBeforeOrAfter) {
  struct {
    const char* name;
    std::function<std::unique_ptr<CBaseFileSystem>(const std::string& root)> maker;
  } storages[] = {
      {"unix",
       [](const std::string& root) {
         auto fs = std::make_unique<CUnixFileSystem>();
         fs->setup(CStorageLocation(root.c_str()), "", "");
         return std::unique_ptr<CBaseFileSystem>(std::move(fs));
       }},
      {"local",
       [](const std::string&) {
         auto fs = std::make_unique<CLocalFileSystem>();
         fs->setup(CStorageLocation(), "", "");
         return std::unique_ptr<CBaseFileSystem>(std::move(fs));
       }},
      {"no file rename",
       [](const std::string& root) { return std::unique_ptr<CBaseFileSystem>(new CNoFileRenameStorage(root)); }},
  };
  for (const auto& kind : storages) {
    SCOPED_TRACE(kind.name);
    int calls = 0, tried = 0;
    const std::vector<testsupport::SKillOutcome> outcomes =
        testsupport::runKillMatrix(everyKindScenario(kind.maker), calls, &tried);
    // A lower bound that guards against a run which ends early and would leave hardly any points
    // to kill at.
    ASSERT_GT(calls, 20);
    // One outcome is expected for each point tried. Fewer means the harness stopped early, and the
    // first outcome then holds the reason.
    ASSERT_EQ(outcomes.size(), static_cast<size_t>(tried)) << outcomes[0].problem;
    int rolledBack = 0, committed = 0;
    for (const testsupport::SKillOutcome& outcome : outcomes) {
      EXPECT_TRUE(outcome.killed) << outcome.call << (outcome.after ? " after" : " before");
      EXPECT_EQ(outcome.problem, "") << "killed " << (outcome.after ? "after" : "before") << " call " << outcome.call;
      // The flags are added as 0 or 1, which counts how many kills ended in each of the two
      // states.
      rolledBack += outcome.equalsBefore;
      committed += outcome.equalsAfter;
    }
    // Both ends occur: early kills are rolled back, late ones find the work committed.
    EXPECT_GT(rolledBack, 0);
    EXPECT_GT(committed, 0);
    if (std::string(kind.name) == "local") continue;  // the same kernel calls as "unix"

    // A recovery killed at any of its own calls is finished by the next one: taken at the kill that
    // leaves the most to undo, and at the one that leaves the most to roll forward (where there is one).
    const testsupport::SKillOutcome* points[2] = {nullptr, nullptr};
    for (const testsupport::SKillOutcome& outcome : outcomes) {
      // A reference to the array slot, so the assignment below replaces the chosen outcome. Slot 0
      // collects kills that were rolled back, slot 1 those that were completed; on equal numbers
      // of recovery calls the earlier one stays.
      const testsupport::SKillOutcome*& point = points[outcome.equalsBefore ? 0 : 1];
      if (outcome.recoveryCalls > 0 && (!point || outcome.recoveryCalls > point->recoveryCalls)) point = &outcome;
    }
    // A rollback with work to do must always turn up. The roll-forward slot may stay empty, and
    // the loop then passes over it.
    ASSERT_NE(points[0], nullptr);
    for (const testsupport::SKillOutcome* point : points) {
      if (!point) continue;
      SCOPED_TRACE(testing::Message() << "work killed " << (point->after ? "after" : "before") << " call " << point->call);
      int recoveryCalls = 0, recoveryPoints = 0;
      const std::vector<testsupport::SKillOutcome> again = testsupport::runRecoveryKillMatrix(
          everyKindScenario(kind.maker), point->call, point->after, recoveryCalls, &recoveryPoints);
      ASSERT_EQ(again.size(), static_cast<size_t>(recoveryPoints)) << again[0].problem;
      EXPECT_GT(recoveryCalls, 2);
      for (const testsupport::SKillOutcome& outcome : again) {
        EXPECT_TRUE(outcome.killed);
        EXPECT_EQ(outcome.problem, "") << "recovery killed " << (outcome.after ? "after" : "before") << " call "
                                       << outcome.call;
        // Interrupting the recovery must not change its direction: work that was being rolled back
        // has to end in the earlier state, and work being finished in the later one.
        EXPECT_EQ(outcome.equalsBefore, point->equalsBefore);
      }
    }
  }
}

// A power cut keeps only what was flushed: every body and record is flushed before it is made live,
// and every folder after, so a cut at any call (and a second one inside the recovery) still recovers
// to one of the two states, and a cut after the last call finds the work committed.
TEST(TransactionJournalCrash, APowerCutAtEveryStorageCallRecoversToBeforeOrAfter) {
  struct {
    const char* name;
    std::function<std::unique_ptr<CBaseFileSystem>(const std::string& root)> maker;
  } storages[] = {
      {"unix",
       [](const std::string& root) {
         auto fs = std::make_unique<CUnixFileSystem>();
         fs->setup(CStorageLocation(root.c_str()), "", "");
         return std::unique_ptr<CBaseFileSystem>(std::move(fs));
       }},
      {"no file rename",
       [](const std::string& root) { return std::unique_ptr<CBaseFileSystem>(new CNoFileRenameStorage(root)); }},
  };
  for (const auto& kind : storages) {
    SCOPED_TRACE(kind.name);
    testsupport::SKillScenario scenario = everyKindScenario(kind.maker);
    // Uses the same work and recovery as the kill test, but now changes that were not flushed are
    // lost as well, so a missing flush shows up here even if a plain kill passes.
    scenario.powerCut = true;
    int calls = 0, points = 0;
    const std::vector<testsupport::SKillOutcome> outcomes = testsupport::runKillMatrix(scenario, calls, &points);
    ASSERT_GT(points, 0) << (outcomes.empty() ? std::string() : outcomes[0].problem);
    ASSERT_EQ(outcomes.size(), static_cast<size_t>(points)) << outcomes[0].problem;
    const testsupport::SKillOutcome* richest = nullptr;
    for (const testsupport::SKillOutcome& outcome : outcomes) {
      EXPECT_TRUE(outcome.killed);
      EXPECT_EQ(outcome.problem, "") << "cut " << (outcome.after ? "after" : "before") << " call " << outcome.call;
      // Picks the rolled-back cut whose recovery needs the most calls, as it offers the most
      // points for a second cut.
      if (outcome.equalsBefore && (!richest || outcome.recoveryCalls > richest->recoveryCalls)) richest = &outcome;
    }
    // The outcomes follow the order of the calls. A cut at the first leaves nothing of the
    // transaction, while one after the last must find the work kept.
    EXPECT_TRUE(outcomes.front().equalsBefore);
    EXPECT_TRUE(outcomes.back().equalsAfter) << "a cut after the last call lost the committed work";
    ASSERT_NE(richest, nullptr);
    int recoveryCalls = 0, recoveryPoints = 0;
    const std::vector<testsupport::SKillOutcome> again =
        testsupport::runRecoveryKillMatrix(scenario, richest->call, richest->after, recoveryCalls, &recoveryPoints);
    ASSERT_GT(recoveryPoints, 0) << (again.empty() ? std::string() : again[0].problem);
    ASSERT_EQ(again.size(), static_cast<size_t>(recoveryPoints)) << again[0].problem;
    for (const testsupport::SKillOutcome& outcome : again) {
      EXPECT_EQ(outcome.problem, "") << "recovery cut " << (outcome.after ? "after" : "before") << " call "
                                     << outcome.call;
      // A second cut during the recovery must still lead back to the state before the transaction,
      // since the chosen cut was one that is rolled back.
      EXPECT_TRUE(outcome.equalsBefore);
    }
  }
}

TEST(TransactionJournalCollect, PartUploadsNeedWholeChunksAndEveryNameOnce) {
  struct SCase {
    int32_t chunk;
    bool accepted;
  };
  // The accepted 50921472 is 777 times 65536. By contrast, 50000000 is 762 times 65536 with 61568
  // left over and is refused. Zero leaves no remainder but is refused all the same, as it would
  // never advance through the file.
  for (const SCase c : {SCase{50921472, true}, SCase{65536, true}, SCase{50000000, false}, SCase{0, false}}) {
    SCOPED_TRACE(c.chunk);
    CTransactionJournal journal;
    bool end = false;
    EErrorCode status;
    CTransOper* op = journal.addUploadPart(
        SUploadItem{
            .m_sourcePath = "/src/big", .m_target = "big", .m_size = 100000000, .m_copyFlag = true, .m_digestMode = 1},
        SUploadPart{.m_chunkSize = c.chunk, .m_endReached = &end}, nullptr, nullptr, status);
    EXPECT_EQ(status.isSuccess(), c.accepted);
    // A refused chunk size must leave the list empty, so that no half-filled operation is run
    // later.
    EXPECT_EQ(journal.m_operations.count(), c.accepted ? 1u : 0u);
    if (c.accepted) {
      ASSERT_NE(op, nullptr);
      EXPECT_EQ(op->m_type, oper_upload_part);
      EXPECT_EQ(op->m_partSize, c.chunk);
      EXPECT_EQ(op->m_status, oper_pending);
    } else {
      EXPECT_EQ(text(status.m_message), "cannot upload part transaction with non-integer chunk size");
    }
    // The names stay registered either way: a second operation on the file is refused.
    journal.addUpload(SUploadItem{.m_sourcePath = "/src/other",
                                  .m_target = "big",
                                  .m_size = 1,
                                  .m_nodeType = node_file,
                                  .m_copyFlag = true,
                                  .m_digestMode = 1},
                      nullptr, nullptr, status);
    EXPECT_EQ(text(status.m_message),
              "cannot add transaction for object big (only one operation in transaction with single object allowed)");
  }
}

// The rename's old name is already reserved by the upload, so the second operation is refused and
// the list keeps its single entry.
TEST(TransactionJournalCollect, UploadAndRenameOfOneNameCannotShareATransaction) {
  CTransactionJournal journal;
  EErrorCode status;
  journal.addUpload(SUploadItem{.m_sourcePath = "/src/a",
                                .m_target = "a",
                                .m_size = 1,
                                .m_nodeType = node_file,
                                .m_copyFlag = true,
                                .m_digestMode = 1},
                    nullptr, nullptr, status);
  ASSERT_TRUE(status.isSuccess());
  journal.addRename("a", ".savednodes/0-a", nullptr, 0, status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_EQ(journal.m_operations.count(), 1u);
  // A subfolder check registers nothing and cannot fail.
  journal.addFolderCheck("a", nullptr, nullptr, 7, status);
  EXPECT_TRUE(status.isSuccess());
  // The value 7 goes into the second context slot, unlike the value given to addRename, which goes
  // into the first.
  EXPECT_EQ(journal.m_operations.tail()->m_element.m_context[1], 7);
  // Reset drops the operations and the reserved names together. The rename refused above is
  // accepted afterwards, which shows that "a" was released.
  journal.reset();
  EXPECT_EQ(journal.m_operations.count(), 0u);
  journal.addRename("a", ".savednodes/0-a", nullptr, 0, status);
  EXPECT_TRUE(status.isSuccess());
}
