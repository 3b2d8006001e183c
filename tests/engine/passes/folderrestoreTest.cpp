#include "engine/passes/folderrestore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <cerrno>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/passes/CUploadItemListener.h"
#include "engine/passes/foldercommit.h"
#include "engine/records/generationview.h"
#include "filesystem/CFolderChanges.h"
#include "filesystem/flushgroup.h"
#include "foundation/pathutil.h"
#include "tests/engine/tree/NodeTreeFixture.h"
#include "tests/engine/records/FolderFixture.h"
#include "tests/engine/passes/PackedStorageFixture.h"
#include "tests/support/TreeSnapshot.h"

using testsupport::addVersion;
using testsupport::makeNode;

namespace {

class FolderRestoreTest : public FolderTest {
 public:
  // Backs up one source folder into its stored copy: every item uploaded under its own name, in one
  // committed transaction with the node file.
  void backupFolder(const std::string& source, const std::string& stored) {
    CFolderNode r;
    r.m_sourcePath = p(source);
    r.m_destinationPath = p(stored);
    CUploadItemListener listener(&r, &feedback, &options);
    CTransactionJournal transaction(0, true, 0);
    EErrorCode status;
    int32_t handle = -1;
    unix.openFolder(p(source), handle, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    list<TString> names;
    bool finished = false;
    while (!finished) {
      unix.listFolder(handle, 1000, names, finished, status);
      ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    }
    unix.closeFolder(handle, status);
    for (const TString& name : names) {
      CFileSystemNode& node = r.m_nodes[name];
      bool exists = false;
      statItemNode(node, appendPath(r.m_sourcePath, name), 0, exists, &unix, status);
      ASSERT_TRUE(status.isSuccess() && exists);
      node.m_fileSystemName = name;
      node.m_state.state = node_waitingforupload;
      transaction.addUpload(SUploadItem{.m_sourcePath = appendPath(r.m_sourcePath, name),
                                        .m_target = name,
                                        .m_size = node.m_node.size,
                                        .m_nodeType = node.m_node.type,
                                        .m_readAttributes = &node.m_attributes,
                                        .m_copyFlag = true,
                                        .m_digestMode = 1},
                            &listener, &node, status);
      ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    }
    if (mkdir(sub(stored + "/.savednodes").c_str(), 0755) != 0) {
      ASSERT_EQ(errno, EEXIST);
    }
    CFolderChanges changes;
    commitFolderTransaction(SRunContext{.m_local = &unix,
                                        .m_storage = &storage,
                                        .m_feedback = &feedback,
                                        .m_hashEngine = &calculator,
                                        .m_option = &options,
                                        .m_changes = &changes},
                            r, transaction, TString("Upload"), &listener, nullptr, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }

  // Restores the stored tree below "store" into target, walking the subfolders as the engine does,
  // through `local` (null: the plain file system).
  void restoreTree(const std::string& target, EErrorCode& status, CBaseFileSystem* local = nullptr) {
    CNextItemTree pending;
    pending.setNextItem(p("source"), store(), p(target), TString(""), -1, 1);
    STakenItem item;
    while (pending.popNextItem(item)) {
      CFolderNode r;
      r.m_depth = item.m_depth > 0 ? 1 : 0;
      r.m_sourcePath = item.m_item.m_sourcePath;
      r.m_destinationPath = item.m_destinationPath;
      r.m_restorePath = item.m_item.m_restorePath;
      r.m_nodeFileName = item.m_item.m_nodeFileName;
      restoreFolder(SRunContext{.m_local = local ? local : &unix,
                                .m_storage = &storage,
                                .m_feedback = &feedback,
                                .m_hashEngine = &calculator,
                                .m_option = &options},
                    r, item.m_item.m_folderTime, status);
      if (status.isFailure()) return;
      pending.merge(r.m_nextItem);
    }
  }

  std::string compareTrees(const std::string& a, const std::string& b) {
    testsupport::TTreeSnapshot left, right;
    std::string error;
    EXPECT_TRUE(testsupport::snapshotTree(&unix, sub(a), left, error)) << error;
    EXPECT_TRUE(testsupport::snapshotTree(&unix, sub(b), right, error)) << error;
    return testsupport::snapshotDifference(left, right);
  }

  void makeSource() {
    write("source/a.txt", std::string(600, 'a'));
    write("source/b.txt", std::string(500, 'b'));
    ASSERT_EQ(mkdir(sub("source/dir").c_str(), 0750), 0);
    write("source/dir/c.txt", "cc");
    ASSERT_EQ(symlink("a.txt", sub("source/ln").c_str()), 0);
    ASSERT_EQ(chmod(sub("source/b.txt").c_str(), 0600), 0);
    struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, sub("source/dir").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    backupFolder("source", "store");
    backupFolder("source/dir", "store/dir");
  }
};

TEST_F(FolderRestoreTest, RestoreReproducesTheTreeAndASecondRestoreTransfersNothing) {
  makeSource();
  EErrorCode status;
  restoreTree("restore", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(compareTrees("source", "restore"), "");
  struct stat st;
  ASSERT_EQ(lstat(sub("restore/b.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(lstat(sub("restore/dir").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1600000000);
  EXPECT_FALSE(exists("restore/rnodes.journal"));

  const int writes = storage.countOf(testsupport::CFaultFileSystem::op_openFile);
  feedback.clear();
  restoreTree("restore", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(messagesStartingWith("Download transaction").empty());
  // Only node files were read the second time.
  EXPECT_LE(storage.countOf(testsupport::CFaultFileSystem::op_openFile) - writes, 2);
}

TEST_F(FolderRestoreTest, BatchesFollowTheSizeLimit) {
  makeSource();
  options.m_partSize = 1000;
  EErrorCode status;
  restoreTree("restore", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  std::vector<std::string> batches = messagesStartingWith("Download transaction from folder " + sub("store") + " ");
  // The map's order decides which items meet; every batch stays within 1000 bytes (folders and links 256).
  ASSERT_GE(batches.size(), 2u);
  ASSERT_LE(batches.size(), 3u);
  for (const std::string& batch : batches) {
    int64_t total = 0;
    if (batch.find("a.txt") != std::string::npos) total += 600;
    if (batch.find("b.txt") != std::string::npos) total += 500;
    if (batch.find("folder dir") != std::string::npos) total += 256;
    if (batch.find("link ln") != std::string::npos) total += 256;
    EXPECT_LE(total, 1000) << batch;
  }
  EXPECT_EQ(compareTrees("source", "restore"), "");
}

TEST_F(FolderRestoreTest, LargeBodiesComeInParts) {
  const std::string big(3 * 65536 + 7, 'z');
  write("source/big", big);
  backupFolder("source", "store");
  options.m_partSize = 65536;
  EErrorCode status;
  restoreTree("restore", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(read("restore/big"), big);
  EXPECT_EQ(messagesStartingWith("Download transaction").size(), 4u);
}

TEST_F(FolderRestoreTest, MissingNodeFileSkipsTheFolder) {
  EErrorCode status;
  options.m_nodeFileRecovery = 0;
  record.m_restorePath = p("restore");
  restoreFolder(SRunContext{.m_local = &unix,
                            .m_storage = &storage,
                            .m_feedback = &feedback,
                            .m_hashEngine = &calculator,
                            .m_option = &options},
                record, -1, status);
  // Without the re-upload rule a missing node file that must exist is a failure of the load.
  EXPECT_TRUE(status.isFailure());
  options.m_nodeFileRecovery = 2;
  feedback.clear();
  restoreFolder(SRunContext{.m_local = &unix,
                            .m_storage = &storage,
                            .m_feedback = &feedback,
                            .m_hashEngine = &calculator,
                            .m_option = &options},
                record, -1, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(messagesStartingWith("skip folder"),
            std::vector<std::string>{"skip folder " + sub("store") + ": reason nodes does not exist"});
}

TEST_F(FolderRestoreTest, StoredNamesThatLeaveTheFolderAndLinkedTargetsAreRefused) {
  write("source/a.txt", "a");
  backupFolder("source", "store");
  // A storage that names an item "../escape" and a body outside the folder.
  CFolderNode stored;
  stored.m_destinationPath = store();
  EErrorCode status;
  loadSavedNodes(
      SRunContext{.m_storage = &storage, .m_feedback = &feedback, .m_hashEngine = &calculator, .m_option = &options},
      stored, true, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  CFileSystemNode bad = *stored.m_nodes.lookup(TString("a.txt"));
  bad.m_name = "..";
  stored.m_nodes[TString("..")] = bad;
  bad.m_name = "b.txt";
  bad.m_fileSystemName = "../../etc/passwd";
  stored.m_nodes[TString("b.txt")] = bad;
  saveRecord(stored, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

  ASSERT_EQ(mkdir(sub("elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(symlink(sub("elsewhere").c_str(), sub("linked").c_str()), 0);
  restoreTree("linked", status);
  ASSERT_TRUE(status.isFailure());
  EXPECT_EQ(std::string(status.m_message.c_str()), "restore folder " + sub("linked") + " is a link");

  feedback.clear();
  restoreTree("restore", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(read("restore/a.txt"), "a");
  EXPECT_FALSE(exists("restore/b.txt"));
  EXPECT_EQ(messagesStartingWith("invalid stored name").size(), 2u);
  EXPECT_FALSE(exists("elsewhere/a.txt"));
}

TEST_F(FolderRestoreTest, ItemNamedLikeTheRestoreJournalIsNeverRestored) {
  write("source/rnodes.journal", "not a journal");
  write("source/rnodes.rollback", "not a rollback folder");
  write("source/a.txt", "a");
  backupFolder("source", "store");
  EErrorCode status;
  restoreTree("restore", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(read("restore/a.txt"), "a");
  EXPECT_FALSE(exists("restore/rnodes.journal"));
  EXPECT_FALSE(exists("restore/rnodes.rollback"));
}

// A folder's download transactions keep what they replace in a rollback folder of their own in the
// target folder. A user's item named "rollback" is no such folder: one restored from the storage (a
// folder restored in several transactions), and one the target held already that the backup does
// not hold, both stay with their contents.
TEST_F(FolderRestoreTest, AnItemNamedLikeTheRollbackFolderIsTheUsersAndStays) {
  write("source/a.txt", std::string(600, 'a'));
  write("source/b.txt", std::string(500, 'b'));
  ASSERT_EQ(mkdir(sub("source/rollback").c_str(), 0750), 0);
  write("source/rollback/r.txt", "r");
  backupFolder("source", "store");
  backupFolder("source/rollback", "store/rollback");
  options.m_partSize = 1000;
  EErrorCode status;
  restoreTree("restore", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(compareTrees("source", "restore"), "");

  ASSERT_EQ(mkdir(sub("over").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(sub("over/rollback").c_str(), 0755), 0);
  write("over/rollback/mine.txt", "mine");
  write("over/b.txt", "another b");
  restoreTree("over", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(read("over/rollback/mine.txt"), "mine");
  EXPECT_EQ(read("over/rollback/r.txt"), "r");
  EXPECT_EQ(read("over/a.txt"), std::string(600, 'a'));
  EXPECT_EQ(read("over/b.txt"), std::string(500, 'b'));
}

// With a flush group open for the target, the folder restores flush their files before each commit
// and leave their folders' flushes to the group: a power cut before the group's flush leaves nothing
// a redone restore trips over (no file cut back to nothing under a finished transaction, which it
// would move aside as someone else's), and once the group has flushed, a cut keeps every file.
TEST_F(FolderRestoreTest, ACutBeforeOrAfterTheGroupsFlushLeavesWhatARedoMends) {
  makeSource();
  const std::pair<const char*, std::string> files[] = {
      {"a.txt", std::string(600, 'a')}, {"b.txt", std::string(500, 'b')}, {"dir/c.txt", "cc"}};
  for (const char* into : {"cut", "kept"}) {
    SCOPED_TRACE(into);
    ASSERT_EQ(mkdir(sub(into).c_str(), 0755), 0);
    testsupport::CFaultFileSystem target(&unix);
    target.trackPowerCut(sub(into));
    CFlushGroup group;
    group.open(&target, p(into), SFlushGroupSettings{});
    EErrorCode status;
    restoreTree(into, status, &target);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    const int folderFlushes = target.countOf(testsupport::CFaultFileSystem::op_flushFolder);
    const bool flushed = std::string(into) == "kept";
    if (flushed) {
      group.flush(status);
      ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
      // Each folder's end flushed the group holding its downloads' commit (two folders), the first
      // folder's time with the second's commit; this flush is left the last folder's time.
      EXPECT_EQ(group.groupsFlushed(), 3u);
      EXPECT_EQ(target.countOf(testsupport::CFaultFileSystem::op_flushFolder), folderFlushes + 1);
    }
    group.close();
    target.cutPowerNow();
    if (flushed) {
      for (const auto& [name, bytes] : files) EXPECT_EQ(read(std::string(into) + "/" + name), bytes) << name;
    }
    restoreTree(into, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(compareTrees("source", into), "");
    EXPECT_FALSE(exists(std::string(into) + "/_files")) << "a redo found a restored file in its way";
  }
}

// The restore journal of a folder is what a recovery undoes its downloads by: it goes only once the
// group made what they wrote durable (its files, then the folder naming them), never while the group
// still holds their commit; so a flush of the folder's entries cannot publish the journal's removal
// ahead of the downloaded files.
TEST_F(FolderRestoreTest, AFoldersRestoreJournalGoesOnlyAfterTheGroupFlushedItsDownloads) {
  makeSource();
  ASSERT_EQ(mkdir(sub("held").c_str(), 0755), 0);
  testsupport::CFaultFileSystem target(&unix);
  CFlushGroup group;
  group.open(&target, p("held"), SFlushGroupSettings{});
  EErrorCode status;
  restoreTree("held", status, &target);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  group.close();
  const std::string folder = sub("held"), journal = sub("held/rnodes.journal");
  const std::vector<testsupport::CFaultFileSystem::SCall> calls = target.calls();
  using Fault = testsupport::CFaultFileSystem;
  // The last download that made an entry in the folder (a file written in place, a folder, a link).
  size_t lastMade = 0, removed = calls.size();
  for (size_t at = 0; at < calls.size() && removed == calls.size(); ++at) {
    const Fault::SCall& call = calls[at];
    const bool makes = call.operation == Fault::op_openFile || call.operation == Fault::op_createFolder ||
                       call.operation == Fault::op_createLink;
    if (makes && call.path != journal + ".new" && parentFolder(call.path.c_str()) == folder.c_str()) lastMade = at;
    if (call.operation == Fault::op_deleteFile && call.path == journal) removed = at;
  }
  ASSERT_LT(removed, calls.size()) << "the journal was never removed";
  ASSERT_GT(lastMade, 0u);
  bool flushedBetween = false;
  for (size_t at = lastMade; at < removed; ++at)
    flushedBetween |= calls[at].operation == Fault::op_flushFolder && calls[at].path == folder;
  EXPECT_TRUE(flushedBetween) << "the journal went before the folder naming the downloads was flushed";
}

// A link's time has no flush of its own: after a power cut a redo may find the link it made with
// another time. A restore over an existing item keeps a link that points to the stored target and
// puts its time back; a link pointing elsewhere, or a file, is still moved aside into "_files".
TEST_F(FolderRestoreTest, ALinkAlreadyPointingToTheStoredTargetIsKeptWithItsStoredTime) {
  write("source/a.txt", "a");
  for (const char* name : {"same", "elsewhere", "file"})
    ASSERT_EQ(symlink("a.txt", sub(std::string("source/") + name).c_str()), 0);
  auto linkTime = [&](const std::string& name) {
    struct stat st;
    EXPECT_EQ(lstat(sub(name).c_str(), &st), 0) << name;
    return static_cast<int64_t>(st.st_mtime);
  };
  auto setLinkTime = [&](const std::string& name, time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, sub(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  };
  for (const char* name : {"same", "elsewhere", "file"}) setLinkTime(std::string("source/") + name, 1500000000);
  backupFolder("source", "store");
  EErrorCode status;
  restoreTree("restore", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

  // Each item is unlike the stored one in its time; only "same" is the stored link.
  setLinkTime("restore/same", 1400000000);
  ASSERT_EQ(unlink(sub("restore/elsewhere").c_str()), 0);
  ASSERT_EQ(symlink("b.txt", sub("restore/elsewhere").c_str()), 0);
  setLinkTime("restore/elsewhere", 1400000000);
  ASSERT_EQ(unlink(sub("restore/file").c_str()), 0);
  write("restore/file", "a.txt");
  feedback.clear();
  restoreTree("restore", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(compareTrees("source", "restore"), "+ _files\n+ _files/elsewhere\n+ _files/file\n");
  for (const char* name : {"same", "elsewhere", "file"})
    EXPECT_EQ(linkTime(std::string("restore/") + name), 1500000000) << name;
  EXPECT_FALSE(exists("restore/_files/same")) << "the stored link was set aside";
  char target[16] = {};
  EXPECT_EQ(readlink(sub("restore/_files/elsewhere").c_str(), target, sizeof target - 1), 5);
  EXPECT_STREQ(target, "b.txt");
  EXPECT_EQ(read("restore/_files/file"), "a.txt");
  std::vector<std::string> aside = messagesStartingWith("item ");
  EXPECT_EQ(aside.size(), 2u) << ::testing::PrintToString(aside);
}

TEST_F(FolderRestoreTest, NetworkFailureFailsTheFolderAndTheNextAttemptRollsBack) {
  makeSource();
  // The node file opens; every body open after it fails as a dropped connection.
  storage.failNext(testsupport::CFaultFileSystem::op_openFile, testsupport::CFaultFileSystem::networkFailure("lost"),
                   1000, 1);
  CFolderNode r;
  r.m_sourcePath = p("source");
  r.m_destinationPath = store();
  r.m_restorePath = p("restore");
  EErrorCode status;
  restoreFolder(SRunContext{.m_local = &unix,
                            .m_storage = &storage,
                            .m_feedback = &feedback,
                            .m_hashEngine = &calculator,
                            .m_option = &options},
                r, -1, status);
  ASSERT_TRUE(status.isFailure());
  EXPECT_TRUE(exists("restore/rnodes.journal"));
  storage.failNext(testsupport::CFaultFileSystem::op_openFile, EErrorCode(), 0);
  feedback.clear();
  restoreTree("restore", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(feedback.messages()[0].second, "Transaction for folder " + sub("restore") + " not finished - rollback");
  EXPECT_EQ(compareTrees("source", "restore"), "");
  EXPECT_FALSE(exists("restore/rnodes.journal"));
}

TEST(GenerationView, PlainSizeOfEncryptedBodies) {
  const struct {
    int64_t stored;
    int64_t plain;
  } cases[] = {{50921488, 50921472}, {50921488 + 12, 50921472}, {50921488 + 32, 50921472 + 16}, {100, 84}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(plainSizeOfEncryptedBody(c.stored), c.plain) << c.stored;
}

TEST(GenerationView, VersionsValidAtAGeneration) {
  TNodeMap nodes;
  CFileSystemNode& a = nodes[TString("a")] = makeNode(TString("a"), node_file, node_current, 8, TString("a"));
  addVersion(a, node_current, 3, TString(".savednodes/3-a"));
  addVersion(a, node_deleted, 5, TString());
  nodes[TString("late")] = makeNode(TString("late"), node_file, node_current, 9);
  EErrorCode status;
  historyNodesWithGeneration(nodes, 4, status);
  ASSERT_TRUE(status.isSuccess());
  ASSERT_EQ(nodes.count(), 1u);
  EXPECT_STREQ(nodes.lookup(TString("a"))->m_fileSystemName.c_str(), ".savednodes/3-a");
  EXPECT_EQ(nodes.lookup(TString("a"))->m_history.count(), 0u);
}

TEST(GenerationView, StoredNamesAreChecked) {
  for (const char* good : {"a", "a b", ".hidden", "..."}) EXPECT_TRUE(isSafeItemName(TString(good))) << good;
  for (const char* bad : {"", ".", "..", "a/b", "/a"}) EXPECT_FALSE(isSafeItemName(TString(bad))) << bad;
  EXPECT_TRUE(isSafeBodyName(TString(".savednodes/3-a")));
  EXPECT_FALSE(isSafeBodyName(TString(".savednodes/../x")));
  EXPECT_FALSE(isSafeBodyName(TString("x/../../y")));
}

}  // namespace

namespace {

class PackedRestoreTest : public PackedStorageTest {
 public:
  // rootNodeFile: the root's node-record name (empty in the per-folder modes).
  void restoreTree(const std::string& target, EErrorCode& status, const TString& rootNodeFile = TString(""),
                   CBaseFileSystem* local = nullptr) {
    CNextItemTree pending;
    pending.setNextItem(p("source"), store(), p(target), rootNodeFile, -1, 1);
    STakenItem item;
    while (pending.popNextItem(item)) {
      CFolderNode r;
      r.m_depth = item.m_depth > 0 ? 1 : 0;
      r.m_sourcePath = item.m_item.m_sourcePath;
      r.m_destinationPath = item.m_destinationPath;
      r.m_restorePath = item.m_item.m_restorePath;
      r.m_nodeFileName = item.m_item.m_nodeFileName;
      restoreFolder(SRunContext{.m_local = local ? local : &unix,
                                .m_storage = &storage,
                                .m_feedback = &feedback,
                                .m_hashEngine = &calculator,
                                .m_option = &options},
                    r, item.m_item.m_folderTime, status);
      if (status.isFailure()) return;
      pending.merge(r.m_nextItem);
    }
  }

  // Contents, links, and the mode and modification time of files and folders, below both folders.
  std::string treeDifference(const std::string& a, const std::string& b) {
    testsupport::TTreeSnapshot left, right;
    std::string error;
    EXPECT_TRUE(testsupport::snapshotTree(&unix, sub(a), left, error)) << error;
    EXPECT_TRUE(testsupport::snapshotTree(&unix, sub(b), right, error)) << error;
    std::string difference = testsupport::snapshotDifference(left, right);
    for (const auto& entry : left) {
      struct stat x, y;
      if (entry.second.type == node_link || lstat(sub(a + "/" + entry.first).c_str(), &x) != 0 ||
          lstat(sub(b + "/" + entry.first).c_str(), &y) != 0)
        continue;
      if ((x.st_mode & 07777) != (y.st_mode & 07777)) difference += " mode " + entry.first;
      if (x.st_mtime != y.st_mtime) difference += " mtime " + entry.first;
    }
    return difference;
  }

  int packDownloads(const std::string& pack) {
    int n = 0;
    for (const std::string& text : messagesStartingWith("Download transaction"))
      n += text.find("Download zip " + sub("store/" + pack) + " with content:") != std::string::npos;
    return n;
  }
};

TEST_F(PackedRestoreTest, PacksAndSmallFoldersComeBackWholeOnceEach) {
  makePackedStorage();
  EErrorCode status;
  restoreTree("restore", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_FALSE(exists("restore/small/rnodes.journal"));
  ASSERT_EQ(unlink(sub("source/small/rnodes.journal").c_str()), 0);
  setTime("source/small", 1500000100);
  EXPECT_EQ(treeDifference("source", "restore"), "");
  // Every pack is fetched once, each in its own transaction.
  for (const char* pack : {"0_p1_more_5.zip", "0_q1_more_2.zip", "0_small_folder.zip"})
    EXPECT_EQ(packDownloads(pack), 1) << pack;
  EXPECT_EQ(messagesStartingWith("file ").size(), 0u);

  // The same restore again finds everything in place.
  feedback.clear();
  restoreTree("restore", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(messagesStartingWith("Download transaction").empty());
}

// A file unpacked from a pack is flushed (opened again and closed with sync) before anything flushes
// its folder: the folder's single items come in transactions that flush it for their journal, and a
// folder entry made durable before its file's data would keep the file cut back to nothing under no
// transaction.
TEST_F(PackedRestoreTest, UnpackedFilesAreDurableBeforeTheirFolderIsFlushed) {
  makePackedStorage();
  ASSERT_EQ(mkdir(sub("restore").c_str(), 0755), 0);
  testsupport::CFaultFileSystem target(&unix);
  EErrorCode status;
  restoreTree("restore", status, TString(""), &target);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  const std::vector<testsupport::CFaultFileSystem::SCall> calls = target.calls();
  for (const char* name : {"p1", "p5", "q2", "small/f.txt", "small/inner/g.txt"}) {
    const std::string file = sub(std::string("restore/") + name);
    const std::string folder = parentFolder(TString(file.c_str())).c_str();
    size_t written = calls.size(), flushed = calls.size(), folderFlushed = calls.size();
    for (size_t at = 0; at < calls.size(); ++at) {
      const testsupport::CFaultFileSystem::SCall& call = calls[at];
      if (call.operation == testsupport::CFaultFileSystem::op_openFile && call.path == file) {
        if (written == calls.size()) written = at;
        else if (flushed == calls.size()) flushed = at;
      }
      if (call.operation == testsupport::CFaultFileSystem::op_flushFolder && call.path == folder && at > written &&
          folderFlushed == calls.size())
        folderFlushed = at;
    }
    ASSERT_LT(written, calls.size()) << name << " was never written";
    ASSERT_LT(flushed, calls.size()) << name << " was never flushed";
    EXPECT_LT(flushed, folderFlushed) << name << ": its folder was flushed at call " << folderFlushed
                                      << ", the file only at call " << flushed;
  }
}

// A restore killed inside a small folder stored whole leaves the folder with its time but without
// some of its items (those of a later pack, or one not yet written): the next restore fetches exactly
// what is missing or unlike the stored item.
TEST_F(PackedRestoreTest, ARedoDecidesPerItemInsideASmallFolder) {
  makePackedStorage();
  EErrorCode status;
  restoreTree("restore", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  ASSERT_EQ(unlink(sub("source/small/rnodes.journal").c_str()), 0);
  setTime("source/small", 1500000100);
  struct SCase {
    const char* damage;  // below "restore/small"
    bool truncate;       // else removed
  } cases[] = {{"inner/g.txt", false}, {"f.txt", false}, {"f.txt", true}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.damage);
    const std::string path = sub(std::string("restore/small/") + c.damage);
    if (c.truncate)
      ASSERT_EQ(truncate(path.c_str(), 1), 0);
    else
      ASSERT_EQ(unlink(path.c_str()), 0);
    setTime("restore/small/inner", 1500000000);
    setTime("restore/small", 1500000100);
    feedback.clear();
    restoreTree("restore", status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(treeDifference("source", "restore"), "");
    EXPECT_EQ(packDownloads("0_small_folder.zip"), 1);
  }
}

// A link found in place with another time (a power cut loses a link's time) is the stored one when it
// points to the stored target: a single link and one unpacked from a small folder's pack stay where
// they are and get their stored time back.
TEST_F(PackedRestoreTest, LinksInPlaceWithAnotherTimeAreKeptAndGetTheirStoredTime) {
  makePackedStorage();
  EErrorCode status;
  restoreTree("restore", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  ASSERT_EQ(unlink(sub("source/small/rnodes.journal").c_str()), 0);
  setTime("source/small", 1500000100);
  for (const char* link : {"ln", "small/ln"}) setTime(std::string("restore/") + link, 1400000000);
  setTime("restore/small", 1500000100);
  feedback.clear();
  restoreTree("restore", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(treeDifference("source", "restore"), "");
  for (const char* link : {"ln", "small/ln"}) {
    struct stat stored, restored;
    ASSERT_EQ(lstat(sub(std::string("source/") + link).c_str(), &stored), 0);
    ASSERT_EQ(lstat(sub(std::string("restore/") + link).c_str(), &restored), 0);
    EXPECT_EQ(restored.st_mtime, stored.st_mtime) << link;
  }
  EXPECT_EQ(packDownloads("0_small_folder.zip"), 1);
  EXPECT_TRUE(messagesStartingWith("item ").empty()) << ::testing::PrintToString(messagesStartingWith("item "));
}

// The restore journal a failed restore leaves in the target is read back in the frame it was written
// in, per-folder (plain) and flat compressed records alike, and the next restore completes.
TEST_F(PackedRestoreTest, AFailedRestoreIsRedoneInEveryNodeMode) {
  for (int32_t mode : {nodesmode_perfolder, nodesmode_flatcompressed}) {
    SCOPED_TRACE(mode);
    options.m_nodesMode = mode;
    const std::string source = "source" + std::to_string(mode);
    const std::string target = "restore" + std::to_string(mode);
    ASSERT_EQ(mkdir(sub(source).c_str(), 0755), 0);
    write(source + "/a.txt", std::string(300, 'a'));
    write(source + "/b.txt", std::string(300, 'b'));
    CFolderNode top;
    top.m_sourcePath = p(source);
    top.m_destinationPath = store();
    const TString nodeFile = isFlatNodesMode(mode) ? TString("nodes.nds") : TString("");
    top.m_nodeFileName = nodeFile;
    storeSingle(top, "a.txt");
    storeSingle(top, "b.txt");
    EErrorCode status;
    saveRecord(top, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    // Small batches: the first body comes in, the second fails as a dropped connection.
    options.m_partSize = 300;
    storage.failNext(testsupport::CFaultFileSystem::op_openFile, testsupport::CFaultFileSystem::networkFailure("lost"),
                     1000, 2);
    restoreTree(target, status, nodeFile);
    ASSERT_TRUE(status.isFailure());
    ASSERT_TRUE(exists(target + "/rnodes.journal"));
    storage.failNext(testsupport::CFaultFileSystem::op_openFile, EErrorCode(), 0);
    feedback.clear();
    restoreTree(target, status, nodeFile);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(messagesStartingWith("Transaction for folder " + sub(target) + " rolled back").size(), 1u);
    EXPECT_EQ(read(target + "/a.txt"), std::string(300, 'a'));
    EXPECT_EQ(read(target + "/b.txt"), std::string(300, 'b'));
    EXPECT_FALSE(exists(target + "/rnodes.journal"));
  }
}

// A restore journal damaged in the target (a byte flipped, cut short, garbage) never stops the redo:
// it is removed, and the folder restored again item by item, a partial item replaced.
TEST_F(PackedRestoreTest, ADamagedRestoreJournalIsRemovedAndTheFolderRestoredAgain) {
  write("source/a.txt", std::string(300, 'a'));
  write("source/b.txt", std::string(300, 'b'));
  CFolderNode top;
  top.m_sourcePath = p("source");
  top.m_destinationPath = store();
  storeSingle(top, "a.txt");
  storeSingle(top, "b.txt");
  EErrorCode status;
  saveRecord(top, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  options.m_partSize = 300;
  for (const char* damage : {"flip", "cut", "garbage"}) {
    SCOPED_TRACE(damage);
    const std::string target = std::string("restore-") + damage;
    storage.failNext(testsupport::CFaultFileSystem::op_openFile, testsupport::CFaultFileSystem::networkFailure("lost"),
                     1000, 2);
    restoreTree(target, status);
    ASSERT_TRUE(status.isFailure());
    storage.failNext(testsupport::CFaultFileSystem::op_openFile, EErrorCode(), 0);
    std::string bytes = read(target + "/rnodes.journal");
    if (std::string(damage) == "flip") bytes[bytes.size() / 2] ^= 0x10;
    if (std::string(damage) == "cut") bytes.resize(bytes.size() / 2);
    if (std::string(damage) == "garbage") bytes = "garbage, not a journal";
    write(target + "/rnodes.journal", bytes);
    write(target + "/b.txt", "bb");  // a body cut short by the kill
    feedback.clear();
    restoreTree(target, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(messagesStartingWith("restore journal in " + sub(target) + " is damaged").size(), 1u);
    EXPECT_EQ(read(target + "/a.txt"), std::string(300, 'a'));
    EXPECT_EQ(read(target + "/b.txt"), std::string(300, 'b'));
    EXPECT_FALSE(exists(target + "/rnodes.journal"));
  }
}

TEST_F(PackedRestoreTest, PackedFileWithOtherBytesIsReportedAndTheRestGoesOn) {
  makePackedStorage();
  // p3's record no longer matches what its pack holds: another digest, or the record of an empty file
  // (which has no digest) naming the entry that holds an older version's bytes.
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty file" : "other digest");
    CFolderNode stored;
    stored.m_destinationPath = store();
    EErrorCode status;
    loadSavedNodes(
        SRunContext{.m_storage = &storage, .m_feedback = &feedback, .m_hashEngine = &calculator, .m_option = &options},
        stored, true, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    CFileSystemNode& p3 = *stored.m_nodes.lookup(TString("p3"));
    if (empty) {
      p3.m_node.size = 0;
      p3.m_file.pieceHashes.removeAll();
    } else {
      p3.m_file.pieceHashes[0] = digestOf("other");
    }
    saveRecord(stored, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    feedback.clear();
    const std::string target = empty ? "restore-empty" : "restore";
    restoreTree(target, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(messagesStartingWith("file "),
              std::vector<std::string>{"file " + sub("store/0_p1_more_5.zip/p3") + "(" + sub("source/p3") +
                                       ") restored but sha256 checksum is INVALID"});
    EXPECT_EQ(read(target + "/p3"), "p3");
    EXPECT_EQ(read(target + "/p5"), "p5");
  }
}

TEST_F(PackedRestoreTest, StoredNamesInsideASmallFolderCannotLeaveIt) {
  makePackedStorage();
  CFolderNode stored;
  stored.m_destinationPath = store();
  EErrorCode status;
  loadSavedNodes(
      SRunContext{.m_storage = &storage, .m_feedback = &feedback, .m_hashEngine = &calculator, .m_option = &options},
      stored, true, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  TNodeMap& children = stored.m_nodes.lookup(TString("small"))->m_children;
  CFileSystemNode escape = *children.lookup(TString("f.txt"));
  escape.m_name = "../escape";
  children[TString("../escape")] = escape;
  saveRecord(stored, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  feedback.clear();
  restoreTree("restore", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(messagesStartingWith("invalid stored name"),
            std::vector<std::string>{"invalid stored name " + sub("source/small/../escape")});
  EXPECT_FALSE(exists("restore/escape"));
  EXPECT_EQ(read("restore/small/f.txt"), "ff");
}

TEST_F(PackedRestoreTest, EachGenerationComesBackAsItWas) {
  // a.txt: "old" in generation 0 (moved into the history), "new" from generation 2; b.txt only in 0.
  write("store/.savednodes/0-a.txt", "old");
  write("store/a.txt", "new");
  write("store/b.txt", "bee");
  CFileSystemNode& a = record.m_nodes[TString("a.txt")] = makeNode(TString("a.txt"), node_file, node_current, 2);
  a.m_node.size = 3;
  a.m_file.pieceHashes.add(digestOf("new"));
  CFileSystemNode& old = addVersion(a, node_current, 0, TString(".savednodes/0-a.txt"));
  old.m_node.size = 3;
  old.m_file.pieceHashes.add(digestOf("old"));
  CFileSystemNode& b = record.m_nodes[TString("b.txt")] = makeNode(TString("b.txt"), node_file, node_deleted, 2);
  CFileSystemNode& bOld = addVersion(b, node_current, 0, TString("b.txt"));
  bOld.m_node.size = 3;
  bOld.m_file.pieceHashes.add(digestOf("bee"));
  EErrorCode status;
  saveRecord(record, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  struct SCase {
    int64_t generation;
    const char* a;
    bool hasB;
  } cases[] = {{0, "old", true}, {1, "old", true}, {2, "new", false}, {-1, "new", false}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.generation);
    const std::string target = "restore" + std::to_string(c.generation + 1);
    options.m_restoreOption.m_generation = c.generation;
    feedback.clear();
    restoreTree(target, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(read(target + "/a.txt"), c.a);
    EXPECT_EQ(exists(target + "/b.txt"), c.hasB);
    EXPECT_TRUE(messagesStartingWith("file ").empty());
  }
}

TEST_F(PackedRestoreTest, EncryptedStorageRestoresPlainBytes) {
  options.m_encryptionKey = TString(std::string(32, '\x5a').c_str());
  makePackedStorage();
  // What lies on the storage is not the plain bytes.
  EXPECT_NE(read("store/big.txt"), std::string(600, 'b'));
  EErrorCode status;
  restoreTree("restore", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  ASSERT_EQ(unlink(sub("source/small/rnodes.journal").c_str()), 0);
  setTime("source/small", 1500000100);
  EXPECT_EQ(treeDifference("source", "restore"), "");
  EXPECT_EQ(messagesStartingWith("file ").size(), 0u);
}

TEST_F(PackedRestoreTest, EstimateWritesNothingButStillQueuesSubfolders) {
  makePackedStorage();
  options.m_bestimate = true;
  ASSERT_EQ(mkdir(sub("restore").c_str(), 0755), 0);
  setTime("restore", 1234);
  CFolderNode r;
  r.m_sourcePath = p("source");
  r.m_destinationPath = store();
  r.m_restorePath = p("restore");
  EErrorCode status;
  restoreFolder(SRunContext{.m_local = &unix,
                            .m_storage = &storage,
                            .m_feedback = &feedback,
                            .m_hashEngine = &calculator,
                            .m_option = &options},
                r, 99, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  struct stat st;
  ASSERT_EQ(lstat(sub("restore").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1234);
  EXPECT_FALSE(exists("restore/p1"));
  EXPECT_FALSE(exists("restore/small"));
  EXPECT_TRUE(messagesStartingWith("Download transaction").empty());
  STakenItem next;
  ASSERT_TRUE(r.m_nextItem.popNextItem(next));
  EXPECT_STREQ(next.m_destinationPath.c_str(), sub("store/dir").c_str());
  EXPECT_EQ(next.m_item.m_folderTime, 1600000000);
  EXPECT_EQ(next.m_item.m_folderExistence, 1);
  EXPECT_FALSE(r.m_nextItem.popNextItem(next));
}

}  // namespace
