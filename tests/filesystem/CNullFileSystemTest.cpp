/*
 * Pins down how a file system behaves that stores nothing and still lets a caller's normal
 * sequence of calls run through. Writes and changes report success, reads and listings end at the
 * first call, and a status look finds nothing. Out arguments and statuses are filled beforehand
 * with values that differ from the expected ones, which tells a value the call wrote from one it
 * left alone. Copying a node and making a volume bootable are the exceptions and still fail with
 * their own messages.
 */
#include <gtest/gtest.h>

#include <memory>

#include "filesystem/CNullFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "tests/support/TStringPrinter.h"

namespace {

// A status that already carries a failure. Passing it in proves that a successful call clears the
// old level and message, where a fresh status would look successful even if the call had not
// touched it.
EErrorCode failed() {
  EErrorCode status;
  status.setFailure("old failure");
  return status;
}

}  // namespace

TEST(CNullFileSystem, TypeAndCapabilitiesBeforeAndAfterSetup) {
  CNullFileSystem fs;
  EXPECT_EQ(fs.type(), 1);
  EXPECT_EQ(fs.capabilities(), 0x2000u);
  fs.setup(CStorageLocation("/anywhere"), "user", "secret");
  fs.setTested();
  EXPECT_EQ(fs.capabilities(), 0x2000u);
  EXPECT_EQ(fs.location(), "/anywhere");
}

TEST(CNullFileSystem, WritesGoNowhereAndReadsEndAtOnce) {
  CNullFileSystem fs;
  EErrorCode status = failed();
  // Starts at 7 so that the 0 expected below must have come from openFile.
  int32_t handle = 7;
  fs.openFile("/f", false, true, false, false, -1, handle, status);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_TRUE(status.m_message.isEmpty());
  status = failed();
  fs.writeFile(handle, "data", status);
  EXPECT_EQ(status.m_level, 0);
  status = failed();
  fs.closeFile(handle, true, status);
  EXPECT_EQ(status.m_level, 0);

  fs.openFile("/f", true, false, false, false, -1, handle, status);
  TString data = "unchanged";
  bool endOfFile = false;
  status = failed();
  fs.readFile(handle, 100, data, endOfFile, status);
  EXPECT_TRUE(endOfFile);
  // The end is told by the flag alone; the buffer keeps its old content, so a caller must not take
  // it for data that was read.
  EXPECT_EQ(data, "unchanged");
  EXPECT_EQ(status.m_level, 0);
  bool finished = false;
  fs.copyFile(handle, handle, 10, finished, status);
  // Finished at the first call, so a loop that copies until this flag is set ends after one round.
  EXPECT_TRUE(finished);
}

