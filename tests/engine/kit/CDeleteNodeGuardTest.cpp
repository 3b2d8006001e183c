/*
 * Checks a guard that deletes the node at the path it holds when its scope ends, and joins a
 * failed deletion onto the caller's status. Real files in a temporary folder sit behind a wrapper
 * that can make one deletion fail.
 */
#include "engine/kit/CDeleteNodeGuard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "filesystem/CUnixFileSystem.h"
#include "tests/support/CFaultFileSystem.h"
#include "tests/support/TempFolder.h"

namespace {

bool exists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a dangling symbolic link still counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

TEST(CDeleteNodeGuard, DeletesTheNamedNodeWhenTheScopeEnds) {
  testsupport::CTempFolder folder;
  CUnixFileSystem unix;
  unix.setup(CStorageLocation(), "", "");
  testsupport::CFaultFileSystem fs(&unix);
  ASSERT_EQ(0, mkdir(folder.sub("half").c_str(), 0755));
  ASSERT_TRUE(testsupport::writeFileBytes(folder.sub("half/part"), "x"));
  ASSERT_TRUE(testsupport::writeFileBytes(folder.sub("done"), "x"));

  EErrorCode owner;
  { CDeleteNodeGuard guard(&fs, &owner, folder.sub("half").c_str()); }
  EXPECT_FALSE(exists(folder.sub("half")));  // with everything below it
  EXPECT_TRUE(owner.isSuccess());

  {
    CDeleteNodeGuard guard(&fs, &owner, folder.sub("done").c_str());
    // An emptied path disarms the guard, so done outlives this scope.
    guard.m_path = TString();  // the item was completed
  }
  { CDeleteNodeGuard guard(&fs, &owner, folder.sub("missing").c_str()); }  // nothing there: no failure
  EXPECT_TRUE(exists(folder.sub("done")));
  EXPECT_TRUE(owner.isSuccess());

  // The status already holds a failure, so the deletion's message must be appended to it and not
  // replace it.
  owner.setFailure("copy failed");
  fs.failNext(testsupport::CFaultFileSystem::op_deleteNode, testsupport::networkFailure("connection lost"));
  { CDeleteNodeGuard guard(&fs, &owner, folder.sub("done").c_str()); }
  EXPECT_STREQ("copy failed (AND) connection lost", owner.m_message.c_str());
  EXPECT_TRUE(owner.m_bNetwork);
  EErrorCode ignored;
  unix.destroy(ignored);
}

}  // namespace
