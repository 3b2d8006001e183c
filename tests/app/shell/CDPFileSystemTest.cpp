// The browser model on real folders: listings in batches, failures, relisting, filter and sort, reset,
// selection, the saved expand state and links.
#include "app/shell/CDPFileSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "engine/controller/CExpandState.h"
#include "engine/jobs/CBackupList.h"
#include "filesystem/CUnixFileSystem.h"
#include "foundation/CTyEvent.h"
#include "foundation/textutil.h"
#include "tests/app/shell/ListingFileSystem.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/support/CFaultFileSystem.h"
#include "tests/support/TempFolder.h"

namespace {

using shelltest::CListingFileSystem;
using shelltest::SModelFixture;
using shelltest::text;
using testsupport::CFaultFileSystem;
using testsupport::CRedirectedSystem;
using testsupport::CTempFolder;
using testsupport::writeFileBytes;

using TStrings = std::vector<std::string>;

// An ASSERT inside a void helper returns from the helper alone: the calling test is marked as
// failed but goes on to its next line.
void makeFolder(const std::string& path) { ASSERT_EQ(0, mkdir(path.c_str(), 0755)) << path; }
void makeFile(const std::string& path) { ASSERT_TRUE(writeFileBytes(path, "x")) << path; }

// A model whose single top-level row is a temporary folder.
struct SFolderModel {
  // The model's file system is wrapped so that a test can count batches, hold a listing or make a
  // call fail, while the entries themselves still come from the real folder on disk.
  SFolderModel() : m_listing(new CListingFileSystem(&m_unix)), m_fixture(m_listing) {
    m_fixture.m_model.m_rootPath = TString(m_folder.path().c_str());
    m_fixture.m_model.m_rootTitle = TString("folder");
  }
  std::string sub(const std::string& name) const { return m_folder.sub(name); }
  CDPFileSystemNode* node(const std::string& path) { return m_fixture.m_model.findListedNode(TString(path.c_str())); }

