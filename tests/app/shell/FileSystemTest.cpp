// The file browser's tree and rules on the real engine: what the check box shows and what a click
// does to the job's rules (and to "jobs.settings"), the exclusion lists offered for home folders, a job
// switched while a listing runs, and the menu items' titles and enabling.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/AppDelegate.h"
#include "foundation/pathutil.h"
#include "platform/paths.h"
#include "tests/app/shell/FileBrowserFixture.h"
#include "tests/app/shell/ListingFileSystem.h"

namespace {

using shelltest::FileBrowserFixture;
using shelltest::text;

class FileSystemTest : public FileBrowserFixture {
 protected:
  // The rules of the job as "jobs.settings" holds them now.
  std::vector<std::string> savedExcludes() {
    CBackupList saved;
    saved.m_fileSystem = CLocalFileSystem::instance();
    saved.m_location = TString("~/Library/Application Support/tessaly/jobs.settings");
    EErrorCode status;
    saved.load(status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    CBackupOutward* found = saved.backupWithName(TString("Documents"), status);
    return found ? rules(found->m_backupSelection.m_exclude) : std::vector<std::string>{};
  }

  // A source folder "big" of 2,500 files opened in the tree of the selected job, its listing held once
  // the first 1,000 rows are in. m_listing: the tree's file system (the model owns it); m_before: the
  // rows before the folder opened.
  void openBigFolderHeldAfterItsFirstRows() {
    const std::string big = sourcePath("big");
    ASSERT_EQ(0, mkdir(big.c_str(), 0755));
    for (int i = 0; i < 2500; ++i) ASSERT_TRUE(testsupport::writeFileBytes(big + "/f" + std::to_string(i), "x"));
    selectJob();
    showSource();
    m_listing = new shelltest::CListingFileSystem(CLocalFileSystem::instance());
    m_window->m_model.m_fileSystem = CAutoRefPtr<CBaseFileSystem>(m_listing);
    m_listing->holdBeforeCall(1);
    m_before = rows().size();
    m_driver.expand(m_window->m_outlineView, rowOf("big"), true);
    ASSERT_TRUE(m_listing->m_entered.wait(60));
    ASSERT_TRUE(turnUntil([&] { return rows().size() == m_before + 1000; }));
  }

  shelltest::CListingFileSystem* m_listing = nullptr;
  size_t m_before = 0;
};

// Each case starts from its own rules, clicks one row's box (answering the question it asks, if any)
// and finds the rules and the boxes as a user expects.
TEST_F(FileSystemTest, ACheckBoxClickChangesTheRulesTheWayTheRowsSay) {
  struct SCase {
    const char* name;
    std::vector<std::string> includes, excludes, patterns;  // relative to the source ("" the source)
    const char* row;
    int before;
    const char* caption;  // the question asked, or null
    int32_t answer;
    std::vector<std::string> includesAfter, excludesAfter, patternsAfter;
    int after;
  } cases[] = {
      {"included through its parent: an exclusion is added", {""}, {"docs/b.txt"}, {}, "docs", -1, nullptr, 0,
       {""}, {"docs"}, {}, 0},
      {"excluded folder ticked again: its exclusion goes", {""}, {"docs"}, {}, "docs", 0, nullptr, 0, {""}, {}, {}, 1},
      {"own include rule: removed, no exclusion", {"docs"}, {}, {}, "docs", 1, nullptr, 0, {}, {}, {}, 0},
      {"partly included, Exclude chosen: the rules below go", {"docs/b.txt"}, {}, {}, "docs", -1,
       "Exclude \"%s\" from backup", 1, {}, {}, {}, 0},
      {"partly included, Cancel: nothing changes", {"docs/b.txt"}, {}, {}, "docs", -1, "Exclude \"%s\" from backup", 0,
       {"docs/b.txt"}, {}, {}, -1},
      {"wildcard excluded, Remove: the pattern goes", {""}, {}, {"*.txt"}, "a.txt", 0, "Remove exclude pattern *.txt", 1,
       {""}, {}, {}, 1},
      {"wildcard excluded, Cancel: the pattern stays", {""}, {}, {"*.txt"}, "a.txt", 0, "Remove exclude pattern *.txt",
       0, {""}, {}, {"*.txt"}, 0},
  };
  selectJob();
  showSource();
  const std::string docs = sourcePath("docs");
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    CMatchList& list = job().m_backupSelection;
    auto absolute = [&](const std::vector<std::string>& relative) {
      std::vector<std::string> out;
      for (const std::string& path : relative) out.push_back(sourcePath(path));
      std::sort(out.begin(), out.end());
      return out;
    };
    auto set = [&](CMatchTree& tree, const std::vector<std::string>& relative) {
      array<TString> paths;
      for (const std::string& path : absolute(relative)) paths.add(TString(path.c_str()));
      tree.setPaths(paths);
    };
    set(list.m_include, c.includes);
    set(list.m_exclude, c.excludes);
    list.m_patterns.removeAll();
    for (const std::string& pattern : c.patterns) list.m_patterns.add(TString(pattern.c_str()));
    ASSERT_EQ(cell(c.row, "included"), std::to_string(c.before));
    std::vector<std::string> seen;
    if (c.caption) {
      std::string caption = c.caption;
      if (caption.find("%s") != std::string::npos)
        caption = text(TString(c.caption, abbreviatePath(TString(docs.c_str()), 2).c_str()));
      m_driver.expectAlert(caption, c.answer, &seen);
    }
    // Half the cases click the row's box, which selects the row itself; the others double-click the
    // selected row, which does the same.
    if ((&c - cases) % 2 == 0) {
      selectRow(c.name == std::string(cases[0].name) ? "a.txt" : "docs");
      EXPECT_TRUE(m_driver.clickCheckCell(m_window->m_outlineView, rowOf(c.row), 0));
    } else {
      selectRow(c.row);
      m_driver.doubleClick(m_window->m_outlineView, rowOf(c.row));
    }
    ASSERT_TRUE(turnUntil([&] { return m_driver.pendingHandlers() == 0; }));
    EXPECT_EQ(rules(list.m_include), absolute(c.includesAfter));
    EXPECT_EQ(rules(list.m_exclude), absolute(c.excludesAfter));
    std::vector<std::string> patterns;
    for (const TString& pattern : list.m_patterns) patterns.push_back(text(pattern));
    EXPECT_EQ(patterns, c.patternsAfter);
    EXPECT_EQ(cell(c.row, "included"), std::to_string(c.after));
    if (c.caption && std::string(c.caption).rfind("Remove", 0) == 0) {
      EXPECT_EQ(seen.at(1),
                "Item a.txt excluded by matching *.txt pattern. To include this item you must remove this pattern. "
                "Other items matching this pattern will also be included");
    }
    // A change is saved at once.
    if (!c.caption || c.answer) {
      EXPECT_EQ(savedExcludes(), absolute(c.excludesAfter));
    }
  }
}

// With a version shown, the same click changes what is restored and leaves the backup rules alone.
TEST_F(FileSystemTest, WithAVersionShownAClickChangesTheRestoreSelectionOnly) {
  runToItsEnd(schedule_backup);
  selectJob(1);
  ASSERT_NE(m_controller.m_selectedGeneration, -1);
  showSource();
  const std::vector<std::string> backupIncludes = rules(job().m_backupSelection.m_include);
  auto restoreRules = [&] {
    std::vector<std::string> all = rules(job().m_restoreSelection.m_include);
    for (const std::string& rule : rules(job().m_restoreSelection.m_exclude)) all.push_back("-" + rule);
    return all;
  };
  const std::vector<std::string> restoreBefore = restoreRules();
  selectRow("docs");
  const std::string before = cell("docs", "included");
  m_window->includeClicked(nullptr);
  EXPECT_NE(cell("docs", "included"), before);
  EXPECT_NE(restoreRules(), restoreBefore);
  EXPECT_EQ(rules(job().m_backupSelection.m_include), backupIncludes);
  EXPECT_TRUE(rules(job().m_backupSelection.m_exclude).empty());
}

// A home folder's box offers the exclusion lists: a missing or a good "excludeSystem.txt", and the
// trash list added either way.
TEST_F(FileSystemTest, TheSystemListOfAHomeFolderIsReadOrItsFailureShownAndTheOtherListsStillAdded) {
  struct SCase {
    const char* name;
    const char* content;  // null: no file
  } cases[] = {{"missing", nullptr}, {"present", "/opt/cache\n\n/var/spool\n"}};
  // The tree shows the users' folder with one home in it.
  const std::string users = platform::resolveFixedPath("/Users");
  std::error_code made;
  std::filesystem::create_directories(users + "/bob", made);
  m_window->m_rootPath = TString(users.c_str());
  selectJob();
  showSource();
  m_window->m_showExcludeFiles = [](bool& caches, bool& logs, bool& system, bool& trash) {
    caches = logs = false;
    system = trash = true;
    return true;
  };
  const std::string file = m_scratch.sub("excludeSystem.txt");
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    job().m_backupSelection.m_exclude.clear();
    if (c.content) {
      ASSERT_TRUE(testsupport::writeFileBytes(file, c.content));
    }
    std::vector<std::string> seen;
    if (!c.content) m_driver.expectAlert("cannot system exclude list", 1, &seen);
    selectRow("bob");
    m_window->includeClicked(nullptr);
    ASSERT_TRUE(turnUntil([&] { return m_driver.pendingHandlers() == 0; }));
    const std::vector<std::string> excludes = rules(job().m_backupSelection.m_exclude);
    auto has = [&](const std::string& path) { return std::find(excludes.begin(), excludes.end(), path) != excludes.end(); };
    if (!c.content) {
      EXPECT_EQ(seen.at(1).rfind("cannot read file, ", 0), 0u) << seen.at(1);
    }
    EXPECT_EQ(has("/opt/cache") && has("/var/spool"), c.content != nullptr);
    EXPECT_TRUE(has("/lost+found") && has("/.Trash") && has("/Users/bob/.Trash"));
  }
}

