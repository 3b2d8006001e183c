/*
 * Drives the listeners for upload, restore and verify by hand and checks what they leave in the
 * node, the status and the messages. A test builds an operation and a step, as a running
 * transaction would hand them over, and calls operationDone, operationFailed or nodeChecked; the
 * listener finds the node through the address in the operation's context and changes it in place.
 * The record, the feedback and the options belong to the base fixture and are shared with the
 * upload listener, so a test sets them up before the call and reads them after it. The last test
 * runs a whole journal instead, so that the call comes from the transaction itself.
 */
#include "engine/passes/CUploadItemListener.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/passes/CRestoreItemListener.h"
#include "engine/passes/CVerifyItemListener.h"
#include "tests/engine/tree/NodeTreeFixture.h"
#include "tests/engine/records/FolderFixture.h"

using testsupport::addVersion;
using testsupport::makeNode;

namespace {

// The node travels inside the operation as a 64-bit integer, so the object behind the pointer must
// stay alive and at the same address until the listener has been called.
int64_t contextOf(void* pointer) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(pointer)); }

// 32 equal bytes have the length of a raw SHA-256 digest, and a different letter gives a different
// digest. The fill must not be zero, because the text is taken up to its first zero byte and would
// come out empty.
TString digest(char fill) { return TString(std::string(32, fill).c_str()); }

class ItemListenerTest : public FolderTest {
 public:
  // An operation of the type on the node, as the transaction hands it to a listener.
  static void prepare(CTransOper& op, uint8_t type, const TString& source, CFileSystemNode* node) {
    op.m_type = type;
    op.m_sourcePath = source;
    // Without a node the type falls back to 0, so an operation that concerns no node can be
    // prepared as well.
    op.m_nodeType = node ? static_cast<uint8_t>(node->m_node.type) : 0;
    op.m_context[0] = contextOf(node);
  }
  // The listener keeps the addresses of members of the base fixture. They are constructed before
  // it and destroyed after it, and a change a test makes to the options later is seen by the
  // listener.
  CUploadItemListener upload{&record, &feedback, &options};

  // The step record a listener is called with: whether the walk estimates, and its two file systems.
  static STransStep sideStep(bool estimateOnly, CBaseFileSystem* source, CBaseFileSystem* storageSide) {
    STransStep step;
    step.m_estimateOnly = estimateOnly;
    step.m_source = source;
    step.m_storage = storageSide;
    return step;
  }
};

// Sends a file of three full parts and 10 bytes through the listener part by part. Each call adds
// one digest, and the node goes on waiting until the call whose end flag is set; only then does it
// become current.
TEST_F(ItemListenerTest, FileInFourPartsWaitsUntilTheLastPart) {
  write("source/big", "x");
  CFileSystemNode& node = record.m_nodes[TString("big")] = makeNode(TString("big"), node_file, node_waitingforupload, 0);
  const int64_t part = kSha256PieceSize;
  node.m_node.size = 3 * part + 10;
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    CTransOper op;
    prepare(op, oper_upload_part, p("source/big"), &node);
    bool end = k == 3;
    // The operation holds a pointer to this loop variable, so it must not be used beyond the round
    // it was built in.
    op.m_endReached = &end;
    op.m_offset = k * part;
    // The last part is announced with the full part size too, although 10 bytes remain. The end
    // flag and the total size tell that the file is complete.
    op.m_partSize = static_cast<int32_t>(part);
    op.m_size = end ? 3 * part + 10 : node.m_node.size;
    op.m_sha256.m_digests.add(digest(static_cast<char>('a' + k)));
    EErrorCode status;
    upload.operationDone(&op, sideStep(false, &unix, &storage), status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    ASSERT_EQ(node.m_file.pieceHashes.count(), static_cast<uint64_t>(k + 1));
    EXPECT_TRUE(node.m_file.pieceHashes[k].equalBytes(digest(static_cast<char>('a' + k))));
    EXPECT_EQ(node.m_state.state, end ? node_current : node_waitingforupload);
    // The offset is where the next part begins: one part after the first call, two and three parts
    // after the next ones, and -1 once nothing is left to send.
    EXPECT_EQ(node.m_file.offset, end ? -1 : (k + 1) * part);
  }
  EXPECT_EQ(node.m_node.size, 3 * part + 10);
}