  // The declaration order matters. m_unix has to exist before m_listing takes its address, and
  // m_listing before m_fixture takes it over. Destruction runs backwards, so the model is gone
  // before m_unix and the folder are.
  CTempFolder m_folder;
  CUnixFileSystem m_unix;
  CListingFileSystem* m_listing;  // owned by the model
  SModelFixture m_fixture;
};

TEST(CDPFileSystemTest, AFolderOf2500EntriesArrivesInBatchesOf1000) {
  SFolderModel m;
  for (int i = 0; i < 2500; ++i) makeFile(m.sub("f" + std::to_string(i)));
  CDPFileSystemNode* top = m.m_fixture.listTop();
  ASSERT_NE(nullptr, top);
  EXPECT_EQ("folder", text(top->m_title));
  // Listing the top level may already have recorded batches, so the count so far is noted and the
  // comparison starts behind it. 2500 entries then give two full batches of 1000 and a last one of
  // 500.
  const size_t before = m.m_listing->batches().size();
  EXPECT_EQ(2500u, m.m_fixture.list(top).size());
  const std::vector<uint64_t> batches = m.m_listing->batches();
  EXPECT_EQ((std::vector<uint64_t>{1000, 1000, 500}), std::vector<uint64_t>(batches.begin() + before, batches.end()));
}

TEST(CDPFileSystemTest, AListingThatFailsAfterItsFirstBatchKeepsItsRowsAndEndsInTheErrorRow) {
  SFolderModel m;
  for (int i = 0; i < 2500; ++i) makeFile(m.sub("f" + std::to_string(i)));
  CDPFileSystemNode* top = m.m_fixture.listTop();
  ASSERT_NE(nullptr, top);
  EErrorCode failure;
  failure.setFailure("connection lost");
  // The first read succeeds and the second fails: the 1001 rows expected below are the 1000
  // entries of the first batch plus one error row at the end.
  m.m_listing->failNext(CFaultFileSystem::op_listFolder, failure, 1, 1);
  const TStrings rows = m.m_fixture.list(top);
  ASSERT_EQ(1001u, rows.size());
  EXPECT_EQ("error: connection lost", rows.back());
  // The flag on the node is what tells a message row from a real entry, since a file could carry
  // the same text as its name.
  EXPECT_TRUE(m.m_fixture.m_model.children(top).back()->m_message);
}

TEST(CDPFileSystemTest, AnUnreadableTopLevelShowsItsErrorRowAndAMissingOneNothing) {
  SFolderModel m;
  EErrorCode failure;
  failure.setFailure("permission denied");
  m.m_listing->failNext(CFaultFileSystem::op_statNode, failure);
  // With a selection pending, the failure has to reach the owner as well. The same text is
  // therefore expected twice, once as the row and once in the cannotSelect event.
  m.m_fixture.m_model.m_selectPending = true;
  m.m_fixture.listTop();
  EXPECT_EQ(TStrings{"error: permission denied"}, m.m_fixture.titles(nullptr));
  EXPECT_EQ(TStrings{"error: permission denied"}, m.m_fixture.m_owner.eventsOf("cannotSelect:"));

  // A root that does not exist is no error while m_allowMissing is left unset: the top level
  // simply has no rows. Compare the test that sets m_allowMissing, where the missing root does get
  // a row.
  SFolderModel missing;
  missing.m_fixture.m_model.m_rootPath = TString(missing.sub("gone").c_str());
  missing.m_fixture.listTop();
  EXPECT_TRUE(missing.m_fixture.titles(nullptr).empty());
}

TEST(CDPFileSystemTest, WithoutAFileSystemOrJobEveryRequestAnswersEmpty) {
  SModelFixture f;
  // The answer is there at once, without running the main loop, because no listing is posted. The
  // "empty" row can itself be asked for children and answers the same way, so a view may descend
  // into it without harm.
  EXPECT_EQ(TStrings{"empty"}, f.titles(nullptr));
  CDPFileSystemNode* row = f.m_model.children(nullptr).front();
  EXPECT_EQ(TStrings{"empty"}, f.titles(row));
  EXPECT_EQ(0, f.m_model.m_pendingListings);
}

TEST(CDPFileSystemTest, AskingForTheTopLevelTwiceBeforeItArrivesPostsOneListing) {
  SFolderModel m;
  CDPFileSystem& model = m.m_fixture.m_model;
  // The first request posts the listing and answers with a placeholder row. The second finds that
  // listing pending and adds none, so the counter stays at 1 until the result is delivered on the
  // main loop.
  EXPECT_EQ(TStrings{"loading..."}, m.m_fixture.titles(nullptr));
  EXPECT_EQ(TStrings{"loading..."}, m.m_fixture.titles(nullptr));
  EXPECT_EQ(1, model.m_pendingListings);
  ASSERT_TRUE(m.m_fixture.settle());
  EXPECT_EQ(TStrings{"folder"}, m.m_fixture.titles(nullptr));
}

TEST(CDPFileSystemTest, RelistingKeepsTheKeptChildrensItemsAndSubtreesAndHandsVanishedOnesBack) {
  SFolderModel m;
  makeFolder(m.sub("keep"));
  makeFile(m.sub("keep/inner.txt"));
  makeFolder(m.sub("gone"));
  makeFile(m.sub("a.txt"));
  CDPFileSystemNode* top = m.m_fixture.listTop();
  ASSERT_NE(nullptr, top);
  EXPECT_EQ((TStrings{"a.txt", "gone", "keep"}), m.m_fixture.list(top));
  EXPECT_EQ(TStrings{"inner.txt"}, m.m_fixture.list(m.node(m.sub("keep"))));
  CDPFileSystemNode* inner = m.node(m.sub("keep/inner.txt"));
  ASSERT_NE(nullptr, inner);
  // The raw addresses are kept to prove identity later: after the relisting the kept rows must
  // still carry these very item objects, not equal new ones. The item of inner.txt stands for the
  // subtree below a kept folder.
  IDPFileSystemItem* innerItem = inner->m_item.get();
  IDPFileSystemItem* keepItem = m.node(m.sub("keep"))->m_item.get();
  ASSERT_NE(nullptr, keepItem);

  ASSERT_EQ(0, rmdir(m.sub("gone").c_str()));
  makeFolder(m.sub("new"));
  // Events of the first listing are dropped here, so the move and deleted events checked below
  // come from the relisting alone.
  m.m_fixture.m_owner.m_events.clear();
  // The path is relative to the node passed with it, so an empty path means that node itself. The
  // calls at the end of this test use the same rule with "/a.txt" and "/nothing/here".
  m.m_fixture.m_model.relistFolder(TString(), top);
  ASSERT_TRUE(m.m_fixture.settle());

  EXPECT_EQ((TStrings{"a.txt", "keep", "new"}), m.m_fixture.titles(top));
  TStrings moved = m.m_fixture.m_owner.eventsOf("move:");
  // The order in which the items are moved is not part of the contract, so the events are sorted
  // before they are compared.
  std::sort(moved.begin(), moved.end());
  EXPECT_EQ((TStrings{"a.txt", "keep"}), moved);
  EXPECT_EQ(TStrings{"gone"}, m.m_fixture.m_owner.eventsOf("deleted:"));
  CDPFileSystemNode* keep = m.node(m.sub("keep"));
  ASSERT_NE(nullptr, keep);
  EXPECT_EQ(keepItem, keep->m_item.get());
  // The item points back at its node. A relisting that moved the item but left this pointer alone
  // would have the item refer to the node of the earlier listing.
  EXPECT_EQ(keep, static_cast<shelltest::CRecordingOwner::SItem*>(keep->m_item.get())->m_node);
  ASSERT_NE(nullptr, m.node(m.sub("keep/inner.txt")));
  EXPECT_EQ(innerItem, m.node(m.sub("keep/inner.txt"))->m_item.get());
  // The grandchild's parent link must also lead to the keep node that is now in the tree, not to
  // the one it was first listed under.
  EXPECT_EQ(keep, m.node(m.sub("keep/inner.txt"))->m_parent);

  // A path below that is not listed, or leads to a file, lists nothing.
  m.m_fixture.m_model.relistFolder(TString("/a.txt"), top);
  m.m_fixture.m_model.relistFolder(TString("/nothing/here"), top);
  // This is read before the main loop runs again, so a listing posted by either call would still
  // be counted here.
  EXPECT_EQ(0, m.m_fixture.m_model.m_pendingListings);
}

TEST(CDPFileSystemTest, TheFilterMatchesNamesAndTitlesKeepsFoldersAndDropsHiddenEntries) {
  SFolderModel m;
  makeFile(m.sub("My Documents"));
  makeFile(m.sub("notes.txt"));
  makeFile(m.sub(".doc-hidden"));
  makeFolder(m.sub("Pictures"));
  makeFile(m.sub("apple"));
  makeFile(m.sub("Apple"));
  makeFile(m.sub("banana"));
  CDPFileSystem& model = m.m_fixture.m_model;
  CDPFileSystemNode* top = m.m_fixture.listTop();
  ASSERT_NE(nullptr, top);
  TStrings all = m.m_fixture.list(top);
  // Seven entries were made and six are shown: .doc-hidden is left out as long as hidden entries
  // are not asked for.
  ASSERT_EQ(6u, all.size());
  // Case-insensitive order: the two apples next to each other in either order, then the rest.
  std::sort(all.begin(), all.begin() + 2);
  EXPECT_EQ((TStrings{"Apple", "apple", "banana", "My Documents", "notes.txt", "Pictures"}), all);

  // Each case gives the filter as typed, the hidden switch, the pattern the model must derive and
  // the rows left. Plain text is lowered and wrapped, so "DOC" becomes "*doc*", while "*.txt" has
  // its own wildcard and stays as it is. Pictures is in every result because a folder is kept
  // whether or not its name matches.
  struct SCase {
    const char* filter;
    bool hidden;
    const char* pattern;
    TStrings rows;
  } cases[] = {
      {"doc", false, "*doc*", {"My Documents", "Pictures"}},
      {"DOC", true, "*doc*", {".doc-hidden", "My Documents", "Pictures"}},
      {"*.txt", false, "*.txt", {"notes.txt", "Pictures"}},
      {"", false, "", {"apple", "Apple", "banana", "My Documents", "notes.txt", "Pictures"}},
  };
  for (const SCase& c : cases) {
    model.setFilter(TString(c.filter), c.hidden, false);
    EXPECT_EQ(c.pattern, text(model.m_filter)) << c.filter;
    TStrings rows = m.m_fixture.titles(top);
    // Six rows mean the unfiltered case, where the two apples may come in either order. Sorting
    // the first two downwards puts "apple" before "Apple", as the table has them, because
    // lower-case letters have the higher byte values.
    if (c.rows.size() == 6) std::sort(rows.begin(), rows.begin() + 2, std::greater<std::string>());
    EXPECT_EQ(c.rows, rows) << c.filter;
    EXPECT_EQ(0, model.m_pendingListings) << "a filter change lists nothing again";
  }
}

TEST(CDPFileSystemTest, AResetDuringAListingInstallsNothing) {
  SFolderModel m;
  makeFile(m.sub("a"));
  CDPFileSystemNode* top = m.m_fixture.listTop();
  ASSERT_NE(nullptr, top);
  // The listing of this path will block in the worker until m_release is set, which lets the reset
  // fall in the middle of it.
  m.m_listing->m_heldPath = m.m_folder.path();
  m.m_fixture.m_model.children(top);
  // Without this wait the reset could run before the worker had begun, and the test would cover a
  // listing that never started.
  ASSERT_TRUE(m.m_listing->m_entered.wait(60));
  m.m_fixture.m_owner.m_events.clear();
  m.m_fixture.m_model.reset();
  EXPECT_EQ(TStrings{m.m_folder.path()}, m.m_fixture.m_owner.eventsOf("deleted:")) << "the top level went to the owner";
  m.m_listing->m_release.set();
  // The running count drops to zero once the command has been handed back on the main loop. That
  // is the moment at which a stale result could have been installed.
  ASSERT_TRUE(shelltest::runUntil(m.m_fixture.m_app, [&] { return m.m_fixture.m_worker.runningCount() == 0; }));
  EXPECT_TRUE(m.m_fixture.m_owner.eventsOf("update:").empty());
  EXPECT_EQ(nullptr, m.m_fixture.m_model.m_roots);
  EXPECT_TRUE(m.m_fixture.m_model.m_fileSystem.isEmpty());
}

TEST(CDPFileSystemTest, NamesAreKeptAsTheirBytes) {
  SFolderModel m;
  // The names would change if anything on the way escaped or unescaped markup, split at a line
  // break or repaired invalid UTF-8. The explicit length 5 covers "bad" and its two raw bytes.
  const TStrings names = {"<img src=x onerror=alert(1)>", "a&amp;b", "line\nbreak", std::string("bad\xff\xfe", 5)};
  for (const std::string& name : names) makeFile(m.sub(name));
  CDPFileSystemNode* top = m.m_fixture.listTop();
  ASSERT_NE(nullptr, top);
  TStrings rows = m.m_fixture.list(top);
  std::sort(rows.begin(), rows.end());
  TStrings expected = names;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, rows);
}