// A job chosen while the previous job's listing is under way shows its own rows only.
TEST_F(FileSystemTest, AJobSelectedWhileAListingRunsShowsOnlyItsOwnRows) {
  ASSERT_EQ(0, mkdir(m_scratch.sub("pictures").c_str(), 0755));
  ASSERT_TRUE(testsupport::writeFileBytes(m_scratch.sub("pictures/p.png"), "p"));
  addJob(m_list);
  CBackupOutward& second = m_list.m_jobs.tail()->m_element;
  second.m_name = TString("Pictures");
  selectJob();
  showSource();
  m_driver.expand(m_window->m_outlineView, rowOf("docs"), true);  // its listing is posted, not awaited
  m_window->m_rootPath = TString(m_scratch.sub("pictures").c_str());
  m_application.m_runNext.reset();
  m_controller.selectBackup(m_controller.indexOfBackup(&second), -1);
  ASSERT_TRUE(m_application.m_runNext.wait(120));
  m_window->m_outlineView->reloadData();
  ASSERT_TRUE(settle());
  expand("Here");
  EXPECT_EQ(rows(), (std::vector<std::string>{"Here", "p.png"}));
}

// The tree follows the disk through the folder-change monitor: real notifications, the virtual clock.
// Three files written within 2 seconds come in one listing once 2 seconds have passed; a tree reset
// drops every watch.
TEST_F(FileSystemTest, TheTreeFollowsTheDiskWithOneListingForChangesWithinTwoSeconds) {
  selectJob();
  showSource();
  ASSERT_TRUE(m_window->m_monitor.isRunning());
  EXPECT_TRUE(m_window->m_monitor.watchedFolders().count(sourcePath(""))) << "the listed source is watched";
  const std::vector<std::string> before = rows();
  for (const char* name : {"new-1", "new-2", "new-3"}) {
    ASSERT_TRUE(testsupport::writeFileBytes(sourcePath(name), "x"));
    // The notification is queued before the write returns; the loop serves it when given time.
    for (int turn = 0; turn < 3; ++turn) m_app.runLoop().runOnce(ui::kDefaultRunLoopMode, 0.02, nullptr);
    EXPECT_TRUE(m_window->m_monitor.passPending()) << name;
    m_driver.advance(0.6);
  }
  EXPECT_TRUE(m_window->m_monitor.passPending()) << "no pass before 2 s";
  EXPECT_EQ(rows(), before) << "no listing before 2 s";
  m_driver.advance(0.3);
  EXPECT_FALSE(m_window->m_monitor.passPending());
  EXPECT_LE(m_window->m_model.m_pendingListings, 1) << "one listing for the three changes";
  ASSERT_TRUE(settle());
  std::vector<std::string> after = rows();
  for (const char* name : {"new-1", "new-2", "new-3"})
    EXPECT_EQ(std::count(after.begin(), after.end(), name), 1) << name;
  EXPECT_EQ(after.size(), before.size() + 3);

  // The job unselected: the tree is reset and nothing is watched any more.
  m_controller.selectBackup(-1, -1);
  m_app.runUntilIdle();
  EXPECT_TRUE(m_window->m_monitor.watchedFolders().empty());
}

