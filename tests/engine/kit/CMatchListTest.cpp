/*
 * Checks which paths the rules of a backup let through: include and exclude trees, name patterns,
 * hard exclusions and the devices of the included paths. A list gets its rules first and then goes
 * through init, which looks up devices through a file system; until that succeeds, isPathIncluded
 * refuses with a reason. CDeviceFileSystem supplies invented devices, so the tests need no real
 * disks, though init also reads the machine's mount table. Further tests cover the tree itself:
 * listing its paths, lookup by level, and removal with pruning of empty levels.
 */
#include "engine/kit/CMatchList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "filesystem/CNullFileSystem.h"
#include "tests/support/CForwardingFileSystem.h"

namespace {

// A source file system that reports chosen devices: a path in the table exists on its device, any
// other path does not exist; one path can be made to fail.
class CDeviceFileSystem : public testsupport::CForwardingFileSystem {
 public:
  // Base classes are constructed before members, so the base receives the address of an m_null
  // that does not exist yet. It may keep the pointer, but must not call through it while being
  // constructed.
  CDeviceFileSystem() : CForwardingFileSystem(&m_null) {}
  void statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) override {
    if (path == m_failing.c_str()) {
      // On a failure exists and node stay as the caller passed them, so the status has to be
      // looked at before either.
      status.setFailure("cannot stat node, disk gone");
      return;
    }
    auto found = m_devices.find(path.c_str());
    exists = found != m_devices.end();
    if (exists) {
      node.type = node_folder;
      node.device = found->second;
    }
    // A missing path is an answer and not an error: the status is cleared for it too, and exists
    // alone tells the difference.
    status.clear();
  }
  std::map<std::string, int64_t> m_devices;
  std::string m_failing;

 private:
  CNullFileSystem m_null;
};

array<TString> texts(const std::vector<std::string>& values) {
  array<TString> out;
  for (const std::string& v : values) out.add(v.c_str());
  return out;
}

std::set<std::string> pathsOf(const CMatchTree& tree) {
  array<TString> out;
  tree.paths(out);
  // The set makes comparisons independent of the order in which the tree lists its paths, but it
  // would also hide a path listed twice.
  std::set<std::string> result;
  for (const TString& p : out) result.insert(p.c_str());
  return result;
}

// One row of the decision table. The last three fields are the expected results: pattern is the
// index of the pattern that decided, -1 when no pattern did, and 7 where the call leaves the
// caller's value alone.
struct SCase {
  const char* name;
  std::vector<std::string> include, exclude, patterns;
  const char* location;
  const char* path;
  ENodeType type;
  bool answer;
  const char* reason;
  int32_t pattern;
};

