/*
 * Checks recursive walks over two kinds of path tree. Folder sizes are summed from the leaves up,
 * then the small ones are stored in a second tree; both steps share one hand-built tree, so the
 * second sees the totals the first left in it. Changed paths are gathered into a tree, counted and
 * reported against a list of rules. The last test pins what a listener that reports nothing does
 * to the status passed to it.
 */
#include "engine/runs/changewalks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kit/CMatchList.h"
#include "engine/txn/CNullListener.h"
#include "engine/txn/CTransOper.h"
#include "tests/support/RecordingFeedback.h"

namespace {

TEST(changewalks, FolderSizesAddUpAndSmallFoldersAreKeptFromTheTop) {
  // /a (10) holds /a/b (20) and /a/c (5000000); /a/c holds /a/c/d (7).
  SSizesFolder root;
  SSizesFolder& a = root.m_sizeFolders["a"];
  a.m_size = 10;
  a.m_sizeFolders["b"].m_size = 20;
  SSizesFolder& c = a.m_sizeFolders["c"];
  c.m_size = 5000000;
  c.m_sizeFolders["d"].m_size = 7;
  EErrorCode status;
  // Totals replace the sizes in place, and each direct subfolder adds 128 on top of its own total:
  // /a/c becomes 5000000 + 7 + 128 = 5000135.
  sumFolderSizes("", root, nullptr, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(5000007 + 128, c.m_size);
  EXPECT_EQ(10 + 20 + 128 + 5000135 + 128, a.m_size);
  EXPECT_EQ(a.m_size + 128, root.m_size);

  CFolderSizes sizes;
  // Must follow the summing, because the limit of 1000000 is held against totals: /a's own 10
  // would pass as small, its total of 5000421 does not.
  storeSmallFolderSizes("", root, status, 1000000, sizes);
  EXPECT_TRUE(status.isSuccess());
  CTyLockGuard guard(sizes.m_lock);
  SSizesFolder* stored = sizes.m_rootSizes.m_sizeFolders.lookup("a");
  ASSERT_NE(nullptr, stored);
  // /a is too big: its small subfolders are kept; /a/c too, and only the record on the way to /a/c/d.
  EXPECT_EQ(0, stored->m_size);
  ASSERT_NE(nullptr, stored->m_sizeFolders.lookup("b"));
  EXPECT_EQ(20, stored->m_sizeFolders.lookup("b")->m_size);
  ASSERT_NE(nullptr, stored->m_sizeFolders.lookup("c"));
  EXPECT_EQ(0, stored->m_sizeFolders.lookup("c")->m_size);
  EXPECT_EQ(7, sizes.folderWithPath("/a/c/d")->m_size);

  lockSizesTree(root, true);  // the barrier passes when nobody holds a record
  lockSizesTree(root, false);
}

TEST(changewalks, ChangeListWalksCountAndReport) {
  CFolderChanges changes;
  for (const char* path : {"/a/b/x", "/a/y", "/c", "/out/z"}) {
    CTyCriticalSection* held = nullptr;
    // The call returns the item's record with a lock still held through `held`; the caller writes
    // to the record first and unlocks afterwards.
    SChangesNode* record = changes.lockParentFolder(path, held);
    if (path[1] == 'o') record->m_recursively = true;
    held->unlock();
  }
  {
    CTyCriticalSection* held = nullptr;
    // Without this entry /a would also be a folder that merely leads to changes, and the count
    // below would be 3.
    changes.lockParentFolder("/a", held);  // a is also a changed item of the root
    held->unlock();
  }
  EErrorCode status;
  int64_t unchanged = 0;
  countUnchangedFolders("", changes.m_folder, status, unchanged);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(2, unchanged);  // /a/b and /out only lead to changes

  CMatchTree rules;
  array<TString> paths;
  paths.add("/a");
  paths.add("/c");
  rules.setPaths(paths);
  testsupport::CRecordingFeedback feedback;
  // The rules /a and /c also cover what lies below them, so /a/b/x and /a/y stay silent and one
  // message is left.
  reportUncoveredChanges("", changes.m_folder, status, &feedback, rules);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ((std::vector<std::pair<int, std::string>>{{1, "/out/z, recursively=true"}}), feedback.messages());
}

}  // namespace


namespace {

TEST(CNullListener, ReportsNothingAndKeepsAFailure) {
  CNullListener listener;
  EErrorCode status;
  status.setFailure("earlier");
  const STransStep step;
  listener.operationDone(nullptr, step, status);
  EXPECT_TRUE(status.isSuccess());
  // Set again because operationDone has just cleared the earlier failure.
  status.setFailure("write failed");
  listener.operationFailed(nullptr, step, status);
  EXPECT_STREQ("write failed", status.m_message.c_str());
  // The status still holds the failure here, so the success below shows that nodeChecked clears
  // it.
  listener.nodeChecked(nullptr, status);
  EXPECT_TRUE(status.isSuccess());
}

}  // namespace
