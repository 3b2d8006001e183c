/*
 * Tests how storage names are chosen for current and history bodies, how conflicts are found over
 * a whole node map, how node files are numbered, and how a node is started from its source path.
 * The naming calls share a TStorageNameIndex that maps a case-folded name to the node owning it. A
 * name held by another node is passed over and the chosen one is entered for the node, so the
 * order of calls decides who gets the plain name. The last two tests need real temporary folders;
 * the others work in memory.
 */
#include "engine/tree/storagenaming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kit/CBackupOption.h"
#include "filesystem/CUnixFileSystem.h"
#include "foundation/pathutil.h"
#include "tests/engine/tree/NodeTreeFixture.h"
#include "tests/support/CRecordingFileSystem.h"
#include "tests/support/TempFolder.h"

using testsupport::addVersion;
using testsupport::CRecordingFileSystem;
using testsupport::CTempFolder;
using testsupport::makeNode;
using testsupport::text;

namespace {

// Marks a name as taken in the index by another node.
void take(TStorageNameIndex& index, const char* name, const CFileSystemNode* owner) {
  // The index is keyed by folded names. Entered as it stands, report.TXT would not be hit by a
  // lookup for Report.txt.
  TString folded;
  EErrorCode status;
  normalizeCasefoldPath(TString(name), folded, status);
  ASSERT_TRUE(status.isSuccess());
  index[folded] = owner;
}

// One row holds the item, the options that shape its name, a name already taken and the result.
// The values in namespaceMode are bits and can be combined, as in 0x20 | 0x80.
struct NameCase {
  const char* name;
  ENodeType type;
  uint32_t flags;
  uint32_t namespaceMode;
  // When true, the new body may use the plain name. When false, the older body stays where it is,
  // so the new one gets its generation in front, as in 12-report.txt.
  bool moveFiles;
  bool packed;
  const char* taken;  // a name another node owns, or null
  const char* expected;
};

TEST(storagenamingTest, CurrentNamesFollowTheRulesInTheirOrder) {
  // Shortening cuts the name and adds a number within the limit: 26 letters become 18 plus _0,
  // which is 20 bytes, while exactly 20 letters stay as they are. With moveFiles false the prefix
  // goes on first, and 12-abcdefghijkl (15 bytes) becomes 12-abcdefg_0 (12 bytes). An escape is an
  // underscore and the character's hex code: the colon is 0x3A, so a:b gives a_3Ab. A layout name
  // gets .is and no escape, which is why nodes.nds: keeps its colon under 0x2.
  const NameCase cases[] = {
      {"Report.txt", node_file, 0, 0, true, false, nullptr, "Report.txt"},
      {"Report.txt", node_file, 0, 0, true, false, "report.TXT", "Report.txt_1"},
      // New generations stay in the folder under a numbered name.
      {"report.txt", node_file, 0, 0, false, false, nullptr, "12-report.txt"},
      {"Photos", node_folder, 0, 0, false, false, nullptr, "12-Photos"},
      {"Makefile", node_file, 0, 0, false, false, nullptr, "12-Makefile"},
      {"report.txt", node_file, 0, 0, false, false, "12-report.txt", "12-report.txt_1"},
      // Layout names.
      {".savednodes", node_file, 0, 0, true, false, nullptr, ".savednodes.is"},
      {"nodes.nds", node_file, 0, 0, true, false, nullptr, "nodes.nds.is"},
      {"Rollback-old", node_file, 0, 0, true, false, nullptr, "Rollback-old.is"},
      {"nodes.nds:", node_file, 0, 0x2, true, false, nullptr, "nodes.nds:.is"},
      // Short names: 20 bytes for current names.
      {"abcdefghijklmnopqrstuvwxyz", node_file, 0, 0x1, true, false, nullptr, "abcdefghijklmnopqr_0"},
      {"abcdefghijklmnopqrst", node_file, 0, 0x1, true, false, nullptr, "abcdefghijklmnopqrst"},
      {"abcdefghijkl", node_file, 0, 0x1, false, false, nullptr, "12-abcdefg_0"},
      // The escapes, in their order: line breaks before the Dropbox names, Windows before terminal.
      {"a:b", node_file, 0, 0x2, true, false, nullptr, "a_3Ab"},
      {"Icon\r", node_file, 0, 0x20 | 0x80, true, false, nullptr, "Icon_0D"},
      {"Icon\r", node_file, 0, 0x80, true, false, nullptr, "tsy_icon"},
      {" x.", node_file, 0, 0x10 | 0x40, true, false, nullptr, "_20x_2E"},
      {".HTACCESS", node_file, 0, 0x100, true, false, nullptr, "tsy_htaccess"},
      {"a&b", node_file, 0, 0x8, true, false, nullptr, "a_26b"},
      // Packs.
      {"a.txt", node_file, kFileInPack, 0, true, true, nullptr, "12_a.txt_more_3.zip"},
      {"a.txt", node_file, kFileInPack, 0, false, true, nullptr, "12-12_a.txt_more_3.zip"},
  };
  for (const NameCase& c : cases) {
    // Each row gets an empty index, since a name entered by an earlier row would force a number
    // onto a later one.
    TStorageNameIndex index;
    CFileSystemNode other;
    if (c.taken) take(index, c.taken, &other);
    CFileSystemNode node = makeNode(TString(c.name), c.type, node_waitingforupload, 12, TString());
    node.m_file.flags = c.flags;
    EErrorCode status;
    currentFileSystemName(index, node, {TString(), c.namespaceMode, 12, false, c.moveFiles, c.packed, 3}, status);
    ASSERT_TRUE(status.isSuccess()) << c.name << ": " << text(status.m_message);
    EXPECT_EQ(text(node.m_fileSystemName), c.expected) << c.name;
    // The name is now the node's.
    TString folded;
    normalizeCasefoldPath(node.m_fileSystemName, folded, status);
    // The index holds the address of the node, not a copy, so a node must not move or die while
    // the index is in use.
    EXPECT_EQ(index.valueForKey(folded), &node) << c.name;
  }
}

TEST(storagenamingTest, HistoryNamesAreNumberedAndCollisionsCountOn) {
  TStorageNameIndex index;
  CFileSystemNode first = makeNode(TString("report.txt"), node_file, node_current, 12);
  CFileSystemNode second = makeNode(TString("Report.txt"), node_file, node_current, 12);
  CFileSystemNode third = makeNode(TString("REPORT.TXT"), node_file, node_current, 12);
  // The three names all fold to 12-report.txt. The first takes it, the second counts to _1, and
  // the third finds both taken and goes on to _2. Each keeps its own spelling, because folding is
  // used for the comparison and not for the stored name.
  const char* expected[] = {".savednodes/12-report.txt", ".savednodes/12-Report.txt_1", ".savednodes/12-REPORT.TXT_2"};
  CFileSystemNode* nodes[] = {&first, &second, &third};
  for (int i = 0; i < 3; ++i) {
    TString name;
    EErrorCode status;
    historyFileSystemName(*nodes[i], {TString(), 0, 12, false, false, false, -1}, name, index, true, status);
    ASSERT_TRUE(status.isSuccess()) << text(status.m_message);
    EXPECT_EQ(text(name), expected[i]);
  }
  // Asking again for a node gives the name it already owns.
  TString again;
  EErrorCode status;
  // If the node's own entry counted as taken, the number would run past _1 and _2 to _3, and a
  // repeated call would change the name of a stored body.
  historyFileSystemName(second, {TString(), 0, 12, false, false, false, -1}, again, index, true, status);
  EXPECT_EQ(text(again), ".savednodes/12-Report.txt_1");
}

TEST(storagenamingTest, ReservedNamesBlockTheirNameForThePass) {
  TStorageNameIndex index;
  // A null owner reserves a name for nobody. The key alone must block it, so a lookup has to tell
  // a key with a null value from a missing key.
  take(index, "Report.txt", nullptr);
  CFileSystemNode node = makeNode(TString("Report.txt"), node_file, node_waitingforupload, 3, TString());
  EErrorCode status;
  currentFileSystemName(index, node, {TString(), 0, 3, true, true, false, -1}, status);
  EXPECT_EQ(text(node.m_fileSystemName), "Report.txt_1");
}

// A random name differs on every run, so only its shape can be tested: 11 characters out of digits
// and lower-case letters.
bool isRandomName(const std::string& name) {
  if (name.size() != 11) return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

TEST(storagenamingTest, EncryptedNamesAreRandomAndKeptWhileOwned) {
  TStorageNameIndex index;
  CFileSystemNode node = makeNode(TString(".savednodes"), node_file, node_waitingforupload, 3, TString());
  EErrorCode status;
  // The name is a layout name and the mode also asks for escapes and short names, yet the result
  // has neither the .is ending nor a shortened form: with bit 0x4 set, the random name replaces
  // the outcome of the other rules.
  currentFileSystemName(index, node, {TString(), 0x4 | 0x2 | 0x1, 3, true, true, false, -1}, status);
  ASSERT_TRUE(status.isSuccess());
  const std::string current = text(node.m_fileSystemName);
  EXPECT_TRUE(isRandomName(current)) << current;

  // A new generation keeps the random name the index still gives to the node.
  currentFileSystemName(index, node, {TString(), 0x4, 4, true, true, false, -1}, status);
  EXPECT_EQ(text(node.m_fileSystemName), current);

  TString history;
  historyFileSystemName(node, {TString(), 0x4, 3, false, false, false, -1}, history, index, true, status);
  ASSERT_TRUE(status.isSuccess());
  const std::string historyText = text(history);
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix. The prefix is 12 characters long, which is where substr begins below.
  ASSERT_EQ(historyText.rfind(".savednodes/", 0), 0u);
  EXPECT_TRUE(isRandomName(historyText.substr(12))) << historyText;

  // Once another node owns it, the name is not kept.
  CFileSystemNode other;
  // The name has only digits and lower-case letters, so it is its own folded form and can be used
  // as the key directly.
  index[TString(current.c_str())] = &other;
  currentFileSystemName(index, node, {TString(), 0x4, 5, true, true, false, -1}, status);
  EXPECT_NE(text(node.m_fileSystemName), current);
}

TEST(storagenamingTest, CaseFoldingFailurePassesThrough) {
  TStorageNameIndex index;
  CFileSystemNode node = makeNode(TString("bad\xFF"), node_file, node_waitingforupload, 3, TString());
  EErrorCode status;
  currentFileSystemName(index, node, {TString(), 0, 3, true, true, false, -1}, status);
  EXPECT_TRUE(status.isFailure());
  // The status must carry the message of the folding step up to the caller. The index stays empty,
  // so a failed call reserves no name.
  EXPECT_NE(text(status.m_message).find("normalizeCasefoldPath"), std::string::npos) << text(status.m_message);
  EXPECT_TRUE(index.isEmpty());
}

// Each block builds its own map with one conflict in it, or none, and the message tells which kind
// was found: between current names, between bodies moved to .savednodes, or between old bodies
// left in the folder.
TEST(storagenamingTest, CheckNodesFindsTheFirstConflict) {
  auto file = [](const char* name, const char* storage) {
    return makeNode(TString(name), node_file, node_current, 5, TString(storage));
  };
  // Two current unpacked items with one folded name.
  {
    TNodeMap nodes;
    nodes[TString("a")] = file("a", "Same");
    nodes[TString("b")] = file("b", "same");
    EErrorCode status;
    checkNodes(nodes, true, true, false, status);
    EXPECT_EQ(text(status.m_message), "Tessaly internal error/name conflict");
  }
  // Packed items of one pack pass; a version sharing its own node's stored folder passes.
  {
    TNodeMap nodes;
    nodes[TString("a")] = file("a", "1_a_more_2.zip");
    nodes[TString("a")].m_file.flags = kFileInPack;
    nodes[TString("b")] = file("b", "1_a_more_2.zip");
    nodes[TString("b")].m_file.flags = kFileInPack;
    // The reference into the map is used at once, before another insertion could move the node it
    // refers to.
    CFileSystemNode& folder = nodes[TString("d")] = makeNode(TString("d"), node_folder, node_current, 5, TString("d"));
    addVersion(folder, node_current, 2, TString("d"));
    EErrorCode status;
    checkNodes(nodes, false, true, false, status);
    EXPECT_TRUE(status.isSuccess()) << text(status.m_message);
  }
  // A moved history body that another node's moved body also claims.
  {
    TNodeMap nodes;
    // The assignment yields a reference to the node inside the map, so the version is added to the
    // stored node and not to a temporary. The current names a and b differ, which leaves 2-x and
    // 2-X as the only clash.
    addVersion(nodes[TString("a")] = file("a", "a"), node_current, 2, TString(".savednodes/2-x"));
    addVersion(nodes[TString("b")] = file("b", "b"), node_current, 2, TString(".savednodes/2-X"));
    EErrorCode status;
    checkNodes(nodes, true, true, false, status);
    EXPECT_EQ(text(status.m_message), "Tessaly internal error/history name conflict");
  }
  // Two bodies left in place (new generations) under one name.
  {
    TNodeMap nodes;
    // The third argument of checkNodes is false below, as for a backup that does not move old
    // bodies. The same kind of clash is then reported with the text for old names instead of the
    // one for history names.
    addVersion(nodes[TString("a")] = file("a", "5-a"), node_current, 2, TString("2-x"));
    addVersion(nodes[TString("b")] = file("b", "5-b"), node_current, 2, TString("2-X"));
    EErrorCode status;
    checkNodes(nodes, true, false, false, status);
    EXPECT_EQ(text(status.m_message), "Tessaly internal error/old name conflict");
  }
  // Waiting nodes count only when asked, and only when not excluded.
  {
    TNodeMap nodes;
    nodes[TString("a")] = file("a", "n");
    nodes[TString("b")] = makeNode(TString("b"), node_file, node_waitingforupload, 6, TString("N"));
    EErrorCode status;
    checkNodes(nodes, true, true, false, status);
    EXPECT_TRUE(status.isSuccess());
    checkNodes(nodes, true, true, true, status);
    EXPECT_EQ(text(status.m_message), "Tessaly internal error/name conflict");
    nodes[TString("b")].m_state.excluded = true;
    // The status still holds the conflict from the call before, so the success below also shows
    // that checkNodes resets it.
    checkNodes(nodes, true, true, true, status);
    EXPECT_TRUE(status.isSuccess());
  }
}

}  // namespace

namespace {

// Names 4097 node files, one more than a group holds, once for real and once as an estimate. The
// group is the file number divided by 4096 and rounded down: 4095 falls in nodes_0 and 4096 opens
// nodes_1.
TEST(storagenamingTest, NodeFileNamesFillGroupsOf4096) {
  for (bool estimate : {false, true}) {
    CTempFolder storageFolder;
    CUnixFileSystem unix;
    CRecordingFileSystem storage(&unix);
    int creations = 0;
    // The hook only counts. It returns false, and the call still reaches the real file system, as
    // the stat of nodes_1 at the end shows.
    storage.setFaultHook([&](const std::string& operation, const std::string&, EErrorCode&) {
      if (operation == "createFolder") ++creations;
      return false;
    });
    CBackupOption options;
    options.m_storageLocation = TString(storageFolder.path().c_str());
    options.m_bestimate = estimate;
    options.m_copyOption.m_nodePrefix = 7;
    EErrorCode status;
    bool existed = false;
    // The parent folders are made through unix, not through the recording storage, so that they
    // are not counted as creations.
    unix.createFolder(computerFolderPath(options.m_storageLocation), existed, status);
    unix.createFolder(computerFolderPath(options.m_storageLocation) + "/prefix_7", existed, status);
    ASSERT_TRUE(status.isSuccess());
    std::vector<std::string> names;
    for (int i = 0; i <= 4096; ++i) {
      CFileSystemNode folder;
      assignNodeFileName(folder, options, &storage, status);
      ASSERT_TRUE(status.isSuccess()) << text(status.m_message);
      names.push_back(text(folder.m_nodeFileName));
    }
    EXPECT_EQ(names[0], "prefix_7/nodes_0/nodes_7_0.nds");
    EXPECT_EQ(names[4095], "prefix_7/nodes_0/nodes_7_4095.nds");
    EXPECT_EQ(names[4096], "prefix_7/nodes_1/nodes_7_4096.nds");
    // Two creations for 4097 names mean that a folder is made once for its group and not once for
    // each file. An estimate hands out the same names but makes no folder.
    EXPECT_EQ(creations, estimate ? 0 : 2);
    // The counter in the options holds the next free number, here 4097 after 0 to 4096, and it
    // moves on in an estimate too.
    EXPECT_EQ(options.m_copyOption.m_nodeFileNumber, 4097);
    if (!estimate) {
      SNode node;
      unix.statNode(computerFolderPath(options.m_storageLocation) + "/prefix_7/nodes_1", node, existed, status);
      EXPECT_TRUE(existed);
    }
  }
}

}  // namespace

namespace {

TEST(storagenamingTest, ItemStatStartsANodeFromItsSourcePath) {
  CTempFolder source;
  ASSERT_TRUE(testsupport::writeFileBytes(source.sub("a.txt"), "12345"));
  CUnixFileSystem unix;
  struct Case {
    std::string path;
    bool exists;
    ENodeType type;
    // A missing source is no failure: the status stays a success, exists turns false, and the node
    // gets its name and generation with type node_node and size 0.
    int64_t size;
  } cases[] = {{source.sub("a.txt"), true, node_file, 5}, {source.sub("missing"), false, node_node, 0}};
  for (const Case& c : cases) {
    CFileSystemNode node;
    // Starts as the opposite of the expected value, so the test passes only if the call writes it.
    bool exists = !c.exists;
    EErrorCode status;
    statItemNode(node, TString(c.path.c_str()), 12, exists, &unix, status);
    ASSERT_TRUE(status.isSuccess()) << text(status.m_message);
    EXPECT_EQ(exists, c.exists);
    EXPECT_EQ(text(node.m_name), c.path.substr(c.path.rfind('/') + 1));
    EXPECT_EQ(node.m_node.type, c.type);
    EXPECT_EQ(node.m_node.size, c.size);
    EXPECT_EQ(node.m_state.generation, 12);
  }
  // The node starts as a current file named x with other values, so that each one checked below
  // must come from markItemAbsent.
  CFileSystemNode gone = makeNode(TString("x"), node_file, node_current, 3);
  markItemAbsent(gone, TString("/a/b/gone"), 12);
  EXPECT_EQ(text(gone.m_name), "gone");
  EXPECT_EQ(gone.m_node.type, node_node);
  EXPECT_EQ(gone.m_state.generation, 12);
}

}  // namespace
