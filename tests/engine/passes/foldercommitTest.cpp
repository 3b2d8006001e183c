/*
 * Runs folder transactions on real directories and checks both the files left in the storage and
 * the node records in memory. A test queues uploads, renames or folder checks in a
 * CTransactionJournal, commits it, and the upload listener carries the results back into the
 * nodes. The node file is written as part of the same transaction, so several tests load it again
 * into an empty CFolderNode to see what reached the disk. The two crash tests hand setup, work and
 * recovery callbacks to a kill harness, which interrupts the work around its storage calls; a
 * rollback must then leave a consistent folder.
 */
#include "engine/passes/foldercommit.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/passes/CUploadItemListener.h"
#include "filesystem/CFolderChanges.h"
#include "tests/engine/tree/NodeTreeFixture.h"
#include "tests/engine/records/FolderFixture.h"
#include "tests/support/CCapabilityMaskFileSystem.h"
#include "tests/support/KillHarness.h"

#include <memory>

using testsupport::makeNode;

namespace {

// Adds to the inherited record, storage and options the two objects a commit also needs: a change
// set and a listener bound to that record. Both live as long as the test, so several commits in
// one test share them.
class FolderCommitTest : public FolderTest {
 public:
  // Builds a new context for each call, but always passes the same record, changes and listener,
  // so a second commit continues from the node states the first one left. The caller's status
  // receives the result; lists stays null unless the test has temporary folders to release.
  void commit(CTransactionJournal& transaction, const char* report, EErrorCode& status, SPackLists* lists = nullptr) {
    SRunContext context = runContext();
    context.m_changes = &changes;
    commitFolderTransaction(context, record, transaction, TString(report), &listener, lists, status);
  }
  CTransactionJournal newTransaction() { return CTransactionJournal(0, true, 0); }