// A large folder's first rows are there while the rest is still read: a row selected and unticked
// then keeps its selection and its rule as the other rows arrive, and a file written into the folder
// meanwhile (the folder is watched from its first rows) is in the tree once the listing ended.
TEST_F(FileSystemTest, AFolderStillBeingListedCanBeTickedAndFollowsItsChanges) {
  ASSERT_NO_FATAL_FAILURE(openBigFolderHeldAfterItsFirstRows());
  const std::string big = sourcePath("big");
  shelltest::CListingFileSystem* listing = m_listing;
  const size_t before = m_before;

  const std::string picked = rows().at(static_cast<size_t>(rowOf("big")) + 1);
  selectRow(picked);
  EXPECT_EQ(cell(picked, "included"), "1");
  m_window->includeClicked(nullptr);
  EXPECT_EQ(cell(picked, "included"), "0");

  EXPECT_TRUE(m_window->m_monitor.watchedFolders().count(big));
  ASSERT_TRUE(testsupport::writeFileBytes(big + "/new.txt", "x"));
  for (int turn = 0; turn < 3; ++turn) m_app.runLoop().runOnce(ui::kDefaultRunLoopMode, 0.02, nullptr);
  m_driver.advance(2.1);
  listing->m_release.set();
  ASSERT_TRUE(settle());

  const std::vector<std::string> after = rows();
  ASSERT_EQ(after.size(), before + 2501);
  const auto first = after.begin() + rowOf("big") + 1;
  const std::vector<std::string> bigRows(first, first + 2501);
  EXPECT_TRUE(std::is_sorted(bigRows.begin(), bigRows.end()));
  EXPECT_EQ(std::count(bigRows.begin(), bigRows.end(), "new.txt"), 1);
  CDPFileSystemNode* selected = m_window->selectedNode();
  ASSERT_NE(nullptr, selected);
  EXPECT_EQ(text(selected->m_title), picked);
  EXPECT_EQ(cell(picked, "included"), "0");
  EXPECT_EQ(cell("new.txt", "included"), "1");
  const std::vector<std::string> saved = savedExcludes();
  EXPECT_NE(std::find(saved.begin(), saved.end(), big + "/" + picked), saved.end());
}

