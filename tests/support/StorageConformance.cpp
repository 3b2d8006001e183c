#include "tests/support/StorageConformance.h"

#include <algorithm>
#include <vector>

#include "tests/support/StorageCopy.h"
#include "tests/support/TStringPrinter.h"

using namespace testsupport;

namespace testsupport {

std::string storageCaseName(const ::testing::TestParamInfo<SStorageCase>& info) { return info.param.name; }

void PrintTo(const SStorageCase& storageCase, std::ostream* out) { *out << storageCase.name; }

}  // namespace testsupport

namespace {

// Bytes of every value, zero bytes included, that differ from block to block.
TString patternBytes(int32_t size) {
  std::string bytes(static_cast<size_t>(size), '\0');
  uint32_t state = 2463534242u + static_cast<uint32_t>(size);
  for (char& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<char>(state);
  }
  return TString::fromBytes(bytes.data(), size);
}

bool endsWith(const TString& text, const char* suffix) { return text.endsWith(suffix); }

}  // namespace

void StorageConformance::SetUp() {
  m_storage = GetParam().make();
  ASSERT_TRUE(m_storage);
  EErrorCode status;
  m_storage->start(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
}

void StorageConformance::TearDown() {
  if (!m_storage) return;
  EErrorCode ignored;
  fs().destroy(ignored);
}

TString StorageConformance::at(const char* name) const { return joinPath(m_storage->root(), name); }

#define ASSERT_OK(status) ASSERT_TRUE((status).isSuccess()) << (status).m_message.c_str()
#define EXPECT_OK(status) EXPECT_TRUE((status).isSuccess()) << (status).m_message.c_str()
#define REOPEN()                 \
  do {                           \
    EErrorCode reopened;         \
    m_storage->reopen(reopened); \
    ASSERT_OK(reopened);         \
  } while (0)

TEST_P(StorageConformance, FoldersAreFoundUnderEveryFormOfTheirPath) {
  EErrorCode status;
  bool existed = true;
  fs().createFolder(at("outer"), existed, status);
  ASSERT_OK(status);
  EXPECT_FALSE(existed);
  fs().createFolder(at("outer/inner"), existed, status);
  ASSERT_OK(status);
  REOPEN();

  for (const TString& path : {at("outer"), at("outer/inner"), at("outer/inner") + "/"}) {
    SNode node;
    bool exists = false;
    fs().statNode(path, node, exists, status);
    EXPECT_OK(status);
    EXPECT_TRUE(exists) << path.c_str();
    EXPECT_EQ(node.type, node_folder) << path.c_str();
  }
}

TEST_P(StorageConformance, FilesReadBackByteForByte) {
  const int32_t sizes[] = {0, 1, 65535, 65536, 3 * 65536 + 17};
  EErrorCode status;
  for (int32_t size : sizes) {
    writeWholeFile(fs(), at(("file" + std::to_string(size)).c_str()), patternBytes(size), 1600000000, status);
    ASSERT_OK(status);
  }
  REOPEN();

  for (int32_t size : sizes) {
    const TString path = at(("file" + std::to_string(size)).c_str());
    TString bytes;
    readWholeFile(fs(), path, bytes, status);
    EXPECT_OK(status);
    EXPECT_TRUE(bytes.equalBytes(patternBytes(size))) << path.c_str() << ": " << bytes.length() << " bytes";

    SNode node;
    bool exists = false;
    fs().statNode(path, node, exists, status);
    EXPECT_OK(status);
    EXPECT_TRUE(exists);
    EXPECT_EQ(node.type, node_file);
    EXPECT_EQ(node.size, size);
  }
}

TEST_P(StorageConformance, ReadingReportsTheEndOnlyAfterTheLastByte) {
  EErrorCode status;
  writeWholeFile(fs(), at("ten"), "0123456789", 1600000000, status);
  ASSERT_OK(status);
  REOPEN();

  int32_t handle = -1;
  fs().openFile(at("ten"), true, false, false, false, -1, handle, status);
  ASSERT_OK(status);
  struct {
    int32_t ask;
    const char* expected;
    bool end;
  } steps[] = {{4, "0123", false}, {6, "456789", false}, {5, "", true}};
  for (auto& step : steps) {
    TString data;
    bool end = !step.end;
    fs().readFile(handle, step.ask, data, end, status);
    EXPECT_OK(status);
    EXPECT_EQ(data, step.expected);
    EXPECT_EQ(end, step.end) << "after asking for " << step.ask;
  }
  fs().closeFile(handle, false, status);
  EXPECT_OK(status);
}

TEST_P(StorageConformance, ListingReturnsEveryChildOnce) {
  EErrorCode status;
  bool existed = false;
  fs().createFolder(at("list"), existed, status);
  ASSERT_OK(status);
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "f" + std::to_string(i);
    writeWholeFile(fs(), at(("list/" + name).c_str()), name.c_str(), 1600000000, status);
    ASSERT_OK(status);
    expected.push_back(name);
  }
  for (int i = 0; i < 3; ++i) {
    const std::string name = "d" + std::to_string(i);
    fs().createFolder(at(("list/" + name).c_str()), existed, status);
    ASSERT_OK(status);
    expected.push_back(name);
  }
  REOPEN();

  std::vector<std::string> names;
  listAllNames(fs(), at("list"), 5, names, status);
  ASSERT_OK(status);
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);

  // The detailed listing tells files from folders.
  int32_t handle = -1;
  fs().openFolder(at("list"), handle, status);
  ASSERT_OK(status);
  int files = 0, folders = 0;
  for (bool finished = false; !finished && status.isSuccess();) {
    list<SNameNode> items;
    fs().listFolderStat(handle, at("list"), 100, items, finished, status);
    for (const SNameNode& item : items) {
      if (item.node.type == node_file) ++files;
      if (item.node.type == node_folder) ++folders;
    }
  }
  EXPECT_OK(status);
  fs().closeFolder(handle, status);
  EXPECT_OK(status);
  EXPECT_EQ(files, 12);
  EXPECT_EQ(folders, 3);
}

