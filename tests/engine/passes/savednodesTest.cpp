/*
 * Checks how a folder's node record is loaded from storage, saved to it and first created there.
 * The tests share the record, options, feedback and storage of FolderTest: a test sets the options
 * and puts a node file in place, runs one load or save, then reads the outcome from the status,
 * the record, the recorded feedback and the storage's call counts. Because the storage can be told
 * to fail a call and the waits are recorded, retries and refused moves can be checked as well as
 * good loads. Table tests reuse one fixture for several cases, so what a case leaves behind has to
 * be reset or allowed for before the next.
 */
#include "engine/passes/savednodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/tree/NodeTreeFixture.h"
#include "tests/engine/records/FolderFixture.h"

using testsupport::makeNode;

namespace {

// Relative to the test's folder, as sub(), exists(), read() and write() take it. It is the
// per-folder place of the node file; with m_nodesMode 3 the file lies under the record's
// m_nodeFileName instead, and this path must stay absent.
const std::string kNodeFile = "store/.savednodes/nodes.nds";

// load() fills the shared `record`, while storeOneNode() saves a record of its own. What a test
// finds in `record` after a load has therefore come from the stored file and not from the object
// that was saved.
class SavedNodesTest : public FolderTest {
 public:
  std::string nodeFile() { return sub(kNodeFile); }
  // expectExists decides what a missing file means: with false it is a new folder and the load
  // succeeds quietly, with true the recovery set in m_nodeFileRecovery applies. The context has no
  // m_local, so loading has to work with the storage alone.
  void load(bool expectExists, EErrorCode& status) {
    loadSavedNodes(
        SRunContext{.m_storage = &storage, .m_feedback = &feedback, .m_hashEngine = &calculator, .m_option = &options},
        record, expectExists, status);
  }
  // A stored record with one node.
  void storeOneNode() {
    CFolderNode stored;
    stored.m_destinationPath = store();
    stored.m_nodes[TString("a.txt")] = makeNode(TString("a.txt"), node_file, node_current, 0);
    // Saving turns this flag into the overwrite mark of the transaction, so it has to tell the
    // truth about the file. EnsureNodeFile calls this helper when a node file is already there,
    // the first test when there is none.
    stored.m_bnodesLoaded = exists(kNodeFile);
    EErrorCode status;
    saveRecord(stored, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    ASSERT_TRUE(exists(kNodeFile));
    // Drops whatever the save reported, so that a test sees only the texts and events of its own
    // load.
    feedback.clear();
  }
};

TEST_F(SavedNodesTest, StoredRecordLoadsAndAMissingOneIsANewFolder) {
  EErrorCode status;
  // A leftover entry shows that a load empties the node map even when it finds no file to read;
  // without the clearing, a new folder would start with nodes of an earlier one.
  record.m_nodes[TString("stale")] = makeNode(TString("stale"), node_file, node_current, 0);
  load(false, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_FALSE(record.m_bnodesLoaded);
  EXPECT_EQ(record.m_nodes.count(), 0u);
  EXPECT_TRUE(feedback.texts().empty());

  storeOneNode();
  load(true, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(record.m_bnodesLoaded);
  EXPECT_EQ(record.m_version, 1u);
  EXPECT_TRUE(record.m_nodes.contains(TString("a.txt")));
}

// The four cases differ in the recovery value and in what the storage can do. Value 2 re-uploads
// straight away, 3 retries first and then re-uploads, and 0 does neither and fails. With
// fs_noreconnect, 3 behaves like 2.
TEST_F(SavedNodesTest, MissingNodeFileThatShouldExist) {
  const std::string path = nodeFile();
  const std::string reupload = "nodes " + path + " should exist, but it is not - REUPLOAD folder " + sub("source");
  struct SCase {
    const char* name;
    uint32_t recovery;
    uint32_t capabilityBits;
    std::vector<std::string> messages;  // retry and re-upload lines, in order
    const char* failure;                // null: success
  };
  // The number of the attempt and its wait follow this prefix. The first attempt comes without a
  // wait, the next three after 2, 4 and 8 seconds.
  const std::string retry = "nodes " + path + " should exist, but they are not, reconnect attempt ";
  const SCase cases[] = {
      {"local disk re-uploads at once", 2, 0, {reupload}, nullptr},
      {"network retries first",
       3,
       0,
       {retry + "1 (4 max attempts), retry immediately", retry + "2 (4 max attempts), retry in 2 sec(s)",
        retry + "3 (4 max attempts), retry in 4 sec(s)", retry + "4 (4 max attempts), retry in 8 sec(s)", reupload},
       nullptr},
      {"no retries on a storage that never reconnects", 3, fs_noreconnect, {reupload}, nullptr},
      {"neither retry nor re-upload", 0, 0, {}, "should exist, but they are not"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture outlives each case, so the texts, the sleeps and the call counts start afresh
    // here. Otherwise the four op_destroyThread calls of the network case would still be counted
    // in the case after it, which expects none.
    feedback.clear();
    sleeps.clear();
    storage.clearCalls();
    mask.setBits(c.capabilityBits);
    options.m_nodeFileRecovery = c.recovery;
    // The reconnect state belongs to the storage and not to a single load, so it too is put back
    // before every case.
    storage.reconnect().reset();
    EErrorCode status;
    load(true, status);
    if (c.failure) {
      EXPECT_TRUE(status.isFailure());
      EXPECT_EQ(std::string(status.m_message.c_str()), "nodes " + path + " " + c.failure);
    } else {
      EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    }
    // Keeps the lines that start with "nodes " (rfind at position 0 is a prefix test) and compares
    // them in order; other feedback does not matter here.
    std::vector<std::string> got;
    for (const std::string& text : feedback.texts())
      if (text.rfind("nodes ", 0) == 0) got.push_back(text);
    EXPECT_EQ(got, c.messages);
    // Holds for the successful cases too: success here means that the folder will be stored again,
    // not that nodes were read.
    EXPECT_FALSE(record.m_bnodesLoaded);
    // A lone message is the re-upload line and the failing case has none, so more than one message
    // means that retries took place.
    const bool retried = c.messages.size() > 1;
    // One op_destroyThread per reconnect attempt, four in all, the attempt without a wait
    // included.
    EXPECT_EQ(storage.countOf(testsupport::CFaultFileSystem::op_destroyThread), retried ? 4 : 0);
    if (retried) {
      // 2, 4 and 8 seconds, each with up to 2 more.
      EXPECT_GE(sleeps.totalSeconds(), 14);
      // The waits add up to 2 + 4 + 8 = 14 seconds at least; three additions of up to 2 seconds
      // give 20 at most.
      EXPECT_LE(sleeps.totalSeconds(), 20);
    }
    // True for the cases that end in a re-upload. They leave exactly one event however many
    // retries came before it.
    if (c.messages.size() == 1 || retried) {
      ASSERT_EQ(feedback.events().size(), 1u);
      EXPECT_EQ(feedback.events()[0].second,
                "nodes " + path + " for folder " + sub("source") + " should exist, but they are not");
    }
  }
}

// No node file has been stored, so the load goes into recovery, and the first stop question is
// already answered with a stop. The result must be a failure that names the file: taken for a
// missing file, a stopped load would set off a re-upload.
TEST_F(SavedNodesTest, StopDuringARetryWaitEndsTheLoad) {
  feedback.stopFromQuestion(1);
  EErrorCode status;
  load(true, status);
  ASSERT_TRUE(status.isFailure());
  EXPECT_EQ(std::string(status.m_message.c_str()), "cannot verify empty file " + nodeFile() + ", stopped");
}

TEST_F(SavedNodesTest, WrongVersionIsAFailure) {
  CFolderNode stored;
  SEncryptionParams params;
  params.counterMode = 1;
  SSha256 sha;
  EErrorCode status;
  // The record is written with serialize() directly, so that version 2 reaches the file. A record
  // saved the usual way ends up with version 1, as the save test below checks.
  stored.m_version = 2;
  stored.serialize(false, TString(nodeFile().c_str()), params, sha, &unix, nullptr, nullptr, status, false, false);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  load(true, status);
  ASSERT_TRUE(status.isFailure());
  EXPECT_STREQ(status.m_message.c_str(), "savednodes version is wrong, 2");
  EXPECT_FALSE(record.m_bnodesLoaded);
}

// A backup moves a broken node file aside and stores the folder again; a verification or restore
// reports it and leaves the storage as it is.
TEST_F(SavedNodesTest, BrokenNodeFile) {
  struct SCase {
    const char* name;
    uint32_t recovery;
    bool expectExists;
    // Makes the storage refuse the rename that would move the broken file aside.
    bool moveFails;
    bool success;
    // In each row exactly one of fileStays and movedAside is true: the broken file is either still
    // in its place or kept under another name, and never lost.
    bool fileStays;
    bool movedAside;
    // The default lets the rows leave this out; only the last one sets it.
    bool estimate = false;
  };
  const SCase cases[] = {
      {"a backup moves it aside", kNodeFileReupload, true, false, true, false, true},
      {"a refused move fails with both messages", kNodeFileReupload, true, true, false, true, false},
      {"verify and restore leave it", kNodeFileReupload | kNodeFileLeaveBroken, true, false, true, true, false},
      {"per-folder file that need not exist counts as missing", 0, false, false, true, true, false},
      {"per-folder file that must exist fails", 0, true, false, false, true, false},
      // The backup's main pass moves it aside: moved in the estimate, the main pass would report it
      // a second time as missing.
      {"a backup's estimate leaves it", kNodeFileReupload, true, false, true, true, false, true},
  };
  // Not a readable record, and easy to recognise: the same 64 bytes must turn up again in the file
  // that was moved aside.
  const std::string broken(64, 'x');
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    feedback.clear();
    // Written anew for each case, because the first case moves the file away.
    write(kNodeFile, broken);
    options.m_nodeFileRecovery = c.recovery;
    options.m_bestimate = c.estimate;
    // failNext() takes a finished EErrorCode, so the lambda is called on the spot to build one and
    // hand it over.
    if (c.moveFails) storage.failNext(testsupport::CFaultFileSystem::op_renameNode, [] {
      EErrorCode refused;
      refused.setFailure("rename refused");
      return refused;
    }());
    EErrorCode status;
    load(c.expectExists, status);
    EXPECT_EQ(status.isSuccess(), c.success) << status.m_message.c_str();
    EXPECT_EQ(exists(kNodeFile), c.fileStays);
    EXPECT_FALSE(record.m_bnodesLoaded);
    // The call counts are not cleared between the cases, so this covers all cases run so far: a
    // broken node file may be renamed but not deleted.
    EXPECT_EQ(storage.countOf(testsupport::CFaultFileSystem::op_deleteFile), 0);
    std::vector<std::string> aside;
    for (const std::string& text : feedback.texts())
      if (text.find(" is broken, kept as ") != std::string::npos) aside.push_back(text);
    ASSERT_EQ(aside.size(), c.movedAside ? 1u : 0u);
    if (c.movedAside) {
      // Cuts the new path out of a text of the form "... is broken, kept as PATH: ...". The 9 is
      // the length of " kept as " with both spaces, and the path ends at the first colon after it.
      const std::string keptAs = aside[0].substr(aside[0].find(" kept as ") + 9);
      const std::string keptPath = keptAs.substr(0, keptAs.find(':'));
      // Only the beginning of the new name is fixed: the old path followed by ".broken-". What
      // comes after that is left open.
      EXPECT_EQ(keptPath.rfind(nodeFile() + ".broken-", 0), 0u) << keptPath;
      std::string bytes;
      ASSERT_TRUE(testsupport::readFileBytes(keptPath, bytes)) << keptPath;
      EXPECT_EQ(bytes, broken);
    }
    // The refused move must not hide the first problem: the status carries the broken file and the
    // refusal, joined by "(AND)".
    if (c.moveFails) {
      const std::string message = status.m_message.c_str();
      EXPECT_NE(message.find("file is broken (AND) "), std::string::npos) << message;
      EXPECT_NE(message.find("rename refused"), std::string::npos) << message;
    }
    // With re-upload set, the folder is reported once as having broken nodes, even where the file
    // is left in place for a verification or an estimate. Where the move is refused, the failed
    // status is checked instead.
    if ((c.recovery & kNodeFileReupload) && !c.moveFails) {
      ASSERT_EQ(feedback.events().size(), 1u);
      EXPECT_NE(feedback.events()[0].second.find("should exist, but they are broken"), std::string::npos);
    }
  }
}

TEST_F(SavedNodesTest, FlatCompressedNodeFileBelowTheComputerFolder) {
  options.m_nodesMode = 3;
  record.m_nodeFileName = "prefix_5/nodes_0/nodes_5_17.nds";
  // mkdir() makes one level at a time, so the parent has to come first. The name in m_nodeFileName
  // is resolved below .computer, not below the store folder.
  ASSERT_EQ(mkdir(sub(".computer/prefix_5").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(sub(".computer/prefix_5/nodes_0").c_str(), 0755), 0);
  record.m_nodes[TString("b")] = makeNode(TString("b"), node_folder, node_current, 0);
  EErrorCode status;
  saveRecord(record, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(exists(".computer/prefix_5/nodes_0/nodes_5_17.nds"));
  EXPECT_FALSE(exists(kNodeFile));
  // A flat transaction keeps its journal in the folder itself; nothing of it is left.
  EXPECT_FALSE(exists("store/rnodes.journal"));

  // A second record, so that node "b" can only come from the file. It needs the same
  // m_nodeFileName, since in this mode that name leads to the file.
  CFolderNode loaded;
  loaded.m_destinationPath = store();
  loaded.m_nodeFileName = record.m_nodeFileName;
  loadSavedNodes(
      SRunContext{.m_storage = &storage, .m_feedback = &feedback, .m_hashEngine = &calculator, .m_option = &options},
      loaded, true, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(loaded.m_nodes.contains(TString("b")));

  // The file is compressed: read plain it is refused.
  options.m_nodesMode = 2;
  // The load before this one succeeded, so the flag is reset for the next attempt.
  loaded.m_bnodesLoaded = false;
  // Without recovery an unreadable file is a plain failure; with re-upload set, the load could end
  // in success and the refusal would not show.
  options.m_nodeFileRecovery = 0;
  loadSavedNodes(
      SRunContext{.m_storage = &storage, .m_feedback = &feedback, .m_hashEngine = &calculator, .m_option = &options},
      loaded, true, status);
  EXPECT_TRUE(status.isFailure());
}

// An accepted name looks like "prefix_5/nodes_0/nodes_5_17.nds" as a whole. The second and third
// names here only begin that way: one climbs out of the folder again, the other adds a further
// path part after the file. Checking just the start would let both through.
TEST_F(SavedNodesTest, FlatNamesOfAnotherFormAreRefused) {
  options.m_nodesMode = 3;
  for (const char* name : {"../../x", "prefix_1/nodes_0/../../../x.nds", "prefix_1/nodes_0/nodes_1_2.nds/x", ""}) {
    record.m_nodeFileName = name;
    EErrorCode status;
    load(true, status);
    ASSERT_TRUE(status.isFailure()) << name;
    EXPECT_EQ(std::string(status.m_message.c_str()), std::string("invalid stored name ") + name);
    // The name is refused before the storage is asked about any path, so a bad name cannot reach a
    // file outside the folder.
    EXPECT_EQ(storage.countOf(testsupport::CFaultFileSystem::op_statNode), 0) << name;
  }
}

TEST_F(SavedNodesTest, SaveMarksOverwriteExactlyForALoadedRecord) {
  for (bool loaded : {false, true}) {
    // A new journal for each pass, so that the single operation counted below belongs to this
    // save.
    CTransactionJournal transaction;
    record.m_bnodesLoaded = loaded;
    TString text;
    EErrorCode status;
    // Saving only adds an operation to the transaction and describes it in `text`; running the
    // transaction is a separate step.
    saveSavedNodes(SRunContext{.m_storage = &storage, .m_option = &options}, record, transaction, nullptr, text,
                   status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_STREQ(text.c_str(), "searialize nodes.nds");
    ASSERT_EQ(transaction.m_operations.count(), 1u);
    const CTransOper& op = transaction.m_operations.head()->m_element;
    // Overwriting is asked for only if the record was loaded from an existing file. For a new
    // folder the mark must be absent.
    EXPECT_EQ((op.m_flags & kTransOperOverwrite) != 0, loaded);
    // The target is relative to the folder's place in the store, not a full path.
    EXPECT_STREQ(op.m_target.c_str(), ".savednodes/nodes.nds");
    EXPECT_EQ(record.m_version, 1u);
  }
  CTransactionJournal flat(1, false, 1);
  options.m_nodesMode = 3;
  record.m_nodeFileName = "prefix_0/nodes_0/nodes_0_3.nds";
  TString text;
  EErrorCode status;
  saveSavedNodes(SRunContext{.m_storage = &storage, .m_option = &options}, record, flat, nullptr, text, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_STREQ(text.c_str(), "searialize prefix_0/nodes_0/nodes_0_3.nds");
}

TEST_F(SavedNodesTest, EnsureNodeFileWritesAnEmptyRecordOnlyWhenNoneExists) {
  // This node is in memory only. The file that ensureNodeFile() creates must not contain it, which
  // the count of 0 below confirms.
  record.m_nodes[TString("x")] = makeNode(TString("x"), node_file, node_current, 0);
  EErrorCode status;
  ensureNodeFile(SRunContext{.m_local = &unix,
                             .m_storage = &storage,
                             .m_feedback = &feedback,
                             .m_hashEngine = &calculator,
                             .m_option = &options},
                 record, nullptr, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  ASSERT_TRUE(exists(kNodeFile));
  CFolderNode loaded;
  loaded.m_destinationPath = store();
  loadSavedNodes(
      SRunContext{.m_storage = &storage, .m_feedback = &feedback, .m_hashEngine = &calculator, .m_option = &options},
      loaded, true, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(loaded.m_nodes.count(), 0u);
  EXPECT_EQ(loaded.m_version, 1u);

  storeOneNode();
  const std::string before = read(kNodeFile);
  // Taken after storeOneNode(), so that the writes of that helper are not held against
  // ensureNodeFile().
  const int mutations = storage.mutatingCalls();
  ensureNodeFile(SRunContext{.m_local = &unix,
                             .m_storage = &storage,
                             .m_feedback = &feedback,
                             .m_hashEngine = &calculator,
                             .m_option = &options},
                 record, nullptr, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(read(kNodeFile), before);
  // Equal bytes alone would also result from rewriting the same content; the unchanged count shows
  // that the storage was not touched.
  EXPECT_EQ(storage.mutatingCalls(), mutations);
}

}  // namespace
