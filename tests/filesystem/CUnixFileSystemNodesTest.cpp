/*
 * Runs node operations (create, link, delete, rename, truncate) through the fixture's `fs` and
 * then looks at the real disk with lstat, read and flagsOf. Expected messages are put together by
 * sys() from a text and an errno value, so the wording is pinned along with the outcome.
 * Permission cases pass the same call through runAsNobody. The later tests put the immutable or
 * append-only flag on an item first, then check both the result of the operation and the flags
 * that remain. They probe for flag support on an item that already exists, before setting a flag.
 */
#include <errno.h>
#include <sys/stat.h>

#include <string>

#include "tests/filesystem/UnixFixture.h"
#include "tests/support/NobodyThread.h"
#include "tests/support/SystemTools.h"
#include "tests/support/TmpfsMount.h"

using platform::UF_APPEND;
using platform::UF_IMMUTABLE;

using UnixNodes = UnixFileSystemTest;

TEST_F(UnixNodes, CreateFolder) {
  write("file", "x");
  makeFolder("dir");
  // An `error` of 0 means success is expected. The "file" row shows that a regular file of that
  // name also counts as existed, so success alone does not prove there is a folder. Parents are
  // not created on the way, hence ENOENT for "missing/new".
  struct {
    const char* name;
    int error;
    bool existed;
  } cases[] = {{"new", 0, false}, {"dir", 0, true}, {"file", 0, true}, {"missing/new", ENOENT, false}};
  for (auto& c : cases) {
    EErrorCode status;
    // Starts as the opposite of the expected answer, so a call that never writes it is caught: for
    // "new" it goes in true and must come out false.
    bool existed = !c.existed;
    fs.createFolder(p(c.name), existed, status);
    if (c.error) {
      EXPECT_EQ(status.m_message, sys("cannot create folder " + s(c.name) + ":", c.error).c_str());
      continue;
    }
    EXPECT_EQ(status.m_level, 0) << c.name;
    EXPECT_EQ(existed, c.existed) << c.name;
  }
  struct stat st;
  ASSERT_EQ(lstat(s("new").c_str(), &st), 0);
  // The mask can only be read by replacing it, so it is set to 0 and put back at once. A mask of
  // 022 leaves 0755 as it is, while 077 turns the expected mode into 0700.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);

  // Refused for nobody: access denied, and the flags are not lifted for that.
  EErrorCode status;
  // These checks run only if runAsNobody reports that it could act as nobody; otherwise they are
  // passed over and the test still succeeds.
  bool existed = false;
  if (testsupport::runAsNobody([&] { fs.createFolder(p("dir/sub"), existed, status); })) {
    EXPECT_EQ(status.m_message, sys("cannot create folder " + s("dir/sub") + ":", EACCES).c_str());
    EXPECT_TRUE(status.m_bAccessDenied);
  }
}

TEST_F(UnixNodes, LinksAndTheirTargets) {
  EErrorCode status;
  fs.createLink(p("rel"), "a/b", 5, status);
  EXPECT_EQ(status.m_level, 0);
  // The name is taken, so this must fail without touching the first link: the target read below is
  // still "a/b".
  fs.createLink(p("rel"), "other", 0, status);
  EXPECT_EQ(status.m_message, sys("cannot create link " + s("rel") + " pointed to other", EEXIST).c_str());

  TString target;
  int32_t options = 77;
  fs.statLinkTarget(p("rel"), target, options, status);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_EQ(target, "a/b");
  EXPECT_EQ(target.length(), 3);
  EXPECT_EQ(options, 77);  // left as the caller set it

  // A long target comes back cut: 3000 characters go in, 2048 come out. A caller that gets exactly
  // 2048 cannot tell whether that was the whole target.
  const std::string longTarget(3000, 't');
  link(longTarget, "long");
  fs.statLinkTarget(p("long"), target, options, status);
  EXPECT_EQ(target.length(), 2048);

  // EINVAL is what reading a link gives for a node that exists but is not a symbolic link.
  write("file", "x");
  fs.statLinkTarget(p("file"), target, options, status);
  EXPECT_EQ(status.m_message, sys("cannot stat link " + s("file"), EINVAL).c_str());
}