  CFolderChanges changes;
  // Holds pointers to three inherited members. Base members are constructed before this one and
  // destroyed after it, so the pointers stay valid for the listener's whole life.
  CUploadItemListener listener{&record, &feedback, &options};
};

TEST_F(FolderCommitTest, UploadsPartsRenameCheckAndNodeFileRunAgainstALocalStorage) {
  // Gives 196708 bytes: three full parts of 65536 and a last one of 100. The odd tail makes the
  // final part shorter than the chunk size, which tests the end detection.
  const std::string big(3 * 65536 + 100, 'b');
  write("source/a.txt", "hello");
  write("source/big.bin", big);
  write("store/old.txt", "old body");
  ASSERT_EQ(mkdir(sub("store/sub").c_str(), 0755), 0);

  // The reference binds to the element inside the map, not to the temporary from makeNode. It is
  // used after further nodes are inserted, and the journal gets pointers to it, so the map must
  // not move its elements.
  CFileSystemNode& a = record.m_nodes[TString("a.txt")] = makeNode(TString("a.txt"), node_file, node_waitingforupload, 0);
  a.m_node.size = 5;
  CFileSystemNode& b = record.m_nodes[TString("big.bin")] =
      makeNode(TString("big.bin"), node_file, node_waitingforupload, 0);
  b.m_node.size = static_cast<int64_t>(big.size());
  CFileSystemNode& old = record.m_nodes[TString("old.txt")] = makeNode(TString("old.txt"), node_file, node_current, 0);
  CFileSystemNode& subNode = record.m_nodes[TString("sub")] = makeNode(TString("sub"), node_folder, node_current, 0);
  record.m_historyFolderState = historyfolder_needed;
  // Removes the empty history folder so that the commit has to create it. The state
  // historyfolder_needed set above asks for this; without the folder, the rename into .savednodes
  // and the node file would have no place to go.
  ASSERT_EQ(rmdir(sub("store/.savednodes").c_str()), 0);

  CTransactionJournal transaction(0, true, 0);
  EErrorCode status;
  SEncryptionParams plain;
  transaction.addUpload(SUploadItem{.m_sourcePath = p("source/a.txt"),
                                    .m_target = "a.txt",
                                    .m_size = 5,
                                    .m_nodeType = node_file,
                                    .m_encryption = plain,
                                    .m_readAttributes = &a.m_attributes,
                                    .m_copyFlag = true,
                                    .m_digestMode = 1},
                        &listener, &a, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // Declared outside the part item because each later part points to the same flag, and the loop
  // below ends on it.
  bool endReached = false;
  // Queues only the first 65536 bytes, as m_offset is left at its default. The node is therefore
  // expected to stay in the waiting state after this commit, while a.txt is finished by the same
  // one.
  transaction.addUploadPart(SUploadItem{.m_sourcePath = p("source/big.bin"),
                                        .m_target = "big.bin",
                                        .m_size = b.m_node.size,
                                        .m_encryption = plain,
                                        .m_readAttributes = &b.m_attributes,
                                        .m_copyFlag = true,
                                        .m_digestMode = 1},
                            SUploadPart{.m_chunkSize = 65536, .m_endReached = &endReached}, &listener, &b, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // The node travels as an integer here, cast through intptr_t so that the pointer survives the
  // conversion, whereas the upload calls take the node pointer itself.
  transaction.addRename("old.txt", ".savednodes/0-old.txt", &listener,
                        static_cast<int64_t>(reinterpret_cast<intptr_t>(&old)), status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  transaction.addFolderCheck("sub", &listener, &subNode, 0, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

  commit(transaction, "Upload transaction for folder x", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

  EXPECT_EQ(read("store/a.txt"), "hello");
  EXPECT_EQ(read("store/.savednodes/0-old.txt"), "old body");
  EXPECT_FALSE(exists("store/old.txt"));
  // The target holds just the first part at this point: a partly uploaded file is already visible
  // under its final name, and only the node's state and offset tell that it is incomplete.
  EXPECT_EQ(read("store/big.bin"), big.substr(0, 65536));
  EXPECT_TRUE(exists("store/.savednodes/nodes.nds"));
  EXPECT_FALSE(exists("store/.savednodes/nodes.journal"));
  EXPECT_FALSE(exists("store/.savednodes/nodes.nds.atom"));
  EXPECT_EQ(record.m_historyFolderState, historyfolder_present);
  EXPECT_TRUE(record.m_btransacted);
  EXPECT_TRUE(record.m_bnodesLoaded);
  // A successful commit empties the journal and returns it to the collecting state. The loop below
  // depends on this, since it queues each further part in the same object.
  EXPECT_EQ(transaction.m_operations.count(), 0u);
  EXPECT_EQ(transaction.m_state, transaction_collect);
  // The whole text is compared, so the report passed to commit and the appended line for the node
  // file must both match exactly, and no second message with this beginning may appear.
  EXPECT_EQ(messagesStartingWith("Upload transaction"),
            std::vector<std::string>{"Upload transaction for folder x\n\tsearialize nodes.nds"});

  EXPECT_EQ(a.m_state.state, node_current);
  // Five bytes fit in one piece, so the upload leaves exactly one piece hash on the node.
  EXPECT_EQ(a.m_file.pieceHashes.count(), 1u);
  EXPECT_EQ(subNode.m_state.state, node_current);
  EXPECT_EQ(b.m_state.state, node_waitingforupload);
  // The offset is where the next part has to start: after bytes 0 to 65535 it is 65536.
  EXPECT_EQ(b.m_file.offset, 65536);

  // The remaining parts, one transaction each, as the folder upload adds them.
  for (int64_t offset = 65536; !endReached; offset += 65536) {
    // The offsets are 65536, 131072 and 196608. The first two leave the node waiting with the
    // offset moved on by a full chunk; the third covers the last 100 bytes and ends the loop.
    SCOPED_TRACE(offset);
    transaction.addUploadPart(SUploadItem{.m_sourcePath = p("source/big.bin"),
                                          .m_target = "big.bin",
                                          .m_size = b.m_node.size,
                                          .m_encryption = plain,
                                          .m_readAttributes = &b.m_attributes,
                                          .m_copyFlag = true,
                                          .m_digestMode = 1},
                              SUploadPart{.m_offset = offset, .m_chunkSize = 65536, .m_endReached = &endReached},
                              &listener, &b, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    commit(transaction, "", status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    // The last part is left out here because it finishes the node: its state becomes current and
    // its offset -1, which is checked after the loop.
    if (!endReached) {
      EXPECT_EQ(b.m_state.state, node_waitingforupload);
      EXPECT_EQ(b.m_file.offset, offset + 65536);
    }
  }
  EXPECT_EQ(read("store/big.bin"), big);
  EXPECT_EQ(b.m_state.state, node_current);
  EXPECT_EQ(b.m_file.offset, -1);
  EXPECT_EQ(b.m_node.size, static_cast<int64_t>(big.size()));

  // The node file holds what the listeners set.
  CFolderNode loaded;
  // A separate, empty folder object is filled from the disk. Checking record instead would only
  // show what the listener set in memory, not that the node file written with the last part
  // contains it.
  loaded.m_destinationPath = store();
  loadSavedNodes(
      SRunContext{.m_storage = &storage, .m_feedback = &feedback, .m_hashEngine = &calculator, .m_option = &options},
      loaded, true, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  const CFileSystemNode* stored = loaded.m_nodes.lookup(TString("big.bin"));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->m_state.state, node_current);
}

TEST_F(FolderCommitTest, NodeFileIsReplacedUnderTheTransactionOnEitherKindOfStorage) {
  // Both passes use the same storage and record. The first one creates the node file by renaming,
  // and the second then has an existing node file to replace without file renames.
  for (bool noRename : {false, true}) {
    SCOPED_TRACE(noRename ? "in place" : "rename");
    mask.setBits(noRename ? static_cast<uint32_t>(fs_nofilerename) : 0u);
    storage.clearCalls();
    CTransactionJournal transaction(0, true, 0);
    EErrorCode status;
    write("source/f", "x");
    CFileSystemNode& f = record.m_nodes[TString("f")] = makeNode(TString("f"), node_file, node_waitingforupload, 0);
    f.m_node.size = 1;
    // The target name differs per pass, so the second upload does not meet the file that the first
    // one stored. The node is reset to waiting above for the same reason: each pass needs real
    // work to commit.
    transaction.addUpload(SUploadItem{.m_sourcePath = p("source/f"),
                                      .m_target = noRename ? "f2" : "f1",
                                      .m_size = 1,
                                      .m_nodeType = node_file,
                                      .m_copyFlag = true,
                                      .m_digestMode = 1},
                          &listener, &f, status);
    commit(transaction, "", status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_TRUE(exists("store/.savednodes/nodes.nds"));
    // These names belong to the running transaction. Once it has succeeded none of them may
    // remain, since a leftover journal would look like an unfinished transaction to the next
    // rollback.
    EXPECT_FALSE(exists("store/.savednodes/rollback"));
    EXPECT_FALSE(exists("store/.savednodes/nodes.journal"));
    EXPECT_FALSE(exists("store/.savednodes/nodes.journal.atom"));
    CFolderNode loaded;
    loaded.m_destinationPath = store();
    loadSavedNodes(
        SRunContext{.m_storage = &storage, .m_feedback = &feedback, .m_hashEngine = &calculator, .m_option = &options},
        loaded, true, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_TRUE(loaded.m_nodes.contains(TString("f")));
  }
}

// With nothing queued, a commit succeeds without touching the folder: the report text is dropped,
// no node file appears and the record is not marked as transacted. Callers may thus commit without
// first checking whether they queued something.
TEST_F(FolderCommitTest, EmptyTransactionIsNeitherLoggedNorRun) {
  CTransactionJournal transaction(0, true, 0);
  EErrorCode status;
  commit(transaction, "Upload transaction for folder x", status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_TRUE(feedback.texts().empty());
  EXPECT_FALSE(exists("store/.savednodes/nodes.nds"));
  EXPECT_FALSE(record.m_btransacted);
}

TEST_F(FolderCommitTest, TemporaryFoldersAreReleasedAfterTheCommit) {
  ASSERT_EQ(mkdir(sub("tmpzip").c_str(), 0700), 0);
  // A file inside makes the folder non-empty, so releasing it must delete the contents too; a
  // plain rmdir would fail.
  write("tmpzip/file1", "z");
  write("source/f", "x");
  SPackLists tmp(&unix);
  tmp.m_tmpFolders.addTail(p("tmpzip"));
  CFileSystemNode& f = record.m_nodes[TString("f")] = makeNode(TString("f"), node_file, node_waitingforupload, 0);
  f.m_node.size = 1;
  CTransactionJournal transaction(0, true, 0);
  EErrorCode status;
  transaction.addUpload(SUploadItem{.m_sourcePath = p("source/f"),
                                    .m_target = "f",
                                    .m_size = 1,
                                    .m_nodeType = node_file,
                                    .m_copyFlag = true,
                                    .m_digestMode = 1},
                        &listener, &f, status);
  commit(transaction, "", status, &tmp);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // The folder must be gone from the disk and also from the list, so that a later commit with the
  // same lists does not try to release it again.
  EXPECT_FALSE(exists("tmpzip"));
  EXPECT_EQ(tmp.m_tmpFolders.count(), 0u);
}

// Checks ensureHistoryFolder by itself. Only the needed state leads to a folder on disk, and only
// outside an estimate; an estimate still advances the state to present, so the rest of that run
// behaves as if the folder existed.
TEST_F(FolderCommitTest, HistoryFolderIsMadeOnlyWhenAMoveWasQueued) {
  struct SCase {
    int32_t state;
    bool estimate;
    bool created;
    int32_t after;
  };
  const SCase cases[] = {
      {historyfolder_notneeded, false, false, historyfolder_notneeded},
      {historyfolder_present, false, false, historyfolder_present},
      {historyfolder_needed, true, false, historyfolder_present},
      {historyfolder_needed, false, true, historyfolder_present},
  };
  for (const SCase& c : cases) {
    // The result is ignored on purpose: the folder exists only if the fixture or the case before
    // made it, and each case must start without it.
    rmdir(sub("store/.savednodes").c_str());
    record.m_historyFolderState = c.state;
    EErrorCode status;
    ensureHistoryFolder(record, &storage, c.estimate, status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_EQ(exists("store/.savednodes"), c.created) << c.state << c.estimate;
    EXPECT_EQ(record.m_historyFolderState, c.after);
  }
  record.m_historyFolderState = historyfolder_needed;
  rmdir(sub("store/.savednodes").c_str());
  EErrorCode refused;
  refused.setFailure("no room");
  // Makes the next folder creation fail with this error. The message must reach the caller
  // unchanged, and the state must stay at needed, so that another call tries the creation again
  // instead of assuming a folder that is not there.
  storage.failNext(testsupport::CFaultFileSystem::op_createFolder, refused);
  EErrorCode status;
  ensureHistoryFolder(record, &storage, false, status);
  EXPECT_STREQ(status.m_message.c_str(), "no room");
  EXPECT_EQ(record.m_historyFolderState, historyfolder_needed);
}

bool putBytes(const std::string& path, const std::string& bytes) { return testsupport::writeFileBytes(path, bytes); }

// The work of the crash test: a history move, an upload and the node file in one folder transaction.
// (A move and an upload of one name cannot share a transaction: each name is touched once.)
bool commitOneFolder(CBaseFileSystem* storage, const std::string& root) {
  // The local side has its own file system object, separate from the storage passed in by the
  // harness, so reading the source does not go through the storage that is being interrupted.
  CUnixFileSystem source;
  source.setup(CStorageLocation(root.c_str()), "", "");
  CBackupOption options;
  options.m_storageLocation = TString((root + "/storage").c_str());
  options.m_verifyMode = 1;
  CFolderNode folder;
  folder.m_destinationPath = TString((root + "/storage/data").c_str());
  folder.m_sourcePath = TString((root + "/source").c_str());
  CFileSystemNode& a = folder.m_nodes[TString("a.txt")] = makeNode(TString("a.txt"), node_file, node_waitingforupload, 1);
  a.m_node.size = 3;
  CUploadItemListener listener(&folder, nullptr, &options);
  CTransactionJournal transaction(0, true, 0);
  EErrorCode status;
  // From data/a.txt holding "previous" this leads to .savednodes/0-a.txt with that old body and
  // b.txt with "new". A rollback has to undo both steps, plus the node file written with them.
  transaction.addRename("a.txt", ".savednodes/0-a.txt", &listener, 0, status);
  transaction.addUpload(SUploadItem{.m_sourcePath = TString((root + "/source/a.txt").c_str()),
                                    .m_target = "b.txt",
                                    .m_size = 3,
                                    .m_nodeType = node_file,
                                    .m_copyFlag = true,
                                    .m_digestMode = 1},
                        &listener, &a, status);
  if (status.isFailure()) return false;
  CFolderChanges changes;
  CCalculate calculator;
  commitFolderTransaction(SRunContext{.m_local = &source,
                                      .m_storage = storage,
                                      .m_hashEngine = &calculator,
                                      .m_option = &options,
                                      .m_changes = &changes},
                          folder, transaction, TString("Upload"), &listener, nullptr, status);
  // Closing the source gets its own error object, so it cannot overwrite the status of the commit
  // that is returned below.
  EErrorCode ignored;
  source.destroy(ignored);
  return status.isSuccess();
}

// Kills commitOneFolder at one point after another and lets rollbackFolderTransaction repair the
// storage each time. Besides the resulting tree, it checks the pair of messages that a rollback
// must give.
TEST(FolderCommitCrash, InterruptedTransactionIsRolledBackWithTwoLines) {
  testsupport::SKillScenario scenario;
  scenario.makeStorage = [](const std::string& root) {
    auto fs = std::make_unique<CUnixFileSystem>();
    fs->setup(CStorageLocation(root.c_str()), "", "");
    return std::unique_ptr<CBaseFileSystem>(std::move(fs));
  };
  scenario.treeOf = [](const std::string& root) { return root + "/storage"; };
  // The chain stops at the first step that fails, and parents come before children because mkdir
  // creates one level only. The history folder is made here, since commitOneFolder does not set
  // the state that requests it.
  scenario.prepare = [](CBaseFileSystem*, const std::string& root) {
    return mkdir((root + "/source").c_str(), 0755) == 0 && mkdir((root + "/storage").c_str(), 0755) == 0 &&
           mkdir((root + "/storage/data").c_str(), 0755) == 0 &&
           mkdir((root + "/storage/data/.savednodes").c_str(), 0755) == 0 && putBytes(root + "/source/a.txt", "new") &&
           putBytes(root + "/storage/data/a.txt", "previous");
  };
  scenario.work = commitOneFolder;
  std::vector<std::string> lines;
  // Captured by reference, lines collects the messages of all recoveries in one sequence, which is
  // why the checks at the end walk through it in pairs.
  scenario.recover = [&lines](CBaseFileSystem* storage, const std::string& root, std::string& error) {
    CBackupOption options;
    options.m_storageLocation = TString((root + "/storage").c_str());
    options.m_verifyMode = 1;
    CFolderNode folder;
    folder.m_destinationPath = TString((root + "/storage/data").c_str());
    testsupport::CRecordingFeedback feedback;
    // Starts with an empty journal object, as a new process would: what has to be undone must come
    // from the files the killed run left behind, not from memory.
    CTransactionJournal transaction(0, true, 0);
    EErrorCode status;
    rollbackFolderTransaction(SRunContext{.m_storage = storage, .m_feedback = &feedback, .m_option = &options}, folder,
                              transaction, status);
    for (const auto& m : feedback.messages())
      if (m.first == 1) lines.push_back(m.second);
    if (status.isFailure()) error = status.m_message.c_str();
    return status.isSuccess();
  };
  // Paths are relative to the folder given by treeOf, so they begin with data/. The journal and
  // rollback files are named here because they are bookkeeping of the transaction and not part of
  // the folder's contents.
  scenario.skip = [](const std::string& relative) {
    return relative == "data/.savednodes/nodes.journal" || relative == "data/.savednodes/nodes.journal.new" ||
           relative == "data/.savednodes/rollback";
  };
  int calls = 0, points = 0;
  const std::vector<testsupport::SKillOutcome> outcomes = testsupport::runKillMatrix(scenario, calls, &points);
  // More than three storage calls are required, so that the matrix cannot pass on work that hardly
  // did anything. If it stopped early, the first outcome's problem is printed as the reason.
  ASSERT_GT(calls, 3) << (outcomes.empty() ? std::string() : outcomes[0].problem);
  ASSERT_EQ(outcomes.size(), static_cast<size_t>(points)) << outcomes[0].problem;
  int rolledBack = 0;
  for (const testsupport::SKillOutcome& outcome : outcomes) {
    EXPECT_EQ(outcome.problem, "") << "killed " << (outcome.after ? "after" : "before") << " call " << outcome.call;
    rolledBack += outcome.equalsBefore;
  }
  // At least one kill must end in the tree from before the work. Without this, the test would also
  // pass if no interruption ever led to a real rollback.
  EXPECT_GT(rolledBack, 0);
  // Every unfinished transaction found gave both lines, in order.
  ASSERT_FALSE(lines.empty());
  // Two recoveries that found a journal give four lines: 0 and 2 announce the unfinished
  // transaction, 1 and 3 report it rolled back. An odd count means one line of a pair is absent.
  ASSERT_EQ(lines.size() % 2, 0u);
  for (size_t i = 0; i < lines.size(); i += 2) {
    EXPECT_NE(lines[i].find(" not finished - rollback"), std::string::npos) << lines[i];
    EXPECT_NE(lines[i + 1].find(" rolled back"), std::string::npos) << lines[i + 1];
  }
}

}  // namespace

namespace {

// A Unix file system that cannot rename files: node files are written in place.
class CNoFileRenameUnix : public testsupport::CCapabilityMaskFileSystem {
 public:
  // The base is initialised before m_inner, so inner.get() reads the pointer while inner still
  // holds it; the move into m_inner comes afterwards and leaves the address unchanged.
  explicit CNoFileRenameUnix(std::unique_ptr<CUnixFileSystem> inner)
      : CCapabilityMaskFileSystem(inner.get()), m_inner(std::move(inner)) {
    setBits(fs_nofilerename);
  }
  // Owns the file system that the base knows only by raw pointer, so the harness can hold the
  // wrapper as a single storage object.
  std::unique_ptr<CUnixFileSystem> m_inner;
};

// Shared by the saving and the recovering side, so that both look for the node file in the same
// storage with the same settings.
CBackupOption nodeFileOptions(const std::string& root) {
  CBackupOption options;
  options.m_storageLocation = TString((root + "/storage").c_str());
  options.m_verifyMode = 1;
  options.m_nodeFileRecovery = 0;
  return options;
}

// Loads the folder's node file, adds a node named `name` and writes the node file in a transaction.
bool addNodeAndSave(CBaseFileSystem* storage, const std::string& root, const char* name, bool loadFirst) {
  CUnixFileSystem source;
  source.setup(CStorageLocation(root.c_str()), "", "");
  CBackupOption options = nodeFileOptions(root);
  CFolderNode folder;
  folder.m_destinationPath = TString((root + "/storage/data").c_str());
  CCalculate calculator;
  EErrorCode status;
  // Loading first keeps the nodes already on disk: adding "new" then writes "old" and "new".
  // Without it, the file would hold the new node alone. The first save passes false because there
  // is no node file to load yet.
  if (loadFirst)
    loadSavedNodes(SRunContext{.m_storage = storage, .m_hashEngine = &calculator, .m_option = &options}, folder, true,
                   status);
  if (status.isFailure()) return false;
  CFileSystemNode& node = folder.m_nodes[TString(name)] = makeNode(TString(name), node_file, node_current, 0);
  // No upload is queued for this node, so it exists only as a record and no file of that name
  // appears in the folder.
  node.m_file.flags = kFileNoBody;
  CUploadItemListener listener(&folder, nullptr, &options);
  CTransactionJournal transaction(0, true, 0);
  CFolderChanges changes;
  // The journal is empty, yet the node file is written: executeFolderTransaction does not skip an
  // empty transaction as commitFolderTransaction does. The replacement of the node file is
  // therefore the only change being interrupted.
  executeFolderTransaction(SRunContext{.m_local = &source,
                                       .m_storage = storage,
                                       .m_hashEngine = &calculator,
                                       .m_option = &options,
                                       .m_changes = &changes},
                           folder, transaction, TString(""), &listener, status);
  EErrorCode ignored;
  source.destroy(ignored);
  return status.isSuccess();
}

// Interrupts the replacement of an existing node file, once by rename and once in place. After
// recovery the file must load and hold either the old set of nodes or the new one, never a mixture
// or an unreadable rest.
TEST(FolderCommitCrash, ReplacedNodeFileIsTheOldOrTheNewOneAfterAnyKill) {
  for (bool noRename : {false, true}) {
    SCOPED_TRACE(noRename ? "written in place" : "renamed");
    testsupport::SKillScenario scenario;
    scenario.makeStorage = [noRename](const std::string& root) {
      auto fs = std::make_unique<CUnixFileSystem>();
      fs->setup(CStorageLocation(root.c_str()), "", "");
      if (!noRename) return std::unique_ptr<CBaseFileSystem>(std::move(fs));
      return std::unique_ptr<CBaseFileSystem>(std::make_unique<CNoFileRenameUnix>(std::move(fs)));
    };
    scenario.treeOf = [](const std::string& root) { return root + "/storage"; };
    // The storage under test also writes the first node file, so the old version comes about in
    // the same way as the new one that replaces it.
    scenario.prepare = [](CBaseFileSystem* storage, const std::string& root) {
      return mkdir((root + "/storage").c_str(), 0755) == 0 && mkdir((root + "/storage/data").c_str(), 0755) == 0 &&
             mkdir((root + "/storage/data/.savednodes").c_str(), 0755) == 0 &&
             addNodeAndSave(storage, root, "old", false);
    };
    scenario.work = [](CBaseFileSystem* storage, const std::string& root) {
      return addNodeAndSave(storage, root, "new", true);
    };
    scenario.recover = [](CBaseFileSystem* storage, const std::string& root, std::string& error) {
      CBackupOption options = nodeFileOptions(root);
      CFolderNode folder;
      folder.m_destinationPath = TString((root + "/storage/data").c_str());
      CTransactionJournal transaction(0, true, 0);
      CCalculate calculator;
      EErrorCode status;
      // The rollback must come before the load, because a kill during an in-place write can leave
      // the node file incomplete until its earlier contents are restored.
      rollbackFolderTransaction(SRunContext{.m_storage = storage, .m_hashEngine = &calculator, .m_option = &options},
                                folder, transaction, status);
      // Whatever the kill left, the node file reads: the old record or the new one.
      if (status.isSuccess())
        loadSavedNodes(SRunContext{.m_storage = storage, .m_hashEngine = &calculator, .m_option = &options}, folder,
                       true, status);
      if (status.isFailure()) {
        error = status.m_message.c_str();
        return false;
      }
      // Accepts "old" alone, or "old" together with one more node. The old node belongs to both
      // versions because the work loads before it adds, so its absence means that neither version
      // survived.
      if (!folder.m_nodes.contains(TString("old")) || folder.m_nodes.count() > 2) {
        error = "the node file holds neither record";
        return false;
      }
      return true;
    };
    // The prefix match covers nodes.journal and the names derived from it with a suffix; the
    // rollback and rollforward files are compared by full name.
    scenario.skip = [](const std::string& relative) {
      return relative.rfind("data/.savednodes/nodes.journal", 0) == 0 || relative == "data/.savednodes/rollback" ||
             relative == "data/.savednodes/rollforward.journal";
    };
    int calls = 0;
    const std::vector<testsupport::SKillOutcome> outcomes = testsupport::runKillMatrix(scenario, calls);
    ASSERT_GT(calls, 2) << (outcomes.empty() ? std::string() : outcomes[0].problem);
    int old = 0, replaced = 0;
    for (const testsupport::SKillOutcome& outcome : outcomes) {
      EXPECT_EQ(outcome.problem, "") << "killed " << (outcome.after ? "after" : "before") << " call " << outcome.call;
      old += outcome.equalsBefore;
      replaced += outcome.equalsAfter;
    }
    // Both results must occur for each kind of storage: early kills return to the old file, late
    // ones keep the new file. If one count were zero, the matrix would have tested only one side
    // of the switch.
    EXPECT_GT(old, 0);
    EXPECT_GT(replaced, 0);
  }
}

}  // namespace