TEST(CDPFileSystemTest, AllowMissingShowsTheMissingWayToASelection) {
  SFolderModel m;
  CDPFileSystem& model = m.m_fixture.m_model;
  // The root itself is missing on disk, so both the top row and the way down to the selected leaf
  // have to be made up from the paths.
  model.m_rootPath = TString(m.sub("missing").c_str());
  model.m_allowMissing = true;
  model.m_selectPending = true;
  model.m_selectPath = TString(m.sub("missing/leaf").c_str());
  CDPFileSystemNode* top = m.m_fixture.listTop();
  ASSERT_NE(nullptr, top);
  EXPECT_EQ("folder", text(top->m_title));
  EXPECT_EQ(node_folder, top->m_stat.type);
  const TStrings rows = m.m_fixture.list(top);
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("leaf", rows[0]);
  // Only the start of the text is compared, as the rest is the reason reported for the failed
  // listing. The error row follows the made-up leaf, so the user sees both the selection and why
  // nothing else is there.
  EXPECT_EQ(0u, rows[1].find("error: "));
  EXPECT_EQ(TStrings{m.sub("missing/leaf")}, m.m_fixture.m_owner.eventsOf("select:"));
  EXPECT_FALSE(model.m_selectPending);
}

TEST(CDPFileSystemTest, ASelectionGivenAsAStorageUrlIsFoundByItsPath) {
  SFolderModel m;
  makeFolder(m.sub("sub"));
  makeFolder(m.sub("sub/leaf"));
  makeFile(m.sub("sub/file"));
  CDPFileSystem& model = m.m_fixture.m_model;
  model.m_selectPending = true;
  model.m_selectPath = TString(("sftp://backup.example" + m.sub("sub/leaf")).c_str());
  CDPFileSystemNode* top = m.m_fixture.listTop();
  m.m_fixture.list(top);
  EXPECT_TRUE(m.m_fixture.m_owner.eventsOf("select:").empty()) << "sub is not listed yet";
  // A selection waits until the folder that holds it is listed. Listing the root brings in sub but
  // not leaf; this second listing brings in leaf, which fires the event and clears the pending
  // flag.
  m.m_fixture.list(m.node(m.sub("sub")));
  EXPECT_EQ(TStrings{m.sub("sub/leaf")}, m.m_fixture.m_owner.eventsOf("select:"));
  EXPECT_FALSE(model.m_selectPending);
}