// The most specific path rule wins. With /Users/bob included, /Users/bob/Library excluded and
// /Users/bob/Library/Mail included, Library/x is out and Library/Mail/a is in. A matching pattern
// then overrides an inclusion, and with several matches the lowest index is reported: a.log meets
// *.log at 1 before a* at 2. A pattern with a leading slash applies to folders and what lies below
// them, one without it to files.
TEST(CMatchList, TheDeepestRuleAndTheFirstMatchingPatternDecide) {
  const char* bob = "/Users/bob";
  const SCase cases[] = {
      {"an empty list includes nothing", {}, {}, {}, "", "/Users/bob", node_folder, false, "", -1},
      {"the rule / includes /", {"/"}, {}, {}, "", "/", node_folder, true, "include by / pattern", -1},
      {"the rule / includes any path", {"/"}, {}, {}, "", "/a/b/c", node_file, true, "", -1},
      {"a deeper exclusion wins", {bob}, {"/Users/bob/Library"}, {}, "", "/Users/bob/Library/x", node_file, false,
       "exclude by /Users/bob/Library pattern", -1},
      {"a deeper inclusion wins again", {bob, "/Users/bob/Library/Mail"}, {"/Users/bob/Library"}, {}, "",
       "/Users/bob/Library/Mail/a", node_file, true, "", -1},
      {"the rule path itself is told", {bob}, {}, {}, "", bob, node_folder, true, "include by /Users/bob pattern", -1},
      {"the same path in both trees includes", {"/a"}, {"/a"}, {}, "", "/a/b", node_file, true, "", -1},
      {"whole components only", {bob}, {}, {}, "", "/Users/bobby", node_folder, false, "", -1},
      {"case counts", {bob}, {}, {}, "", "/users/bob", node_folder, false, "", -1},
      {"rules with a trailing slash", {"/Users/bob/"}, {"/Users/bob/Library/"}, {}, "", "/Users/bob/Library", node_folder,
       false, "exclude by /Users/bob/Library pattern", -1},
      {"a file pattern excludes a file", {bob}, {}, {"*.tmp"}, "", "/Users/bob/x.tmp", node_file, false,
       "exclude by *.tmp pattern", 0},
      {"a file pattern leaves a folder", {bob}, {}, {"*.tmp"}, "", "/Users/bob/x.tmp", node_folder, true, "", -1},
      {"a file pattern leaves what is inside such a folder", {bob}, {}, {"*.tmp"}, "", "/Users/bob/x.tmp/y", node_file,
       true, "", -1},
      {"a folder pattern excludes the folder", {bob}, {}, {"/*.tmp"}, "", "/Users/bob/x.tmp", node_folder, false,
       "exclude by /*.tmp pattern", 0},
      {"a folder pattern excludes what lies below", {bob}, {}, {"/*.tmp"}, "", "/Users/bob/x.tmp/y/z", node_file, false,
       "exclude by /*.tmp pattern", 0},
      {"a folder pattern leaves a file", {bob}, {}, {"/*.tmp"}, "", "/Users/bob/x.tmp", node_file, true, "", -1},
      {"the first of two matching patterns", {bob}, {}, {"b*", "*.log", "a*"}, "", "/Users/bob/a.log", node_file, false,
       "exclude by *.log pattern", 1},
      {"the pattern / excludes everything", {bob}, {}, {"/"}, "", "/Users/bob/a", node_file, false,
       "exclude by / pattern", 0},
      {"the pattern /* excludes everything", {bob}, {}, {"/*"}, "", "/Users/bob", node_folder, false,
       "exclude by /* pattern", 0},
      {"an unclosed bracket is a plain character", {bob}, {}, {"a["}, "", "/Users/bob/a[", node_file, false,
       "exclude by a[ pattern", 0},
      {"a trailing backslash is a plain backslash", {bob}, {}, {"a\\"}, "", "/Users/bob/a\\", node_file, false,
       "exclude by a\\ pattern", 0},
      {"an empty pattern matches no file", {bob}, {}, {""}, "", "/Users/bob/a", node_file, true, "", -1},
      {"a local storage is hard-excluded", {"/"}, {}, {}, "/Volumes/B", "/Volumes/B/x", node_file, false,
       "exclude by hard exclude /Volumes/B pattern", 7},
      {"a localhost storage is hard-excluded", {"/"}, {}, {}, "sftp://u@localhost/Volumes/C/", "/Volumes/C", node_folder,
       false, "exclude by hard exclude /Volumes/C pattern", 7},
      {"another server's storage is not", {"/"}, {}, {}, "sftp://server/Volumes/C", "/Volumes/C/x", node_file, true, "",
       -1},
      {"the system's own paths are hard-excluded", {"/"}, {}, {}, "", "/.vol/x", node_file, false,
       "exclude by hard exclude /.vol pattern", 7},
  };
  // The device table stays empty, so the rule paths are reported as missing. init still has to
  // succeed, and the rules still decide.
  CDeviceFileSystem fs;
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    CMatchList list;
    // The rules go in before init, because init looks up the devices of the paths it finds in the
    // list.
    list.m_include.setPaths(texts(c.include));
    list.m_exclude.setPaths(texts(c.exclude));
    list.m_patterns = texts(c.patterns);
    EErrorCode status;
    list.init(&fs, true, c.location, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    SNode node;
    // The type chooses between file and folder patterns: *.tmp excludes x.tmp as a file and leaves
    // it as a folder.
    node.type = c.type;
    TString reason = "unset";
    // Neither start value is a normal result. An expected empty reason therefore proves that the
    // call cleared it, and an expected 7 that a hard exclusion returns without writing the pattern
    // index.
    int32_t pattern = 7;
    EXPECT_EQ(c.answer, list.isPathIncluded(c.path, node, reason, pattern));
    EXPECT_STREQ(c.reason, reason.c_str());
    EXPECT_EQ(c.pattern, pattern);
  }
}

