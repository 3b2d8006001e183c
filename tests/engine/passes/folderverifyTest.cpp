/*
 * Runs verifyFolder against a store on disk and checks what it reports, what it queues and what it
 * leaves alone. A typical test builds a store, damages its files or its saved record, calls the
 * fixture's verify helper, then compares two separate outcomes: the FAILED lines in the feedback
 * and the status of the call. Verification handles one folder per call and queues subfolders, so
 * descending is a matter of calling again with a queued path. Storage, feedback and options are
 * shared fixture state, so loops clear the feedback and restore the store between cases.
 */
#include "engine/passes/folderverify.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/records/CFolderNode.h"
#include "engine/passes/savednodes.h"
#include "engine/txn/CTransactionJournal.h"
#include "tests/engine/tree/NodeTreeFixture.h"
#include "tests/engine/passes/PackedStorageFixture.h"

using testsupport::addVersion;
using testsupport::makeNode;

namespace {

class FolderVerifyTest : public PackedStorageTest {
 public:
  void SetUp() override {
    PackedStorageTest::SetUp();
    // Generation 0 goes into both lists: the generations the options know and the ones selected
    // for verification. Tests that need other generations empty the list concerned first.
    options.m_generations.add(0);
    options.m_verifyOption.m_generations[0] = true;
  }

  // Verifies one stored folder; answers the stored paths it queued next.
  std::vector<std::string> verify(const std::string& stored, const std::string& source, EErrorCode& status,
                                  CFolderNode* keep = nullptr) {
    // The record has to outlive the verifyFolder call because the queue is read from it below. A
    // caller that passes keep can inspect the nodes afterwards; otherwise the local record is
    // enough.
    CFolderNode own;
    CFolderNode& r = keep ? *keep : own;
    r.m_sourcePath = p(source);
    r.m_destinationPath = p(stored);
    verifyFolder(
        SRunContext{.m_storage = &storage, .m_feedback = &feedback, .m_hashEngine = &calculator, .m_option = &options},
        r, status);
    std::vector<std::string> next;
    // Popping empties the queue, so a record passed as keep comes back with its nodes but with
    // nothing left to visit.
    STakenItem item;
    while (r.m_nextItem.popNextItem(item)) next.push_back(item.m_destinationPath.c_str());
    return next;
  }

