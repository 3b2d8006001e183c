// Flush groups: files of a grouped file system are flushed at once, with one flush of the whole file
// system only where it covers every one; folders are recorded and flushed once each when the group is
// full and when its owner asks; a failed group flush stays failed. A commit group flushes before every
// call returns, once for the callers that wait at the same moment, each answered for its own paths.
#include "filesystem/flushgroup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/flushfiles.h"
#include "foundation/pathutil.h"
#include "platform/filesync.h"
#include "tests/filesystem/UnixFixture.h"
#include "tests/support/CFaultFileSystem.h"
#include "tests/support/TempFolder.h"

namespace {

using testsupport::CFaultFileSystem;

class FlushGroup : public UnixFileSystemTest {
 protected:
  void SetUp() override {
    UnixFileSystemTest::SetUp();
    makeFolder("d1");
    makeFolder("d2");
    for (int i = 0; i < 6; ++i)
      ASSERT_TRUE(testsupport::writeFileBytes(folder.sub("d" + std::to_string(1 + i % 2) + "/f" + std::to_string(i)), "x"));
  }
  array<TString> files(int from, int to) {
    array<TString> paths;
    for (int i = from; i < to; ++i) paths.add(folder.sub("d" + std::to_string(1 + i % 2) + "/f" + std::to_string(i)).c_str());
    return paths;
  }
  array<TString> folders() {
    array<TString> paths;
    paths.add(folder.sub("d1").c_str());
    paths.add(folder.sub("d2").c_str());
    return paths;
  }
  // Flushes seen by the fault layer: a file's flush opens it, a folder's is its own call.
  int fileFlushes() { return fault.countOf(CFaultFileSystem::op_openFile); }
  int folderFlushes() { return fault.countOf(CFaultFileSystem::op_flushFolder); }