TEST_P(StorageConformance, MissingItemsAreNotInvented) {
  EErrorCode status;
  bool existed = false;
  fs().createFolder(at("present"), existed, status);
  ASSERT_OK(status);
  REOPEN();

  SNode node;
  node.type = node_file;
  bool exists = true;
  fs().statNode(at("present/missing"), node, exists, status);
  EXPECT_FALSE(exists);
  EXPECT_EQ(node.type, node_node);
  EXPECT_EQ(status.isFailure(), has(st_missingFails)) << status.m_message.c_str();

  int32_t handle = -1;
  fs().openFile(at("present/missing"), true, false, false, false, -1, handle, status);
  EXPECT_TRUE(status.isFailure());
  fs().openFolder(at("missing"), handle, status);
  EXPECT_TRUE(status.isFailure());
}

TEST_P(StorageConformance, RenamingMovesAFileOrIsRefused) {
  EErrorCode status;
  writeWholeFile(fs(), at("old"), "content", 1600000000, status);
  ASSERT_OK(status);
  REOPEN();

  fs().renameNode(at("old"), at("new"), status);
  if (has(st_noChanges)) {
    EXPECT_TRUE(status.isFailure());
    EXPECT_TRUE(endsWith(status.m_message, "operation is not supported")) << status.m_message.c_str();
    return;
  }
  ASSERT_OK(status);
  TString bytes;
  readWholeFile(fs(), at("new"), bytes, status);
  EXPECT_OK(status);
  EXPECT_EQ(bytes, "content");
  SNode node;
  bool exists = true;
  fs().statNode(at("old"), node, exists, status);
  EXPECT_FALSE(exists);
}