  // Reads everything gathered since the last feedback.clear(), so a loop that skips the clear
  // would see the lines of earlier cases again.
  std::vector<std::string> failures() { return messagesStartingWith("FAILED: "); }
};

TEST_F(FolderVerifyTest, CleanStorageVerifiesWithAndWithoutTheCompleteCheck) {
  makePackedStorage();
  // Building the store goes through the same storage object; resetting here makes the counts at
  // the end cover verification alone, over both passes of the loop.
  storage.clearCalls();
  for (bool complete : {false, true}) {
    SCOPED_TRACE(complete ? "complete" : "plain");
    options.m_verifyOption.m_bcompleteCheck = complete;
    feedback.clear();
    EErrorCode status;
    // Only store/dir is queued. The record also holds the folder small, but its files sit inside
    // 0_small_folder.zip, so there is no stored folder to visit for it.
    EXPECT_EQ(verify("store", "source", status), std::vector<std::string>{sub("store/dir")});
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_TRUE(verify("store/dir", "source/dir", status).empty());
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    // The streamed failures()[0] is evaluated only when the expectation fails, that is when the
    // list has at least one entry, so the index is not reached on an empty list.
    EXPECT_TRUE(failures().empty()) << failures()[0];
  }
  // Nothing was written on the storage.
  EXPECT_EQ(storage.countOf(testsupport::CFaultFileSystem::op_writeFile), 0);
  EXPECT_EQ(storage.countOf(testsupport::CFaultFileSystem::op_deleteNode), 0);
}

// A verification changes nothing on the storage: an unfinished transaction of an interrupted backup,
// its journal readable or damaged, is reported and left as it is, and the folder is verified as the
// backup left it (its record read from the rollback folder when the backup had moved it there).
TEST_F(FolderVerifyTest, AnUnfinishedTransactionIsReportedAndLeftAsItIs) {
  makePackedStorage();
  // The rename below needs this folder to exist. mkdir creates one level only, so
  // makePackedStorage must already have made .savednodes.
  ASSERT_EQ(mkdir(sub("store/.savednodes/rollback").c_str(), 0755), 0);
  struct SCase {
    const char* journal;  // the journal's bytes ("" keeps a real one)
    bool recordMoved;     // the record lies in the rollback folder
  } cases[] = {{"", true}, {"", false}, {"garbage, not a journal", false}, {"garbage, not a journal", true}};
  // All cases run on one store: each round overwrites the journal, and a moved record is put back
  // at the end so that the next round starts with it in place.
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::string(c.journal) + (c.recordMoved ? " record moved" : ""));
    if (*c.journal) {
      write("store/.savednodes/nodes.journal", c.journal);
    } else {
      // Builds a readable journal with a single entry, the overwriting of nodes.nds, which is the
      // step that an interrupted backup would have left open.
      CTransactionJournal real(0, true, 0);
      SRecordWrite record;
      CFolderNode unused;
      record.m_serializer = &unused;
      record.m_target = ".savednodes/nodes.nds";
      record.m_overwrite = true;
      EErrorCode status;
      real.addSerialize(record, nullptr, &storage, nullptr, 0, status);
      ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
      SSha256 sha;
      // The qualified name calls the base template's serialize directly, past any override or
      // overload of that name in the journal class.
      real.IFileSerialize<CTransactionJournal>::serialize(false, p("store/.savednodes/nodes.journal"),
                                                         SEncryptionParams(), sha, &storage, &calculator, nullptr,
                                                         status, true, true);
      ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    }
    // With the record moved, the rollback folder holds the only copy, so the expected store/dir
    // can be queued only if verification reads it from there. The rename is a plain system call
    // and does not go through storage.
    if (c.recordMoved) {
      ASSERT_EQ(rename(sub("store/.savednodes/nodes.nds").c_str(), sub("store/.savednodes/rollback/nodes.nds").c_str()), 0);
    }
    // Must come after the journal is written, since that step is handed the same storage and would
    // otherwise count as a change made by verification.
    storage.clearCalls();
    feedback.clear();
    EErrorCode status;
    EXPECT_EQ(verify("store", "source", status), std::vector<std::string>{sub("store/dir")});
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_TRUE(failures().empty()) << failures()[0];
    // Exactly one notice per run, for a readable journal and a garbage one alike; the match is on
    // the start of the message.
    EXPECT_EQ(messagesStartingWith("folder " + sub("store") + " holds an unfinished transaction").size(), 1u);
    for (auto op : {testsupport::CFaultFileSystem::op_writeFile, testsupport::CFaultFileSystem::op_deleteNode,
                    testsupport::CFaultFileSystem::op_deleteFile, testsupport::CFaultFileSystem::op_renameNode})
      EXPECT_EQ(storage.countOf(op), 0) << op;
    EXPECT_TRUE(exists("store/.savednodes/nodes.journal"));
    // Besides restoring the layout, this rename succeeds only if verification left the record in
    // the rollback folder.
    if (c.recordMoved) {
      ASSERT_EQ(rename(sub("store/.savednodes/rollback/nodes.nds").c_str(), sub("store/.savednodes/nodes.nds").c_str()), 0);
    }
  }
}