// A path passes if its node lies on the device found for the rule that covers it. The reason stays
// empty when another rule's disk matches, and names the problem when the disk is undefined or
// belongs to no rule.
TEST(CMatchList, SameDiskTestUsesTheDevicesOfTheDevicePass) {
  CDeviceFileSystem fs;
  fs.m_devices = {{"/a", 1}, {"/b", 2}};
  CMatchList list;
  list.m_include.setPaths(texts({"/a", "/b", "/c"}));  // /c does not exist
  EErrorCode status;
  list.init(&fs, false, "", status);
  ASSERT_TRUE(status.isSuccess());
  struct SRow {
    const char* path;
    int64_t device;
    bool answer;
    const char* reason;
  };
  // Device 1 belongs to /a, device 2 to /b, and 9 to no rule. /c was missing during init and has
  // no device, so /c/x is refused even on device 1, silently because that disk is known through
  // /a. /z has no rule at all.
  const SRow rows[] = {
      {"/a/x", 1, true, ""},
      {"/a/x", 2, false, ""},  // backed up under the rule /b
      {"/a/x", -1, false, "item /a/x is located on an undefined disk"},
      {"/a/x", 9, false, "item /a/x is located on another disk, check if you would like to include it in the backup"},
      {"/c/x", 1, false, ""},
      {"/c/x", 9, false, "item /c/x is located on another disk, check if you would like to include it in the backup"},
      {"/z", 1, false, ""},
  };
  for (const SRow& r : rows) {
    SCOPED_TRACE(std::string(r.path) + " on " + std::to_string(r.device));
    SNode node;
    node.device = r.device;
    TString reason = "unset";
    EXPECT_EQ(r.answer, list.m_include.isOnIncludedDevice(r.path, node, reason));
    EXPECT_STREQ(r.reason, reason.c_str());
  }
}

// The device pass succeeds or fails as a whole: /a could be looked up, yet it is refused as well
// because /b/c failed.
TEST(CMatchList, AFailedDevicePassLeavesEveryPathUninitialised) {
  CDeviceFileSystem fs;
  fs.m_devices = {{"/a", 1}};
  fs.m_failing = "/b/c";
  CMatchList list;
  list.m_include.setPaths(texts({"/a", "/b/c"}));
  EErrorCode status;
  list.init(&fs, true, "/Volumes/B", status);
  // The prefix appears twice because two nested levels each put it in front of the stat failure.
  EXPECT_STREQ("cannot init match list, cannot init match list, cannot stat node, disk gone", status.m_message.c_str());
  EXPECT_FALSE(list.m_include.m_devicesReady);
  SNode node;
  TString reason;
  // The index must come back as -1 here, unlike after a hard exclusion, which leaves the caller's
  // value as it was.
  int32_t pattern = 3;
  EXPECT_FALSE(list.isPathIncluded("/a", node, reason, pattern));
  EXPECT_STREQ("device id list is not initialized", reason.c_str());
  EXPECT_EQ(-1, pattern);

  // A copy must be initialised again before it includes anything.
  fs.m_failing.clear();
  // The status still holds the first failure, so a successful init has to clear it.
  list.init(&fs, true, "/Volumes/B", status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_TRUE(list.isPathIncluded("/a", node, reason, pattern));
  CMatchList copy(list);
  EXPECT_FALSE(copy.isPathIncluded("/a", node, reason, pattern));
  EXPECT_STREQ("device id list is not initialized", reason.c_str());
  // Equality looks at the rules and not at readiness: the two lists are equal although just one of
  // them has its devices.
  EXPECT_TRUE(copy.isEqual(list));
}

TEST(CMatchTree, PathsAndSetPathsRoundTrip) {
  CMatchTree tree;
  // /a is a rule of its own and also the level above /a/b, and both have to survive. Paths are
  // listed with a trailing slash however they were given, and /x and /x/y are not listed, since
  // they are levels without a rule.
  tree.setPaths(texts({"/", "/a/b/", "/a", "/x/y/z"}));
  EXPECT_EQ((std::set<std::string>{"/", "/a/", "/a/b/", "/x/y/z/"}), pathsOf(tree));
  array<TString> listed;
  tree.paths(listed);
  // The root rule comes first in the listing; the order of the others is left open by comparing
  // sets.
  EXPECT_STREQ("/", listed[0].c_str());
  CMatchTree again;
  again.setPaths(listed);
  EXPECT_TRUE(again.isEqual(tree));
  EXPECT_EQ(pathsOf(tree), pathsOf(again));
}

// Without rules the text is all; when the first argument is true and none; when it is false. The
// included path shows up when the second argument is true, while with false the text remains all;
// because no such rule was set.
TEST(CMatchList, RulesTextListsFolderOrFileRules) {
  CMatchList list;
  EXPECT_STREQ("all;", list.rulesText(true, true).c_str());
  EXPECT_STREQ("none;", list.rulesText(false, true).c_str());
  list.m_include.setPaths(texts({"/Users/bob"}));
  EXPECT_STREQ("/Users/bob/;", list.rulesText(true, true).c_str());
  EXPECT_STREQ("all;", list.rulesText(true, false).c_str());
}

}  // namespace