TEST_P(StorageConformance, DeletingRemovesFilesAndTreesOrIsRefused) {
  EErrorCode status;
  bool existed = false;
  writeWholeFile(fs(), at("single"), "x", 1600000000, status);
  ASSERT_OK(status);
  fs().createFolder(at("tree"), existed, status);
  ASSERT_OK(status);
  fs().createFolder(at("tree/sub"), existed, status);
  ASSERT_OK(status);
  writeWholeFile(fs(), at("tree/sub/leaf"), "y", 1600000000, status);
  ASSERT_OK(status);
  REOPEN();

  fs().deleteFile(at("single"), true, status);
  if (has(st_noChanges)) {
    EXPECT_TRUE(endsWith(status.m_message, "operation is not supported")) << status.m_message.c_str();
    fs().deleteNode(at("tree"), true, status);
    EXPECT_TRUE(endsWith(status.m_message, "operation is not supported")) << status.m_message.c_str();
    return;
  }
  EXPECT_OK(status);
  fs().deleteNode(at("tree"), true, status);
  EXPECT_OK(status);
  for (const char* gone : {"single", "tree/sub/leaf", "tree"}) {
    SNode node;
    bool exists = true;
    fs().statNode(at(gone), node, exists, status);
    EXPECT_FALSE(exists) << gone;
  }
  fs().deleteFile(at("single"), false, status);
  EXPECT_OK(status);
}

TEST_P(StorageConformance, AttributesCarryTheModificationTimeOrAreIgnored) {
  EErrorCode status;
  writeWholeFile(fs(), at("dated"), "x", 1600000000, status);
  ASSERT_OK(status);
  SAttributes set;
  set.attributes["attr_mtime"] = "1500000000";
  fs().setAttr(at("dated"), set, status);
  if (status.isFailure() && endsWith(status.m_message, "operation is not supported"))
    GTEST_SKIP() << "the storage does not offer attributes yet: " << status.m_message.c_str();
  EXPECT_OK(status);
  REOPEN();

  SAttributes read;
  read.attributes["caller_key"] = "kept";
  fs().getAttr(at("dated"), read, status);
  EXPECT_OK(status);
  EXPECT_EQ(read.attributes.valueForKey("caller_key"), "kept");
  if (has(st_noAttributes)) {
    EXPECT_EQ(read.attributes.count(), 1u);
    return;
  }
  EXPECT_EQ(read.attributes.valueForKey("attr_mtime"), "1500000000");
  SNode node;
  bool exists = false;
  fs().statNode(at("dated"), node, exists, status);
  EXPECT_EQ(node.mtime, 1500000000);
}

TEST_P(StorageConformance, LinksKeepTheirTarget) {
  if ((fs().capabilities() & fs_nolinks) || has(st_linksVanish)) GTEST_SKIP() << "the storage keeps no links";
  EErrorCode status;
  fs().createLink(at("link"), "some/where", 0, status);
  ASSERT_OK(status);
  REOPEN();

  SNode node;
  bool exists = false;
  fs().statNode(at("link"), node, exists, status);
  EXPECT_OK(status);
  EXPECT_EQ(node.type, node_link);
  TString target;
  int32_t options = 0;
  fs().statLinkTarget(at("link"), target, options, status);
  EXPECT_OK(status);
  EXPECT_EQ(target, "some/where");
}

TEST_P(StorageConformance, OverwritingReplacesTheWholeContent) {
  if (has(st_writeOnce)) GTEST_SKIP() << "the storage writes each item once";
  EErrorCode status;
  writeWholeFile(fs(), at("over"), "a longer first content", 1600000000, status);
  ASSERT_OK(status);
  writeWholeFile(fs(), at("over"), "short", 1600000000, status);
  ASSERT_OK(status);
  REOPEN();
  TString bytes;
  readWholeFile(fs(), at("over"), bytes, status);
  EXPECT_OK(status);
  EXPECT_EQ(bytes, "short");
}
