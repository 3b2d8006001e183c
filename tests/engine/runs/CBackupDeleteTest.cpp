/*
 * Runs the deletion of backup generations on a storage in real folders and judges it by tree
 * snapshots, by the storage description loaded afterwards and by restoring the generations that
 * were kept. The base fixture supplies the storage and the engine; the shared steps here fill the
 * options, run the engine and turn results into comparable values. Options stay set in the engine
 * between two calls of one test, so the order of assignments and runs matters. A run writes the
 * description itself, hence the tests load it into a new object after the run instead of reusing
 * an earlier one. Generation lists are compared newest first, the order in which the description
 * holds them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/runs/CBackup.h"
#include "engine/records/continuefile.h"
#include "engine/tree/historycleanup.h"
#include "tests/engine/runs/GenerationStorage.h"
#include "tests/support/CForwardingFileSystem.h"
#include "tests/support/KillHarness.h"

using namespace testsupport;

namespace {

class DeleteRunTest : public GenerationStorageTest {
 public:
  // Leaves the other options as they are, so an estimate or a full scan has to be requested before
  // the call. The status is handed back unjudged because some tests expect a failure and read its
  // message.
  void deleteGenerations(std::initializer_list<int64_t> generations, EErrorCode& status) {
    setGenerations(engine.m_option.m_deleteOption.m_generations, generations);
    engine.deleteBackup(status);
  }

  // Copies the engine's own list type into a vector that googletest can compare and print. The
  // stored order is kept, so a comparison with {4, 2, 0} fails for the same numbers in another
  // order.
  std::vector<int64_t> generationsOnStorage(CBackupDestination& d) {
    return std::vector<int64_t>(d.m_generationList.begin(), d.m_generationList.end());
  }

  // Restores a generation of the whole tree into `target` through the restore run.
  TTreeSnapshot restored(int64_t generation, const std::string& target) {
    // The engine is shared by successive calls in one test; without the clearing, the root path
    // would be added once more for each restored generation.
    engine.m_restoreList.clear();
    engine.m_restoreList.m_include.addPath(TString("/"));
    engine.m_option.m_restoreOption.m_generation = generation;
    engine.m_option.m_restoreOption.m_target = TString(target.c_str());
    // A restore that only estimates would leave nothing in the target to take a snapshot of. The
    // flag stays off for the rest of the test.
    engine.m_option.m_bestimate = false;
    EErrorCode status;
    engine.restoreFolder(status);
    // EXPECT and not ASSERT, because ASSERT macros return without a value and cannot stand in a
    // function that returns a snapshot.
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    TTreeSnapshot snapshot;
    std::string error;
    EXPECT_TRUE(snapshotTree(&unix, target, snapshot, error)) << error;
    return snapshot;
  }

  // Builds the expected snapshot by writing the files to a scratch folder and reading them with
  // the same snapshotTree that reads the restored tree. Both sides of a comparison therefore have
  // the same form, including the entries for folders.
  static TTreeSnapshot files(std::initializer_list<std::pair<std::string, std::string>> items) {
    TTreeSnapshot snapshot;
    CUnixFileSystem scratchFs;
    CTempFolder scratch;
    for (const auto& item : items) {
      const std::string path = scratch.sub(item.first);
      const size_t slash = item.first.rfind('/');
      // Creates one folder level. For "sub/y" after "sub/x" the folder exists already and the
      // failing mkdir has no effect; a path such as "p/q/x" would need "p" to be made first.
      if (slash != std::string::npos) mkdir(scratch.sub(item.first.substr(0, slash)).c_str(), 0755);
      writeFileBytes(path, item.second);
    }
    std::string error;
    snapshotTree(&scratchFs, scratch.path(), snapshot, error);
    return snapshot;
  }
};

// Deleting generations 1 and 3 of 0-4 removes exactly what no remaining generation uses; the node
// files are rewritten, the others still restore as they were, and a later backup's clean-up drops
// what the deletion left marked.
TEST_F(DeleteRunTest, DeletesWhatOnlyTheDeletedGenerationsUse) {
  const TTreeSnapshot before = storageSnapshot();
  EErrorCode status;
  deleteGenerations({3, 1}, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

  const TTreeSnapshot after = storageSnapshot();
  std::vector<std::string> gone;
  // Collects paths that vanished, in the snapshot's own order, which the expected list has to
  // follow. Paths that are new after the run are not reported by this loop.
  for (const auto& entry : before)
    if (!after.count(entry.first)) gone.push_back(entry.first);
  // Generation 2 still needs its own a.txt, so of that file's versions just 1 and 3 go. The folder
  // "old" disappears together with its node file, whereas "sub" stays because generations 2 and 4
  // have files in it.
  EXPECT_EQ(gone, std::vector<std::string>({".savednodes/1-a.txt", ".savednodes/3-a.txt", ".savednodes/3-c.txt",
                                             "old", "old/.savednodes", "old/.savednodes/nodes.nds", "old/z",
                                             "sub/.savednodes/3-y"}));
  // The node files keep their paths, so the comparison of names above cannot show that they were
  // rewritten; the digests can.
  EXPECT_NE(after.at(".savednodes/nodes.nds").digest, before.at(".savednodes/nodes.nds").digest);
  EXPECT_NE(after.at("sub/.savednodes/nodes.nds").digest, before.at("sub/.savednodes/nodes.nds").digest);

  CBackupDestination d(&unix, &calculator, nullptr, at(".computer/backup.destination"));
  loadDestination(d);
  EXPECT_EQ(generationsOnStorage(d), std::vector<int64_t>({4, 2, 0}));
  // The times run parallel to the generation list by index. After 3 and 1 are gone, index 1 means
  // generation 2, whose time is two hours after the first: 1700000000 + 7200. Removing a number
  // without its time would shift the later pairs.
  EXPECT_EQ(std::vector<int64_t>(d.m_generationTimes.begin(), d.m_generationTimes.end()),
            std::vector<int64_t>({1700000000 + 4 * 3600, 1700000000 + 2 * 3600, 1700000000}));
  // A finished deletion leaves no generation in the deleting list and a negative run number. The
  // delete-and-backup tests stage an unfinished one by filling exactly these two fields.
  EXPECT_EQ(d.m_deletingGenerations.count(), 0u);
  EXPECT_LT(d.m_deleteRun, 0);
  // One message for each of the two node files compared above.
  EXPECT_EQ(messagesStartingWith("Delete transaction for folder").size(), 2u);
  EXPECT_FALSE(exists(".savednodes/rollback"));

  EXPECT_EQ(snapshotDifference(restored(0, folder.sub("r0")), files({{"a.txt", "a0"}})), "");
  // The contents "b1" and "x1" bear the number of the deleted generation 1 but belong to
  // generations 2 and 4 as well. This is the case where a file must outlive the generation it came
  // with.
  EXPECT_EQ(snapshotDifference(restored(2, folder.sub("r2")),
                               files({{"a.txt", "a2"}, {"b.txt", "b1"}, {"sub/x", "x1"}})),
            "");
  EXPECT_EQ(snapshotDifference(restored(4, folder.sub("r4")),
                               files({{"a.txt", "a4"}, {"b.txt", "b1"}, {"sub/x", "x1"}, {"sub/y", "y4"}})),
            "");

  // The next backup's clean-up of the root: nothing marked stays, nothing the storage lacks is kept.
  CFolderNode root;
  root.m_destinationPath = TString(location.c_str());
  loadSavedNodes(
      SRunContext{.m_storage = &unix, .m_feedback = &feedback, .m_hashEngine = &calculator, .m_option = &options}, root,
      true, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // Versions 3 and 1 are gone from the record, which leaves 2 and 0 besides the current a4.
  EXPECT_EQ(root.m_nodes[TString("a.txt")].m_history.count(), 2u);
  // The deletion emptied this entry's history; dropping the entry itself is left to the clean-up
  // below.
  EXPECT_EQ(root.m_nodes[TString("old")].m_history.count(), 0u);
  array<int64_t> valid;
  setGenerations(valid, {4, 2, 0});
  // Gets the generations still on the storage and 5, the number following the newest one. The
  // result is true here, where entries are dropped from the nodes.
  EXPECT_TRUE(cleanUpNodes(root.m_nodes, valid, 5));
  EXPECT_FALSE(root.m_nodes.contains(TString("old")));
  EXPECT_FALSE(root.m_nodes.contains(TString("c.txt")));
}

// A deletion of generations 3 and 1 that loses its power at any storage call, and a power cut inside
// the deletion that finishes it: the next deletion of the same generations leaves the storage the
// undisturbed one leaves, and every generation kept restores as it was.
class DeleteRunCrashTest : public DeleteRunTest {};

TEST_F(DeleteRunCrashTest, APowerCutInADeletionOrItsRecoveryLosesNothingKept) {
  // Serves as the run that is cut and as the run that recovers. It builds a new engine per call,
  // so the recovery knows just what the storage and the files on disk tell it, as after a real
  // restart.
  auto deletion = [this](CBaseFileSystem* storage, const std::string& root, std::string& error) {
    CStatistic counters;
    CRunEngine run(&feedback, &counters, &processor);
    run.m_name = "delete job";
    // With one thread the storage calls come in a repeatable order, so that call number N means
    // the same step in each repetition.
    run.m_threadNumber = 1;
    run.m_option.m_storageLocation = TString((root + "/st").c_str());
    // The engine gets a forwarding object around the harness's storage, so its calls pass through
    // the place where the harness counts and cuts them.
    run.m_storageMaker = [storage](const TString&) -> CBaseFileSystem* { return new CForwardingFileSystem(storage); };
    setGenerations(run.m_option.m_deleteOption.m_generations, {3, 1});
    EErrorCode status;
    run.deleteBackup(status);
    if (status.isFailure()) error = status.m_message.c_str();
    return status.isSuccess();
  };
  // Built once before the matrix starts, because the check after a cut compares against the same
  // three trees again and again.
  const std::map<int64_t, TTreeSnapshot> kept = {
      {0, files({{"a.txt", "a0"}})},
      {2, files({{"a.txt", "a2"}, {"b.txt", "b1"}, {"sub/x", "x1"}})},
      {4, files({{"a.txt", "a4"}, {"b.txt", "b1"}, {"sub/x", "x1"}, {"sub/y", "y4"}})}};
  SKillScenario scenario;
  scenario.makeStorage = [](const std::string&) { return std::unique_ptr<CBaseFileSystem>(new CUnixFileSystem()); };
  // The storage is the subfolder "st" of the scenario's root; the comparison of trees is limited
  // to it.
  scenario.treeOf = [](const std::string& root) { return root + "/st"; };
  scenario.prepare = [this](CBaseFileSystem*, const std::string& root) {
    buildAt(root + "/st");
    // A fatal assertion inside buildAt leaves just that function. Asking for it here turns it into
    // a failed preparation, so that no cut is tried on a half-built storage.
    return !::testing::Test::HasFatalFailure();
  };
  scenario.work = [&](CBaseFileSystem* storage, const std::string& root) {
    // The text is dropped since a run that loses its storage is expected to fail; the harness gets
    // the success value alone.
    std::string error;
    return deletion(storage, root, error);
  };
  // Recovery has to ask for the same generations: a request for other ones is refused while a
  // deletion is unfinished.
  scenario.recover = deletion;
  // The description's run counters and the transaction folder of its commit may differ; the
  // description is judged by what it lists. A folder's rollback copies may come back after a cut
  // following their deletion (which is not flushed): unused without a journal, they go with the
  // folder's next transaction.
  scenario.skip = [](const std::string& relative) {
    // rfind with position 0 is a prefix test. The rollback folder needs two tests: at the root the
    // path starts with ".savednodes", while in a subfolder, as in "sub/.savednodes/rollback", a
    // slash precedes it.
    return relative == ".computer/backup.destination" || relative.rfind(".computer/.savednodes", 0) == 0 ||
           relative.rfind(".savednodes/rollback", 0) == 0 || relative.find("/.savednodes/rollback") != std::string::npos;
  };
  // Checks what the tree comparison skips or cannot tell: that the description lists 4 2 0 and
  // that each kept generation can be restored with its old contents. An empty error together with
  // true means the storage passed.
  scenario.afterwards = [&](CBaseFileSystem* storage, const std::string& root, std::string& error) {
    CBackupDestination d(storage, &calculator, nullptr, TString((root + "/st/.computer/backup.destination").c_str()));
    EErrorCode status;
    d.load(status);
    if (status.isFailure() || generationsOnStorage(d) != std::vector<int64_t>({4, 2, 0})) {
      error = "the generations kept are not 4 2 0";
      return false;
    }
    for (const auto& [generation, contents] : kept) {
      CStatistic counters;
      CRunEngine run(&feedback, &counters, &processor);
      run.m_threadNumber = 1;
      run.m_option.m_storageLocation = TString((root + "/st").c_str());
      run.m_storageMaker = [storage](const TString&) -> CBaseFileSystem* { return new CForwardingFileSystem(storage); };
      // A new target for each generation, so files restored for one cannot show up in the snapshot
      // of the next.
      CTempFolder target;
      run.m_restoreList.m_include.addPath(TString("/"));
      run.m_option.m_restoreOption.m_generation = generation;
      run.m_option.m_restoreOption.m_target = TString(target.path().c_str());
      run.restoreFolder(status);
      TTreeSnapshot restored;
      // Three ways to fail end in the same variable: a difference in contents, the message of the
      // failed restore, or the text snapshotTree itself wrote when it could not read the target.
      if (status.isSuccess() && snapshotTree(storage, target.path(), restored, error))
        error = snapshotDifference(contents, restored);
      else if (status.isFailure())
        error = status.m_message.c_str();
      if (!error.empty()) {
        // Puts the generation in front, since the harness reports one text for the whole check.
        error = "generation " + std::to_string(generation) + ": " + error;
        return false;
      }
    }
    return true;
  };
  scenario.powerCut = true;
  scenario.singleThreaded = true;
  int calls = 0;
  std::vector<SKillOutcome> outcomes = runKillMatrix(scenario, calls);
  // An empty list of outcomes would let the loop below pass without checking a cut. The minimum of
  // calls rules that out, and the first problem is printed to tell why the matrix stopped early.
  ASSERT_GT(calls, 3) << (outcomes.empty() ? std::string() : outcomes[0].problem);
  for (const SKillOutcome& outcome : outcomes)
    EXPECT_EQ(outcome.problem, "") << "cut " << (outcome.after ? "after" : "before") << " call " << outcome.call;
  int recoveryCalls = 0;
  // The first cut is placed in the middle of the deletion, for 41 calls at call 20, so the
  // recovery finds work partly done. The matrix then cuts the recovery at its own calls.
  outcomes = runRecoveryKillMatrix(scenario, calls / 2, true, recoveryCalls);
  ASSERT_GT(recoveryCalls, 3) << (outcomes.empty() ? std::string() : outcomes[0].problem);
  for (const SKillOutcome& outcome : outcomes)
    EXPECT_EQ(outcome.problem, "") << "recovery cut " << (outcome.after ? "after" : "before") << " call "
                                   << outcome.call;
}

TEST_F(DeleteRunTest, RefusalsChangeNothing) {
  // A further refusal is tested by adding a row: the loop works on the fixture's one storage,
  // which has to be unchanged after each row.
  struct SCase {
    const char* name;
    std::vector<int64_t> generations;
    const char* message;
  };
  const SCase cases[] = {
      {"every generation", {4, 3, 2, 1, 0}, "cannot delete backup if no generation is left after the delete"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TTreeSnapshot before = storageSnapshot();
    // The engine keeps its options from row to row, so the generations of an earlier row must be
    // taken out first.
    engine.m_option.m_deleteOption.m_generations.removeAll();
    for (int64_t g : c.generations) engine.m_option.m_deleteOption.m_generations.add(g);
    EErrorCode status;
    engine.deleteBackup(status);
    // The storage holds generations 0 to 4, so this request would leave none. The engine has to
    // answer with a failure and not delete a part of the list.
    EXPECT_EQ(text(status.m_message), c.message);
    // Compares the whole storage including ".computer": a refused run must not even write the
    // description.
    EXPECT_EQ(snapshotDifference(before, storageSnapshot()), "");
  }
}

TEST_F(DeleteRunTest, AbsentGenerationsAreIgnored) {
  const TTreeSnapshot before = storageSnapshot();
  EErrorCode status;
  // The storage knows 0 to 4. A request for 7 counts as a success with nothing to do, unlike the
  // refusal above, and it does write the description.
  deleteGenerations({7}, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  CBackupDestination d(&unix, &calculator, nullptr, at(".computer/backup.destination"));
  loadDestination(d);
  EXPECT_EQ(generationsOnStorage(d), std::vector<int64_t>({4, 3, 2, 1, 0}));
  EXPECT_EQ(d.m_deletingGenerations.count(), 0u);
  // Only the description and its transaction's folder in ".computer" changed.
  auto withoutComputer = [](TTreeSnapshot snapshot) {
    // erase returns the following iterator, so the loop advances by itself only when nothing was
    // erased. The snapshot comes in by value, which leaves the caller's copy whole.
    for (auto it = snapshot.begin(); it != snapshot.end();)
      it = it->first.rfind(".computer", 0) == 0 ? snapshot.erase(it) : std::next(it);
    return snapshot;
  };
  EXPECT_EQ(snapshotDifference(withoutComputer(before), withoutComputer(storageSnapshot())), "");
}

// A run interrupted after the storage recorded the deletion: another deletion is refused, the same
// one resumes from where the walk stopped.
TEST_F(DeleteRunTest, InterruptedDeletionResumesOnlyForTheSameGenerations) {
  bool failOnce = true;
  // Returning false leaves the folder to the normal processing, true replaces it with the given
  // status. The hook fails one time, at "/sub", so the later run of the same deletion can get past
  // that folder.
  processor.m_override = [&](CEngineState&, int32_t mode, SFolderWork& work, EErrorCode& status) {
    if (mode != operationDelete || !failOnce || std::string(work.m_sourcePath.c_str()) != "/sub") return false;
    failOnce = false;
    status.setFailure("connection lost");
    return true;
  };
  EErrorCode status;
  deleteGenerations({3, 1}, status);
  ASSERT_TRUE(status.isFailure());
  EXPECT_EQ(text(status.m_message), "can not delete backup, connection lost");
  // The root was already processed and "sub" was not: the walk stopped in between, which is the
  // state the resumed run needs.
  EXPECT_TRUE(exists("sub/.savednodes/3-y"));
  EXPECT_FALSE(exists(".savednodes/3-a.txt"));

  deleteGenerations({2}, status);
  // The message names the recorded generations 3 and 1, not the requested 2. Each number is
  // followed by a blank, hence the two blanks before "for".
  EXPECT_EQ(text(status.m_message),
            "Deletion of generations 3 1  for backup storage " + location + " was not finished");

  // Drops the lines of the two earlier runs, so the count of "continue from file" below belongs to
  // the resumed run.
  feedback.clear();
  // The status still holds the refusal when it goes in; the success expected next requires the run
  // to reset it.
  deleteGenerations({3, 1}, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_FALSE(exists("sub/.savednodes/3-y"));
  EXPECT_EQ(messagesStartingWith("continue from file").size(), 1u);
  CBackupDestination d(&unix, &calculator, nullptr, at(".computer/backup.destination"));
  loadDestination(d);
  EXPECT_EQ(generationsOnStorage(d), std::vector<int64_t>({4, 2, 0}));
  EXPECT_EQ(d.m_deletingGenerations.count(), 0u);
}

TEST_F(DeleteRunTest, EstimateChangesNothing) {
  const TTreeSnapshot before = storageSnapshot();
  engine.m_option.m_bestimate = true;
  EErrorCode status;
  deleteGenerations({3, 1}, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(snapshotDifference(before, storageSnapshot()), "");
  // The bytes a deletion would free enter the estimate as a negative size.
  EXPECT_LT(statistic.m_estimatedSize, 0);
}

TEST_F(DeleteRunTest, FullScanRequestRemovesTheContinueFile) {
  SContinueScope scope = engine.continueScope();
  TString path;
  EErrorCode status;
  // The path is asked from the engine's own scope, so the file planted here lies where the run
  // looks for it.
  ASSERT_TRUE(continueFileLocation(scope, operationDelete, path, status));
  // No earlier run has necessarily created the folder of the continue file, and writing the file
  // would fail without it.
  std::filesystem::create_directories(std::filesystem::path(path.c_str()).parent_path());
  ASSERT_TRUE(writeFileBytes(path.c_str(), "stale"));
  engine.m_option.m_deleteOption.m_bfullScanRequested = true;
  deleteGenerations({3}, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  struct stat st;
  // A result other than 0 means the path is gone. The run must remove the old file when a full
  // scan is requested, not resume from it.
  EXPECT_NE(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(messagesStartingWith("scan mode: full scan").size(), 1u);
}

TEST_F(DeleteRunTest, LeftoverItemsAreDeleted) {
  ASSERT_EQ(mkdir((location + "/.computer/leftover").c_str(), 0755), 0);
  {
    CBackupDestination d(&unix, &calculator, nullptr, at(".computer/backup.destination"));
    loadDestination(d);
    // Pending items are named relative to ".computer", where the folder was created above.
    d.m_pendingDeletes[1] = TString("leftover");
    // This name leads out of ".computer". It has to leave the list as well, but nothing outside
    // that folder may be deleted for it; the check of a.txt stands for that.
    d.m_pendingDeletes[2] = TString("../st");
    EErrorCode status;
    d.save(status);
    ASSERT_TRUE(status.isSuccess());
  }
  EErrorCode status;
  deleteGenerations({3}, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_FALSE(exists(".computer/leftover"));
  EXPECT_TRUE(exists("a.txt"));
  CBackupDestination d(&unix, &calculator, nullptr, at(".computer/backup.destination"));
  loadDestination(d);
  EXPECT_EQ(d.m_pendingDeletes.count(), 0u);
}

// The flat node-file prefix: opened in a flat run, closed again when nothing was written under it;
// never the prefix 0, never a prefix this run did not open, never a folder with files.
TEST_F(DeleteRunTest, NodesPrefixOpenAndClose) {
  EErrorCode status;
  // The prefix methods are called directly here and not from within a run, so the file system they
  // work on has to be set up by the test.
  engine.initHistoryFileSystem(false, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  CBackupDestination d(&unix, &calculator, nullptr, at(".computer/backup.destination"));
  loadDestination(d);
  d.m_nodesMode = 2;
  d.m_nextPrefix = 0;
  bool used = false, removed = false;
  engine.openNodesPrefix(d, used, status);
  ASSERT_TRUE(status.isSuccess() && used);
  EXPECT_TRUE(exists(".computer/prefix_0"));
  engine.closeNodesPrefix(d, removed, status);
  ASSERT_TRUE(status.isSuccess());
  // Closing takes the counter back to 0 although the folder stays, so a later run opens prefix 0
  // again.
  EXPECT_EQ(d.m_nextPrefix, 0);
  EXPECT_TRUE(exists(".computer/prefix_0"));
  EXPECT_EQ(messagesStartingWith("Never delete nodes with prefix 0").size(), 1u);

  d.m_nextPrefix = 5;
  engine.openNodesPrefix(d, used, status);
  // Opening uses the counter's value and then raises it: 5 gives the folder prefix_5 and leaves 6
  // as the next number.
  EXPECT_EQ(engine.m_option.m_copyOption.m_nodePrefix, 5);
  EXPECT_TRUE(exists(".computer/prefix_5"));
  body(".computer/prefix_5/kept", "x");
  engine.closeNodesPrefix(d, removed, status);
  EXPECT_FALSE(removed);
  EXPECT_TRUE(exists(".computer/prefix_5/kept"));
  // The prefix holds a file and stays in use. The counter may not go back to 5, or the next run
  // would write into the same folder.
  EXPECT_EQ(d.m_nextPrefix, 6);

  // Without an opened prefix nothing moves.
  engine.m_bnodesPrefixOpen = false;
  // With the flag off, closing must leave the counter and the folders as they are.
  engine.closeNodesPrefix(d, removed, status);
  EXPECT_FALSE(removed);
  EXPECT_EQ(d.m_nextPrefix, 6);

  // An estimate raises the counter in memory only.
  engine.m_option.m_bestimate = true;
  engine.openNodesPrefix(d, used, status);
  EXPECT_EQ(d.m_nextPrefix, 7);
  EXPECT_FALSE(exists(".computer/prefix_6"));
}

// On a storage with flat node files the run opens a node-file prefix; an estimate only counts it in
// memory, a real run removes the empty prefix folder again and rewrites the flat node file.
TEST_F(DeleteRunTest, FlatStorage) {
  const std::string flat = folder.sub("flat");
  // The empty string comes first because it creates the storage folder itself, in which the other
  // two are made.
  for (const char* dir : {"", "/.computer", "/.savednodes"}) ASSERT_EQ(mkdir((flat + dir).c_str(), 0755), 0);
  CBackupOption flatOptions;
  flatOptions.m_storageLocation = TString(flat.c_str());
  flatOptions.m_nodesMode = 2;
  CFolderNode root;
  root.m_destinationPath = flatOptions.m_storageLocation;
  root.m_nodeFileName = "nodes.nds";
  // One file with a current version of generation 2 and an older one of generation 1, so that
  // deleting generation 1 has a version to take out of the node file.
  CFileSystemNode& f = root.m_nodes[TString("f")] = file("f", node_current, 2, "f", 2);
  version(f, node_current, 1, ".savednodes/1-f", 2);
  ASSERT_TRUE(writeFileBytes(flat + "/f", "f2"));
  ASSERT_TRUE(writeFileBytes(flat + "/.savednodes/1-f", "f1"));
  writeNodes(root, flatOptions);
  {
    EErrorCode status;
    CComputer* computer = CComputer::instance(&unix, &calculator, nullptr, status);
    ASSERT_NE(computer, nullptr);
    CBackupDestination d(&unix, &calculator, nullptr, TString((flat + "/.computer/backup.destination").c_str()));
    d.load(status);
    d.m_computerId = computer->m_identifier;
    d.m_nodesMode = 2;
    d.m_nextPrefix = 3;
    // Newest first, with number and time added in the same step, which keeps the two lists paired
    // by index.
    for (int64_t g : {2, 1}) {
      d.m_generationList.add(g);
      d.m_generationTimes.add(1700000000 + g);
    }
    d.save(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  engine.m_option.m_storageLocation = TString(flat.c_str());
  TTreeSnapshot before;
  std::string error;
  ASSERT_TRUE(snapshotTree(&unix, flat, before, error));

  engine.m_option.m_bestimate = true;
  EErrorCode status;
  deleteGenerations({1}, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // The estimate takes 3 from the loaded counter, but the unchanged tree below shows that neither
  // a prefix folder nor a raised counter reached the disk.
  EXPECT_EQ(engine.m_option.m_copyOption.m_nodePrefix, 3);
  TTreeSnapshot after;
  ASSERT_TRUE(snapshotTree(&unix, flat, after, error));
  EXPECT_EQ(snapshotDifference(before, after), "");

  engine.m_option.m_bestimate = false;
  deleteGenerations({1}, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  struct stat st;
  EXPECT_NE(lstat((flat + "/.savednodes/1-f").c_str(), &st), 0);
  EXPECT_NE(lstat((flat + "/.computer/prefix_3").c_str(), &st), 0);
  CBackupDestination d(&unix, &calculator, nullptr, TString((flat + "/.computer/backup.destination").c_str()));
  loadDestination(d);
  // The run opened prefix 3, which raised the counter to 4, and closed it unused, which removed
  // the folder and brought back 3.
  EXPECT_EQ(d.m_nextPrefix, 3);
  EXPECT_EQ(generationsOnStorage(d), std::vector<int64_t>({2}));
  CFolderNode reloaded;
  reloaded.m_destinationPath = flatOptions.m_storageLocation;
  reloaded.m_nodeFileName = "nodes.nds";
  // Uses the options with node mode 2, since the fixture's own options describe another storage.
  loadSavedNodes(
      SRunContext{.m_storage = &unix, .m_feedback = &feedback, .m_hashEngine = &calculator, .m_option = &flatOptions},
      reloaded, true, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(reloaded.m_nodes[TString("f")].m_history.count(), 0u);
}

class DeleteAndBackupTest : public DeleteRunTest {};

TEST_F(DeleteAndBackupTest, UnfinishedDeletionFirstThenRetentionThenBackup) {
  {
    // Stages a deletion that was recorded but not carried out: generation 3 moves from the list to
    // the deleting list while its files stay. In {4, 3, 2, 1, 0} it has index 1, which must be
    // removed from numbers and times alike.
    CBackupDestination d(&unix, &calculator, nullptr, at(".computer/backup.destination"));
    loadDestination(d);
    d.m_deletingGenerations.add(3);
    d.m_deleteRun = 1;
    d.m_generationList.removeAt(1);
    d.m_generationTimes.removeAt(1);
    EErrorCode status;
    d.save(status);
    ASSERT_TRUE(status.isSuccess());
  }
  // The generation times begin at 1700000000 and are an hour apart, so all five are far older than
  // one minute. The newest, 4, is kept nevertheless.
  engine.m_option.m_deleteAndCopyOption.m_deleteAfterMinutes = 1;
  EErrorCode status;
  engine.deleteAndBackupFolder(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_FALSE(exists(".savednodes/3-a.txt"));
  CBackupDestination d(&unix, &calculator, nullptr, at(".computer/backup.destination"));
  loadDestination(d);
  EXPECT_EQ(generationsOnStorage(d), std::vector<int64_t>({4}));
  // The backup is counted here and adds no generation, which is why the list above ends with 4
  // alone.
  EXPECT_EQ(engine.m_backups, 1);
  // Two deletions in one run: first the unfinished one of generation 3, then the retention rule's
  // own for 2, 1 and 0.
  EXPECT_EQ(messagesStartingWith("delete backup with generations ").size(), 2u);
  EXPECT_EQ(messagesStartingWith("delete versions after minutes: 1").size(), 1u);
}

TEST_F(DeleteAndBackupTest, AnEstimateFinishesAnUnfinishedDeletion) {
  {
    CBackupDestination d(&unix, &calculator, nullptr, at(".computer/backup.destination"));
    loadDestination(d);
    d.m_deletingGenerations.add(3);
    d.m_deleteRun = 1;
    d.m_generationList.removeAt(1);
    d.m_generationTimes.removeAt(1);
    EErrorCode status;
    d.save(status);
    ASSERT_TRUE(status.isSuccess());
  }
  engine.m_option.m_bestimate = true;
  EErrorCode status;
  // The unfinished deletion is really carried out despite the estimate, as the missing file below
  // shows. The flag has to be on again afterwards, so that the backup which follows is just
  // estimated.
  engine.deleteAndBackupFolder(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(engine.m_option.m_bestimate);
  EXPECT_FALSE(exists(".savednodes/3-a.txt"));
  EXPECT_EQ(engine.m_backupEstimates, 1);
  CBackupDestination d(&unix, &calculator, nullptr, at(".computer/backup.destination"));
  loadDestination(d);
  EXPECT_EQ(d.m_deletingGenerations.count(), 0u);
}

TEST_F(DeleteAndBackupTest, RulesOffOnlyBackUpAndDeleteOnlySkipsTheBackup) {
  EErrorCode status;
  // No retention rule is set yet, so the backup runs without a deletion before it.
  engine.deleteAndBackupFolder(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(engine.m_backups, 1);
  EXPECT_TRUE(messagesStartingWith("delete backup with generations ").empty());

  engine.m_option.m_deleteAndCopyOption.m_deleteAfterMonths = 1;
  engine.m_option.m_deleteAndCopyOption.m_bdeleteOnly = true;
  engine.deleteAndBackupFolder(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // Still 1 from the first call: with delete-only set, the second call applied the month rule and
  // made no backup.
  EXPECT_EQ(engine.m_backups, 1);
  CBackupDestination d(&unix, &calculator, nullptr, at(".computer/backup.destination"));
  loadDestination(d);
  EXPECT_EQ(generationsOnStorage(d), std::vector<int64_t>({4}));
}

}  // namespace
