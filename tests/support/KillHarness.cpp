/*
 * Runs a piece of storage work once undisturbed, then repeats it in fresh folders, killing a
 * forked child at a chosen call and checking what the parent recovers. The undisturbed run
 * supplies both reference snapshots and the call kinds from which the kill points are chosen; each
 * point then goes through prepare, kill, recover and compare. The recovery matrix puts a second
 * killed child between the killed work and the final recovery. Failures travel as text in
 * `problem`, and once it is set the later steps of that point are skipped.
 */
#include "tests/support/KillHarness.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "filesystem/CBaseFileSystem.h"
#include "tests/support/CFaultFileSystem.h"
#include "tests/support/Campaign.h"
#include "tests/support/TempFolder.h"

namespace testsupport {

namespace {

// Destroys the storage before deleting it, as the scenario's contract asks; the status is dropped,
// so a failing destroy does not show in an outcome.
void release(std::unique_ptr<CBaseFileSystem>& storage) {
  EErrorCode status;
  storage->destroy(status);
  storage.reset();
}

// Reads through a storage object made just for the snapshot, so the comparison does not depend on
// what the object that did the work or the recovery still held in memory.
bool snapshotOf(const SKillScenario& scenario, const std::string& root, TTreeSnapshot& snapshot, std::string& error) {
  std::unique_ptr<CBaseFileSystem> storage = scenario.makeStorage(root);
  bool ok = snapshotTree(storage.get(), scenario.treeOf(root), snapshot, error, scenario.skip);
  release(storage);
  return ok;
}

// Runs fn on a fresh storage object over root in a forked child that is killed at call k. Answers
// whether the child died of SIGKILL; false with `problem` set when it could not run. The child's
// temporary folders (TMPDIR) lie in a folder of its own that goes once it has ended, so what a killed
// child had in hand is not left behind.
bool runKilled(const SKillScenario& scenario, const std::string& root, int k, bool after,
               const std::function<bool(CBaseFileSystem*)>& fn, std::string& problem) {
  // Made before the fork so that both processes know the path: the child points TMPDIR at it, and
  // the parent's copy outlives the child.
  CTempFolder childTemporary;
  pid_t child = fork();
  if (child == 0) {
    if (!childTemporary.path().empty()) setenv("TMPDIR", childTemporary.path().c_str(), 1);
    std::unique_ptr<CBaseFileSystem> childStorage = scenario.makeStorage(root);
    CFaultFileSystem killer(childStorage.get());
    if (scenario.powerCut) {
      killer.trackPowerCut(root);
      killer.cutPowerAtMutatingCall(k, after);
    } else {
      killer.killAtMutatingCall(k, after);
    }
    bool done = fn(&killer);
    // _exit skips destructors and exit handlers, which in the child would act on copies of the
    // parent's objects, such as the temporary folders the parent still uses.
    _exit(done ? 0 : 1);
  }
  int childStatus = 0;
  // Waiting also orders the steps: the child has ended before the caller starts to recover in the
  // same root.
  if (child < 0 || waitpid(child, &childStatus, 0) != child) {
    problem = "cannot run in a child";
    return false;
  }
  // A child that finished before reaching call k exits normally, so the answer is false while
  // `problem` stays empty; callers still recover and compare.
  return WIFSIGNALED(childStatus) && WTERMSIG(childStatus) == SIGKILL;
}

// Every run prepares its own root, yet all are compared with snapshots from the undisturbed run's
// folder, so `prepare` must build the same tree each time.
bool prepareIn(const SKillScenario& scenario, const std::string& root) {
  std::unique_ptr<CBaseFileSystem> storage = scenario.makeStorage(root);
  bool prepared = scenario.prepare(storage.get(), root);
  release(storage);
  return prepared;
}

// The kind of each mutating call a counter saw, for the campaign's sample: its operation, a close
// that flushes apart from one that does not.
std::vector<int> kindsOf(CFaultFileSystem& counter) {
  std::vector<int> kinds;
  // Doubling leaves the lowest bit free for the flush flag: operation 3 becomes 6 without a flush
  // and 7 with one, so no two kinds collide.
  for (const CFaultFileSystem::SMutation& call : counter.mutations())
    kinds.push_back(2 * static_cast<int>(call.operation) + (call.flush ? 1 : 0));
  return kinds;
}

// The calls of a matrix to try, named after the running test.
std::vector<int> chosenCalls(const SKillScenario& scenario, const char* what, const std::vector<int>& kinds) {
  // There is no current test outside a running one; the name then starts with "matrix". The suffix
  // in `what` brings its own leading blank, as in "Suite.Name kill in the recovery".
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : std::string("matrix");
  name += std::string(" ") + (scenario.powerCut ? "power cut" : "kill") + what;
  return campaignPoints(name, kinds, scenario.sampledCalls);
}

// Recovers (counting the recovery's mutating calls, and their kinds into `kinds` when given), then
// compares with both states and runs the scenario's check of the next run.
void recoverAndCompare(const SKillScenario& scenario, const std::string& root, const TTreeSnapshot& before,
                       const TTreeSnapshot& after, SKillOutcome& outcome, std::vector<int>* kinds = nullptr) {
  std::unique_ptr<CBaseFileSystem> storage = scenario.makeStorage(root);
  std::string error;
  {
    CFaultFileSystem counter(storage.get());
    if (!scenario.recover(&counter, root, error)) outcome.problem = "recovery failed: " + error;
    // Stored even when the recovery failed, so the count then covers the calls made up to the
    // failure.
    outcome.recoveryCalls = counter.mutatingCalls();
    if (kinds) *kinds = kindsOf(counter);
  }
  release(storage);
  TTreeSnapshot now;
  if (outcome.problem.empty() && !snapshotOf(scenario, root, now, error)) outcome.problem = error;
  if (outcome.problem.empty()) {
    // Both flags are set when the work leaves the tree as it found it; only a match with neither
    // state is a problem.
    outcome.equalsBefore = now == before;
    outcome.equalsAfter = now == after;
    if (!outcome.equalsBefore && !outcome.equalsAfter) {
      outcome.problem = "neither state; against before:\n" + snapshotDifference(before, now) + "against after:\n" +
                        snapshotDifference(after, now);
    }
  }
  // Runs last, on another new storage object, so whatever the next run changes cannot affect the
  // comparison above.
  if (outcome.problem.empty() && scenario.afterwards) {
    storage = scenario.makeStorage(root);
    if (!scenario.afterwards(storage.get(), root, error)) outcome.problem = "next run: " + error;
    release(storage);
  }
}

// The states before and after the undisturbed work, and its mutating calls and their kinds. False
// with `problem`.
bool undisturbedRun(const SKillScenario& scenario, TTreeSnapshot& before, TTreeSnapshot& after, int& mutatingCalls,
                    std::vector<int>& kinds, std::string& problem) {
  CTempFolder folder;
  if (!prepareIn(scenario, folder.path())) problem = "prepare failed";
  // The snapshot writes its own reason into `problem`; the suffix tells which of the two snapshots
  // failed, and also makes the text non-empty if no reason was given.
  if (problem.empty() && !snapshotOf(scenario, folder.path(), before, problem)) problem += " (before)";
  if (problem.empty()) {
    std::unique_ptr<CBaseFileSystem> storage = scenario.makeStorage(folder.path());
    CFaultFileSystem counter(storage.get());
    if (!scenario.work(&counter, folder.path())) problem = "the undisturbed work failed";
    mutatingCalls = counter.mutatingCalls();
    kinds = kindsOf(counter);
    release(storage);
  }
  if (problem.empty() && !snapshotOf(scenario, folder.path(), after, problem)) problem += " (after)";
  return problem.empty();
}

}  // namespace

std::vector<SKillOutcome> runKillMatrix(const SKillScenario& scenario, int& mutatingCalls, int* points) {
  std::vector<SKillOutcome> outcomes;
  mutatingCalls = 0;
  if (points) *points = 0;
  TTreeSnapshot before, after;
  SKillOutcome dry;
  std::vector<int> kinds;
  // Without reference states no kill can be judged, so the single outcome carries the reason, with
  // call 0, and `points` stays 0.
  if (!undisturbedRun(scenario, before, after, mutatingCalls, kinds, dry.problem)) {
    outcomes.push_back(dry);
    return outcomes;
  }
  for (int k : chosenCalls(scenario, "", kinds)) {
    for (bool killAfter : {false, true}) {
      // With 3 calls on one thread this leaves four points: before 1, before 2, before 3 and after
      // 3. "After 1" would repeat "before 2".
      if (scenario.singleThreaded && killAfter && k < mutatingCalls) continue;
      if (points) ++*points;
      SKillOutcome outcome;
      outcome.call = k;
      outcome.after = killAfter;
      CTempFolder folder;
      const std::string root = folder.path();
      if (!prepareIn(scenario, root)) {
        outcome.problem = "prepare failed";
      } else {
        outcome.killed = runKilled(scenario, root, k, killAfter,
                                   [&](CBaseFileSystem* storage) { return scenario.work(storage, root); },
                                   outcome.problem);
        if (outcome.problem.empty()) recoverAndCompare(scenario, root, before, after, outcome);
      }
      outcomes.push_back(outcome);
    }
  }
  return outcomes;
}

std::vector<SKillOutcome> runRecoveryKillMatrix(const SKillScenario& scenario, int workCall, bool workAfter,
                                                int& recoveryCalls, int* points) {
  std::vector<SKillOutcome> outcomes;
  recoveryCalls = 0;
  if (points) *points = 0;
  TTreeSnapshot before, after;
  SKillOutcome dry;
  int workCalls = 0;
  std::vector<int> workKinds, kinds;
  if (undisturbedRun(scenario, before, after, workCalls, workKinds, dry.problem)) {
    CTempFolder folder;
    const std::string root = folder.path();
    if (!prepareIn(scenario, root)) dry.problem = "prepare failed";
    if (dry.problem.empty()) {
      // Whether the child really died is not looked at: a workCall beyond the last call lets the
      // work finish, and the recovery then starts from the finished state.
      runKilled(scenario, root, workCall, workAfter, [&](CBaseFileSystem* storage) { return scenario.work(storage, root); },
                dry.problem);
    }
    // This recovery is not killed; it yields the number and kinds of calls from which the kill
    // points below are chosen, and must itself reach one of the two states.
    if (dry.problem.empty()) recoverAndCompare(scenario, root, before, after, dry, &kinds);
    recoveryCalls = dry.recoveryCalls;
  }
  if (!dry.problem.empty()) {
    outcomes.push_back(dry);
    return outcomes;
  }
  for (int k : chosenCalls(scenario, " in the recovery", kinds)) {
    for (bool killAfter : {false, true}) {
      if (scenario.singleThreaded && killAfter && k < recoveryCalls) continue;
      if (points) ++*points;
      SKillOutcome outcome;
      outcome.call = k;
      outcome.after = killAfter;
      CTempFolder folder;
      const std::string root = folder.path();
      if (!prepareIn(scenario, root)) {
        outcome.problem = "prepare failed";
      } else {
        // The work is killed again at the same point in each new root, so that the recovery meets
        // the situation in which its calls were counted.
        runKilled(scenario, root, workCall, workAfter, [&](CBaseFileSystem* storage) { return scenario.work(storage, root); },
                  outcome.problem);
        if (outcome.problem.empty()) {
          outcome.killed = runKilled(
              scenario, root, k, killAfter,
              [&](CBaseFileSystem* storage) {
                // The reason is lost with the child; what the outcome reports comes from the
                // second recovery, in the parent.
                std::string error;
                return scenario.recover(storage, root, error);
              },
              outcome.problem);
        }
        // Here `recoveryCalls` of the outcome becomes the count of the second recovery, not of the
        // killed one.
        if (outcome.problem.empty()) recoverAndCompare(scenario, root, before, after, outcome);
      }
      outcomes.push_back(outcome);
    }
  }
  return outcomes;
}

}  // namespace testsupport