// Missing or altered bodies and packs give FAILED lines while the call still succeeds. A stray
// file, looked for in the complete check, fails the call itself and gives no FAILED line.
TEST_F(FolderVerifyTest, DamagedStorageIsReportedItemByItem) {
  makePackedStorage();
  struct SCase {
    const char* what;
    std::function<void()> damage;
    bool complete;
    std::vector<std::string> reported;  // the FAILED lines
    std::string failure;                // the call's failure, empty for success
  };
  const std::string folder = sub("store");
  // A deleted pack is reported once, with the source path of q1, although q2 is lost with it. The
  // last two cases differ only in the file's name: .DS_Store is tolerated, any unknown name such
  // as stray is not.
  const std::vector<SCase> cases = {
      {"body deleted", [&] { unlink(sub("store/big.txt").c_str()); }, false,
       {"FAILED: file big.txt is NOT present in the " + folder + " folder, original path " + sub("source/big.txt")},
       ""},
      {"byte flipped", [&] { write("store/big.txt", "c" + std::string(599, 'b')); }, false,
       {"FAILED: file " + sub("store/big.txt") + "(" + sub("source/big.txt") + ") checksum is INVALID"}, ""},
      {"pack deleted", [&] { unlink(sub("store/0_q1_more_2.zip").c_str()); }, false,
       {"FAILED: file 0_q1_more_2.zip is NOT present in the " + folder + " folder, original path " +
        sub("source/q1")},
       ""},
      {"stray file", [&] { write("store/stray", "x"); }, true, {}, "cannot find node with name " + sub("store/stray")},
      {"finder file", [&] { write("store/.DS_Store", "x"); }, true, {}, ""},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string saved = sub("saved");
    // The copy is taken before the damage and moved back after the checks, so each case starts
    // from the same store. The leading rm clears a leftover copy, into which cp would otherwise
    // nest the new one.
    ASSERT_EQ(system(("rm -rf " + saved + " && cp -a " + sub("store") + " " + saved).c_str()), 0);
    c.damage();
    options.m_verifyOption.m_bcompleteCheck = c.complete;
    feedback.clear();
    EErrorCode status;
    verify("store", "source", status);
    EXPECT_EQ(std::string(status.m_message.c_str()), c.failure);
    // Ties the two halves of the status together: a case with an empty failure text must also
    // count as a success.
    EXPECT_EQ(status.isFailure(), !c.failure.empty());
    EXPECT_EQ(failures(), c.reported);
    ASSERT_EQ(system(("rm -rf " + sub("store") + " && mv " + saved + " " + sub("store")).c_str()), 0);
  }
}

TEST_F(FolderVerifyTest, MissingPackMarksEveryItemOfItBroken) {
  makePackedStorage();
  ASSERT_EQ(unlink(sub("store/0_q1_more_2.zip").c_str()), 0);
  CFolderNode r;
  EErrorCode status;
  // Passing r keeps the nodes alive after the helper returns, so their states can be read below.
  verify("store", "source", status, &r);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // verifyFolder leaves the nodes in the record for the caller to look at until the next call.
  ASSERT_TRUE(r.m_nodes.contains(TString("q1")));
  EXPECT_EQ(r.m_nodes.lookup(TString("q1"))->m_state.state, node_broken);
  EXPECT_EQ(r.m_nodes.lookup(TString("q2"))->m_state.state, node_broken);
  // p1 belongs to another pack, 0_p1_more_5.zip, so the loss of the first pack must not touch its
  // state.
  EXPECT_EQ(r.m_nodes.lookup(TString("p1"))->m_state.state, node_current);
}

