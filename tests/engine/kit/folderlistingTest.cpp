#include "engine/kit/folderlisting.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "filesystem/CUnixFileSystem.h"
#include "tests/support/CFaultFileSystem.h"
#include "tests/support/TempFolder.h"

namespace {

std::set<std::string> namesOf(const list<SNameNode>& entries) {
  std::set<std::string> names;
  for (const SNameNode& entry : entries) names.insert(entry.name.c_str());
  return names;
}

// A listing longer than one batch comes whole; a batch that fails keeps the entries before it and
// still closes the folder; a folder that does not open leaves the entries alone; a failed close
// changes nothing of a complete listing.
TEST(ListWholeFolder, EveryBatchOrTheFailureWithTheFolderClosed) {
  testsupport::CTempFolder folder;
  for (int i = 0; i < 1001; ++i) ASSERT_TRUE(testsupport::writeFileBytes(folder.sub("f" + std::to_string(i)), "x"));
  CUnixFileSystem unix;
  unix.setup(CStorageLocation(), "", "");
  testsupport::CFaultFileSystem fs(&unix);
  const TString path = folder.path().c_str();

  list<SNameNode> entries;
  EErrorCode status;
  listWholeFolder(fs, path, entries, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(namesOf(entries).size(), 1001u);
  EXPECT_EQ(namesOf(entries).count("f1000"), 1u);
  EXPECT_EQ(entries.head()->m_element.node.type, node_file);

  fs.clearCalls();
  fs.failNext(testsupport::CFaultFileSystem::op_listFolder, testsupport::networkFailure("connection lost"), 1, 1);
  list<SNameNode> cut;
  listWholeFolder(fs, path, cut, status);
  EXPECT_EQ(std::string(status.m_message.c_str()), "connection lost");
  EXPECT_EQ(cut.count(), 1000u);
  EXPECT_EQ(fs.countOf(testsupport::CFaultFileSystem::op_closeFolder), 1);

  list<SNameNode> kept;
  kept.addTail(SNameNode());
  status.clear();
  listWholeFolder(fs, (folder.path() + "/missing").c_str(), kept, status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_EQ(kept.count(), 1u);

  fs.failNext(testsupport::CFaultFileSystem::op_closeFolder, testsupport::networkFailure("connection lost"));
  list<SNameNode> again;
  status.clear();
  listWholeFolder(fs, path, again, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(again.count(), 1001u);
}

}  // namespace