// The node was recorded with 5 bytes and the source holds 8. The estimate comes first and must
// leave the digest list empty; the real upload then adds its digest and corrects the size to 8.
TEST_F(ItemListenerTest, WholeUploadTakesTheTransferredSizeAndDigests) {
  write("source/grows", "12345678");
  CFileSystemNode& node = record.m_nodes[TString("grows")] =
      makeNode(TString("grows"), node_file, node_waitingforupload, 0);
  node.m_node.size = 5;
  for (bool estimate : {true, false}) {
    CTransOper op;
    prepare(op, oper_upload, p("source/grows"), &node);
    // The estimate reports the recorded 5 bytes, so the change message can come from the real
    // upload alone and is expected exactly once.
    op.m_size = estimate ? 5 : 8;
    op.m_sha256.m_digests.add(digest('d'));
    EErrorCode status;
    upload.operationDone(&op, sideStep(estimate, &unix, &storage), status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(node.m_state.state, node_current);
    // An estimate never touches the digests.
    EXPECT_EQ(node.m_file.pieceHashes.count(), estimate ? 0u : 1u);
  }
  EXPECT_EQ(node.m_node.size, 8);
  EXPECT_EQ(messagesStartingWith("file changed"),
            std::vector<std::string>{"file changed during upload " + sub("source/grows") + " was 5 real 8"});
}

// The serialize operation carries no node and sets a mark on the record as a whole. For a link the
// value decides about the body: 0 sets the no-body flag, 1 leaves it clear, and the link becomes
// current both times.
TEST_F(ItemListenerTest, SerializeMarksTheNodeFileWrittenAndLinksFollowTheCopyLinksValue) {
  CTransOper serialize;
  serialize.m_type = oper_serialize;
  EErrorCode status;
  upload.operationDone(&serialize, sideStep(false, &unix, &storage), status);
  EXPECT_TRUE(record.m_bnodesLoaded);
  for (int32_t copyLinks : {0, 1}) {
    // A fresh node per round keeps the flag set for value 0 from showing up in the check for value
    // 1.
    CFileSystemNode link = makeNode(TString("l"), node_link, node_waitingforupload, 0);
    CTransOper op;
    prepare(op, oper_upload, p("source/l"), &link);
    op.m_copyLinks = copyLinks;
    upload.operationDone(&op, sideStep(false, &unix, &storage), status);
    EXPECT_EQ(link.m_state.state, node_current);
    EXPECT_EQ((link.m_file.flags & kFileNoBody) != 0, copyLinks == 0);
  }
}

// Nothing was written at source/gone, so the reported failure agrees with the disk. The listener
// clears the status, which lets the run go on, and marks the node excluded.
TEST_F(ItemListenerTest, VanishedSourceIsSkipped) {
  CFileSystemNode node = makeNode(TString("gone"), node_file, node_waitingforupload, 0);
  CTransOper op;
  prepare(op, oper_upload, p("source/gone"), &node);
  EErrorCode status;
  status.setFailure("cannot upload, no such file");
  upload.operationFailed(&op, sideStep(false, &unix, &storage), status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_TRUE(node.m_state.excluded);
  EXPECT_EQ(messagesStartingWith("Source item"),
            std::vector<std::string>{"Source item " + sub("source/gone") + " disappear during upload - SKIP"});
}

// A body that should move to history is absent under both its old and its new name. The listener
// then drops the history version and its storage name and reports the loss, so that the file gets
// uploaded again.
TEST_F(ItemListenerTest, RenameOfABodyMissingOnBothSidesForgetsItsVersions) {
  record.m_bstorageNamesBuilt = true;
  CFileSystemNode& node = record.m_nodes[TString("a.txt")] = makeNode(TString("a.txt"), node_file, node_current, 3);
  addVersion(node, node_current, 1, TString(".savednodes/1-a.txt"));
  record.m_storageNames[TString("1-a.txt")] = nullptr;
  struct SCase {
    bool network;
    bool handled;
  };
  // The order matters: a network failure says nothing about the body, so status and version must
  // stay as they are, while the second case empties the history for good.
  for (const SCase c : {SCase{true, false}, SCase{false, true}}) {
    CTransOper op;
    op.m_type = oper_rename;
    op.m_renameFrom = "a.txt";
    op.m_target = ".savednodes/1-a.txt";
    op.m_context[0] = contextOf(&node);
    EErrorCode status = testsupport::CFaultFileSystem::networkFailure("cannot rename, gone");
    // The flag is set by hand so that the two rounds differ in nothing else; the message text is
    // the same.
    status.m_bNetwork = c.network;
    upload.operationFailed(&op, sideStep(false, &unix, &storage), status);
    EXPECT_EQ(status.isSuccess(), c.handled);
    EXPECT_EQ(node.m_history.count(), c.handled ? 0u : 1u);
  }
  EXPECT_FALSE(record.m_storageNames.contains(TString("1-a.txt")));
  EXPECT_EQ(messagesStartingWith("Item "),
            std::vector<std::string>{"Item " + sub("store/a.txt") + "(" + sub("source/a.txt") +
                                     ") is not present in backup storage, will be reupload"});
  ASSERT_EQ(feedback.events().size(), 1u);
  EXPECT_EQ(feedback.events()[0].second,
            "item " + sub("store/.savednodes/1-a.txt") + " is not found in backup storage, will be reupload");
}

// The node and the versions 1 and 3 are current and name the body, so the node has to wait for
// upload and the two versions go. Version 2 stays because it is already deleted, version 4 because
// it names another body; that leaves two, in their old order.
TEST_F(ItemListenerTest, DeleteNodesWithFileSystemNameForgetsEveryCurrentVersionOfTheBody) {
  CFileSystemNode node = makeNode(TString("f"), node_file, node_current, 5, TString("body"));
  addVersion(node, node_current, 1, TString("body"));
  addVersion(node, node_deleted, 2, TString("body"));
  addVersion(node, node_current, 3, TString("body"));
  addVersion(node, node_current, 4, TString("other"));
  EErrorCode status;
  node.deleteNodesWithFileSystemName(TString("body"), nullptr, status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_EQ(node.m_state.state, node_waitingforupload);
  ASSERT_EQ(node.m_history.count(), 2u);
  EXPECT_EQ(node.m_history.head()->m_element.m_state.state, node_deleted);
  EXPECT_STREQ(node.m_history.tail()->m_element.m_fileSystemName.c_str(), "other");
}

// Both rounds bring the same text, and the network flag decides. With it the failure stands and
// the node stays current; without it the item counts as gone from the storage, is marked deleted
// and is reported once.
TEST_F(ItemListenerTest, RestoreSkipsAMissingItemAndFailsOnANetworkFailure) {
  // The listener is given the addresses of the two paths, so they are kept in named variables that
  // live longer than it does.
  const TString storagePath = store();
  const TString sourcePath = p("source");
  CRestoreItemListener restore(&storagePath, &sourcePath, &feedback);
  for (bool network : {true, false}) {
    CFileSystemNode node = makeNode(TString("m"), node_file, node_current, 0);
    CTransOper op;
    prepare(op, oper_upload, p("store/m"), &node);
    EErrorCode status;
    status.setFailure("cannot upload, no such file");
    status.m_bNetwork = network;
    // A restore runs the other way round: the storage is the source of the step and the local file
    // system its target.
    restore.operationFailed(&op, sideStep(false, &storage, &unix), status);
    EXPECT_EQ(status.isFailure(), network);
    EXPECT_EQ(node.m_state.state, network ? node_current : node_deleted);
  }
  EXPECT_EQ(messagesStartingWith("node "), std::vector<std::string>{"node " + sub("store/m") + "(" + sub("source/m") +
                                                                    ") does not exist in backup storage and will not be restored"});
}

// The node expects digest a. The first round delivers it and the second delivers b; both succeed
// and leave the node current, so a mismatch shows in the one message and nowhere else.
TEST_F(ItemListenerTest, RestoreReportsADigestMismatchWithoutFailing) {
  const TString storagePath = store();
  const TString sourcePath = p("source");
  CRestoreItemListener restore(&storagePath, &sourcePath, &feedback);
  CFileSystemNode node = makeNode(TString("f"), node_file, node_waitingforupload, 0);
  node.m_file.pieceHashes.add(digest('a'));
  for (char got : {'a', 'b'}) {
    CTransOper op;
    prepare(op, oper_upload, p("store/f"), &node);
    op.m_sha256.m_digests.add(digest(got));
    EErrorCode status;
    restore.operationDone(&op, sideStep(false, &storage, &unix), status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_EQ(node.m_state.state, node_current);
  }
  EXPECT_EQ(messagesStartingWith("file "), std::vector<std::string>{"file " + sub("store/f") + "(" + sub("source/f") +
                                                                    ") restored but sha256 checksum is INVALID"});
}

// Checks one item of a pack and expects the result on everything that lives in it. Items a and b
// break together; c has its present body in another pack and stays current, while its older
// version, stored in the absent pack, breaks.
TEST_F(ItemListenerTest, VerifyOfAMissingPackMarksEveryItemOfThePack) {
  const TString storagePath = store();
  const TString sourcePath = p("source");
  CVerifyItemListener verify(&sourcePath, &storagePath, &feedback);
  TNodeMap children;
  for (const char* name : {"a", "b", "c"}) {
    CFileSystemNode& n = children[TString(name)] =
        makeNode(TString(name), node_file, node_current, 0, TString(name[0] == 'c' ? "other.zip" : "0_a_more_2.zip"));
    n.m_file.flags = kFileInPack;
  }
  CFileSystemNode& old = addVersion(children[TString("c")], node_current, 0, TString("0_a_more_2.zip"));
  CTransOper op;
  op.m_type = oper_check_node;
  op.m_target = "0_a_more_2.zip";
  op.m_nodeType = node_node;  // nothing found
  op.m_size = -1;
  EErrorCode status;
  op.m_context[0] = contextOf(&children[TString("a")]);
  // The second context value carries the map of sibling nodes. Through it the listener gets from
  // the checked item to the others of the same pack.
  op.m_context[1] = contextOf(&children);
  verify.nodeChecked(&op, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(children[TString("a")].m_state.state, node_broken);
  EXPECT_EQ(children[TString("b")].m_state.state, node_broken);
  EXPECT_EQ(children[TString("c")].m_state.state, node_current);
  EXPECT_EQ(old.m_state.state, node_broken);
  EXPECT_EQ(messagesStartingWith("FAILED"),
            std::vector<std::string>{"FAILED: file 0_a_more_2.zip is NOT present in the " + sub("store") +
                                     " folder, original path " + sub("source/a")});
  // A pack that is there passes.
  op.m_nodeType = node_file;
  // The first check left b broken, so it is set back to current; otherwise the expectation below
  // could not tell a pass from a leftover state.
  children[TString("b")].m_state.state = node_current;
  op.m_context[0] = contextOf(&children[TString("b")]);
  op.m_context[1] = contextOf(&children);
  verify.nodeChecked(&op, status);
  EXPECT_EQ(children[TString("b")].m_state.state, node_current);
}

// The record knows the subfolder as current, but nothing creates store/sub. The journal's folder
// check finds this out and calls the upload listener, which sets the node back to waiting.
TEST_F(ItemListenerTest, MissingStoredSubfolderIsForgottenForReupload) {
  record.m_destinationPath = store();
  CFileSystemNode& sub1 = record.m_nodes[TString("sub")] = makeNode(TString("sub"), node_folder, node_current, 0);
  CTransactionJournal transaction;
  EErrorCode status;
  transaction.addFolderCheck("sub", &upload, &sub1, 0, status);
  // The listener took the address of the options when it was constructed, so setting the estimate
  // mark at this point still reaches it before the journal runs.
  options.m_bestimate = true;
  transaction.execute(
      SRunContext{.m_local = &unix, .m_storage = &storage, .m_feedback = &feedback, .m_hashEngine = &calculator},
      store(), p(".computer"), &options.m_verifyMode, nullptr, true, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(sub1.m_state.state, node_waitingforupload);
  EXPECT_EQ(messagesStartingWith("Folder"), std::vector<std::string>{"Folder " + sub("store/sub") + "(" +
                                                                     sub("source/sub") +
                                                                     ") is not present in backup storage, will be reupload"});
}

}  // namespace
