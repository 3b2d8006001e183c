/*
 * Tests the operations built on top of a file system: size and existence queries, creating missing
 * parent folders, changing owners through a tree, and moving an item out of the way of a copy.
 * `fs` works on the disk directly, while `fault` records each call and can refuse chosen ones,
 * which makes the order and number of calls visible. Statuses are often preset with a failure,
 * because some operations must clear it, some must keep it and moveExistingItemAside decides by
 * it.
 */
#include "filesystem/nodeoperations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filesystem/CLocalFileSystem.h"
#include "tests/filesystem/FaultFixture.h"
#include "tests/support/NobodyThread.h"
#include "tests/support/TStringText.h"

using testsupport::text;

namespace {

using NodeOperationsTest = FaultFileSystemTest;

// ---- node queries -------------------------------------------------------------------------------

TEST_F(NodeOperationsTest, QueriesDescribeWhatIsThere) {
  write("file", "12345");
  makeFolder("folder");
  link("file", "link");
  // The link points to a 5-byte file but counts as a node of size 0 that is not a file, so queries
  // do not follow links. A path that leads through a file ("file/below") is simply absent, not an
  // error.
  struct SCase {
    const char* name;
    int64_t size;
    bool isFile;
    bool exists;
  } cases[] = {{"missing", 0, false, false},
               {"file", 5, true, true},
               {"folder", 0, false, true},
               {"link", 0, false, true},
               {"file/below", 0, false, false}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    EErrorCode status;
    // An old failure in the status must not survive a query that succeeds, even when the answer is
    // that nothing is there.
    status.setFailure("stale");
    int64_t size = -7;
    fs.fileSize(p(c.name), size, status);
    EXPECT_EQ(status.m_level, 0);
    EXPECT_TRUE(status.m_message.isEmpty());
    EXPECT_EQ(size, c.size);

    // Starting from the opposite answer shows that the call really writes its result.
    bool isFile = !c.isFile;
    int64_t fileSize = -7;
    fs.isFileExist(p(c.name), isFile, status, &fileSize);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_EQ(isFile, c.isFile);
    EXPECT_EQ(fileSize, c.isFile ? c.size : -7) << "only a file writes its size";
    fs.isFileExist(p(c.name), isFile, status);
    EXPECT_EQ(isFile, c.isFile);

    bool exists = !c.exists;
    fs.isNodeExist(p(c.name), exists, status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_EQ(exists, c.exists);
  }
}

TEST_F(NodeOperationsTest, QueryFailuresAreReturnedUnchanged) {
  write("file", "12345");
  EErrorCode refused;
  refused.setFailure("cannot stat file x");
  refused.m_bAccessDenied = true;
  // Three stat calls are refused, one for each of the queries below.
  fault.failNext(CFault::op_statNode, refused, 3);
  EErrorCode status;
  int64_t size = -7;
  fault.fileSize(p("file"), size, status);
  EXPECT_EQ(text(status.m_message), "cannot stat file x");
  EXPECT_TRUE(status.m_bAccessDenied);
  // A failed query leaves the caller's size untouched, unlike a missing node, which sets it to 0.
  EXPECT_EQ(size, -7);
  bool flag = true;
  fault.isFileExist(p("file"), flag, status, &size);
  EXPECT_EQ(text(status.m_message), "cannot stat file x");
  EXPECT_EQ(size, -7);
  fault.isNodeExist(p("file"), flag, status);
  EXPECT_EQ(text(status.m_message), "cannot stat file x");
}

// ---- makeSureFolderExists -----------------------------------------------------------------------

TEST_F(NodeOperationsTest, MissingFoldersAreCreatedFromTheTopDown) {
  SAttributes attributes;
  attributes.attributes[TString("attr_mode")] = TString("1");
  attributes.extendedAttributes[TString("user.x")] = TString("y");
  EErrorCode status;
  makeSureFolderExists(&fault, p("a/b/c"), attributes, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(fault.paths(CFault::op_createFolder), (std::vector<std::string>{s("a"), s("a/b"), s("a/b/c")}));
  // The search climbs from the wanted folder until it finds one that exists, here the scratch
  // folder, and only then are the missing ones created on the way back down.
  EXPECT_EQ(fault.paths(CFault::op_statNode),
            (std::vector<std::string>{s("a/b/c"), s("a/b"), s("a"), folder.path()}));
  // The caller's attributes are used up: both maps come back empty.
  EXPECT_EQ(attributes.attributes.count(), 0u);
  EXPECT_EQ(attributes.extendedAttributes.count(), 0u);
  struct stat st;
  EXPECT_EQ(stat(s("a/b/c").c_str(), &st), 0);

  fault.clearCalls();
  makeSureFolderExists(&fault, p("a/b"), status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(fault.countOf(CFault::op_createFolder), 0);
}

TEST_F(NodeOperationsTest, FolderCreationFailures) {
  write("file", "x");
  EErrorCode status;
  // The message names the ancestor that blocks the path, not the folder that was asked for.
  makeSureFolderExists(&fs, p("file/b/c"), status);
  EXPECT_EQ(text(status.m_message), s("file") + " is not a folder");
  EXPECT_EQ(status.m_level, 2);

  makeSureFolderExists(&fs, TString(""), status);
  EXPECT_EQ(text(status.m_message), "cannot parse path, path is empty");

  fault.clearCalls();
  makeSureFolderExists(&fault, TString("relative"), status);
  EXPECT_EQ(text(status.m_message), "cannot parse path, path is empty");
  // "relative" is looked up once; its parent is empty, so the climb ends with the same failure as
  // an empty path.
  EXPECT_EQ(fault.countOf(CFault::op_statNode), 1);

  EErrorCode refused;
  refused.setFailure("no access");
  refused.m_bAccessDenied = true;
  // One creation is let through and the next refused: "x" is made, "x/y" fails and "x/y/z" is
  // never tried. The message names the folder that failed, and "x" stays.
  fault.failNext(CFault::op_createFolder, refused, 1, 1);
  makeSureFolderExists(&fault, p("x/y/z"), status);
  EXPECT_EQ(text(status.m_message), "cannot make sure that folder " + s("x/y") + " exists: no access");
  EXPECT_TRUE(status.m_bAccessDenied);
  EXPECT_TRUE(exists("x"));

  fault.failNext(CFault::op_statNode, refused);
  makeSureFolderExists(&fault, p("q"), status);
  EXPECT_EQ(text(status.m_message), "cannot make sure that folder " + s("q") + " exists: no access");
}

// ---- setOwnerRecursively ------------------------------------------------------------------------

TEST_F(NodeOperationsTest, OwnersTravelAsSignedTextsDepthFirst) {
  makeFolder("tree");
  write("tree/file", "x");
  makeFolder("tree/sub");
  write("tree/sub/inner", "y");
  link("/etc", "tree/link");
  // The calls are recorded and answered as successful without touching the disk, so the test needs
  // no right to change owners.
  fault.answerWithoutRunning(CFault::op_setAttr);
  EErrorCode status;
  // 4294967294 is 2^32 - 2, which as a signed 32-bit number is -2. The owner therefore has to
  // travel as the text "-2".
  setOwnerRecursively(&fault, p("tree"), static_cast<int32_t>(4294967294u), 20, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

  std::vector<std::string> seen;
  for (const auto& call : fault.calls()) {
    if (call.operation != CFault::op_setAttr) continue;
    seen.push_back(call.path);
    std::vector<std::pair<std::string, std::string>> sorted = call.attributes;
    // The pairs are sorted because their order in the call is not part of the check; that there
    // are exactly two is.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::pair<std::string, std::string>>{{"attr_group", "20"}, {"attr_owner", "-2"}}));
  }
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen.front(), s("tree"));
  // Entries of one folder arrive in whatever order the disk lists them, so only the set is
  // compared. The root must still come first, and "tree/sub/inner" directly after "tree/sub",
  // whose only entry it is.
  std::vector<std::string> sorted(seen.begin() + 1, seen.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{s("tree/file"), s("tree/link"), s("tree/sub"), s("tree/sub/inner")}));
  const auto sub = std::find(seen.begin(), seen.end(), s("tree/sub"));
  EXPECT_EQ(*(sub + 1), s("tree/sub/inner")) << "a folder's contents follow the folder itself";
  // Two folders are opened, "tree" and "tree/sub". Entering the link to /etc would make it three.
  EXPECT_EQ(fault.countOf(CFault::op_openFolder), 2) << "the link is not entered";
}

TEST_F(NodeOperationsTest, OwnerWalkStopsAtTheFirstFailure) {
  makeFolder("tree");
  write("tree/a", "x");
  write("tree/b", "x");
  fault.answerWithoutRunning(CFault::op_setAttr);
  EErrorCode refused;
  refused.setFailure("cannot set file owner and group id for x");
  // The first change, on "tree" itself, passes and the second, on whichever child is listed first,
  // fails. The other child is never tried, hence two calls.
  fault.failNext(CFault::op_setAttr, refused, 1, 1);
  EErrorCode status;
  setOwnerRecursively(&fault, p("tree"), 1, 1, status);
  EXPECT_EQ(text(status.m_message), "cannot set file owner and group id for x");
  EXPECT_EQ(fault.countOf(CFault::op_setAttr), 2);
  EXPECT_EQ(fault.countOf(CFault::op_closeFolder), 1) << "the folder is closed on the way out";
}

// The Unix file system and the local one the application uses both take the descriptor walk (its
// failure texts show it), never the walk by path.
TEST_F(NodeOperationsTest, OwnerWalkOnTheDiskFollowsNoLink) {
  if (geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  CLocalFileSystem local;
  local.setup(CStorageLocation(folder.path().c_str()), "", "");
  // The casts give both pointers the common base type that the initializer list needs.
  for (CBaseFileSystem* walker : {static_cast<CBaseFileSystem*>(&fs), static_cast<CBaseFileSystem*>(&local)}) {
  SCOPED_TRACE(walker == &fs ? "unix" : "local");
  // The second round starts among the items of the first, so they are deleted here. In the first
  // round there is nothing to delete, which is why this status is not looked at.
  EErrorCode cleaning;
  walker->deleteNode(p("tree"), false, cleaning);
  walker->deleteNode(p("outsideFolder"), false, cleaning);
  walker->deleteNode(p("outside"), false, cleaning);
  walker->deleteNode(p("treeLink"), false, cleaning);
  makeFolder("tree");
  write("tree/file", "x");
  makeFolder("tree/sub");
  write("tree/sub/inner", "y");
  write("outside", "z");
  makeFolder("outsideFolder");
  write("outsideFolder/kept", "k");
  link(s("outside"), "tree/link");
  link(s("outsideFolder"), "tree/sub/folderLink");
  link(s("tree"), "treeLink");

  EErrorCode status;
  // A link given as the path is changed itself; the tree it points to is not walked.
  setOwnerRecursively(walker, p("treeLink"), 65534, 65533, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  struct stat st;
  ASSERT_EQ(lstat(s("treeLink").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  ASSERT_EQ(lstat(s("tree/file").c_str(), &st), 0);
  // The file still belongs to root: the walk stopped at the link and did not pass into "tree".
  EXPECT_EQ(st.st_uid, 0u);

  setOwnerRecursively(walker, p("tree"), 65534, 65533, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // lstat reads the links' own owners, which must change like those of the other entries, while
  // the items they point to stay with root in the loop after this one.
  for (const char* name : {"tree", "tree/file", "tree/sub", "tree/sub/inner", "tree/link", "tree/sub/folderLink"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(lstat(s(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65533u);
  }
  for (const char* name : {"outside", "outsideFolder", "outsideFolder/kept"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(lstat(s(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
  }

  setOwnerRecursively(walker, p("missing"), 1, 1, status);
  EXPECT_EQ(text(status.m_message), sys("cannot setAttr(lstat) file " + s("missing"), ENOENT));
  }
  EErrorCode ignored;
  local.destroy(ignored);
}

TEST_F(NodeOperationsTest, OwnerWalkWithoutChangesNeedsNoPrivileges) {
  makeFolder("mine");
  write("mine/file", "x");
  ASSERT_EQ(chown(s("mine").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(s("mine/file").c_str(), 65534, 65534), 0);
  // Others need search permission on the scratch folder, or nobody could not reach "mine" at all.
  ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
  EErrorCode unchanged, changed;
  bool ran = testsupport::runAsNobody([&] {
    // Asking for the owner and group that are already there has to succeed without privileges. The
    // next call asks for root's and fails with EPERM on the top folder.
    setOwnerRecursively(&fs, p("mine"), 65534, 65534, unchanged);
    setOwnerRecursively(&fs, p("mine"), 0, 0, changed);
  });
  if (!ran) GTEST_SKIP() << "cannot run as nobody";
  EXPECT_TRUE(unchanged.isSuccess()) << unchanged.m_message.c_str();
  EXPECT_EQ(text(changed.m_message), sys("cannot set file owner and group id for " + s("mine"), EPERM));
  EXPECT_TRUE(changed.m_bAccessDenied);
}

// ---- moveExistingItemAside ----------------------------------------------------------------------

EErrorCode copyFailure() {
  // A plain failure with no cause flag set. This is the state in which moveExistingItemAside looks
  // for an item in the way.
  EErrorCode status;
  status.setFailure("cannot copy file");
  return status;
}

TEST_F(NodeOperationsTest, ItemInTheWayMovesIntoFilesWithoutReplacingEarlierOnes) {
  makeFolder("dir");
  write("dir/item", "first");
  EErrorCode status = copyFailure();
  moveExistingItemAside(&fs, p("dir/item"), &feedback, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // A successful move clears the caller's failure, which tells it that the copy can be tried
  // again.
  EXPECT_EQ(status.m_level, 0);
  EXPECT_FALSE(exists("dir/item"));
  EXPECT_EQ(read("dir/_files/item"), "first");
  EXPECT_EQ(feedback.texts().back(), "item " + s("dir/item") + " already exists - move to _files");

  write("dir/item", "second");
  // The last move cleared the status, and the operation acts only on a failure, so each round sets
  // one again.
  status = copyFailure();
  moveExistingItemAside(&fs, p("dir/item"), &feedback, status);
  ASSERT_TRUE(status.isSuccess());
  write("dir/item", "third");
  status = copyFailure();
  moveExistingItemAside(&fs, p("dir/item"), &feedback, status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_EQ(read("dir/_files/item"), "first");
  // A taken name gets the next free number: "item" stays the first one, then come "item_1" and
  // "item_2". Nothing already in "_files" is overwritten.
  EXPECT_EQ(read("dir/_files/item_1"), "second");
  EXPECT_EQ(read("dir/_files/item_2"), "third");

  makeFolder("dir/folder");
  write("dir/folder/inside", "kept");
  status = copyFailure();
  moveExistingItemAside(&fs, p("dir/folder"), &feedback, status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_EQ(read("dir/_files/folder/inside"), "kept");
}

TEST_F(NodeOperationsTest, FailuresWithAnotherCauseAreLeftAlone) {
  write("item", "x");
  struct SCase {
    const char* name;
    // A plain function pointer is enough, because the lambdas capture nothing. Each one adds a
    // single mark to the same basic failure.
    void (*mark)(EErrorCode&);
  } cases[] = {
      {"access denied", [](EErrorCode& s) { s.m_bAccessDenied = true; }},
      {"network", [](EErrorCode& s) { s.m_bNetwork = true; }},
      {"relogin", [](EErrorCode& s) { s.m_bRelogin = true; }},
      {"disk full", [](EErrorCode& s) { s.m_bDiskFull = true; }},
      {"broken file", [](EErrorCode& s) { s.m_bBroken = true; }},
      {"stopped", [](EErrorCode& s) { s.m_level = EErrorCode::levelStopped; }},
      {"level 0x08", [](EErrorCode& s) { s.m_level = 0x0A; }},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    EErrorCode status = copyFailure();
    c.mark(status);
    const EErrorCode before = status;
    moveExistingItemAside(&fault, p("item"), &feedback, status);
    EXPECT_EQ(text(status.m_message), text(before.m_message));
    EXPECT_EQ(status.m_level, before.m_level);
  }
  // Not one call reached the storage: the marks alone decide, before the item is looked up.
  EXPECT_TRUE(fault.calls().empty());
  EXPECT_EQ(read("item"), "x");

  // Nothing in the way: the caller's failure stays.
  EErrorCode status = copyFailure();
  moveExistingItemAside(&fs, p("nothing"), &feedback, status);
  EXPECT_EQ(text(status.m_message), "cannot copy file");
}

TEST_F(NodeOperationsTest, StoragesThatCannotRenameDeleteTheItem) {
  // With both renames ruled out the item is deleted: a file through deleteFile, a folder with its
  // contents through deleteNode. No "_files" folder is created on the way.
  fault.setCapabilities(fs_nofolderrename | fs_nofilerename);
  write("file", "x");
  makeFolder("folder");
  write("folder/inside", "y");
  EErrorCode status = copyFailure();
  moveExistingItemAside(&fault, p("file"), &feedback, status);
  ASSERT_TRUE(status.isSuccess());
  status = copyFailure();
  moveExistingItemAside(&fault, p("folder"), &feedback, status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_EQ(fault.paths(CFault::op_deleteFile), std::vector<std::string>{s("file")});
  EXPECT_EQ(fault.paths(CFault::op_deleteNode), std::vector<std::string>{s("folder")});
  EXPECT_FALSE(exists("file"));
  EXPECT_FALSE(exists("folder"));
  EXPECT_FALSE(exists("_files"));
  EXPECT_EQ(feedback.texts().back(), "item " + s("folder") + " already exists - remove");

  // A failed deletion replaces the caller's failure.
  write("file", "x");
  EErrorCode refused;
  refused.setFailure("cannot delete file");
  // A refused deletion takes the place of "cannot copy file", whereas a refused move is appended
  // to it, as the next test shows.
  fault.failNext(CFault::op_deleteFile, refused);
  status = copyFailure();
  moveExistingItemAside(&fault, p("file"), &feedback, status);
  EXPECT_EQ(text(status.m_message), "cannot delete file");
}

TEST_F(NodeOperationsTest, FailuresToMoveAreMergedIntoTheCallersFailure) {
  write("item", "x");
  EErrorCode refused;
  refused.setFailure("cannot rename file");
  fault.failNext(CFault::op_renameNode, refused);
  EErrorCode status = copyFailure();
  moveExistingItemAside(&fault, p("item"), &feedback, status);
  // The caller's text stays in front and the cause of the failed move follows after "(AND)". The
  // item itself remains where it was.
  EXPECT_EQ(text(status.m_message), "cannot copy file (AND) cannot move to _files, cannot rename file");
  EXPECT_EQ(read("item"), "x");

  makeFolder("other");
  write("other/item", "x");
  // A file holds the name "_files", so the folder cannot be made. The message of the folder check
  // then becomes the second half of the merged text.
  write("other/_files", "a file where the folder should be");
  status = copyFailure();
  moveExistingItemAside(&fs, p("other/item"), &feedback, status);
  EXPECT_EQ(text(status.m_message),
            "cannot copy file (AND) cannot move to _files, " + s("other/_files") + " is not a folder");

  // This time the stat call is refused, with the same prepared failure. The text still says
  // "rename" for that reason, although the lookup of the item is what failed.
  fault.failNext(CFault::op_statNode, refused);
  status = copyFailure();
  moveExistingItemAside(&fault, p("item"), &feedback, status);
  EXPECT_EQ(text(status.m_message), "cannot copy file (AND) cannot move to _files, cannot rename file");
}

}  // namespace
