#include "tests/support/KillHarness.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace

std::vector<SKillOutcome> runKillMatrix(const SKillScenario& scenario, int& mutatingCalls) {
  std::vector<SKillOutcome> outcomes;
  mutatingCalls = 0;
  TTreeSnapshot before, after;
  {
    CTempFolder folder;
    SKillOutcome dry;
    std::unique_ptr<CBaseFileSystem> storage = scenario.makeStorage(folder.path());
    if (!scenario.prepare(storage.get(), folder.path())) dry.problem = "prepare failed";
    release(storage);
    if (dry.problem.empty() && !snapshotOf(scenario, folder.path(), before, dry.problem)) dry.problem += " (before)";
    if (dry.problem.empty()) {
      storage = scenario.makeStorage(folder.path());
      CFaultFileSystem counter(storage.get());
      if (!scenario.work(&counter, folder.path())) dry.problem = "the undisturbed work failed";
      mutatingCalls = counter.mutatingCalls();
      release(storage);
    }
    if (dry.problem.empty() && !snapshotOf(scenario, folder.path(), after, dry.problem)) dry.problem += " (after)";
    if (!dry.problem.empty()) {
      outcomes.push_back(dry);
      return outcomes;
    }
  }
  for (int k = 1; k <= mutatingCalls; ++k) {
    for (bool killAfter : {false, true}) {
      SKillOutcome outcome;
      outcome.call = k;
      outcome.after = killAfter;
      CTempFolder folder;
      std::unique_ptr<CBaseFileSystem> storage = scenario.makeStorage(folder.path());
      bool prepared = scenario.prepare(storage.get(), folder.path());
      release(storage);
      if (!prepared) {
        outcome.problem = "prepare failed";
        outcomes.push_back(outcome);
        continue;
      }
      pid_t child = fork();
      if (child == 0) {
        std::unique_ptr<CBaseFileSystem> childStorage = scenario.makeStorage(folder.path());
        CFaultFileSystem killer(childStorage.get());
        killer.killAtMutatingCall(k, killAfter);
        bool done = scenario.work(&killer, folder.path());
        _exit(done ? 0 : 1);
      }
      int childStatus = 0;
      if (child < 0 || waitpid(child, &childStatus, 0) != child) {
        outcome.problem = "cannot run the work in a child";
        outcomes.push_back(outcome);
        continue;
      }
      outcome.killed = WIFSIGNALED(childStatus) && WTERMSIG(childStatus) == SIGKILL;
      storage = scenario.makeStorage(folder.path());
      std::string error;
      if (!scenario.recover(storage.get(), folder.path(), error)) outcome.problem = "recovery failed: " + error;
      release(storage);
      TTreeSnapshot now;
      if (outcome.problem.empty() && !snapshotOf(scenario, folder.path(), now, error)) outcome.problem = error;
      if (outcome.problem.empty()) {
        outcome.equalsBefore = now == before;
        outcome.equalsAfter = now == after;
        if (!outcome.equalsBefore && !outcome.equalsAfter) {
          outcome.problem = "neither state; against before:\n" + snapshotDifference(before, now) +
                            "against after:\n" + snapshotDifference(after, now);
        }
      }
      if (outcome.problem.empty() && scenario.afterwards) {
        storage = scenario.makeStorage(folder.path());
        if (!scenario.afterwards(storage.get(), folder.path(), error)) outcome.problem = "next run: " + error;
        release(storage);
      }
      outcomes.push_back(outcome);
    }
  }
  return outcomes;
}

}  // namespace testsupport