  CFaultFileSystem fault{&fs};
};

TEST_F(FlushGroup, FilesAtOnceFoldersOnceEachWhenTheGroupFlushes) {
  CFlushGroup group;
  group.open(&fault, folder.path().c_str(), SFlushGroupSettings{});
  std::vector<std::thread> callers;
  std::vector<EErrorCode> answers(3);
  for (int c = 0; c < 3; ++c)
    callers.emplace_back([&, c] {
      flushTogether(&fault, files(2 * c, 2 * c + 2), false, answers[c]);
      EErrorCode folderAnswer;
      flushTogether(&fault, folders(), true, folderAnswer);
      if (folderAnswer.isFailure()) answers[c] = folderAnswer;
    });
  for (std::thread& caller : callers) caller.join();
  for (const EErrorCode& answer : answers) EXPECT_TRUE(answer.isSuccess()) << answer.m_message.c_str();
  EXPECT_EQ(fileFlushes(), 6) << "a file's caller commits on its flush";
  EXPECT_EQ(folderFlushes(), 0) << "a folder flush of the group ran at once";

  EErrorCode status;
  group.flush(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(folderFlushes(), 2);
  EXPECT_EQ(group.groupsFlushed(), 1u);
  group.flush(status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(group.groupsFlushed(), 1u) << "an empty group flushes nothing";
  array<TString> one;
  one.add(folder.sub("d1").c_str());
  flushBeforeNextStep(&fault, one, true, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(folderFlushes(), 3) << "a flush the caller's next step relies on waits in no group";

  group.close();
  flushTogether(&fault, folders(), true, status);
  EXPECT_EQ(folderFlushes(), 5) << "a closed group leaves flushes at once";
}

TEST_F(FlushGroup, AFullGroupFlushesOnTheCallThatFillsItAndAFailureStays) {
  CFlushGroup group;
  SFlushGroupSettings settings;
  settings.m_folders = 2;
  group.open(&fault, folder.path().c_str(), settings);
  array<TString> first, second, missing;
  first.add(folder.sub("d1").c_str());
  second.add(folder.sub("d2").c_str());
  missing.add(folder.sub("missing").c_str());
  EErrorCode status;
  flushTogether(&fault, first, true, status);
  flushTogether(&fault, first, true, status);
  EXPECT_EQ(folderFlushes(), 0) << "one folder twice is one folder";
  flushTogether(&fault, second, true, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(folderFlushes(), 2);
  EXPECT_EQ(group.groupsFlushed(), 1u);

  flushTogether(&fault, missing, true, status);
  EXPECT_TRUE(status.isSuccess());
  group.flush(status);
  ASSERT_TRUE(status.isFailure());
  const std::string failure = status.m_message.c_str();
  EXPECT_EQ(failure.rfind("cannot flush the written files, ", 0), 0u) << failure;
  EXPECT_NE(failure.find(folder.sub("missing")), std::string::npos) << failure;
  // Later folders are recorded, but the group answers its failure: nothing may count as durable.
  array<EErrorCode> each;
  flushTogether(&fault, folders(), true, status, &each);
  EXPECT_EQ(std::string(status.m_message.c_str()), failure);
  ASSERT_EQ(each.count(), 2u);
  EXPECT_TRUE(each[1].isFailure());
  group.flush(status);
  EXPECT_EQ(std::string(status.m_message.c_str()), failure);
}

TEST_F(FlushGroup, OneFlushOfTheFileSystemOnlyWhereItCoversEveryFile) {
  if (!platform::fileSystemSyncReportsErrors()) GTEST_SKIP() << "this kernel's syncfs reports no write-back failures";
  SFlushGroupSettings settings;
  settings.m_fileSystemSyncFrom = 4;
  struct SCase {
    const char* name;
    bool diskPaths;
    int files;
    bool missing;  // and a file that is not there
    uint64_t wholeFlushes;
    int fileFlushes;
  };
  const SCase cases[] = {
      {"large enough", true, 4, false, 1, 0},
      {"too small", true, 3, false, 0, 3},
      {"paths not the disk's", false, 4, false, 0, 4},
      {"a file it cannot see", true, 4, true, 0, 5},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    fault.clearCalls();
    settings.m_diskPaths = c.diskPaths;
    CFlushGroup group;
    // The anchor's own folder is made later: its nearest existing folder stands for it.
    group.open(&fault, folder.sub("d1/new/below").c_str(), settings);
    array<TString> paths = files(0, c.files);
    if (c.missing) paths.add(folder.sub("d2/missing").c_str());
    EErrorCode status;
    array<EErrorCode> each;
    flushTogether(&fault, paths, false, status, &each);
    EXPECT_EQ(status.isFailure(), c.missing) << status.m_message.c_str();
    ASSERT_EQ(each.count(), paths.count());
    if (c.missing) {
      EXPECT_TRUE(each[paths.count() - 1].isFailure() && each[0].isSuccess());
    }
    EXPECT_EQ(group.fileSystemFlushes(), c.wholeFlushes);
    EXPECT_EQ(fileFlushes(), c.fileFlushes);
  }
}

// A commit group's caller alone makes the very calls it would make without a group, at once.
TEST_F(FlushGroup, ACommitGroupOfOneFlushesAtOnceWithTheCallsOfNoGroup) {
  auto flushAll = [&] {
    EErrorCode status;
    flushTogether(&fault, files(0, 3), false, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    array<TString> one;
    one.add(folder.sub("d1").c_str());
    flushBeforeNextStep(&fault, one, true, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    flushTogether(&fault, folders(), true, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  };
  flushAll();
  const std::vector<int> without = {fileFlushes(), folderFlushes()};
  EXPECT_EQ(without, (std::vector<int>{3, 3}));
  fault.clearCalls();
  CFlushGroup group;
  SFlushGroupSettings settings;
  settings.m_deferFolders = false;
  settings.m_gather = std::chrono::milliseconds(60000);  // a member alone never waits for it
  group.open(&fault, folder.path().c_str(), settings);
  CFlushGroupMember member(&fault);
  flushAll();
  EXPECT_EQ((std::vector<int>{fileFlushes(), folderFlushes()}), without);
  EXPECT_EQ(group.commitFlushes(), 3u);
  EXPECT_EQ(group.groupsFlushed(), 0u) << "nothing waits in a commit group";
}

// Members that wait at once share one flush; a path named twice is flushed once; a folder that fails
// fails only the caller that named it; every caller returns only once its paths were flushed.
TEST_F(FlushGroup, MembersWaitingAtOnceShareOneFlushAndEachGetsItsOwnAnswer) {
  CFlushGroup group;
  SFlushGroupSettings settings;
  settings.m_deferFolders = false;
  settings.m_gather = std::chrono::milliseconds(60000);  // bounds the test only: all four arrive
  group.open(&fault, folder.path().c_str(), settings);
  const std::vector<std::vector<std::string>> named = {
      {"d1"}, {"d1", "d2"}, {"missing"}, {"d2"}};
  std::vector<std::unique_ptr<CFlushGroupMember>> members;
  for (size_t c = 0; c < named.size(); ++c) members.push_back(std::make_unique<CFlushGroupMember>(&fault));
  std::vector<EErrorCode> answers(named.size());
  std::vector<int> flushesSeen(named.size());
  std::vector<std::thread> callers;
  for (size_t c = 0; c < named.size(); ++c)
    callers.emplace_back([&, c] {
      array<TString> paths;
      for (const std::string& name : named[c]) paths.add(folder.sub(name).c_str());
      flushBeforeNextStep(&fault, paths, true, answers[c]);
      flushesSeen[c] = folderFlushes();
    });
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(group.commitFlushes(), 1u);
  EXPECT_EQ(folderFlushes(), 3) << "d1, d2 and the missing folder once each";
  for (size_t c = 0; c < named.size(); ++c) {
    SCOPED_TRACE(named[c][0]);
    EXPECT_EQ(answers[c].isFailure(), named[c][0] == "missing") << answers[c].m_message.c_str();
    EXPECT_EQ(flushesSeen[c], 3) << "a caller went on before the flush it waited for";
  }
}

// A flush waiting for the members at work goes on when one of them leaves instead.
TEST_F(FlushGroup, ACommitFlushGoesOnWhenTheMemberItWaitsForLeaves) {
  CFlushGroup group;
  SFlushGroupSettings settings;
  settings.m_deferFolders = false;
  settings.m_gather = std::chrono::milliseconds(120000);
  group.open(&fault, folder.path().c_str(), settings);
  CFlushGroupMember waiting(&fault);
  auto idle = std::make_unique<CFlushGroupMember>(&fault);
  EErrorCode status;
  std::thread caller([&] { flushBeforeNextStep(&fault, folders(), true, status); });
  idle.reset();
  caller.join();
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(folderFlushes(), 2);
}

}  // namespace

// A restore's group holds a transaction's commit until what it names is durable: its files, then its
// folders in their order, then the commit and one flush of what it changed, then the clean-up and
// one more. `settle` flushes only for a commit the group holds; a failed flush runs no commit.
TEST_F(FlushGroup, AHeldCommitRunsOnlyOnceItsFilesAndFoldersAreDurableInTheirOrder) {
  CFlushGroup group;
  group.open(&fault, folder.path().c_str(), SFlushGroupSettings{});
  const TString d1 = folder.sub("d1").c_str(), d2 = folder.sub("d2").c_str();
  std::vector<std::string> steps;
  auto held = [&](const char* key, array<TString> folders) {
    SHeldCommit commit;
    commit.m_key = key;
    commit.m_files = files(0, 2);
    commit.m_folders = folders;
    commit.m_commit = [&, key](array<TString>& changed, EErrorCode& status) {
      status.clear();
      steps.push_back(std::string(key) + " commit after " + std::to_string(fileFlushes()) + " files, " +
                      std::to_string(folderFlushes()) + " folders");
      changed.add(d1);
    };
    commit.m_cleanup = [&, key](array<TString>& changed, EErrorCode& status) {
      status.clear();
      steps.push_back(std::string(key) + " clean-up after " + std::to_string(folderFlushes()) + " folders");
      changed.add(d2);
    };
    return commit;
  };
  array<TString> order;
  order.add(d2);
  order.add(d1);
  EErrorCode status;
  ASSERT_TRUE(CFlushGroup::holdCommit(&fault, held("a", order), status));
  EXPECT_EQ(fileFlushes() + folderFlushes(), 0) << "held: nothing flushed yet";
  CFlushGroup::settle(&fault, "other", status);
  EXPECT_TRUE(steps.empty()) << "a settle of a commit the group does not hold flushes nothing";
  CFlushGroup::settle(&fault, "a", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(steps, (std::vector<std::string>{"a commit after 2 files, 2 folders", "a clean-up after 3 folders"}));
  EXPECT_EQ(fault.paths(CFaultFileSystem::op_flushFolder),
            (std::vector<std::string>{d2.c_str(), d1.c_str(), d1.c_str(), d2.c_str()}));
  EXPECT_EQ(group.groupsFlushed(), 1u);

  // A folder that cannot be flushed: the commit does not run, and the failure stays.
  steps.clear();
  order.add(folder.sub("missing").c_str());
  ASSERT_TRUE(CFlushGroup::holdCommit(&fault, held("b", order), status));
  CFlushGroup::settle(&fault, "b", status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_TRUE(steps.empty());
  group.close();
  EXPECT_FALSE(CFlushGroup::holdCommit(&fault, held("c", order), status)) << "no group: nothing held";

  // A commit a closed group never flushed is dropped: opened again, the group's flush does not run it
  // (its journal may be another transaction's by then).
  CFlushGroup again;
  again.open(&fault, folder.path().c_str(), SFlushGroupSettings{});
  ASSERT_TRUE(CFlushGroup::holdCommit(&fault, held("d", files(0, 0)), status));
  again.close();
  again.open(&fault, folder.path().c_str(), SFlushGroupSettings{});
  again.flush(status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(steps.empty());
  again.close();
}

// A backup's commit group holds commits too. A transaction about to change an item a held commit
// wrote (or a folder above it, or an item below it) settles the group first, one that commits by
// itself settles it always; others go on. The flush keeps each held commit's order of folders (a
// folder once, after every folder before it in any commit), then runs the commits in the order they
// were held, each one's folders flushed before the next commit runs; the group flushes by itself
// once it holds its most.
TEST_F(FlushGroup, ACommitGroupCommitsHeldTransactionsInTheirOrderOnceTheirFoldersAreDurable) {
  CFlushGroup group;
  SFlushGroupSettings settings;
  settings.m_deferFolders = false;
  settings.m_heldCommits = 3;
  settings.m_heldWindow = std::chrono::hours(1);
  group.open(&fault, folder.path().c_str(), settings);
  const TString d1 = folder.sub("d1").c_str(), d2 = folder.sub("d2").c_str();
  std::vector<std::string> steps;
  auto held = [&](const char* key, std::vector<TString> order, const TString& item, const TString& changes) {
    SHeldCommit commit;
    commit.m_key = key;
    for (const TString& path : order) commit.m_folders.add(path);
    commit.m_items.add(item);
    commit.m_commit = [&, key, changes](array<TString>& changed, EErrorCode& status) {
      status.clear();
      steps.push_back(std::string(key) + " after " + std::to_string(folderFlushes()));
      changed.add(changes);
    };
    return commit;
  };
  EErrorCode status;
  ASSERT_TRUE(CFlushGroup::holdsCommits(&fault));
  ASSERT_TRUE(CFlushGroup::holdCommit(&fault, held("a", {d1, d2}, appendPath(d1, "f0"), d1), status));
  ASSERT_TRUE(CFlushGroup::holdCommit(&fault, held("b", {d2}, appendPath(d2, "f1"), d2), status));
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  array<TString> elsewhere;
  elsewhere.add(appendPath(d2, "f3"));
  elsewhere.add(appendPath(folder.sub("d3").c_str(), "f0"));
  CFlushGroup::settle(&fault, "c", elsewhere, false, status);
  EXPECT_TRUE(steps.empty()) << "no held item among them: nothing flushed";
  for (const TString& item : {appendPath(d2, "f1"), d1, appendPath(appendPath(d1, "f0"), "inner")}) {
    array<TString> items;
    items.add(item);
    CFlushGroup::settle(&fault, "c", items, false, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    if (steps.empty()) {
      ADD_FAILURE() << "a held item " << item.c_str() << " did not settle the group";
    } else {
      EXPECT_EQ(steps, (std::vector<std::string>{"a after 2", "b after 3"})) << item.c_str();
      EXPECT_EQ(fault.paths(CFaultFileSystem::op_flushFolder),
                (std::vector<std::string>{d1.c_str(), d2.c_str(), d1.c_str(), d2.c_str()}))
          << "levels d1, d2; then a's commit flushed before b's runs";
    }
    steps.clear();
    fault.clearCalls();
    ASSERT_TRUE(CFlushGroup::holdCommit(&fault, held("a", {d1, d2}, appendPath(d1, "f0"), d1), status));
    ASSERT_TRUE(CFlushGroup::holdCommit(&fault, held("b", {d2}, appendPath(d2, "f1"), d2), status));
  }
  CFlushGroup::settle(&fault, "c", array<TString>(), true, status);
  EXPECT_EQ(steps.size(), 2u) << "one that commits by itself settles every held commit";
  steps.clear();
  for (const char* key : {"a", "b"})
    ASSERT_TRUE(CFlushGroup::holdCommit(&fault, held(key, {d1}, appendPath(d1, key), d1), status));
  EXPECT_TRUE(steps.empty());
  ASSERT_TRUE(CFlushGroup::holdCommit(&fault, held("c", {d2}, appendPath(d2, "c"), d2), status));
  EXPECT_EQ(steps.size(), 3u) << "the third commit fills the group";
  group.close();
}

// A restore's group keeps every held commit's order of folders too: a folder first in one commit's
// order is not flushed before a folder that another commit orders before it (it once was, with the
// first of the merged ranks). Here the folder that must come first cannot be flushed.
TEST_F(FlushGroup, ARestoreGroupFlushesNoFolderBeforeOneThatPrecedesItInAHeldOrder) {
  CFlushGroup group;
  group.open(&fault, folder.path().c_str(), SFlushGroupSettings{});
  const TString d1 = folder.sub("d1").c_str(), d2 = folder.sub("d2").c_str();
  const TString missing = folder.sub("missing").c_str();
  auto held = [&](const char* key, std::vector<TString> order) {
    SHeldCommit commit;
    commit.m_key = key;
    for (const TString& path : order) commit.m_folders.add(path);
    commit.m_commit = [](array<TString>&, EErrorCode& status) { status.clear(); };
    return commit;
  };
  EErrorCode status;
  ASSERT_TRUE(CFlushGroup::holdCommit(&fault, held("b", {d1, d2}), status));
  ASSERT_TRUE(CFlushGroup::holdCommit(&fault, held("a", {missing, d1}), status));
  group.flush(status);
  EXPECT_TRUE(status.isFailure());
  for (const std::string& path : fault.paths(CFaultFileSystem::op_flushFolder))
    EXPECT_NE(path, d1.c_str()) << "flushed before the folder that precedes it in a's order was durable";
  group.close();
}

// A backup's commit group lets the transactions of a folder that a held commit made join the group:
// what lies below the folder and the items written with it (its node file) settle nothing, and the
// caller learns that the folder's making is not durable yet. Another folder's transaction, an item a
// held commit wrote but not with that folder, and a folder that the folder's own held transaction
// made settle the group as before; so does everything in a restore's group, and once the maker is
// flushed the folder is plain.
TEST_F(FlushGroup, AFolderAHeldCommitMadeTakesItsOwnTransactionsIntoTheGroup) {
  const TString d1 = folder.sub("d1").c_str(), d2 = folder.sub("d2").c_str();
  const TString made = appendPath(d1, "made"), inner = appendPath(made, "inner");
  const TString nodeFile = appendPath(d2, "n1"), otherFile = appendPath(d2, "n2");
  makeFolder("d1/made");
  for (const TString& file : {nodeFile, otherFile}) ASSERT_TRUE(testsupport::writeFileBytes(file.c_str(), "record"));
  std::vector<std::string> steps;
  auto held = [&](const char* key, const TString& maker, const TString& folderMade, const TString& with) {
    SHeldCommit commit;
    commit.m_key = key;
    commit.m_folders.add(maker);
    commit.m_items.add(folderMade);
    commit.m_items.add(with);
    commit.m_files.add(with);
    commit.m_made.push_back({folderMade, array<TString>()});
    commit.m_made.back().m_with.add(with);
    commit.m_commit = [&, key](array<TString>&, EErrorCode& status) {
      status.clear();
      steps.push_back(key);
    };
    return commit;
  };
  auto items = [](std::vector<TString> paths) {
    array<TString> all;
    for (const TString& path : paths) all.add(path);
    return all;
  };
  for (bool restore : {false, true}) {
    CFlushGroup group;
    SFlushGroupSettings settings;
    settings.m_deferFolders = restore;
    settings.m_heldCommits = 16;
    settings.m_heldWindow = std::chrono::hours(1);
    group.open(&fault, folder.path().c_str(), settings);
    EErrorCode status;
    steps.clear();
    ASSERT_TRUE(CFlushGroup::holdCommit(&fault, held("p", d1, made, nodeFile), status));
    bool madeHeld = false;
    CFlushGroup::settleIn(&fault, "c", made, items({appendPath(made, "f"), inner, nodeFile, appendPath(d2, "n9")}),
                          false, madeHeld, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    if (restore) {
      EXPECT_EQ(steps, std::vector<std::string>{"p"}) << "a restore's group settles as before";
      EXPECT_FALSE(madeHeld);
      group.close();
      continue;
    }
    EXPECT_TRUE(steps.empty()) << "below the made folder and its node file: no conflict";
    EXPECT_TRUE(madeHeld);
    EXPECT_EQ(fault.paths(CFaultFileSystem::op_openFile), std::vector<std::string>{nodeFile.c_str()})
        << "the node file it replaces is flushed as it joins";
    // The folder's transaction makes a folder in turn; that one's transaction joins too.
    ASSERT_TRUE(CFlushGroup::holdCommit(&fault, held("c", made, inner, otherFile), status));
    CFlushGroup::settleIn(&fault, "i", inner, items({appendPath(inner, "g"), otherFile}), false, madeHeld, status);
    EXPECT_TRUE(steps.empty());
    EXPECT_TRUE(madeHeld);
    struct SCase {
      const char* what;
      TString folder;
      std::vector<TString> items;
    };
    const std::vector<SCase> conflicts = {
        {"another folder's transaction", d2, {appendPath(made, "f")}},
        {"a node file written with another folder", made, {otherFile}},
        {"a folder a held transaction of the folder made", made, {inner}},
    };
    for (const SCase& one : conflicts) {
      CFlushGroup::settleIn(&fault, "x", one.folder, items(one.items), false, madeHeld, status);
      ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
      EXPECT_EQ(steps, (std::vector<std::string>{"p", "c"})) << one.what << ": the makers commit in their order";
      EXPECT_FALSE(madeHeld) << one.what;
      steps.clear();
      ASSERT_TRUE(CFlushGroup::holdCommit(&fault, held("p", d1, made, nodeFile), status));
      ASSERT_TRUE(CFlushGroup::holdCommit(&fault, held("c", made, inner, otherFile), status));
    }
    group.flush(status);
    CFlushGroup::settleIn(&fault, "c", made, items({appendPath(made, "f")}), false, madeHeld, status);
    EXPECT_FALSE(madeHeld) << "the maker flushed: the folder's making is durable";
    group.close();
  }
}

// A failed flush drops the commits it took (their journals stay for the recovery) and keeps its
// failure, and forgets their items: so every later settle before a change fails with it (else a later
// transaction could change an item such a journal would undo, or commit by itself and outlive it).
TEST_F(FlushGroup, AfterAFailedFlushASettleOfADroppedCommitsItemStillFails) {
  CFlushGroup group;
  SFlushGroupSettings settings;
  settings.m_deferFolders = false;
  settings.m_heldCommits = 3;
  settings.m_heldWindow = std::chrono::hours(1);
  group.open(&fault, folder.path().c_str(), settings);
  const TString item = appendPath(folder.sub("d1").c_str(), "f0");
  bool committed = false;
  SHeldCommit commit;
  commit.m_key = "a";
  commit.m_folders.add(folder.sub("missing").c_str());
  commit.m_items.add(item);
  commit.m_commit = [&](array<TString>&, EErrorCode& status) {
    committed = true;
    status.clear();
  };
  EErrorCode status;
  ASSERT_TRUE(CFlushGroup::holdCommit(&fault, std::move(commit), status));
  array<TString> items;
  items.add(item);
  CFlushGroup::settle(&fault, "b", items, false, status);
  ASSERT_TRUE(status.isFailure());
  ASSERT_FALSE(committed);
  CFlushGroup::settle(&fault, "b", items, false, status);
  EXPECT_TRUE(status.isFailure()) << "a's journal stays, yet its item is free to change";
  CFlushGroup::settle(&fault, "c", array<TString>(), true, status);
  EXPECT_TRUE(status.isFailure()) << "a transaction that commits by itself would outlive a's journal";
  group.close();
}
