/*
 * Checks which items of a source folder a backup leaves out and what it collects from a small
 * folder for packing. The tests build real files in a temporary folder, fill the include and
 * exclude lists, and only then call init() to make the rules ready for use. The exclusion test
 * judges single nodes by their parent folder and name. The analysis test walks one small tree
 * three times, with the node map carrying the stored state and a new scan object gathering entries
 * and sizes for each walk.
 */
#include "engine/passes/sourcescan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/kit/CBackupOption.h"
#include "engine/kit/CMatchList.h"
#include "filesystem/CUnixFileSystem.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TStringPrinter.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

class SourceScanTest : public ::testing::Test {
 protected:
  void SetUp() override { unix.setup(CStorageLocation(dir.path().c_str()), "", ""); }
  void TearDown() override {
    EErrorCode ignored;
    unix.destroy(ignored);
  }
  // Makes the parent folders as needed, so a name such as "small/sub/b.txt" creates the whole
  // branch.
  void file(const std::string& name, size_t size) {
    const fs::path path = dir.sub(name);
    fs::create_directories(path.parent_path());
    FILE* out = fopen(path.c_str(), "wb");
    std::string bytes(size, 's');
    fwrite(bytes.data(), 1, size, out);
    fclose(out);
  }
  // Call it after the paths have been added to m_include and m_exclude; the tests add no rules
  // once it has run.
  void init() {
    EErrorCode status;
    rules.init(&unix, false, TString(), status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  TString p(const std::string& name) const { return TString(dir.sub(name).c_str()); }

  testsupport::CTempFolder dir;
  CUnixFileSystem unix;
  CMatchList rules;
  testsupport::CRecordingFeedback feedback;
};

TEST_F(SourceScanTest, ExclusionRulesKeepThePathToAnIncludedFolder) {
  fs::create_directories(dir.sub("top/kept/private"));
  fs::create_directories(dir.sub("top/other"));
  rules.m_include.addPath(p("top/kept"));
  rules.m_exclude.addPath(p("top/kept/private"));
  init();
  struct SCase {
    const char* folder;
    const char* name;
    bool excluded;
  };
  const SCase cases[] = {
      {"top", "kept", false},           // the rule itself
      {"", "top", false},               // on the way to the rule
      {"top", "other", true},           // beside it
      {"top/kept", "private", true},    // excluded inside it
  };
  // The parent folder and the node's own name are passed separately. An empty folder in the table
  // stands for the temporary folder itself, which has no name to append.
  for (const SCase& c : cases) {
    CFileSystemNode node;
    node.m_name = TString(c.name);
    node.m_node.type = node_folder;
    EErrorCode status;
    const TString folder = *c.folder ? p(c.folder) : TString(dir.path().c_str());
    applyExclusionRules(folder, node, &feedback, rules, status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_EQ(node.m_state.excluded, c.excluded) << c.name;
  }
  bool reported = false;
  for (const std::string& text : feedback.texts())
    reported = reported || text.rfind("item private is excluded, reason: ", 0) == 0;
  EXPECT_TRUE(reported);
}

TEST_F(SourceScanTest, SmallFolderAnalysis) {
  file("small/a.txt", 100);
  file("small/sub/b.txt", 50);
  file("small/sub2/c.txt", 60);
  rules.m_include.addPath(p("small"));
  init();
  CBackupOption options;
  options.m_copyOption.m_generation = 3;
  SNode stored;
  bool exists = false;
  EErrorCode status;
  unix.statNode(p("small"), stored, exists, status);

  // A new folder: every item becomes an entry.
  TNodeMap children;
  SSmallFolderScan scan{rules, options, &unix, &feedback, {}, {}};
  analyzeSmallFolder(p("small"), stored, children, TString("small"), scan, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(scan.m_bchanged);
  EXPECT_EQ(scan.m_entries.count(), 5u);                 // a.txt, sub, sub/b.txt, sub2, sub2/c.txt
  // Each subfolder counts 128 besides its files: 100 + 128 + 50 + 128 + 60 = 466.
  EXPECT_EQ(scan.m_packSize, 100 + 128 + 50 + 128 + 60);

  // Once stored, nothing is left to pack.
  for (auto& entry : children) {
    // Marks every entry as stored in generation 2, before the current generation 3. One inner loop
    // is enough, because the tree has no folders below sub and sub2.
    entry.m_value.m_state.state = node_current;
    entry.m_value.m_state.generation = 2;
    for (auto& inner : entry.m_value.m_children) {
      inner.m_value.m_state.state = node_current;
      inner.m_value.m_state.generation = 2;
    }
  }
  // A scan adds up entries and sizes as it goes, so each analysis needs its own.
  SSmallFolderScan again{rules, options, &unix, &feedback, {}, {}};
  analyzeSmallFolder(p("small"), stored, children, TString("small"), again, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_FALSE(again.m_bchanged);
  EXPECT_TRUE(again.m_entries.isEmpty());

  // A part size passed in the first subfolder leaves the second unanalysed.
  options.m_partSize = 200;
  // An empty map makes everything new again; with `children`, which is marked as stored, there
  // would be nothing to pack and the part size could not be passed.
  TNodeMap fresh;
  SSmallFolderScan partial{rules, options, &unix, &feedback, {}, {}};
  analyzeSmallFolder(p("small"), stored, fresh, TString("small"), partial, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // The file a.txt and one subfolder already make 100 + 128 = 228, past the limit of 200, while
  // the whole tree would be 466. Ending early is still a success.
  EXPECT_GT(partial.m_packSize, 200);
  EXPECT_LT(partial.m_entries.count(), 5u);
}

}  // namespace