TEST(CDPFileSystemTest, TheExpandStateExpandsByNameAndDepthAndIsDroppedAfterTheLastListing) {
  // Declared before the model, so the redirected home is in place when the state is saved and
  // loaded, and is still there when the model is destroyed.
  CRedirectedSystem redirect;
  SFolderModel m;
  makeFolder(m.sub("a"));
  makeFolder(m.sub("a/b"));
  makeFolder(m.sub("a/a"));
  makeFolder(m.sub("x"));
  {
    const std::string stateFolder = redirect.home() + "/Library/Application Support/tessaly/state";
    ASSERT_EQ(0, system(("mkdir -p '" + stateFolder + "'").c_str()));
    // The job name holds a slash and cannot serve as a file name, so it is escaped here.
    // loadExpandState below takes the plain name and must arrive at the same file.
    CExpandState state(escapeNameHex(TString("job/one")));
    // The top row is stored by its path at depth 0, the rows below by name and depth. Folder a/a
    // shares its name with a but lies at depth 2, where only b is stored, so it must stay closed.
    // x is stored as collapsed.
    state.addItem(TString(m.m_folder.path().c_str()), 0, true);
    state.addItem(TString("a"), 1, true);
    state.addItem(TString("b"), 2, true);
    state.addItem(TString("x"), 1, false);
    EErrorCode status;
    state.save(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  CDPFileSystem& model = m.m_fixture.m_model;
  EErrorCode status;
  model.loadExpandState(TString("job/one"), status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  ASSERT_NE(nullptr, model.m_expandState);
  // One request for the top level sets off the whole chain: b can be expanded only after a was
  // listed, and a only after the top was. The state is released when no listing is left that could
  // need it.
  model.children(nullptr);
  ASSERT_TRUE(m.m_fixture.settle());
  EXPECT_EQ((TStrings{m.m_folder.path(), "a", "b"}), m.m_fixture.m_owner.eventsOf("expand:"));
  EXPECT_EQ(nullptr, model.m_expandState);
}

TEST(CDPFileSystemTest, ResolvingLinksMarksLinksToFoldersOnlyAndSurvivesLoopsAndDanglingLinks) {
  SFolderModel m;
  makeFolder(m.sub("sub"));
  makeFile(m.sub("sub/x"));
  // The targets are relative to the folder that holds the links. Together they cover a folder, a
  // link to itself, a missing name and a file.
  ASSERT_EQ(0, symlink("sub", m.sub("tofolder").c_str()));
  ASSERT_EQ(0, symlink("loop", m.sub("loop").c_str()));
  ASSERT_EQ(0, symlink("nowhere", m.sub("dangling").c_str()));
  ASSERT_EQ(0, symlink("sub/x", m.sub("tofile").c_str()));
  m.m_fixture.m_model.m_resolveLinks = true;
  CDPFileSystemNode* top = m.m_fixture.listTop();
  EXPECT_EQ((TStrings{"dangling", "loop", "sub", "tofile", "tofolder"}), m.m_fixture.list(top));
  struct SCase {
    const char* name;
    bool toFolder;
    const char* target;
  } cases[] = {{"tofolder", true, "sub"}, {"loop", false, ""}, {"dangling", false, ""}, {"tofile", false, ""}};
  for (const SCase& c : cases) {
    CDPFileSystemNode* link = m.node(m.sub(c.name));
    ASSERT_NE(nullptr, link) << c.name;
    // Resolving does not change the type: a link to a folder stays node_link and is told apart by
    // m_linkToFolder. The target is filled in for that link alone, so even tofile, whose target
    // exists, has an empty one.
    EXPECT_EQ(node_link, link->m_stat.type) << c.name;
    EXPECT_EQ(c.toFolder, link->m_linkToFolder) << c.name;
    EXPECT_EQ(c.target, text(link->m_linkTarget)) << c.name;
  }
}

TEST(CDPFileSystemTest, AJobWhoseStorageOrJobIsMissingShowsTheErrorRow) {
  CRedirectedSystem redirect;
  // The models below are given a pointer to this list, so it is declared outside the loop and
  // outlives them all.
  CBackupList list;
  EErrorCode status;
  list.addBackup(TString("Documents"), status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  list.m_jobs.head()->m_element.m_storageUrl = TString("/Volumes/Backup");
  struct SCase {
    const char* job;
    const char* row;
  } cases[] = {{"Documents", "error: cannot find storage path /Volumes/Backup"},
               {"Nobody", "error: Can find backup with name Nobody"}};
  for (const SCase& c : cases) {
    SModelFixture f;
    f.m_model.m_backupList = &list;
    f.m_model.m_backupName = TString(c.job);
    f.m_model.m_generation = 1;
    f.listTop();
    EXPECT_EQ(TStrings{c.row}, f.titles(nullptr)) << c.job;
  }
}

// A large folder shows its first batch while the rest is still read; the later batches join the rows
// in sorted order, also through a filter chosen in between.
TEST(CDPFileSystemTest, AFolderShowsItsFirstBatchAtOnceAndGrowsInSortedOrder) {
  SFolderModel m;
  TStrings names;
  for (int i = 0; i < 2500; ++i) {
    names.push_back("f" + std::to_string(i));
    makeFile(m.sub(names.back()));
  }
  // These names are an "f" and digits, so plain byte order is the order the model must show: "f10"
  // comes before "f2".
  std::sort(names.begin(), names.end());
  CDPFileSystem& model = m.m_fixture.m_model;
  CDPFileSystemNode* top = m.m_fixture.listTop();
  ASSERT_NE(nullptr, top);
  // Holds the worker after the first batch and before the second, so the state with exactly 1000
  // rows lasts until m_release is set.
  m.m_listing->holdBeforeCall(1);
  EXPECT_EQ(TStrings{"loading..."}, m.m_fixture.titles(top));
  ASSERT_TRUE(m.m_listing->m_entered.wait(60));
  // The worker being held does not mean its first batch has arrived: that still has to be
  // delivered by the main loop.
  ASSERT_TRUE(shelltest::runUntil(m.m_fixture.m_app, [&] { return model.children(top).size() == 1000; }));
  const TStrings first = m.m_fixture.titles(top);
  EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
  EXPECT_EQ(1, model.m_pendingListings) << "the listing is still under way";
  EXPECT_EQ(first.front(), text(model.children(top).front()->m_title));

  model.setFilter(TString("7"), false, false);
  for (const std::string& row : m.m_fixture.titles(top)) EXPECT_NE(std::string::npos, row.find('7')) << row;
  m.m_listing->m_release.set();
  ASSERT_TRUE(m.m_fixture.settle());
  TStrings sevens;
  // copy_if keeps the order of names, which is sorted already, so the expected rows need no
  // sorting of their own.
  std::copy_if(names.begin(), names.end(), std::back_inserter(sevens),
               [](const std::string& name) { return name.find('7') != std::string::npos; });
  EXPECT_EQ(sevens, m.m_fixture.titles(top));
  model.setFilter(TString(), false, false);
  EXPECT_EQ(names, m.m_fixture.titles(top));
  // A lower bound, because the test does not fix how many updates the three batches lead to.
  EXPECT_GE(m.m_fixture.m_owner.eventsOf("update:" + m.m_folder.path()).size(), 2u) << "told of each batch";
}

// Leaving a folder before its listing ended (its row collapsed, or the tree reset for another job)
// drops the rows read so far; the batches still to come add nothing, and the folder opened again is
// listed anew and whole.
TEST(CDPFileSystemTest, LeavingAFolderDuringItsListingDropsItsRowsAndAddsNoMore) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "tree reset" : "row collapsed");
    SFolderModel m;
    for (int i = 0; i < 2500; ++i) makeFile(m.sub("f" + std::to_string(i)));
    CDPFileSystem& model = m.m_fixture.m_model;
    CDPFileSystemNode* top = m.m_fixture.listTop();
    ASSERT_NE(nullptr, top);
    m.m_listing->holdBeforeCall(1);
    model.children(top);
    ASSERT_TRUE(m.m_listing->m_entered.wait(60));
    ASSERT_TRUE(shelltest::runUntil(m.m_fixture.m_app, [&] { return model.children(top).size() == 1000; }));
    m.m_fixture.m_owner.m_events.clear();
    if (reset)
      model.reset();
    else
      EXPECT_TRUE(model.cancelListing(top));
    // Not an exact count: a reset hands back the top row as well as the 1000 entries below it.
    EXPECT_GE(m.m_fixture.m_owner.eventsOf("deleted:").size(), 1000u) << "the shown rows went to the owner";
    // The counter falls at once, although the worker is still held inside the listing. Waiting for
    // pending listings would therefore prove nothing below, which is why the running count is
    // used.
    EXPECT_EQ(0, model.m_pendingListings);
    m.m_listing->m_release.set();
    ASSERT_TRUE(shelltest::runUntil(m.m_fixture.m_app, [&] { return m.m_fixture.m_worker.runningCount() == 0; }));
    // One more short turn of the main loop gives a late batch the chance to arrive before the test
    // claims that none did.
    m.m_fixture.m_app.runLoop().runOnce(ui::kDefaultRunLoopMode, 0.05, nullptr);
    EXPECT_TRUE(m.m_fixture.m_owner.eventsOf("update:").empty());
    if (reset) {
      EXPECT_EQ(nullptr, model.m_roots);
      // The reset gave up the whole tree, so top must not be touched from here on.
      continue;
    }
    // No children at all, as opposed to an empty list, marks the folder as not listed, so the next
    // request reads it from the start.
    EXPECT_EQ(nullptr, top->m_children);
    EXPECT_EQ(2500u, m.m_fixture.list(top).size());
    EXPECT_FALSE(model.cancelListing(top)) << "a folder listed to its end keeps its rows";
    EXPECT_EQ(2500u, m.m_fixture.titles(top).size());
  }
}

}  // namespace
