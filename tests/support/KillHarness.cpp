#include "tests/support/KillHarness.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "filesystem/CBaseFileSystem.h"
#include "tests/support/CFaultFileSystem.h"
#include "tests/support/TempFolder.h"

namespace testsupport {

namespace {

void release(std::unique_ptr<CBaseFileSystem>& storage) {
  EErrorCode status;
  storage->destroy(status);
  storage.reset();
}

bool snapshotOf(const SKillScenario& scenario, const std::string& root, TTreeSnapshot& snapshot, std::string& error) {
  std::unique_ptr<CBaseFileSystem> storage = scenario.makeStorage(root);
  bool ok = snapshotTree(storage.get(), scenario.treeOf(root), snapshot, error, scenario.skip);
  release(storage);
  return ok;
}

// Runs fn on a fresh storage object over root in a forked child that is killed at call k. Answers
// whether the child died of SIGKILL; false with `problem` set when it could not run.
bool runKilled(const SKillScenario& scenario, const std::string& root, int k, bool after,
               const std::function<bool(CBaseFileSystem*)>& fn, std::string& problem) {
  pid_t child = fork();
  if (child == 0) {
    std::unique_ptr<CBaseFileSystem> childStorage = scenario.makeStorage(root);
    CFaultFileSystem killer(childStorage.get());
    if (scenario.powerCut) {
      killer.trackPowerCut(root);
      killer.cutPowerAtMutatingCall(k, after);
    } else {
      killer.killAtMutatingCall(k, after);
    }
    bool done = fn(&killer);
    _exit(done ? 0 : 1);
  }
  int childStatus = 0;
  if (child < 0 || waitpid(child, &childStatus, 0) != child) {
    problem = "cannot run in a child";
    return false;
  }
  return WIFSIGNALED(childStatus) && WTERMSIG(childStatus) == SIGKILL;
}

bool prepareIn(const SKillScenario& scenario, const std::string& root) {
  std::unique_ptr<CBaseFileSystem> storage = scenario.makeStorage(root);
  bool prepared = scenario.prepare(storage.get(), root);
  release(storage);
  return prepared;
}

// Recovers (counting the recovery's mutating calls), then compares with both states and runs the
// scenario's check of the next run.
void recoverAndCompare(const SKillScenario& scenario, const std::string& root, const TTreeSnapshot& before,
                       const TTreeSnapshot& after, SKillOutcome& outcome) {
  std::unique_ptr<CBaseFileSystem> storage = scenario.makeStorage(root);
  std::string error;
  {
    CFaultFileSystem counter(storage.get());
    if (!scenario.recover(&counter, root, error)) outcome.problem = "recovery failed: " + error;
    outcome.recoveryCalls = counter.mutatingCalls();
  }
  release(storage);
  TTreeSnapshot now;
  if (outcome.problem.empty() && !snapshotOf(scenario, root, now, error)) outcome.problem = error;
  if (outcome.problem.empty()) {
    outcome.equalsBefore = now == before;
    outcome.equalsAfter = now == after;
    if (!outcome.equalsBefore && !outcome.equalsAfter) {
      outcome.problem = "neither state; against before:\n" + snapshotDifference(before, now) + "against after:\n" +
                        snapshotDifference(after, now);
    }
  }
  if (outcome.problem.empty() && scenario.afterwards) {
    storage = scenario.makeStorage(root);
    if (!scenario.afterwards(storage.get(), root, error)) outcome.problem = "next run: " + error;
    release(storage);
  }
}

// The states before and after the undisturbed work, and its mutating calls. False with `problem`.
bool undisturbedRun(const SKillScenario& scenario, TTreeSnapshot& before, TTreeSnapshot& after, int& mutatingCalls,
                    std::string& problem) {
  CTempFolder folder;
  if (!prepareIn(scenario, folder.path())) problem = "prepare failed";
  if (problem.empty() && !snapshotOf(scenario, folder.path(), before, problem)) problem += " (before)";
  if (problem.empty()) {
    std::unique_ptr<CBaseFileSystem> storage = scenario.makeStorage(folder.path());
    CFaultFileSystem counter(storage.get());
    if (!scenario.work(&counter, folder.path())) problem = "the undisturbed work failed";
    mutatingCalls = counter.mutatingCalls();
    release(storage);
  }
  if (problem.empty() && !snapshotOf(scenario, folder.path(), after, problem)) problem += " (after)";
  return problem.empty();
}

// While a matrix is worked on, TESSALY_KILL_CALLS ("k" or "first-last") narrows the calls it tries.
void callRange(int& first, int& last) {
  const char* range = getenv("TESSALY_KILL_CALLS");
  if (!range || !*range) return;
  int from = 0, to = 0;
  const int read = sscanf(range, "%d-%d", &from, &to);
  if (read < 1) return;
  first = std::max(first, from);
  last = std::min(last, read == 2 ? to : from);
}

}  // namespace

std::vector<SKillOutcome> runKillMatrix(const SKillScenario& scenario, int& mutatingCalls) {
  std::vector<SKillOutcome> outcomes;
  mutatingCalls = 0;
  TTreeSnapshot before, after;
  SKillOutcome dry;
  if (!undisturbedRun(scenario, before, after, mutatingCalls, dry.problem)) {
    outcomes.push_back(dry);
    return outcomes;
  }
  int first = 1, last = mutatingCalls;
  callRange(first, last);
  for (int k = first; k <= last; ++k) {
    for (bool killAfter : {false, true}) {
      if (scenario.singleThreaded && killAfter && k < mutatingCalls) continue;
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
                                                int& recoveryCalls) {
  std::vector<SKillOutcome> outcomes;
  recoveryCalls = 0;
  TTreeSnapshot before, after;
  SKillOutcome dry;
  int workCalls = 0;
  if (undisturbedRun(scenario, before, after, workCalls, dry.problem)) {
    CTempFolder folder;
    const std::string root = folder.path();
    if (!prepareIn(scenario, root)) dry.problem = "prepare failed";
    if (dry.problem.empty()) {
      runKilled(scenario, root, workCall, workAfter, [&](CBaseFileSystem* storage) { return scenario.work(storage, root); },
                dry.problem);
    }
    if (dry.problem.empty()) recoverAndCompare(scenario, root, before, after, dry);
    recoveryCalls = dry.recoveryCalls;
  }
  if (!dry.problem.empty()) {
    outcomes.push_back(dry);
    return outcomes;
  }
  for (int k = 1; k <= recoveryCalls; ++k) {
    for (bool killAfter : {false, true}) {
      if (scenario.singleThreaded && killAfter && k < recoveryCalls) continue;
      SKillOutcome outcome;
      outcome.call = k;
      outcome.after = killAfter;
      CTempFolder folder;
      const std::string root = folder.path();
      if (!prepareIn(scenario, root)) {
        outcome.problem = "prepare failed";
      } else {
        runKilled(scenario, root, workCall, workAfter, [&](CBaseFileSystem* storage) { return scenario.work(storage, root); },
                  outcome.problem);
        if (outcome.problem.empty()) {
          outcome.killed = runKilled(
              scenario, root, k, killAfter,
              [&](CBaseFileSystem* storage) {
                std::string error;
                return scenario.recover(storage, root, error);
              },
              outcome.problem);
        }
        if (outcome.problem.empty()) recoverAndCompare(scenario, root, before, after, outcome);
      }
      outcomes.push_back(outcome);
    }
  }
  return outcomes;
}

}  // namespace testsupport
