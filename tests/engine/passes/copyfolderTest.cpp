/*
 * Backs up a temporary source folder into a temporary storage folder and checks the stored names,
 * the messages and the node records. Most tests go through the engine: backup marks the whole tree
 * as changed and run hands the root folder to the single worker. The others call copyFolder for
 * one folder record through pass and look at the subfolders it queues. Generation, node-file
 * numbers and transaction books live in the engine's options and carry over between runs: nextRun
 * starts a later run, while calling backup again without it repeats the same generation, as after
 * a failure.
 */
#include "engine/passes/copyfolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cerrno>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/format/storageformat.h"
#include "engine/runs/CBackupThreads.h"
#include "engine/txn/CTransactionJournal.h"
#include "engine/walk/CNodeFolderProcessor.h"
#include "engine/records/CFolderNode.h"
#include "engine/records/CNextItemTree.h"
#include "engine/passes/savednodes.h"
#include "engine/records/generationview.h"
#include "engine/records/nodefile.h"
#include "filesystem/CUnixFileSystem.h"
#include "foundation/pathutil.h"
#include "platform/paths.h"
#include "tests/support/CCapabilityMaskFileSystem.h"
#include "tests/support/CFaultFileSystem.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TStringPrinter.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;
using testsupport::CFaultFileSystem;

namespace {

// The part size for tests that set none of their own. In the compressed mode files below a quarter
// of it count as small: 65,535 bytes can go into a shared pack and 65,536 cannot, so the
// 70,000-byte files of the tests are stored under their own names.
constexpr int32_t kPart = 262144;  // a quarter is 65,536

// Creates the parent folders too, so a path is enough to make a subfolder, and replaces the
// content of a file that exists. A failed assertion ends this helper but not the test that called
// it.
void writeFile(const std::string& path, size_t size, char fill = 'x') {
  fs::create_directories(fs::path(path).parent_path());
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  std::string bytes(size, fill);
  if (size) fwrite(bytes.data(), 1, size, file);
  fclose(file);
}

// Sets the time of a link itself and not of its target, so it also works on a link that points
// nowhere. For a folder, call it after the last change to its items, because adding or removing
// one gives the folder a new time.
void setTime(const std::string& path, time_t seconds) {
  struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(lutimes(path.c_str(), times), 0) << path;
}

// Every file below the folder, relative to it, in sorted order.
std::vector<std::string> tree(const std::string& root) {
  std::vector<std::string> out;
  // With an error code, a root that cannot be opened yields an empty list instead of an exception.
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator(); ++it)
    out.push_back(fs::relative(it->path(), root).string() + (it->is_directory() ? "/" : ""));
  // The iterator promises no order, so sorting is what lets two trees be compared as lists.
  std::sort(out.begin(), out.end());
  return out;
}

// Holds a complete engine whose source and storage both lie in one temporary folder. Either side
// is reached through a wrapper that can inject failures, and the storage side also passes a mask
// that can take abilities away from the storage.
class CopyFolderTest : public ::testing::Test {
 protected:
  // The engine is declared as the last member, so the three objects whose addresses it receives
  // are constructed before it and destroyed after it.
  CopyFolderTest() : engine(&feedback, &statistic, &processor) {}