// Collapsing a folder before its listing ended leaves it: the listing stops adding rows, and the
// folder opened again is listed anew and whole.
TEST_F(FileSystemTest, AFolderCollapsedDuringItsListingIsListedAnewWhenOpenedAgain) {
  ASSERT_NO_FATAL_FAILURE(openBigFolderHeldAfterItsFirstRows());
  shelltest::CListingFileSystem* listing = m_listing;
  const size_t before = m_before;
  m_driver.expand(m_window->m_outlineView, rowOf("big"), false);
  EXPECT_EQ(m_window->m_model.m_pendingListings, 0);
  listing->m_release.set();
  ASSERT_TRUE(settle());
  EXPECT_EQ(rows().size(), before);
  EXPECT_EQ(nodeAt("big")->m_children, nullptr);
  expand("big");
  EXPECT_EQ(rows().size(), before + 2500);
}

// The exclusion items say what they will do to the selected row, and without a job nothing.
TEST_F(FileSystemTest, TheExclusionMenuItemsNameTheSelectedRowAndNeedAJob) {
  auto validate = [&](const char* action, std::string& title) {
    ui::MenuItem item;
    item.m_action = action;
    item.m_title = "unchanged";
    const bool enabled = m_window->validateMenuItem(item);
    title = item.m_title;
    return enabled;
  };
  std::string title;
  for (const char* action : {"excludeItem:", "excludeWithExtention:", "excludePath:", "includePath:"}) {
    EXPECT_FALSE(validate(action, title)) << action;
    EXPECT_EQ(title, "") << action;
  }
  selectJob();
  showSource();
  job().m_backupSelection.m_patterns.add(TString("*.png"));
  ASSERT_TRUE(testsupport::writeFileBytes(sourcePath("<b>x\"y<i>.png"), "x"));
  m_window->m_model.relistFolder(TString(), m_window->m_model.m_rootView.front());
  ASSERT_TRUE(settle());
  m_window->m_outlineView->reloadData();
  const std::string shortDocs = text(abbreviatePath(TString(sourcePath("docs").c_str()), 2));
  const std::string shortPng = text(abbreviatePath(TString(sourcePath("<b>x\"y<i>.png").c_str()), 2));
  struct SCase {
    const char* row;
    const char* action;
    std::string title;
    bool enabled;
  } cases[] = {
      {"docs", "excludeItem:", "Exclude all Folders with name \"docs\"", true},
      {"docs", "excludeWithExtention:", "Exclude all items with extension", false},
      {"docs", "excludePath:", "Exclude \"" + shortDocs + "\" from backup", true},
      {"docs", "includePath:", "Include \"" + shortDocs + "\" in backup", false},
      {"a.txt", "excludeWithExtention:", "Exclude all Files with extension \"txt\"", true},
      {"<b>x\"y<i>.png", "excludeItem:", "Exclude all Files with name \"<b>x\"y<i>.png\"", false},
      {"<b>x\"y<i>.png", "excludePath:", "Exclude \"" + shortPng + "\" from backup", false},
      {"<b>x\"y<i>.png", "includePath:", "Remove \"*.png\" exclusion pattern", true},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::string(c.row) + " " + c.action);
    selectRow(c.row);
    EXPECT_EQ(validate(c.action, title), c.enabled);
    EXPECT_EQ(title, c.title);
  }
  // The status column tells why a row is excluded.
  EXPECT_EQ(cell("<b>x\"y<i>.png", "status").find("*.png") != std::string::npos, true);
}