namespace {

TEST(CMatchList, SystemVolumesAreExcludedWithTheirReasonNeverAsErrors) {
  std::vector<platform::SMountEntry> table;
  // The mount table is written by hand, so these rows do not depend on what the machine has
  // mounted.
  for (auto [point, type] : std::vector<std::pair<const char*, const char*>>{
           {"/", "ext4"}, {"/proc", "proc"}, {"/sys", "sysfs"}, {"/dev", "devtmpfs"}, {"/run", "tmpfs"},
           {"/home", "ext4"}, {"/media/scratch", "tmpfs"}}) {
    platform::SMountEntry entry;
    entry.mountPoint = point;
    entry.typeName = type;
    table.push_back(entry);
  }
  CDeviceFileSystem fs;
  fs.m_devices = {{"/", 1}};
  CMatchList list;
  list.m_include.setPaths(texts({"/"}));
  EErrorCode status;
  list.init(&fs, false, "", status);
  ASSERT_TRUE(status.isSuccess());
  // These volumes join those that init took from the machine. The type alone does not decide:
  // tmpfs at /run is excluded, while tmpfs at /media/scratch stays in the backup.
  list.addSystemVolumes(platform::systemVolumesOf(table));
  struct SRow {
    const char* path;
    bool answer;
    const char* reason;
  };
  const SRow rows[] = {
      {"/proc", false, "exclude by hard exclude /proc pattern: system volume of type proc"},
      {"/proc/1/status", false, "exclude by hard exclude /proc pattern: system volume of type proc"},
      {"/sys/kernel", false, "exclude by hard exclude /sys pattern: system volume of type sysfs"},
      {"/dev/null", false, "exclude by hard exclude /dev pattern: system volume of type devtmpfs"},
      {"/run/lock", false, "exclude by hard exclude /run pattern: system volume of type tmpfs"},
      {"/home/bob", true, ""},
      {"/media/scratch/x", true, ""},
      {"/", true, "include by / pattern"},
  };
  for (const SRow& r : rows) {
    SCOPED_TRACE(r.path);
    SNode node;
    node.type = node_folder;
    TString reason;
    int32_t pattern = -1;
    EXPECT_EQ(r.answer, list.isPathIncluded(r.path, node, reason, pattern));
    EXPECT_STREQ(r.reason, reason.c_str());
  }

  // init reads the machine's own table: /proc is always the kernel's.
  CMatchList real;
  real.m_include.setPaths(texts({"/"}));
  // Nothing is added by hand to this list, so the exclusion must come from init itself. The check
  // needs a machine with proc mounted at /proc.
  real.init(&fs, false, "", status);
  ASSERT_TRUE(status.isSuccess());
  SNode node;
  node.type = node_folder;
  TString reason;
  int32_t pattern = -1;
  EXPECT_FALSE(real.isPathIncluded("/proc/self", node, reason, pattern));
  EXPECT_STREQ("exclude by hard exclude /proc pattern: system volume of type proc", reason.c_str());
}

}  // namespace