  void SetUp() override {
    src = dir.sub("src");
    store = dir.sub("store");
    fs::create_directories(src);
    fs::create_directories(store + "/.computer");
    unixSource.setup(CStorageLocation(dir.path().c_str()), "", "");
    unixStore.setup(CStorageLocation(dir.path().c_str()), "", "");
    // The processor gets the wrappers and not the plain file systems. Injected failures, device
    // numbers and recorded calls would otherwise miss the walk.
    processor.m_pSourceFileSystem = &source;
    processor.m_pStorageFileSystem = &storage;
    processor.m_pFeedback = &feedback;
    // One worker keeps the writes in a single sequence, and backupFailingWrite relies on that when
    // it counts the writes to let through.
    engine.m_threadNumber = 1;
    CBackupOption& o = engine.m_option;
    o.m_storageLocation = TString(store.c_str());
    o.m_verifyMode = 1;
    o.m_nodeFileRecovery = 3;
    o.m_partSize = kPart;
    // The counter of copy-folder transactions starts at 100, so the first transaction gets 101,
    // the number the test of repeated passes expects.
    o.m_copyOption.m_copyFolderTransactions.m_copyFolderTransaction = 100;
    setGeneration(0);
    // The include path must be in place before init, which examines the selection through the
    // source file system.
    engine.m_backupSelection.m_include.addPath(TString(src.c_str()));
    EErrorCode status;
    engine.m_backupSelection.init(&source, false, TString(), status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    engine.m_monitor.m_matchList = &engine.m_backupSelection;
  }
  void TearDown() override {
    EErrorCode ignored;
    unixSource.destroy(ignored);
    unixStore.destroy(ignored);
  }

  // Sets the generation, its transaction number and the list of known generations together, since
  // they have to agree. Generation 2 gives transaction 3 and the list 2, 1, 0, newest first.
  void setGeneration(int64_t generation) {
    engine.m_option.m_copyOption.m_generation = generation;
    engine.m_option.m_copyOption.m_transactionId = static_cast<uint64_t>(generation + 1);
    engine.m_option.m_generations.removeAll();
    for (int64_t g = generation; g >= 0; --g) engine.m_option.m_generations.add(g);
  }

  // Flat node files: the root's node file is written empty first, as the storage's set-up does.
  void useNodesMode(int32_t mode) {
    engine.m_option.m_nodesMode = mode;
    // Below mode 2 the root's node file name stays empty and nothing has to be prepared.
    if (mode < 2) return;
    rootNodeFile = "prefix_0/nodes_0/nodes_0_0.nds";
    fs::create_directories(store + "/.computer/prefix_0/nodes_0");
    // Number 0 is taken by the root's file nodes_0_0.nds, so the first file a run adds becomes
    // nodes_0_1.nds.
    engine.m_option.m_copyOption.m_nodeFileNumber = 1;
    CFolderNode root;
    root.m_destinationPath = TString(store.c_str());
    root.m_nodeFileName = TString(rootNodeFile.c_str());
    EErrorCode status;
    ensureNodeFile(SRunContext{.m_local = &source,
                               .m_storage = &storage,
                               .m_feedback = &feedback,
                               .m_hashEngine = &calculator,
                               .m_option = &engine.m_option},
                   root, nullptr, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }

  // A later run of the storage: the next generation and, with flat node files, its own prefix folder.
  void nextRun() {
    setGeneration(engine.m_option.m_copyOption.m_generation + 1);
    CCopyOption& copy = engine.m_option.m_copyOption;
    CCopyFolderTransactions& books = copy.m_copyFolderTransactions;
    // The transactions of the finished run are copied to the committed ones before the pending
    // list is emptied. A later pass must see them as committed to open a new transaction instead
    // of continuing the old one.
    for (const auto& entry : books.m_toCommitCopyFolderTransactions)
      books.m_commitedCopyFolderTransactions[entry.m_key] = true;
    books.m_toCommitCopyFolderTransactions.removeAll();
    // The prefix rises and the file number starts again at 0, so the second run writes
    // nodes_1_0.nds below prefix_1 and cannot meet a name of the first run.
    copy.m_nodePrefix += 1;
    copy.m_nodeFileNumber = 0;
    if (engine.m_option.m_nodesMode >= 2)
      fs::create_directories(store + "/.computer/prefix_" + std::to_string(copy.m_nodePrefix));
    // The marks of the previous run must go, or they would still make the next walk enter folders
    // a test wants left out. Clearing the messages likewise ties later checks to the new run.
    engine.m_folderChanges.clear();
    feedback.clear();
  }

  // Every folder counts as changed (a full scan).
  void scanEverything() {
    // The lock that guards the returned record comes back in held and is released after the mark
    // is set. A recursive mark on the root path covers whatever lies below it, the source folder
    // included.
    CTyCriticalSection* held = nullptr;
    SChangesNode* root = engine.m_folderChanges.lockParentFolder(TString("/"), held);
    if (root) root->m_recursively = true;
    if (held) held->unlock();
  }

  // One walk from the source root through the engine's single worker.
  void run(bool estimate, EErrorCode& status, uint8_t existence = 0) {
    engine.m_option.m_bestimate = estimate;
    // The root folder is handed over before the worker starts, so there is work waiting for it.
    engine.copyFolder(TString(src.c_str()), TString(store.c_str()), TString(), TString(rootNodeFile.c_str()), -1,
                      existence, status);
    engine.startThreads(status, &feedback, operationBackup);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    bool unfinished = false;
    // The result of the walk is left in status and not asserted here, because backupFailingWrite
    // expects a failure.
    engine.finishThreads(unfinished, status);
  }
  // Runs a full backup of the current generation and does not advance it. Its assertions end this
  // helper alone, so a test that must stop on failure wraps the call in ASSERT_NO_FATAL_FAILURE.
  void backup() {
    EErrorCode status;
    scanEverything();
    run(false, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }

  // A backup whose storage runs out of space at the write after `skip` others: it must fail.
  void backupFailingWrite(int skip) {
    EErrorCode full;
    full.setErrno("cannot write file, No space left on device", ENOSPC);
    // One write fails and the later ones go through again, so the backup that follows can succeed
    // without a reset of the wrapper. With skip 2, the third write is the one that fails.
    storage.failNext(CFaultFileSystem::op_writeFile, full, 1, skip);
    EErrorCode status;
    scanEverything();
    run(false, status);
    EXPECT_TRUE(status.isFailure());
  }
  // Reads the root's node file back from the storage, so a test sees what a later run would start
  // from and not what the engine still holds in memory.
  void loadRootRecord(CFolderNode& loaded, EErrorCode& status) {
    rootRecord(loaded);
    loadSavedNodes(
        SRunContext{
            .m_storage = &storage, .m_feedback = &feedback, .m_hashEngine = &calculator, .m_option = &engine.m_option},
        loaded, true, status);
  }

  // One pass of one folder record straight through copyFolder.
  void pass(CFolderNode& folder, CNextItemTree& next, EErrorCode& status) {
    // Handles the one folder in the calling thread. Subfolders that need a visit are put into next
    // and not entered, which lets a test inspect how they were queued.
    copyFolder(SRunContext{.m_local = &source,
                           .m_storage = &storage,
                           .m_feedback = &feedback,
                           .m_hashEngine = &calculator,
                           .m_option = &engine.m_option,
                           .m_selection = &engine.m_backupSelection,
                           .m_changes = &engine.m_folderChanges,
                           .m_sizes = &engine.m_folderSizes,
                           .m_monitor = &engine.m_monitor},
               folder, next, status);
  }
  void rootRecord(CFolderNode& folder, uint8_t existence = 0) {
    folder.m_sourcePath = TString(src.c_str());
    folder.m_destinationPath = TString(store.c_str());
    folder.m_nodeFileName = TString(rootNodeFile.c_str());
    folder.m_folderExistence = static_cast<EFolderExistence>(existence);
  }

  // Another include rule (its device recorded by a new device pass).
  void includeAlso(const std::string& path) {
    engine.m_backupSelection.m_include.addPath(TString(path.c_str()));
    engine.m_backupSelection.m_include.m_devicesReady = false;
    EErrorCode status;
    engine.m_backupSelection.init(&source, false, TString(), status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }

  // lstat looks at the entry itself, so a stored link counts as present even when its target does
  // not exist.
  bool inStore(const std::string& name) {
    struct stat st;
    return lstat((store + "/" + name).c_str(), &st) == 0;
  }
  std::vector<std::string> messagesWith(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& m : feedback.texts())
      if (m.find(text) != std::string::npos) out.push_back(m);
    return out;
  }
  std::vector<std::string> zipsIn(const std::string& folder) {
    std::vector<std::string> out;
    // Looks at the folder itself and not below it. The folder must exist, since this form of the
    // iterator throws if it cannot open it.
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().extension() == ".zip") out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // What a transaction log line shows of the journals and markers a transaction leaves.
  void expectNoLeftovers() {
    // Searches the whole tree and accepts a match anywhere in the path, so source items of a test
    // that ends with this check must not have one of these pieces in their names.
    for (const std::string& name : tree(store)) {
      EXPECT_EQ(name.find(".atom"), std::string::npos) << name;
      EXPECT_EQ(name.find("rnodes.journal"), std::string::npos) << name;
      EXPECT_EQ(name.find("nodes.journal"), std::string::npos) << name;
      EXPECT_EQ(name.find("rollback"), std::string::npos) << name;
    }
  }

  // Declared first and therefore destroyed last, so the temporary folder outlives the file systems
  // and the engine that work in it.
  testsupport::CTempFolder dir;
  std::string src, store, rootNodeFile;
  CUnixFileSystem unixSource, unixStore;
  CFaultFileSystem source{&unixSource};
  // A storage call passes the failure wrapper, then this mask, then reaches the disk. The mask
  // lets a test present a storage without part uploads while the bodies still land in real files.
  testsupport::CCapabilityMaskFileSystem mask{&unixStore};
  CFaultFileSystem storage{&mask};
  testsupport::CRecordingFeedback feedback;
  CStatistic statistic;
  CCalculate calculator;
  CNodeFolderProcessor processor;
  CBackupThreads engine;
};

// Three runs over one tree: an estimate that must store nothing, the first backup, and a second
// backup that meets a changed, a deleted, a packed and a newly timed item. Together they show
// which bodies move to history and which packs have to stay.
TEST_F(CopyFolderTest, FlatCompressedRunsPackSmallItemsAndKeepHistory) {
  useNodesMode(3);
  writeFile(src + "/a.txt", 100);
  writeFile(src + "/b.txt", 100);
  writeFile(src + "/big.bin", 70000);
  writeFile(src + "/docs/c.txt", 10);
  writeFile(src + "/docs/deep/d.txt", 20);
  ASSERT_EQ(symlink("a.txt", (src + "/ln").c_str()), 0);
  EErrorCode status;
  scanEverything();
  run(true, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // Just the entries made by SetUp and useNodesMode are there; the estimate added none.
  EXPECT_EQ(tree(store), (std::vector<std::string>{".computer/", ".computer/prefix_0/", ".computer/prefix_0/nodes_0/",
                                                   ".computer/prefix_0/nodes_0/nodes_0_0.nds"}));
  EXPECT_TRUE(messagesWith("Upload transaction for folder").empty());
  // The run keeps only the sizes of small folders; here no folder is packed whole.
  engine.m_folderSizes.clear();
  // Puts the counter back to the value useNodesMode left, so the first node file of the real run
  // is nodes_0_1.nds whatever the estimate did to the counter.
  engine.m_option.m_copyOption.m_nodeFileNumber = 1;

  backup();
  // Small files share one pack; the large file and the folders are stored under their own names.
  const std::vector<std::string> zips = zipsIn(store);
  ASSERT_EQ(zips.size(), 1u);
  // The name begins with the generation and one of the packed items and ends with a count. Folder
  // listings have no fixed order, so either file may lend its name. The count is 2 for a.txt and
  // b.txt; the link is recorded in the pack but does not add to it.
  EXPECT_TRUE(zips[0] == "0_a.txt_more_2.zip" || zips[0] == "0_b.txt_more_2.zip") << zips[0];
  EXPECT_TRUE(inStore("big.bin"));
  EXPECT_TRUE(inStore("docs/deep"));
  EXPECT_TRUE(inStore("docs/c.txt"));  // a single small file is not packed alone
  EXPECT_TRUE(inStore(".computer/prefix_0/nodes_0/nodes_0_1.nds"));
  expectNoLeftovers();
  // The pack's temporary folder went with its transaction.
  int packFolders = 0;
  for (const std::string& path : source.paths(CFaultFileSystem::op_deleteNode)) {
    if (path.rfind(platform::temporaryTemplate("/tmp/uploadzip"), 0) != 0) continue;
    ++packFolders;
    EXPECT_FALSE(fs::exists(path)) << path;
  }
  // Without this count the loop would pass as well if no temporary pack folder had been deleted.
  EXPECT_EQ(packFolders, 1);

  // Second run: a changed file, a deleted file, a new small folder, a changed folder time.
  nextRun();
  // One byte more makes the change visible by size, even if both runs fall within the same second.
  writeFile(src + "/big.bin", 70001);
  ASSERT_EQ(unlink((src + "/b.txt").c_str()), 0);
  writeFile(src + "/fresh/x.txt", 5);
  writeFile(src + "/more/y.bin", 70000);
  // No estimate precedes this run, so the size of fresh is entered by hand. With 5 bytes on record
  // the folder is packed whole. The lock covers the use of the returned entry as well as the
  // lookup.
  engine.m_folderSizes.m_lock.lock();
  engine.m_folderSizes.folderWithPath(TString((src + "/fresh").c_str()))->m_size = 5;
  engine.m_folderSizes.m_lock.unlock();
  setTime(src + "/docs", 1000000);
  backup();
  // The old body moved to the history folder with its generation 0 in front, and the new body took
  // over the plain name.
  EXPECT_TRUE(inStore(".savednodes/0-big.bin")) << testing::PrintToString(tree(store));
  EXPECT_TRUE(inStore("big.bin"));
  // b.txt's pack stays: a.txt and the link still live in it.
  EXPECT_TRUE(inStore(zips[0]));
  const std::vector<std::string> now = zipsIn(store);
  EXPECT_TRUE(std::find_if(now.begin(), now.end(), [](const std::string& z) {
                return z.find("fresh_folder") != std::string::npos;
              }) != now.end())
      << testing::PrintToString(now);
  EXPECT_FALSE(messagesWith("Folder docs attributes changed").empty());
  EXPECT_FALSE(messagesWith("do not move zip").empty());
  EXPECT_TRUE(inStore(".computer/prefix_1/nodes_0/nodes_1_0.nds")) << testing::PrintToString(tree(store));
  EXPECT_TRUE(inStore("more/y.bin"));
  expectNoLeftovers();
}

// Both files grow from 1 to 2 bytes but just one folder is marked. The stored size then tells
// which folder was visited: busy has the new 2 bytes, quiet still the old one.
TEST_F(CopyFolderTest, SubfoldersTheChangeListLeavesOutAreNotVisited) {
  useNodesMode(0);
  writeFile(src + "/quiet/a.txt", 1);
  writeFile(src + "/busy/b.txt", 1);
  backup();
  nextRun();
  writeFile(src + "/quiet/a.txt", 2);
  writeFile(src + "/busy/b.txt", 2);
  // Only busy is reported changed.
  CTyCriticalSection* held = nullptr;
  SChangesNode* record = engine.m_folderChanges.lockParentFolder(TString((src + "/busy").c_str()), held);
  ASSERT_NE(record, nullptr);
  record->m_recursively = true;
  if (held) held->unlock();
  EErrorCode status;
  // Calls run directly, because backup would first mark the root path and so bring quiet back into
  // the walk.
  run(false, status, folder_shouldexist);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(fs::file_size(store + "/busy/b.txt"), 2u);
  EXPECT_EQ(fs::file_size(store + "/quiet/a.txt"), 1u);
  EXPECT_TRUE(messagesWith("Upload transaction for folder " + src + "/quiet").empty());
}

// In mode 0 a folder keeps its own node file in its .savednodes folder, and small files are stored
// singly: two files of 10 bytes give no pack.
TEST_F(CopyFolderTest, PerFolderNodeFilesInLegacyMode) {
  useNodesMode(0);
  writeFile(src + "/a.txt", 10);
  writeFile(src + "/sub/b.txt", 10);
  backup();
  EXPECT_TRUE(inStore(".savednodes/nodes.nds"));
  EXPECT_TRUE(inStore("sub/.savednodes/nodes.nds"));
  EXPECT_TRUE(inStore("a.txt"));
  EXPECT_TRUE(inStore("sub/b.txt"));
  EXPECT_TRUE(zipsIn(store).empty());

  nextRun();
  writeFile(src + "/a.txt", 11);
  // With moves on, the old body would go to .savednodes/0-a.txt. With them off it keeps its name,
  // and the new body has to step aside to one that starts with generation 1.
  engine.m_option.m_copyOption.m_bmoveFilesToHistory = false;
  backup();
  // Without moves the old body stays and the new one gets a generation-numbered name.
  EXPECT_TRUE(inStore("a.txt"));
  EXPECT_TRUE(inStore("1-a.txt")) << testing::PrintToString(tree(store));
  expectNoLeftovers();
}

// A folder at depth 49 is still processed and one at depth 50 fails. The limit stops a walk that
// would otherwise follow a loop in the file system without end.
TEST_F(CopyFolderTest, DepthLimit) {
  useNodesMode(0);
  for (int32_t depth : {49, 50}) {
    CFolderNode folder;
    rootRecord(folder);
    folder.m_depth = depth;
    CNextItemTree next;
    EErrorCode status;
    pass(folder, next, status);
    if (depth == 49) {
      EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    } else {
      EXPECT_EQ(std::string(status.m_message.c_str()),
                "We are too deep in the subfolders: 50 level (it may be infinite loop in the file system)");
    }
  }
}

// A source folder can go away between being listed and being visited. That is reported and
// skipped, and the status stays successful so that the rest of the backup goes on.
TEST_F(CopyFolderTest, VanishedSourceFolderIsSkipped) {
  useNodesMode(0);
  CFolderNode folder;
  rootRecord(folder);
  folder.m_sourcePath = TString((src + "/gone").c_str());
  CNextItemTree next;
  EErrorCode status;
  pass(folder, next, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(messagesWith("Source folder " + src + "/gone disappear during upload - SKIP").size(), 1u);
}

TEST_F(CopyFolderTest, UnchangedItemsAreLeftAndSubfoldersGetTheirExistence) {
  useNodesMode(0);
  writeFile(src + "/a.txt", 10);
  writeFile(src + "/old/b.txt", 10);
  backup();
  nextRun();
  storage.clearCalls();
  // nextRun emptied the change list, so without this mark the subfolder would not be queued and
  // there would be no existence value to check.
  scanEverything();
  CFolderNode folder;
  rootRecord(folder, folder_shouldexist);
  CNextItemTree next;
  EErrorCode status;
  pass(folder, next, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_FALSE(inStore(".savednodes/0-a.txt"));
  // Uploading or moving the file would put its name into a message, so silence shows that it was
  // left alone.
  EXPECT_TRUE(messagesWith("a.txt").empty()) << testing::PrintToString(feedback.texts());
  std::vector<uint8_t> marks;
  next.forEach([&](const TString&, const SNextItem& item) { marks.push_back(item.m_folderExistence); });
  // One subfolder was queued. It was stored under generation 0 and the run is generation 1, so its
  // stored folder is expected to exist.
  EXPECT_EQ(marks, std::vector<uint8_t>{folder_shouldexist});

  // A folder stored under the running generation may not exist yet.
  setGeneration(0);
  CFolderNode again;
  rootRecord(again, folder_shouldexist);
  CNextItemTree next2;
  pass(again, next2, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  marks.clear();
  next2.forEach([&](const TString&, const SNextItem& item) { marks.push_back(item.m_folderExistence); });
  EXPECT_EQ(marks, std::vector<uint8_t>{folder_maynotexist});
}

TEST_F(CopyFolderTest, DeletedAndUnmountedItems) {
  useNodesMode(0);
  writeFile(src + "/a.txt", 10);
  writeFile(src + "/vol/b.txt", 10);
  // The folder and its file get the same foreign device number, as on a real mounted volume. The
  // include rule below is what lets the backup cross to that device; without one the folder is
  // excluded, as the next test shows.
  source.setDevice(src + "/vol", 4242);
  source.setDevice(src + "/vol/b.txt", 4242);
  includeAlso(src + "/vol");
  ASSERT_NO_FATAL_FAILURE(backup());
  nextRun();
  // The volume is gone (its mount point folder removed) and a.txt was deleted.
  fs::remove_all(src + "/vol");
  ASSERT_EQ(unlink((src + "/a.txt").c_str()), 0);
  backup();
  EXPECT_EQ(messagesWith("mount point " + src + "/vol is excluded because it is not mounted").size(), 1u);
  EXPECT_TRUE(inStore("vol/b.txt"));
  EXPECT_TRUE(inStore(".savednodes/0-a.txt")) << testing::PrintToString(tree(store));
  EXPECT_FALSE(inStore("a.txt"));
}

// The same kind of device boundary without an include rule of its own: nothing of the folder is
// stored, and the reason is given once.
TEST_F(CopyFolderTest, ItemOnAnotherDiskIsExcludedWithItsReason) {
  useNodesMode(0);
  writeFile(src + "/other/b.txt", 10);
  source.setDevice(src + "/other", 777);
  backup();
  EXPECT_FALSE(inStore("other"));
  EXPECT_EQ(messagesWith("item other is excluded, reason: item " + src +
                         "/other is located on another disk, check if you would like to include it in the backup")
                .size(),
            1u);
}

TEST_F(CopyFolderTest, PartUploadsAndWholeUploads) {
  useNodesMode(0);
  // 65,537 bytes make two parts, one of 65,536 bytes at offset 0 and one of a single byte at
  // offset 65,536. A file of exactly 65,536 bytes still fits and is sent whole.
  engine.m_option.m_partSize = 65536;
  writeFile(src + "/over.bin", 65537, 'o');
  writeFile(src + "/exact.bin", 65536, 'e');
  backup();
  EXPECT_EQ(messagesWith("Upload part file over.bin offset 0 with file system name over.bin").size(), 1u);
  EXPECT_EQ(messagesWith("Upload part file over.bin offset 65536 with file system name over.bin").size(), 1u);
  EXPECT_EQ(messagesWith("Upload file exact.bin with file system name exact.bin").size(), 1u);
  EXPECT_EQ(fs::file_size(store + "/over.bin"), 65537u);
  EXPECT_EQ(fs::file_size(store + "/exact.bin"), 65536u);
}

// If the storage takes no parts, a file above the part size must travel in one piece. It then gets
// a transaction to itself, so the small file is not bound to its long upload.
TEST_F(CopyFolderTest, StorageWithoutPartsTakesLargeFileAloneAndWhole) {
  useNodesMode(0);
  mask.setBits(fs_noparts);
  engine.m_option.m_partSize = 65536;
  writeFile(src + "/big.bin", 65537);
  writeFile(src + "/small.txt", 10);
  backup();
  EXPECT_TRUE(messagesWith("Upload part").empty());
  std::vector<std::string> batches = messagesWith("Upload transaction for folder");
  ASSERT_EQ(batches.size(), 2u);
  for (const std::string& batch : batches) {
    const bool hasBig = batch.find("big.bin") != std::string::npos;
    const bool hasSmall = batch.find("small.txt") != std::string::npos;
    // The two values must differ, so a batch names one of the files and not both or neither.
    EXPECT_NE(hasBig, hasSmall) << batch;
  }
  EXPECT_EQ(fs::file_size(store + "/big.bin"), 65537u);
}

TEST_F(CopyFolderTest, LinkWithoutCopyLinksHasNoBody) {
  useNodesMode(0);
  // With link copying off a link is kept in the node record alone. The target does not exist,
  // which shows that it is not needed.
  engine.m_option.m_copyOption.m_bcopyLinks = false;
  ASSERT_EQ(symlink("nowhere", (src + "/ln").c_str()), 0);
  backup();
  EXPECT_EQ(messagesWith("Upload link ln with no body").size(), 1u);
}

TEST_F(CopyFolderTest, SmallFilePacks) {
  struct SCase {
    const char* name;
    std::vector<std::pair<std::string, size_t>> files;
    size_t packs;
  };
  // The bound is a quarter of the part size, 65,536 bytes. In the last case a.txt is just too
  // large, which leaves b.txt as the one small file, and a single file is not packed.
  const SCase cases[] = {
      {"one file", {{"a.txt", 100}}, 0},
      {"two files", {{"a.txt", 100}, {"b.txt", 100}}, 1},
      {"a quarter less one is small", {{"a.txt", 65535}, {"b.txt", 100}}, 1},
      {"a quarter is not small", {{"a.txt", 65536}, {"b.txt", 100}}, 0},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so source and store are emptied for each. The generation stays
    // 0, which is why the expected pack names all start with 0.
    fs::remove_all(src);
    fs::remove_all(store);
    fs::create_directories(src);
    fs::create_directories(store + "/.computer");
    engine.m_option.m_copyOption.m_nodePrefix = 0;
    useNodesMode(3);
    for (const auto& file : c.files) writeFile(src + "/" + file.first, file.second);
    backup();
    const std::vector<std::string> zips = zipsIn(store);
    EXPECT_EQ(zips.size(), c.packs) << testing::PrintToString(tree(store));
    if (c.packs == 1) {
      EXPECT_TRUE(zips[0] == "0_a.txt_more_2.zip" || zips[0] == "0_b.txt_more_2.zip") << zips[0];
    }
  }
}

// Follows a folder that is packed whole, then changed, then outgrows its pack. Its recorded size
// of 20 bytes is the sum of the two files.
TEST_F(CopyFolderTest, SmallFolderGrowsBeyondThePartSize) {
  useNodesMode(3);
  writeFile(src + "/small/a.txt", 10);
  writeFile(src + "/small/in/b.txt", 10);
  engine.m_folderSizes.m_lock.lock();
  engine.m_folderSizes.folderWithPath(TString((src + "/small").c_str()))->m_size = 20;
  engine.m_folderSizes.m_lock.unlock();
  backup();
  const std::vector<std::string> zips = zipsIn(store);
  ASSERT_EQ(zips.size(), 1u);
  // The count covers folders as well: small, a.txt, in and b.txt make 4. In the next run just
  // a.txt changes, so the new pack carries generation 1 and the count 1.
  EXPECT_EQ(zips[0], "0_small_folder_more_4.zip");
  EXPECT_FALSE(inStore("small"));

  // A changed item of the small folder goes into a pack of its own; the first pack stays for the others.
  nextRun();
  writeFile(src + "/small/a.txt", 12);
  backup();
  EXPECT_EQ(zipsIn(store), (std::vector<std::string>{"0_small_folder_more_4.zip", "1_small_folder_more_1.zip"}));

  nextRun();
  // 262,145 bytes are one more than a part, so the folder can no longer be kept as packed whole
  // and becomes a real folder in the storage.
  writeFile(src + "/small/huge.bin", kPart + 1);
  // A fixed time far in the past differs from the recorded one even if the runs follow each other
  // within a second.
  setTime(src + "/small", 2000000);
  backup();
  EXPECT_EQ(messagesWith("Folder " + src + "/small was small, but now it is more than").size(), 1u);
  EXPECT_TRUE(inStore("small/huge.bin")) << testing::PrintToString(tree(store));
  // The items that were in the pack are stored again below the new folder. Whether a.txt lies
  // there singly or in a pack of that folder is left open.
  EXPECT_TRUE(inStore("small/a.txt") || !zipsIn(store + "/small").empty());
  expectNoLeftovers();
}

// Every version of the record, at every depth, as "path@generation storage-name".
void collectVersions(const TNodeMap& nodes, const std::string& prefix, std::vector<std::string>& out) {
  for (const auto& entry : nodes) {
    const std::string path = prefix + entry.m_key.c_str();
    // Writes the version and then the items it holds under the same path, so an older version of a
    // folder brings its own subtree. A line reads like "small/a.txt@0 0_small_folder_more_4.zip",
    // the last word being the pack the item lies in.
    auto add = [&](const CFileSystemNode& version) {
      out.push_back(path + "@" + std::to_string(version.m_state.generation) + " " + version.m_fileSystemName.c_str());
      collectVersions(version.m_children, path + "/", out);
    };
    add(entry.m_value);
    for (const CFileSystemNode& version : entry.m_value.m_history) add(version);
  }
}

// The names below a small folder's version valid at a generation, as the generation view gives them.
std::vector<std::string> smallFolderAt(const TNodeMap& nodes, int64_t generation) {
  // The generation view rewrites the map it is given, so it works on a copy; the caller needs the
  // loaded record again for the next generation.
  TNodeMap view;
  view.copy(nodes);
  EErrorCode status;
  historyNodesWithGeneration(view, generation, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  std::vector<std::string> out;
  collectVersions(view, "", out);
  // Cuts "small/a.txt@0 name" down to "small/a.txt". This relies on item names without the @ sign.
  for (std::string& line : out) line = line.substr(0, line.find('@'));
  std::sort(out.begin(), out.end());
  return out;
}

// A small folder and its subfolder change their times in every run (items come and go), some runs
// fail half-way and are run again: the record keeps each version once, so it grows by the changes
// only, and every generation still shows the items it had.
TEST_F(CopyFolderTest, SmallFolderVersionsAreKeptOnceOverManyRuns) {
  useNodesMode(3);
  writeFile(src + "/small/a.txt", 10);
  writeFile(src + "/small/in/b.txt", 10);
  engine.m_folderSizes.m_lock.lock();
  engine.m_folderSizes.folderWithPath(TString((src + "/small").c_str()))->m_size = 20;
  engine.m_folderSizes.m_lock.unlock();
  backup();
  ASSERT_EQ(zipsIn(store), std::vector<std::string>{"0_small_folder_more_4.zip"});

  constexpr int kRuns = 8;
  // Entry g lists what the folder held in generation g. It starts with the first tree, and each
  // round copies the last entry, adds the new file and, in round 4, takes a.txt out.
  std::vector<std::vector<std::string>> expected{{"small", "small/a.txt", "small/in", "small/in/b.txt"}};
  for (int round = 1; round <= kRuns; ++round) {
    SCOPED_TRACE(round);
    nextRun();
    const std::string added = "small/in/f" + std::to_string(round) + ".txt";
    writeFile(src + "/" + added, 5);
    if (round == 4) {
      ASSERT_EQ(unlink((src + "/small/a.txt").c_str()), 0);
    }
    // The times are set after the files are written and removed, since those steps change the
    // folder times themselves. Each round uses new values, so both folders get a new version in
    // every run.
    setTime(src + "/small/in", 1000000 + round);
    setTime(src + "/small", 2000000 + round);
    std::vector<std::string> now = expected.back();
    now.push_back(added);
    if (round == 4) now.erase(std::find(now.begin(), now.end(), "small/a.txt"));
    std::sort(now.begin(), now.end());
    expected.push_back(now);
    if (round % 3 == 0) {
      // The pack's upload fails: the run stops, and the same generation is run again.
      backupFailingWrite(1);
    }
    // After the failure in rounds 3 and 6 this repeats the same generation, as nextRun is not
    // called in between. It must not add the versions of the broken attempt a second time.
    backup();
  }
  expectNoLeftovers();

  CFolderNode loaded;
  EErrorCode status;
  loadRootRecord(loaded, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  std::vector<std::string> versions;
  collectVersions(loaded.m_nodes, "", versions);
  std::sort(versions.begin(), versions.end());
  const auto repeated = std::adjacent_find(versions.begin(), versions.end());
  // Equal lines stand side by side after sorting, so adjacent_find is enough to detect a repeated
  // version. The message is evaluated only if the check fails, and then the iterator does point to
  // an element.
  EXPECT_TRUE(repeated == versions.end()) << "kept twice: " << *repeated;
  // Two folder versions and at most three item versions a run, plus the first tree.
  EXPECT_LE(versions.size(), 4u + 5u * kRuns) << testing::PrintToString(versions);
  for (int64_t generation = 0; generation <= kRuns; ++generation)
    EXPECT_EQ(smallFolderAt(loaded.m_nodes, generation), expected[static_cast<size_t>(generation)])
        << "generation " << generation;
}

// The counterpart of the vanished folder: opening fails, but the folder is still there. Skipping
// it would pass over existing data, so the pass has to fail and to name the folder together with
// the cause.
TEST_F(CopyFolderTest, UnreadableFolderThatStillExistsFails) {
  useNodesMode(0);
  writeFile(src + "/a.txt", 1);
  EErrorCode denied;
  denied.setFailure("cannot open folder, Permission denied");
  source.failNext(CFaultFileSystem::op_openFolder, denied);
  CFolderNode folder;
  rootRecord(folder);
  CNextItemTree next;
  EErrorCode status;
  pass(folder, next, status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_EQ(std::string(status.m_message.c_str()),
            "cannot analyze folder " + src + ", cannot open folder, Permission denied");
}

TEST_F(CopyFolderTest, StorageFailureMidBatchRollsBackAndTheNextRunCompletes) {
  useNodesMode(0);
  writeFile(src + "/a.txt", 10);
  writeFile(src + "/b.txt", 20);
  // The journal is written first, then a.txt and b.txt: the write of b.txt fails.
  backupFailingWrite(2);
  // The next pass rolls the unfinished transaction back and uploads everything.
  backup();
  EXPECT_EQ(fs::file_size(store + "/a.txt"), 10u);
  EXPECT_EQ(fs::file_size(store + "/b.txt"), 20u);
  expectNoLeftovers();
  // Bodies of the right size do not yet prove a complete run. The node file must list both files
  // as current too, or a later run would not know them as stored.
  CFolderNode loaded;
  EErrorCode status;
  loadRootRecord(loaded, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  ASSERT_NE(loaded.m_nodes.lookup("a.txt"), nullptr);
  EXPECT_EQ(loaded.m_nodes.lookup("a.txt")->m_state.state, node_current);
  EXPECT_EQ(loaded.m_nodes.lookup("b.txt")->m_state.state, node_current);
}

TEST_F(CopyFolderTest, RepeatedPassKeepsItsCopyFolderTransaction) {
  useNodesMode(3);
  writeFile(src + "/a.txt", 10);
  CCopyFolderTransactions& books = engine.m_option.m_copyOption.m_copyFolderTransactions;
  struct SCase {
    const char* name;
    bool committed;  // the transaction of the earlier pass was committed by its run
    uint64_t identifier;
    bool counted;  // the statistics hold counts (kept from the node file, or of this pass)
  };
  // The repeated pass has nothing to upload: its counts are those the node file kept; after the commit
  // a new transaction starts from zero.
  const SCase cases[] = {
      {"first pass", false, 101, true}, {"repeated pass", false, 101, true}, {"after the commit", true, 102, false}};
  // The cases build on each other. The counter starts at 100, so the first pass opens transaction
  // 101; the second finds it uncommitted and continues it; once it is marked as committed the
  // third has to open 102.
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.committed) books.m_commitedCopyFolderTransactions[101] = true;
    CFolderNode folder;
    rootRecord(folder);
    CNextItemTree next;
    EErrorCode status;
    pass(folder, next, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(folder.m_transactionStat.m_reserved1, c.identifier);
    EXPECT_EQ(books.m_copyFolderTransaction, c.identifier);
    EXPECT_TRUE(books.m_toCommitCopyFolderTransactions.contains(c.identifier));
    // The first pass counts the upload of a.txt. The second uploads nothing and shows the kept
    // counts, and the third begins a transaction with nothing to upload, so its volume is 0.
    EXPECT_EQ(folder.m_transactionStat.m_stage1Volume > 0, c.counted);
  }
}

TEST_F(CopyFolderTest, EstimateWritesNothingAndRecordsSizes) {
  useNodesMode(0);
  writeFile(src + "/a.txt", 1000);
  writeFile(src + "/sub/b.txt", 300);
  const std::vector<std::string> before = tree(store);
  EErrorCode status;
  // The change list is not marked here; the full-scan option is set instead, so that the walk also
  // reaches the subfolder and records its size.
  engine.m_option.m_copyOption.m_bfullScan = true;
  run(true, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(tree(store), before);
  EXPECT_TRUE(messagesWith("Upload transaction").empty());
  engine.m_folderSizes.m_lock.lock();
  const int64_t rootSize = engine.m_folderSizes.folderWithPath(TString(src.c_str()))->m_size;
  const int64_t subSize = engine.m_folderSizes.folderWithPath(TString((src + "/sub").c_str()))->m_size;
  engine.m_folderSizes.m_lock.unlock();
  // Lower bounds leave room for whatever a size includes beyond the file bytes. The upper bound
  // for sub shows that the 1000 bytes of a.txt were not counted there.
  EXPECT_GE(rootSize, 1000);
  EXPECT_GE(subSize, 300);
  EXPECT_LT(subSize, 1000);
}

TEST_F(CopyFolderTest, StoredNamesThatCollideIgnoringCaseAreUploadedAgain) {
  useNodesMode(0);
  writeFile(src + "/One.txt", 3);
  writeFile(src + "/two.txt", 4);
  backup();
  // A node list in which two items claim one storage name, ignoring case.
  CFolderNode stored;
  rootRecord(stored);
  EErrorCode status;
  loadSavedNodes(
      SRunContext{
          .m_storage = &storage, .m_feedback = &feedback, .m_hashEngine = &calculator, .m_option = &engine.m_option},
      stored, true, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  ASSERT_NE(stored.m_nodes.lookup("two.txt"), nullptr);
  // One.txt is stored under its own name, so the two entries now differ in nothing but case. On a
  // storage that ignores case they would share one body.
  stored.m_nodes.lookup("two.txt")->m_fileSystemName = "one.TXT";
  int32_t place = 0, compressed = 0;
  bool plain = true;
  folderTransactionSettings(0, place, plain, compressed);
  // saveSavedNodes adds the write of the node file to this journal, and execute then carries it
  // out. Both steps are needed before the next run can read the altered list.
  CTransactionJournal rewrite(place, plain, compressed);
  TString text;
  saveSavedNodes(SRunContext{.m_storage = &storage, .m_option = &engine.m_option}, stored, rewrite, nullptr, text,
                 status);
  rewrite.execute(
      SRunContext{.m_local = &source, .m_storage = &storage, .m_feedback = &feedback, .m_hashEngine = &calculator},
      stored.m_destinationPath, TString(), &engine.m_option.m_verifyMode, nullptr, false, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

  nextRun();
  backup();
  EXPECT_EQ(messagesWith("TESSALY BUG: two nodes " + store + "/one.txt with same name, remove both").size(), 1u);
  EXPECT_EQ(messagesWith("Upload file One.txt").size(), 1u);
  EXPECT_EQ(messagesWith("Upload file two.txt").size(), 1u);
  CFolderNode after;
  rootRecord(after);
  loadSavedNodes(
      SRunContext{
          .m_storage = &storage, .m_feedback = &feedback, .m_hashEngine = &calculator, .m_option = &engine.m_option},
      after, true, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // The stored names are compared after case folding, because a plain comparison would accept two
  // names that still collide on a storage that ignores case.
  TString folded1, folded2;
  normalizeCasefoldPath(after.m_nodes.lookup("One.txt")->m_fileSystemName, folded1, status);
  normalizeCasefoldPath(after.m_nodes.lookup("two.txt")->m_fileSystemName, folded2, status);
  EXPECT_FALSE(folded1 == folded2) << folded1.c_str();
  EXPECT_EQ(after.m_nodes.lookup("two.txt")->m_state.state, node_current);
}

}  // namespace

// A change of rights, owner or link target alone keeps type, size and the whole-second time: the item
// must still get a new generation (the old record goes to history), never be left as unchanged.
TEST_F(CopyFolderTest, RightsOwnerOrLinkTargetAloneAreAChange) {
  struct SCase {
    const char* what;
    // Making and changing the item are separate steps because the test fixes the time after each
    // of them. The two link targets have the same length, which is also the size of a link, so the
    // size gives no hint either.
    std::function<void()> make;    // the item, named "it" in the source
    std::function<int()> change;   // the change; answers 0 or an errno value
    bool needsRoot;
  } cases[] = {
      {"chmod of a file", [&] { writeFile(src + "/it", 10); }, [&] { return chmod((src + "/it").c_str(), 0600) ? errno : 0; },
       false},
      {"owner and group of a file", [&] { writeFile(src + "/it", 10); },
       [&] { return lchown((src + "/it").c_str(), 65534, 65534) ? errno : 0; }, true},
      {"link retargeted, same length",
       [&] { ASSERT_EQ(symlink("aaaa", (src + "/it").c_str()), 0); },
       [&] {
         if (unlink((src + "/it").c_str()) || symlink("bbbb", (src + "/it").c_str())) return errno;
         return 0;
       },
       false},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Giving a file to another owner takes root rights, so this case is passed over for an
    // ordinary user.
    if (c.needsRoot && geteuid() != 0) continue;
    fs::remove_all(src);
    fs::remove_all(store);
    fs::create_directories(src);
    fs::create_directories(store + "/.computer");
    // nextRun raised generation and prefix in the case before. Both return to 0 so that the
    // history name checked below starts with 0 again.
    setGeneration(0);
    engine.m_option.m_copyOption.m_nodePrefix = 0;
    useNodesMode(0);
    c.make();
    setTime(src + "/it", 1700000000);
    writeFile(src + "/same", 10);
    setTime(src + "/same", 1700000000);
    ASSERT_NO_FATAL_FAILURE(backup());
    nextRun();
    ASSERT_EQ(c.change(), 0);
    // Making the link anew gives it a new time, so the old one is restored. What remains different
    // is the rights, the owner or the target, and the backup has to notice that alone.
    setTime(src + "/it", 1700000000);
    ASSERT_NO_FATAL_FAILURE(backup());
    // The old record of the changed item is in history under generation 0. The untouched file
    // beside it shows that the run did not simply treat everything as changed.
    EXPECT_TRUE(inStore(".savednodes/0-it")) << testing::PrintToString(tree(store));
    EXPECT_FALSE(inStore(".savednodes/0-same")) << testing::PrintToString(tree(store));
  }
}
