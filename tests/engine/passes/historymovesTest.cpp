/*
 * Checks moveNodeToHistory, which turns a stored node's current state into a history version and
 * gives the node the data of the item now present. Each test fills a CFolderNode, calls the
 * function with the folder, a journal, the options and the new generation, and then reads the
 * results from the node, its history, the folder and the journal. Moving a body shows up as a
 * rename in the journal; no file is touched by the tests. Where a test looks at the storage name
 * index, indexNames has to run after the nodes are inserted and before the move.
 */
#include "engine/passes/historymoves.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kit/CBackupOption.h"
#include "engine/txn/CTransactionJournal.h"
#include "engine/records/CFolderNode.h"
#include "foundation/pathutil.h"
#include "tests/engine/tree/NodeTreeFixture.h"

using testsupport::addVersion;
using testsupport::makeNode;
using testsupport::text;

namespace {

// Keeps the journal's order, so comparing the whole list also catches extra or reordered renames.
std::vector<std::string> renames(const CTransactionJournal& journal) {
  std::vector<std::string> out;
  for (const CTransOper& operation : journal.m_operations)
    out.push_back(text(operation.m_renameFrom) + " -> " + text(operation.m_target));
  return out;
}

// Claims the stored nodes' present names in the folder's index, as a folder pass does.
void indexNames(CFolderNode& folder) {
  for (auto& entry : folder.m_nodes) {
    TString folded;
    EErrorCode status;
    normalizeCasefoldPath(entry.m_value.m_fileSystemName, folded, status);
    folder.m_storageNames[folded] = &entry.m_value;
  }
}

// The table below fills this struct by position, so a field that is added or moved has to be
// matched in each row.
struct MoveCase {
  const char* what;
  ENodeType type;
  uint32_t flags;
  // These go straight into the two history options of the backup; which one applies depends on the
  // kind of body, not just on the node type.
  bool moveFolders, moveFiles;
  // Passed to moveNodeToHistory as arguments. The test builds the present item with the stored
  // type even in the "type changed" row, so only sameType tells the function about the change.
  bool exists, sameType;
  std::vector<std::string> renames;
  const char* historyName;   // the appended version's storage name
  ENodeState state;          // the node's state afterwards
  const char* newName;       // the node's storage name afterwards (exists only)
  const char* itemText;
  // Expected to be 1 in exactly those rows that queue a rename into the history folder, and 0
  // where nothing is moved there.
  int historyFolderState;
};

// Stored items come from generation 5 and the run is generation 12. With a move, the old body
// takes the prefix 5 under .savednodes and the plain name is free for the new one. Without a move,
// the old body keeps report.txt and the new one has to become 12-report.txt. A small folder's zip
// follows the files option, and a link without a body gets a history name but no rename.
TEST(historymovesTest, MoveOrNewGenerationMatrix) {
  const MoveCase cases[] = {
      {"file changed, both options", node_file, 0, true, true, true, true, {"report.txt -> .savednodes/5-report.txt"},
       ".savednodes/5-report.txt", node_waitingforupload, "report.txt",
       "Move file report.txt to history folder with name .savednodes/5-report.txt, reason item changed", 1},
      {"file changed, files option clear", node_file, 0, true, false, true, true, {}, "report.txt",
       node_waitingforupload, "12-report.txt", "New generation for file report.txt, reason item changed", 0},
      {"plain folder, folders option only", node_folder, 0, true, false, true, true, {}, "report.txt",
       node_waitingforupload, "12-report.txt", "New generation for folder report.txt, reason item changed", 0},
      {"small folder zip, files option only", node_folder, kFilePackedFolder, false, true, true, true,
       {"report.txt -> .savednodes/5-5_report.txt_more_1.zip"}, ".savednodes/5-5_report.txt_more_1.zip",
       node_waitingforupload, "12-report.txt",
       "Move folder report.txt to history folder with name .savednodes/5-5_report.txt_more_1.zip, reason item changed", 1},
      {"link without body", node_link, kFileNoBody, true, true, true, true, {}, ".savednodes/5-report.txt",
       node_waitingforupload, "report.txt", "Move link report.txt to history with no body, reason: item changed", 0},
      {"vanished", node_file, 0, true, true, false, true, {"report.txt -> .savednodes/5-report.txt"},
       ".savednodes/5-report.txt", node_deleted, nullptr,
       "Move file report.txt to history folder with name .savednodes/5-report.txt, reason item deleted", 1},
      {"type changed", node_file, 0, true, true, true, false, {"report.txt -> .savednodes/5-report.txt"},
       ".savednodes/5-report.txt", node_waitingforupload, "report.txt",
       "Move file report.txt to history folder with name .savednodes/5-report.txt, reason item deleted", 1},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.what);
    CFolderNode folder;
    CFileSystemNode& stored = folder.m_nodes[TString("report.txt")] =
        makeNode(TString("report.txt"), c.type, node_current, 5, TString("report.txt"));
    stored.m_file.flags = c.flags;
    // Old size 10 and new size 20 differ so that the checks can tell which data went to the
    // version and which to the node.
    stored.m_node.size = 10;
    // Called only once the node has its storage name, since that name becomes the index key.
    indexNames(folder);
    CFileSystemNode present = makeNode(TString("report.txt"), c.type, node_unknown, 12, TString());
    present.m_node.size = 20;
    CBackupOption options;
    options.m_copyOption.m_bmoveFoldersToHistory = c.moveFolders;
    options.m_copyOption.m_bmoveFilesToHistory = c.moveFiles;
    CTransactionJournal history;
    TString itemText;
    EErrorCode status;
    moveNodeToHistory({folder, history, nullptr, options, 12}, present, c.exists, c.sameType, stored, itemText, status);
    ASSERT_TRUE(status.isSuccess()) << text(status.m_message);
    EXPECT_EQ(renames(history), c.renames);
    ASSERT_EQ(stored.m_history.count(), 1u);
    // The version made by the move is appended, so it is found at the tail.
    const CFileSystemNode& version = stored.m_history.tail()->m_element;
    EXPECT_EQ(text(version.m_fileSystemName), c.historyName);
    EXPECT_EQ(version.m_state.state, node_current);
    EXPECT_EQ(version.m_node.size, 10);
    EXPECT_EQ(stored.m_state.state, c.state);
    // Holds for the vanished item too: the node takes over the present item's data in each case,
    // while the version keeps the old size.
    EXPECT_EQ(stored.m_node.size, 20);
    // Null in the row for the vanished item, whose later storage name is not checked.
    if (c.newName) {
      EXPECT_EQ(text(stored.m_fileSystemName), c.newName);
    }
    EXPECT_EQ(text(itemText), c.itemText);
    // For a single item the folder's change text equals the item text; the small folder test below
    // shows where they part.
    EXPECT_EQ(text(folder.m_changeText), c.itemText);
    EXPECT_TRUE(folder.m_bchanged);
    EXPECT_EQ(folder.m_historyFolderState, c.historyFolderState);
    if (c.exists && c.type == node_folder) {
      // After its old state went to the history, a folder that still exists is expected to have no
      // stored folder under its new name yet.
      EXPECT_EQ(stored.m_state.folderExistence, folder_shouldnotexist);
    }
  }
}