TEST(CNullFileSystem, NothingExistsYetEveryChangeSucceeds) {
  CNullFileSystem fs;
  EErrorCode status = failed();
  SNode node;
  node.type = node_file;
  node.mtime = 5;
  node.size = 6;
  node.device = 7;
  // Set to the opposite of the expected answer, like ready and existed below, so an answer that
  // was not written would show.
  bool exists = true;
  fs.statNode("/x", node, exists, status);
  EXPECT_FALSE(exists);
  EXPECT_EQ(node.type, node_node);
  EXPECT_EQ(node.mtime, 5);  // only the type is written
  EXPECT_EQ(node.size, 6);
  EXPECT_EQ(node.device, 7);
  EXPECT_EQ(status.m_level, 0);

  bool ready = true;
  fs.ready("/x", ready, status);
  EXPECT_FALSE(ready);
  bool existed = true;
  fs.createFolder("/x", existed, status);
  EXPECT_FALSE(existed);

  TString text = "kept";
  int32_t options = 9;
  SAttributes attributes;
  list<TString> names;
  list<int32_t> devices;
  map<TString, TString> volume;
  // Runs one call with a fresh failed status and checks that both level and message were cleared;
  // the name tells which call broke the rule.
  const auto succeeds = [&](const char* what, auto call) {
    EErrorCode s = failed();
    call(s);
    EXPECT_EQ(s.m_level, 0) << what;
    EXPECT_TRUE(s.m_message.isEmpty()) << what;
  };
  succeeds("createLink", [&](EErrorCode& s) { fs.createLink("/l", "t", 0, s); });
  succeeds("statLinkTarget", [&](EErrorCode& s) { fs.statLinkTarget("/l", text, options, s); });
  succeeds("deleteFile", [&](EErrorCode& s) { fs.deleteFile("/l", true, s); });
  succeeds("deleteNode", [&](EErrorCode& s) { fs.deleteNode("/l", true, s); });
  succeeds("renameNode", [&](EErrorCode& s) { fs.renameNode("/a", "/b", s); });
  succeeds("getAttr", [&](EErrorCode& s) { fs.getAttr("/a", attributes, s); });
  succeeds("setAttr", [&](EErrorCode& s) { fs.setAttr("/a", attributes, s); });
  succeeds("getMountPoints", [&](EErrorCode& s) { fs.getMountPoints("/", names, devices, s); });
  succeeds("statMountPoint", [&](EErrorCode& s) { fs.statMountPoint("/", volume, s); });
  succeeds("truncateFile", [&](EErrorCode& s) { fs.truncateFile("/a", 3, s); });
  // Shares its text variable with statLinkTarget, so the single check for "kept" further down
  // covers both calls.
  succeeds("tmpFolder", [&](EErrorCode& s) { fs.tmpFolder("/tmp/xXXXXX", text, s); });
  succeeds("setStatNode", [&](EErrorCode& s) { fs.setStatNode(0, node, s); });
  succeeds("destroyThread", [&](EErrorCode& s) { fs.destroyThread(s); });
  succeeds("destroy", [&](EErrorCode& s) { fs.destroy(s); });
  // Runs after destroy on purpose of the order here, so closing handles has to succeed on a
  // destroyed object too.
  succeeds("closeHandles", [&](EErrorCode& s) { fs.closeHandles(-1, s); });
  EXPECT_EQ(text, "kept");  // no out argument written
  EXPECT_EQ(options, 9);
  EXPECT_TRUE(attributes.attributes.isEmpty());
  EXPECT_TRUE(names.isEmpty());
}

TEST(CNullFileSystem, ListingEndsAfterTheFirstCall) {
  CNullFileSystem fs;
  EErrorCode status;
  int32_t handle = -1;
  fs.openFolder("/", handle, status);
  EXPECT_EQ(handle, 0);
  int calls = 0;
  bool finished = false;
  list<TString> names;
  // The limit of 10 keeps a listing that does not finish from hanging the test; the count of 1
  // below is the real check.
  while (!finished && calls < 10) {
    fs.listFolder(handle, 100, names, finished, status);
    ++calls;
  }
  EXPECT_EQ(calls, 1);
  list<SNameNode> items;
  fs.listFolderStat(handle, "/", 100, items, finished, status);
  EXPECT_TRUE(items.isEmpty());
  EXPECT_EQ(status.m_level, 0);
}

TEST(CNullFileSystem, RootRefusalsStillRefuse) {
  CNullFileSystem fs;
  EErrorCode status;
  // A copy that reported success here would let the caller believe that a file exists at the
  // target, so this call has to fail.
  fs.copyNode("/a", "/b", status);
  EXPECT_EQ(status.m_message, "copy file is not supported");
  fs.makeBootable("/v", "/", status);
  EXPECT_EQ(status.m_message, "cannot make volume bootable, operation is not supported");
  EXPECT_EQ(status.m_level, 2);
}

TEST(CNullFileSystem, CloneIsSetUpWithCopiesAndNoFeedback) {
  CNullFileSystem fs;
  COperationFeedback feedback;
  fs.setup(CStorageLocation("/loc"), "u", "p");
  fs.setFeedback(&feedback);
  // The caller owns the clone. Location, user and password come along, but the feedback pointer
  // does not, so the clone does not report to an object that was set for the original.
  std::unique_ptr<CBaseFileSystem> copy(fs.clone());
  EXPECT_EQ(copy->location(), "/loc");
  EXPECT_EQ(copy->user(), "u");
  EXPECT_EQ(copy->password(), "p");
  EXPECT_EQ(copy->feedback(), nullptr);
  EXPECT_EQ(copy->capabilities(), 0x2000u);
}