TEST_F(UnixNodes, DeleteFileAndDeleteNodeOfMissingItems) {
  EErrorCode status;
  // The flag in second place decides whether a missing item counts as a failure: false gives level
  // 0, true reports it. deleteNode follows the same rule.
  fs.deleteFile(p("missing"), false, status);
  EXPECT_EQ(status.m_level, 0);
  fs.deleteFile(p("missing"), true, status);
  EXPECT_EQ(status.m_message, sys("cannot delete " + s("missing"), ENOENT).c_str());
  fs.deleteNode(p("missing"), false, status);
  EXPECT_EQ(status.m_level, 0);
  // Planted before the call, so the check below proves that a reused status loses its old network
  // flag instead of carrying it into an unrelated failure.
  status.m_bNetwork = true;
  fs.deleteNode(p("missing"), true, status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(status.m_message, ("cannot delete node ( cannot stat file) " + s("missing")).c_str());
  EXPECT_FALSE(status.m_bNetwork);

  write("f", "x");
  fs.deleteFile(p("f"), true, status);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_FALSE(exists("f"));
}

TEST_F(UnixNodes, DeleteNodeRemovesTreesButNeverFollowsLinks) {
  // Both links point to this second folder. If a deletion went through either of them, "keep"
  // would be gone at the last check.
  testsupport::CTempFolder outside;
  ASSERT_TRUE(testsupport::writeFileBytes(outside.sub("keep"), "x"));
  makeFolder("tree");
  makeFolder("tree/a");
  makeFolder("tree/a/b");
  write("tree/a/b/f", "x");
  write("tree/g", "x");
  link(outside.path(), "tree/toOutside");
  link(outside.path(), "topLink");
  // A pipe is neither file, folder nor link. The deletion must remove it by name, since opening
  // one for reading can block until a writer turns up.
  ASSERT_EQ(mkfifo(s("tree/pipe").c_str(), 0644), 0);

  EErrorCode status;
  fs.deleteNode(p("topLink"), true, status);  // the link itself goes
  EXPECT_EQ(status.m_level, 0);
  EXPECT_FALSE(exists("topLink"));
  fs.deleteNode(p("tree"), true, status);
  EXPECT_EQ(status.m_level, 0) << status.m_message.c_str();
  EXPECT_FALSE(exists("tree"));
  struct stat st;
  EXPECT_EQ(lstat(outside.sub("keep").c_str(), &st), 0);
}

TEST_F(UnixNodes, DeleteNodeOfAFolderWith2500Entries) {
  makeFolder("many");
  // Entries vanish while the folder is being emptied. A walk that passed over some of them would
  // leave the folder non-empty, and its own removal would fail. The non-empty "zz" adds a descent
  // into a subfolder to the same walk.
  for (int i = 0; i < 2500; ++i) write("many/" + std::to_string(i), "");
  makeFolder("many/zz");
  write("many/zz/inner", "x");
  EErrorCode status;
  fs.deleteNode(p("many"), true, status);
  EXPECT_EQ(status.m_level, 0) << status.m_message.c_str();
  EXPECT_FALSE(exists("many"));
}

TEST_F(UnixNodes, DeleteNodeFailureNamesTheChild) {
  makeFolder("locked");
  makeFolder("locked/inner");
  write("locked/inner/f", "x");
  EErrorCode status;
  if (!testsupport::runAsNobody([&] { fs.deleteNode(p("locked"), true, status); }))
    GTEST_SKIP() << "needs root to act as nobody";
  // Each folder level adds its own prefix to the child's failure: one for "locked/inner", one for
  // "locked", and then the message of the file that could not be removed. The path named is thus
  // the deepest one, not the one passed in.
  EXPECT_EQ(status.m_message,
            ("cannot delete (list folder): cannot delete (list folder): " + sys("cannot delete " + s("locked/inner/f"), EACCES))
                .c_str());
  EXPECT_TRUE(status.m_bAccessDenied);
  EXPECT_TRUE(exists("locked/inner/f"));
}

TEST_F(UnixNodes, RenameNode) {
  write("a", "1");
  write("b", "2");
  EErrorCode status;
  fs.renameNode(p("a"), p("c"), status);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_EQ(read("c"), "1");
  fs.renameNode(p("c"), p("b"), status);  // an existing file is replaced
  EXPECT_EQ(read("b"), "1");
  fs.renameNode(p("missing"), p("d"), status);
  EXPECT_EQ(status.m_message, sys("cannot rename file " + s("missing") + " to " + s("d"), ENOENT).c_str());

  // A rename cannot cross file systems, so a target on a separate mount forces EXDEV. Where
  // mounting is impossible the test is marked skipped, but only after the checks above have run.
  testsupport::CTmpfsMount other;
  if (!other.mounted()) GTEST_SKIP() << other.reason();
  fs.renameNode(p("b"), other.sub("b").c_str(), status);
  EXPECT_EQ(status.m_message, sys("cannot rename file " + s("b") + " to " + other.sub("b"), EXDEV).c_str());
  EXPECT_EQ(read("b"), "1");  // nothing copied, nothing lost
}

TEST_F(UnixNodes, TemporaryFolders) {
  EErrorCode status;
  TString made;
  // The result is as long as the template and keeps its first 14 characters, so only the five
  // trailing X can differ.
  fs.tmpFolder("/tmp/uploadzipXXXXX", made, status);
  ASSERT_EQ(status.m_level, 0) << status.m_message.c_str();
  EXPECT_EQ(made.length(), static_cast<int32_t>(strlen("/tmp/uploadzipXXXXX")));
  EXPECT_TRUE(made.startsWith("/tmp/uploadzip"));
  struct stat st;
  EXPECT_EQ(lstat(made.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // This folder lies outside the fixture's own folder, so the test has to remove it itself.
  rmdir(made.c_str());

  fs.tmpFolder(p("missing/tXXXXX"), made, status);
  EXPECT_EQ(status.m_message, sys("cannot create temporary folder " + s("missing/tXXXXX") + ":", ENOENT).c_str());
}

// ---- items locked with the immutable and append-only flags ----------------------------------------

TEST_F(UnixNodes, CreatingAFileInALockedFolderRelocksIt) {
  makeFolder("locked");
  REQUIRE_FLAG_SUPPORT(s("locked"));
  // The flag is set with chattr and read back with lsattr as well as flagsOf, so the platform
  // functions are checked against an independent tool. An immutable folder accepts no new entries,
  // so openFile has to lift the flag, create the file and set it again.
  ASSERT_TRUE(testsupport::runTool({"chattr", "+i", s("locked")}));
  EErrorCode status;
  int32_t handle = -1;
  fs.openFile(p("locked/new"), false, false, false, false, -1, handle, status);
  ASSERT_EQ(status.m_level, 0) << status.m_message.c_str();
  fs.writeFile(handle, "data", status);
  fs.closeFile(handle, false, status);
  EXPECT_EQ(read("locked/new"), "data");
  EXPECT_EQ(flagsOf(s("locked")), UF_IMMUTABLE);  // locked again, and nothing added
  const std::string letters = testsupport::lsattrLetters(s("locked"));
  EXPECT_NE(letters.find('i'), std::string::npos) << letters;
  EXPECT_EQ(letters.find('a'), std::string::npos) << letters;
  // The lock belongs to the folder alone; a file created while it was lifted must not end up with
  // it.
  EXPECT_EQ(flagsOf(s("locked/new")), 0u);

  // The folder is locked again by now, so createFolder and createLink each have to lift and
  // restore the flag for themselves.
  bool existed = true;
  fs.createFolder(p("locked/sub"), existed, status);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_FALSE(existed);
  fs.createLink(p("locked/link"), "x", 0, status);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_EQ(flagsOf(s("locked")), UF_IMMUTABLE);
}

TEST_F(UnixNodes, RenamingALockedFileKeepsItsLock) {
  write("f", "x");
  REQUIRE_FLAG_SUPPORT(s("f"));
  ASSERT_TRUE(testsupport::runTool({"chattr", "+i", s("f")}));
  EErrorCode status;
  // An immutable file cannot be renamed, so its flag is lifted under the old name and has to be
  // restored under the new one.
  fs.renameNode(p("f"), p("g"), status);
  ASSERT_EQ(status.m_level, 0) << status.m_message.c_str();
  EXPECT_FALSE(exists("f"));
  EXPECT_EQ(flagsOf(s("g")), UF_IMMUTABLE);  // "i" alone: no append-only added
  const std::string letters = testsupport::lsattrLetters(s("g"));
  EXPECT_NE(letters.find('i'), std::string::npos) << letters;
  EXPECT_EQ(letters.find('a'), std::string::npos) << letters;
  EXPECT_EQ(flagsOf(folder.path()), 0u);

  // A rename that still fails puts the lock back where the item is.
  makeFolder("full");
  // A folder can replace another only if that one is empty. This file makes the rename fail with
  // ENOTEMPTY even after the lock on "dir" is lifted, which is the path that has to restore it.
  write("full/x", "1");
  makeFolder("dir");
  ASSERT_EQ(platform::setFileFlags(s("dir").c_str(), UF_IMMUTABLE), 0);
  fs.renameNode(p("dir"), p("full"), status);
  EXPECT_EQ(status.m_message, sys("cannot rename file " + s("dir") + " to " + s("full"), ENOTEMPTY).c_str());
  EXPECT_EQ(flagsOf(s("dir")), UF_IMMUTABLE);
}

TEST_F(UnixNodes, DeletingLockedItems) {
  makeFolder("parent");
  write("parent/f", "x");
  REQUIRE_FLAG_SUPPORT(s("parent"));
  ASSERT_TRUE(testsupport::runTool({"chattr", "+i", s("parent/f")}));
  ASSERT_TRUE(testsupport::runTool({"chattr", "+ia", s("parent")}));
  EErrorCode status;
  // Two locks stand in the way: the file's own, which goes with the file, and the parent's, which
  // forbids removing entries and must return with both flags.
  fs.deleteNode(p("parent/f"), true, status);
  EXPECT_EQ(status.m_level, 0) << status.m_message.c_str();
  EXPECT_FALSE(exists("parent/f"));
  EXPECT_EQ(flagsOf(s("parent")), UF_IMMUTABLE | UF_APPEND);  // the folder's flags are back
  const std::string letters = testsupport::lsattrLetters(s("parent"));
  EXPECT_NE(letters.find('i'), std::string::npos) << letters;
  EXPECT_NE(letters.find('a'), std::string::npos) << letters;

  // A locked folder with locked children goes as a whole.
  makeFolder("tree");
  makeFolder("tree/sub");
  write("tree/sub/f", "x");
  write("tree/g", "y");
  // Every node carries its own lock, so lifting just the top one is not enough: removing
  // "tree/sub/f" needs the flags of both the file and "tree/sub" out of the way.
  for (const char* item : {"tree/sub/f", "tree/g", "tree/sub", "tree"})
    ASSERT_EQ(platform::setFileFlags(s(item).c_str(), UF_IMMUTABLE), 0);
  fs.deleteNode(p("tree"), true, status);
  EXPECT_EQ(status.m_level, 0) << status.m_message.c_str();
  EXPECT_FALSE(exists("tree"));
}

TEST_F(UnixNodes, AFailedDeleteKeepsTheItemLocked) {
  makeFolder("dir");
  REQUIRE_FLAG_SUPPORT(s("dir"));
  ASSERT_EQ(platform::setFileFlags(s("dir").c_str(), UF_IMMUTABLE), 0);
  EErrorCode status;
  // Unlinking a folder fails once its lock is lifted; the lock must not stay lifted.
  fs.deleteFile(p("dir"), true, status);
  // EISDIR shows that the unlink was tried again with the lock lifted; with the flag still set,
  // Linux would answer EPERM.
  EXPECT_EQ(status.m_message, sys("cannot delete " + s("dir"), EISDIR).c_str());
  EXPECT_EQ(flagsOf(s("dir")), UF_IMMUTABLE);
}

TEST_F(UnixNodes, TruncatingAnAppendOnlyFile) {
  write("log", "abcdef");
  REQUIRE_FLAG_SUPPORT(s("log"));
  // An append-only file may grow but not shrink, so truncation needs the flag lifted for a moment.
  // Cutting "abcdef" to 3 bytes leaves "abc".
  ASSERT_EQ(platform::setFileFlags(s("log").c_str(), UF_APPEND), 0);
  EErrorCode status;
  fs.truncateFile(p("log"), 3, status);
  EXPECT_EQ(status.m_level, 0) << status.m_message.c_str();
  EXPECT_EQ(read("log"), "abc");
  EXPECT_EQ(flagsOf(s("log")), UF_APPEND);
}

TEST_F(UnixNodes, NobodyCannotLiftLocks) {
  makeFolder("open");
  // A folder open to all and a file owned by nobody remove the ordinary permission obstacles, so
  // the EPERM below can come only from the immutable flag, which an unprivileged user cannot
  // clear.
  ASSERT_EQ(chmod(s("open").c_str(), 0777), 0);
  write("open/f", "x");
  ASSERT_EQ(chown(s("open/f").c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
  REQUIRE_FLAG_SUPPORT(s("open/f"));
  ASSERT_EQ(platform::setFileFlags(s("open/f").c_str(), UF_IMMUTABLE), 0);
  EErrorCode status;
  ASSERT_TRUE(testsupport::runAsNobody([&] { fs.deleteFile(p("open/f"), true, status); }));
  // The lifting was refused; the first failure stands with the access-denied flag, so the local file
  // system can repeat the operation through the helper daemon.
  EXPECT_EQ(status.m_message, sys("cannot delete " + s("open/f"), EPERM).c_str());
  EXPECT_TRUE(status.m_bAccessDenied);
  EXPECT_EQ(flagsOf(s("open/f")), UF_IMMUTABLE);
}