// Covers both ways the index changes. A moved item that vanished gives up its plain name and is
// indexed under the history name. An item that stays in place keeps its plain name occupied by the
// old version, and the new generation claims a second name.
TEST(historymovesTest, VanishedMovedItemFreesItsPlainNameAndNewGenerationsReserveTheirs) {
  CFolderNode folder;
  CFileSystemNode& stored = folder.m_nodes[TString("a")] = makeNode(TString("a"), node_file, node_current, 5, TString("a"));
  indexNames(folder);
  CBackupOption options;
  CTransactionJournal history;
  TString itemText;
  EErrorCode status;
  CFileSystemNode absent;
  markItemAbsent(absent, TString("/src/a"), 12);
  moveNodeToHistory({folder, history, nullptr, options, 12}, absent, false, false, stored, itemText, status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_FALSE(folder.m_storageNames.contains(TString("a")));
  // The history name points to the node that owns the version, not to the version itself.
  EXPECT_EQ(folder.m_storageNames.valueForKey(TString(".savednodes/5-a")), &stored);

  CFolderNode kept;
  CFileSystemNode& old = kept.m_nodes[TString("b")] = makeNode(TString("b"), node_file, node_current, 5, TString("b"));
  indexNames(kept);
  options.m_copyOption.m_bmoveFilesToHistory = false;
  CFileSystemNode present = makeNode(TString("b"), node_file, node_unknown, 12, TString());
  moveNodeToHistory({kept, history, nullptr, options, 12}, present, true, true, old, itemText, status);
  ASSERT_TRUE(status.isSuccess());
  // Checked ahead of the value, so that the null below is known to come from an existing entry:
  // the name is taken, but no current node uses it.
  ASSERT_TRUE(kept.m_storageNames.contains(TString("b")));
  EXPECT_EQ(kept.m_storageNames.valueForKey(TString("b")), nullptr);
  EXPECT_EQ(kept.m_storageNames.valueForKey(TString("12-b")), &old);
}

// Version 2 uses the same stored folder as the current node, so renaming that folder must change
// its name as well. Version 1 has a folder of its own and keeps it.
TEST(historymovesTest, FolderVersionsSharingTheStoredFolderFollowTheMove) {
  CFolderNode folder;
  CFileSystemNode& stored =
      folder.m_nodes[TString("Photos")] = makeNode(TString("Photos"), node_folder, node_current, 5, TString("Photos"));
  addVersion(stored, node_current, 2, TString("Photos"));
  addVersion(stored, node_current, 1, TString(".savednodes/1-Photos"));
  // Gives the current state a child, to show that children go along with the version that is put
  // into the history.
  stored.m_children[TString("x")] = makeNode(TString("x"), node_file, node_current, 5);
  indexNames(folder);
  CFileSystemNode present = makeNode(TString("Photos"), node_folder, node_unknown, 12, TString());
  CBackupOption options;
  CTransactionJournal history;
  TString itemText;
  EErrorCode status;
  moveNodeToHistory({folder, history, nullptr, options, 12}, present, true, true, stored, itemText, status);
  ASSERT_TRUE(status.isSuccess()) << text(status.m_message);
  std::vector<std::string> names;
  for (const CFileSystemNode& version : stored.m_history) names.push_back(text(version.m_fileSystemName));
  // The first and last entries are equal because both refer to the one renamed folder. The prefix
  // is 5, the generation of the node being moved, even for the version from generation 2.
  EXPECT_EQ(names, (std::vector<std::string>{".savednodes/5-Photos", ".savednodes/1-Photos", ".savednodes/5-Photos"}));
  EXPECT_TRUE(stored.m_history.tail()->m_element.m_children.contains(TString("x")));
  EXPECT_TRUE(stored.m_children.isEmpty());
  // The move freed the plain name, so the new state can use it again without a 12 prefix.
  EXPECT_EQ(text(stored.m_fileSystemName), "Photos");
}

// Only a has changed, but its body lies in a pack that b and an older version of b also use. The
// pack is renamed once as a whole, and each reference to it has to follow, or b would point to a
// name that no longer exists.
TEST(historymovesTest, PackedItemMovesItsPackAndEveryReference) {
  CFolderNode folder;
  const TString pack("5_a_more_2.zip");
  CFileSystemNode& a = folder.m_nodes[TString("a")] = makeNode(TString("a"), node_file, node_current, 5, pack);
  a.m_file.flags = kFileInPack;
  CFileSystemNode& b = folder.m_nodes[TString("b")] = makeNode(TString("b"), node_file, node_current, 5, pack);
  b.m_file.flags = kFileInPack;
  addVersion(b, node_current, 4, pack);
  CFileSystemNode present = makeNode(TString("a"), node_file, node_unknown, 12, TString());
  CBackupOption options;
  CTransactionJournal history;
  TString itemText;
  EErrorCode status;
  moveNodeToHistory({folder, history, nullptr, options, 12}, present, true, true, a, itemText, status);
  ASSERT_TRUE(status.isSuccess()) << text(status.m_message);
  // The history name puts the generation before the full pack name, so the 5 appears twice: once
  // as the prefix and once from the pack's own name.
  const std::string moved = ".savednodes/5-5_a_more_2.zip";
  EXPECT_EQ(renames(history), (std::vector<std::string>{"5_a_more_2.zip -> " + moved}));
  EXPECT_EQ(text(b.m_fileSystemName), moved);
  EXPECT_EQ(text(b.m_history.head()->m_element.m_fileSystemName), moved);
  EXPECT_EQ(text(a.m_history.tail()->m_element.m_fileSystemName), moved);
}

// The folder's own zip moves, and so does the pack of i, which nothing else refers to. The pack of
// j is also the body of the node other, so it stays where it is.
TEST(historymovesTest, SmallFolderMovesThePacksOfItsItemsThatNothingElseUses) {
  CFolderNode folder;
  CFileSystemNode& small =
      folder.m_nodes[TString("s")] = makeNode(TString("s"), node_folder, node_current, 5, TString("5_s_more_1.zip"));
  small.m_file.flags = kFilePackedFolder;
  small.m_children[TString("i")] = makeNode(TString("i"), node_file, node_current, 5, TString("4_i_more_1.zip"));
  small.m_children[TString("j")] = makeNode(TString("j"), node_file, node_current, 5, TString("4_shared_more_2.zip"));
  folder.m_nodes[TString("other")] = makeNode(TString("other"), node_file, node_current, 5, TString("4_shared_more_2.zip"));
  indexNames(folder);
  CFileSystemNode present = makeNode(TString("s"), node_folder, node_unknown, 12, TString());
  CBackupOption options;
  CTransactionJournal history;
  TString itemText;
  EErrorCode status;
  moveNodeToHistory({folder, history, nullptr, options, 12}, present, true, true, small, itemText, status);
  ASSERT_TRUE(status.isSuccess()) << text(status.m_message);
  const std::vector<std::string> queued = renames(history);
  // Two renames, not three: a third would mean that the shared pack was moved away from other.
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0], "5_s_more_1.zip -> .savednodes/5-5_s_more_1.zip");
  // rfind with position 0 tests for a prefix; the rest of the target name is left open here.
  EXPECT_EQ(queued[1].rfind("4_i_more_1.zip -> .savednodes/", 0), 0u) << queued[1];
  EXPECT_NE(text(itemText).find("\n\tMove zip 4_i_more_1.zip to history folder with name .savednodes/"), std::string::npos)
      << text(itemText);
  EXPECT_EQ(text(folder.m_nodes[TString("other")].m_fileSystemName), "4_shared_more_2.zip");
  // The extra line for the child's zip goes into the item text only; the folder's change text
  // stays on a single line.
  EXPECT_EQ(text(folder.m_changeText).find("\n"), std::string::npos);
}

// The byte 0xFF cannot occur in valid UTF-8, so no history name can be formed from this item. The
// error has to surface before the node, the journal or the folder is altered, otherwise a version
// without a matching rename could remain.
TEST(historymovesTest, NamingFailureChangesNothing) {
  CFolderNode folder;
  CFileSystemNode& stored =
      folder.m_nodes[TString("bad")] = makeNode(TString("bad\xFF"), node_file, node_current, 5, TString("bad"));
  CFileSystemNode present = makeNode(TString("bad\xFF"), node_file, node_unknown, 12, TString());
  CBackupOption options;
  CTransactionJournal history;
  TString itemText;
  EErrorCode status;
  moveNodeToHistory({folder, history, nullptr, options, 12}, present, true, true, stored, itemText, status);
  EXPECT_TRUE(status.isFailure());
  // Only the start of the message is compared, as the text after the comma gives the underlying
  // cause.
  EXPECT_EQ(text(status.m_message).rfind("cannot analyze history item state, ", 0), 0u) << text(status.m_message);
  EXPECT_TRUE(stored.m_history.isEmpty());
  EXPECT_TRUE(history.m_operations.isEmpty());
  EXPECT_FALSE(folder.m_bchanged);
}

}  // namespace
