// Crash tests for any storage: the work under test runs in a forked child that is killed with
// SIGKILL (or loses its power: `powerCut`) just before or just after its k-th mutating storage call
// (CFaultFileSystem), for every k (or a sample of them: Campaign.h); the
// parent then recovers on a fresh storage object over the same place and compares the storage with
// the state before the work and the state after it. The harness knows nothing of the work or the
// storage kind: a scenario brings a maker of its storage, so network back-ends join by giving theirs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TreeSnapshot.h"

class CBaseFileSystem;

namespace testsupport {

struct SKillScenario {
  // A new storage object over the place `root` (a fresh temporary folder per run). The harness owns
  // it and calls `destroy` before deleting it.
  std::function<std::unique_ptr<CBaseFileSystem>(const std::string& root)> makeStorage;
  // The path of the tree that snapshots compare, on that storage (normally root itself).
  std::function<std::string(const std::string& root)> treeOf;
  // Builds the state before the work. False: the scenario is broken.
  std::function<bool(CBaseFileSystem* storage, const std::string& root)> prepare;
  // The work to interrupt. True when it completed. Runs in a forked child: no gtest assertions.
  std::function<bool(CBaseFileSystem* storage, const std::string& root)> work;
  // The recovery after the child died, in the parent. False with a reason when it failed.
  std::function<bool(CBaseFileSystem* storage, const std::string& root, std::string& error)> recover;
  // After recovery: what a next run must leave clean (for example the transaction files of the next
  // work). False with a reason when it failed. May be null.
  std::function<bool(CBaseFileSystem* storage, const std::string& root, std::string& error)> afterwards;
  // Relative paths left out of snapshots (what may harmlessly stay until the next run). May be null.
  std::function<bool(const std::string& relative)> skip;
  // A power cut instead of a kill: the tree under root is first cut back to what was flushed
  // (CFaultFileSystem::cutPowerAtMutatingCall). The storage's paths must be the disk's own.
  bool powerCut = false;
  // The work and the recovery make their storage calls on one thread, so that a kill after call k is
  // the kill before call k + 1: each point is tried once (before every call, and after the last).
  bool singleThreaded = false;
  // The calls a matrix tries in the default campaign size (Campaign.h): a longer work tries a sample
  // of its calls that holds each kind of call; TESSALY_CAMPAIGN=full tries them all.
  int sampledCalls = 16;
};

struct SKillOutcome {
  int call = 0;         // the k of the mutating call
  bool after = false;   // killed after the call (else before it)
  bool killed = false;  // the child died of SIGKILL (false: it finished first)
  bool equalsBefore = false;
  bool equalsAfter = false;
  std::string problem;  // empty when recovered to one of the two states and `afterwards` passed
  int recoveryCalls = 0;  // the mutating calls the recovery made
};

// Runs the work once undisturbed to count its mutating calls (into `mutatingCalls`) and take the
// state after it, then kills it at every call the campaign's size chooses (Campaign.h: all of them, a
// sample holding every kind of call, or the range of TESSALY_KILL_CALLS), before and after. The
// points tried go into `points` when given: the outcomes then number exactly that many. A problem of
// the undisturbed run is reported in the first outcome's `problem`, with no further runs.
std::vector<SKillOutcome> runKillMatrix(const SKillScenario& scenario, int& mutatingCalls, int* points = nullptr);

// The recovery must survive being killed too: the work is killed at one point (workCall, workAfter),
// then the recovery is killed at each of its mutating calls (counted into `recoveryCalls`), before
// and after, and a second recovery must reach the state before or after the work. In the outcomes,
// `call` and `after` name the recovery's kill point. The recovery's calls are sampled as the work's are.
std::vector<SKillOutcome> runRecoveryKillMatrix(const SKillScenario& scenario, int workCall, bool workAfter,
                                                int& recoveryCalls, int* points = nullptr);

}  // namespace testsupport