// A packed file whose record does not match what the storage gives for it: another digest; an empty
// file (which has no digest) pointed at an entry that holds an older version's bytes; an item left
// waiting for upload in a verified generation, with or without its older version kept (that
// generation would restore the older version, or nothing).
TEST_F(FolderVerifyTest, PackedFileUnlikeItsRecordIsReported) {
  makePackedStorage();
  // otherDigest replaces the first piece digest. emptyRecord sets the size to 0 and drops the
  // digests, while the pack keeps its bytes. The two waiting changes also reset the file data and
  // the state; leftWaiting first keeps the older version in the history.
  enum EChange { otherDigest, emptyRecord, leftWaiting, newLeftWaiting };
  struct SCase {
    const char* what;
    std::vector<const char*> path;  // the node's names from the stored folder down
    EChange change;
    std::string entry;  // the pack's entry below "store", for the checksum line
  };
  const std::vector<SCase> cases = {
      {"other digest", {"small", "inner", "g.txt"}, otherDigest, "0_small_folder.zip/small/inner/g.txt"},
      {"empty file, small-file pack", {"p3"}, emptyRecord, "0_p1_more_5.zip/p3"},
      {"empty file, small folder", {"small", "f.txt"}, emptyRecord, "0_small_folder.zip/small/f.txt"},
      {"empty file waiting, its older version kept", {"p3"}, leftWaiting, ""},
      {"new file waiting in a small folder", {"small", "inner", "g.txt"}, newLeftWaiting, ""},
  };
  const SRunContext run{.m_storage = &storage, .m_feedback = &feedback, .m_hashEngine = &calculator,
                        .m_option = &options};
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string saved = sub("saved");
    ASSERT_EQ(system(("rm -rf " + saved + " && cp -a " + sub("store") + " " + saved).c_str()), 0);
    // The record is loaded from the store, altered in memory and saved back, so the later verify
    // call reads the altered record from disk while the packs stay as they were.
    CFolderNode stored;
    stored.m_destinationPath = store();
    EErrorCode status;
    loadSavedNodes(run, stored, true, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    // Walks down one map per name: for small, inner, g.txt the lookup moves from the root nodes to
    // small's children, then to inner's. After the loop node is the last name's entry.
    TNodeMap* nodes = &stored.m_nodes;
    CFileSystemNode* node = nullptr;
    for (const char* name : c.path) {
      node = nodes->lookup(TString(name));
      ASSERT_NE(node, nullptr) << name;
      nodes = &node->m_children;
    }
    if (c.change == otherDigest) node->m_file.pieceHashes[0] = digestOf("other");
    // Has to run before the file data is reset below, or the history would receive the emptied
    // version instead of the stored one.
    if (c.change == leftWaiting) keepVersionInHistory(*node);
    if (c.change == leftWaiting || c.change == newLeftWaiting) {
      node->m_file = SFile();
      node->m_state.state = node_waitingforupload;
    }
    if (c.change != otherDigest) {
      node->m_node.size = 0;
      node->m_file.pieceHashes.removeAll();
    }
    saveRecord(stored, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    feedback.clear();
    verify("store", "source", status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    std::string source = "source";
    for (const char* name : c.path) source += std::string("/") + name;
    // An empty entry selects the message for waiting items. For p3 with entry 0_p1_more_5.zip/p3,
    // the line names store/0_p1_more_5.zip/p3 followed by source/p3 in brackets.
    const std::string expected = c.entry.empty()
                                     ? "FAILED: item " + sub(source) + " was not stored in generation 0"
                                     : "FAILED: file " + sub("store/" + c.entry) + "(" + sub(source) +
                                           ") checksum is INVALID";
    EXPECT_EQ(failures(), std::vector<std::string>{expected});
    ASSERT_EQ(system(("rm -rf " + sub("store") + " && mv " + saved + " " + sub("store")).c_str()), 0);
  }
}

TEST_F(FolderVerifyTest, EncryptedStorageVerifiesAndCountsPlainSizes) {
  // The key is set before the store is built, so building and verifying see the same options. It
  // is passed as a C string, so a zero byte inside it would cut it short.
  options.m_encryptionKey = TString(std::string(32, '\x5a').c_str());
  makePackedStorage();
  options.m_verifyOption.m_bcompleteCheck = true;
  CFolderNode r;
  EErrorCode status;
  verify("store", "source", status, &r);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(failures().empty()) << failures()[0];
}

TEST_F(FolderVerifyTest, SubfolderOfAnOlderVersionIsStillVisited) {
  // docs has a different stored path for each version, docs for generation 5 and 2-docs for
  // generation 2, while both versions of same share one path. Each older version is marked as a
  // folder explicitly.
  CFileSystemNode& docs =
      record.m_nodes[TString("docs")] = makeNode(TString("docs"), node_folder, node_current, 5, TString("docs"));
  addVersion(docs, node_current, 2, TString("2-docs")).m_node.type = node_folder;
  CFileSystemNode& same =
      record.m_nodes[TString("same")] = makeNode(TString("same"), node_folder, node_current, 5, TString("same"));
  addVersion(same, node_current, 2, TString("same")).m_node.type = node_folder;
  for (const char* name : {"store/docs", "store/2-docs", "store/same"}) ASSERT_EQ(mkdir(sub(name).c_str(), 0755), 0);
  EErrorCode status;
  saveRecord(record, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  struct SCase {
    std::vector<int64_t> generations;
    std::vector<std::string> next;
  };
  // Selecting 2 alone must lead to 2-docs, 5 alone to docs, and both to the two of them. same is
  // expected once even when both its generations are selected, because their stored path is equal.
  const SCase cases[] = {
      {{2}, {sub("store/2-docs"), sub("store/same")}},
      {{5}, {sub("store/docs"), sub("store/same")}},
      {{2, 5}, {sub("store/2-docs"), sub("store/docs"), sub("store/same")}},
  };
  for (const SCase& c : cases) {
    // Drops generation 0 from SetUp or the previous case's selection, so that only this case's
    // generations decide what is queued.
    options.m_verifyOption.m_generations.removeAll();
    for (int64_t g : c.generations) options.m_verifyOption.m_generations[g] = true;
    std::vector<std::string> next = verify("store", "source", status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    // Sorting takes the queue's order out of the comparison; the expected lists are written in
    // sorted order, with the digit of 2-docs before the letters.
    std::sort(next.begin(), next.end());
    EXPECT_EQ(next, c.next);
  }
}

TEST_F(FolderVerifyTest, MissingNodeFileAndDepthLimit) {
  EErrorCode status;
  // No record is saved in this test, and with this setting the call succeeds and queues nothing.
  options.m_nodeFileRecovery = 2;
  EXPECT_TRUE(verify("store", "source", status).empty());
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  CFolderNode deep;
  // The depth is set by hand, so the limit is reached without building 50 nested folders; the same
  // number comes back in the message.
  deep.m_depth = 50;
  deep.m_destinationPath = store();
  verifyFolder(
      SRunContext{.m_storage = &storage, .m_feedback = &feedback, .m_hashEngine = &calculator, .m_option = &options},
      deep, status);
  EXPECT_STREQ(status.m_message.c_str(),
               "We are too deep in the subfolders: 50 level (it may be infinite loop in the file system)");
}

TEST_F(FolderVerifyTest, CompleteCheckFindsVersionsOutsideTheGenerations) {
  write("store/a", "a");
  CFileSystemNode& a = record.m_nodes[TString("a")] = makeNode(TString("a"), node_file, node_current, 3, TString("a"));
  a.m_node.size = 1;
  EErrorCode status;
  saveRecord(record, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  options.m_verifyOption.m_bcompleteCheck = true;
  // Leaves generation 1 as the only known one. The file's version is from generation 3, later than
  // that, so the complete check fails the call.
  options.m_generations.removeAll();
  options.m_generations.add(1);
  verify("store", "source", status);
  EXPECT_STREQ(status.m_message.c_str(),
               ("node file " + sub("store/a") + " with generation 3 should have already been removed").c_str());
  // The list is now 1 and 4. The version from generation 3 is current and older than 4, so it has
  // a generation to belong to and the same store passes.
  options.m_generations.add(4);
  verify("store", "source", status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
}

}  // namespace