namespace {

// The rules of a tree as one sorted text.
std::string rulesOf(const CMatchTree& tree) {
  array<TString> paths;
  tree.paths(paths);
  std::vector<std::string> sorted;
  for (const TString& path : paths) sorted.emplace_back(path.c_str());
  // Sorting makes the text independent of the tree's own order: rules /b and /a give "/a/ /b/".
  std::sort(sorted.begin(), sorted.end());
  std::string text;
  for (const std::string& path : sorted) text += (text.empty() ? "" : " ") + path;
  return text;
}

// The last component of a rule is kept as an item in the level above it. /a/b/c thus makes the
// levels a and b with the item c in b, and /x makes an item at the top and no level.
TEST(CMatchTree, FolderWithPathWalksSubFolderLevels) {
  CMatchTree tree;
  tree.addPath(TString("/a/b/c"));
  tree.addPath(TString("/x"));
  // Comparing addresses shows that the tree hands out its own top level and not a copy; the empty
  // path means the same as /.
  EXPECT_EQ(&tree.m_folder, tree.folderWithPath(TString("/")));
  EXPECT_EQ(&tree.m_folder, tree.folderWithPath(TString("")));
  const SMatchFolder* b = tree.folderWithPath(TString("/a/b"));
  ASSERT_NE(nullptr, b);
  EXPECT_TRUE(b->m_items.contains(TString("c")));
  EXPECT_EQ(nullptr, tree.folderWithPath(TString("/x")));  // an item, not a level
  EXPECT_EQ(nullptr, tree.folderWithPath(TString("/a/B")));
}

// Removing /a/b/c empties b and then a, so both levels go. If /a/d exists too, the pruning stops
// at a. A path that is just a level, differs in case or is unknown reports false and leaves the
// tree as it was.
TEST(CMatchTree, RemoveItemPrunesEmptyLevelsUpToTheFirstThatHoldsSomething) {
  struct SCase {
    std::vector<const char*> rules;
    const char* remove;
    bool removed;
    const char* after;
  } cases[] = {
      {{"/a/b/c"}, "/a/b/c", true, ""},
      {{"/a/b/c", "/a/d"}, "/a/b/c", true, "/a/d/"},
      {{"/a/b/c", "/a/b/e"}, "/a/b/c", true, "/a/b/e/"},
      {{"/a/b/c", "/a/b"}, "/a/b/c", true, "/a/b/"},
      {{"/a/b"}, "/a/B", false, "/a/b/"},
      {{"/a/b"}, "/a", false, "/a/b/"},
      {{"/a/b"}, "/q/r", false, "/a/b/"},
      {{"/", "/a"}, "/", true, "/a/"},
      {{"/a"}, "/", false, "/a/"},
  };
  for (const SCase& c : cases) {
    CMatchTree tree;
    for (const char* rule : c.rules) tree.addPath(TString(rule));
    // Starts as the opposite of the expected answer, so a call that does not write it fails the
    // check.
    bool removed = !c.removed;
    tree.removeItem(TString(c.remove), removed);
    EXPECT_EQ(c.removed, removed) << c.remove;
    EXPECT_EQ(c.after, rulesOf(tree)) << c.remove;
  }
  CMatchTree tree;
  tree.addPath(TString("/a/b/c"));
  bool removed = false;
  tree.removeItem(TString("/a/b/c"), removed);
  // Looks at the levels directly, because a listing of rules would not show an empty level left
  // behind.
  EXPECT_TRUE(tree.m_folder.m_folders.isEmpty());
}

}  // namespace