// Typing into the search field narrows the files to the names it matches (folders stay, to be opened
// and searched in); its cancel button brings every row back.
TEST_F(FileSystemTest, TheSearchFieldNarrowsTheRowsAndItsCancelButtonBringsThemBack) {
  selectJob();
  showSource();
  const std::vector<std::string> all = rows();
  ASSERT_TRUE(m_driver.type(m_window->m_searchField, "A.T"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(text(m_controller.m_nameFilter), "A.T");
  EXPECT_EQ(rows(), (std::vector<std::string>{"Here", "a.txt", "docs"}));
  // A text no name holds, markup and quotes included, leaves the folders alone.
  ASSERT_TRUE(m_driver.type(m_window->m_searchField, "<b>\"x"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(rows(), (std::vector<std::string>{"Here", "docs"}));
  ASSERT_TRUE(m_driver.click(m_window->m_searchField));
  ASSERT_TRUE(settle());
  EXPECT_EQ(m_window->m_searchField->stringValue(), "");
  EXPECT_EQ(text(m_controller.m_nameFilter), "");
  EXPECT_EQ(rows(), all);
}

}  // namespace

namespace {

// The main window's layout gives the file browser its tree with the five columns, the search field and
// the log, all wired to the browser.
TEST(FileBrowserLayoutTest, TheMainLayoutGivesTheBrowserItsTreeSearchFieldAndLog) {
  ui::Application app;
  fillMessageCatalogue();
  registerMainWindowClasses();
  auto owner = std::make_shared<AppDelegate>();
  ui::NibInstance instance;
  EErrorCode status;
  ui::loadLayoutText(ui::layoutTextNamed("main"), "main.json", owner.get(), instance, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  FileSystem* browser = nullptr;
  for (auto& object : instance.m_allObjects)
    if (auto* found = dynamic_cast<FileSystem*>(object.get())) browser = found;
  ASSERT_NE(browser, nullptr);
  ASSERT_NE(browser->m_outlineView, nullptr);
  ASSERT_NE(browser->m_searchField, nullptr);
  ASSERT_NE(browser->m_textLog, nullptr);
  ASSERT_NE(browser->m_textLogScroll, nullptr);
  std::vector<std::string> columns;
  for (auto& column : browser->m_outlineView->tableColumns()) columns.push_back(column->m_identifier);
  EXPECT_EQ(columns, (std::vector<std::string>{"included", "name", "status", "modified", "size"}));
  EXPECT_EQ(browser->m_outlineView->tableColumns().front()->m_cellKind, "check");
  EXPECT_EQ(browser->m_outlineView->doubleAction(), "doubleClick:");
  EXPECT_EQ(browser->m_outlineView->target(), browser);
  EXPECT_EQ(browser->m_searchField->delegate(), browser);
  EXPECT_FALSE(browser->m_textLog->isEditable());
}

}  // namespace
