/*
 * Exercises saving an interrupted run's state to a file and deciding on the next run whether to
 * resume from it. The fixture writes a state with saveContinueFile, a test then changes the
 * running options, the ticket or the stored bytes, and continueFromFile judges the file and loads
 * it into the same state object. Results show in the resume and finished flags, the level 0
 * feedback lines and the path set in the delete guard. A guard that goes out of scope with a path
 * deletes that file, so the scopes around it decide what a later step finds.
 */
#include "engine/records/continuefile.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/CUnixFileSystem.h"
#include "platform/paths.h"
#include "tests/support/KillHarness.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TempFolder.h"

using testsupport::CRecordingFeedback;
using testsupport::CRedirectedSystem;
using testsupport::readFileBytes;
using testsupport::writeFileBytes;

namespace {

class ContinueFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_option.m_storageLocation = "/storage";
    m_option.m_storagePassword = "pw";
    m_option.m_generations.add(3);
    m_selection.m_include.addPath(TString("/Users"));
    // The scope holds pointers, so changing m_option or m_selection after a save changes only the
    // running side of the next comparison; the saved file keeps the old values.
    m_scope.m_continue = &m_state;
    m_scope.m_localFileSystem = &m_fs;
    m_scope.m_feedback = &m_feedback;
    m_scope.m_jobName = "Home.Docs";
    m_scope.m_option = &m_option;
    m_scope.m_backupSelection = &m_selection;
    m_scope.m_restoreSelection = &m_selection;
  }
  std::string file(int32_t operation) const {
    return platform::resolveFixedPath(continueFilePath(operation, m_scope.m_jobName).c_str());
  }
  // Saves a state of `operation` as the running options and selection make it, changed by `change`.
  template <class FChange>
  void saveState(int32_t operation, FChange change, int32_t fileOperation = -1) {
    SContinue& state = m_state;
    state.reset();
    state.m_mode = operation;
    state.m_option = m_option;
    state.m_matchList.copy(m_selection);
    state.m_nextItem.setNextItem(TString("/Users/a"), TString("/Users/a"), TString(), TString(), -1, 1);
    // Runs after the defaults are in place, so it can override any of them and make the stored
    // state differ from the running one.
    change(state);
    CDeleteNodeGuard guard(&m_fs, nullptr);
    EErrorCode status;
    // A fileOperation of 0 or more puts the state in another operation's file; -1 uses the
    // operation itself.
    saveContinueFile(m_scope, TString("ticket"), fileOperation < 0 ? operation : fileOperation, guard, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  void saveState(int32_t operation) {
    saveState(operation, [](SContinue&) {});
  }
  bool exists(int32_t operation) const {
    std::string bytes;
    return readFileBytes(file(operation), bytes);
  }
  // Keeps the texts reported at level 0, in order, so tests can compare exact lines while ignoring
  // the other levels.
  std::vector<std::string> level0() {
    std::vector<std::string> out;
    for (auto& m : m_feedback.messages())
      if (m.first == 0) out.push_back(m.second);
    return out;
  }

  CRedirectedSystem m_system;
  CUnixFileSystem m_fs;
  CRecordingFeedback m_feedback;
  SContinue m_state;
  CBackupOption m_option;
  CMatchList m_selection;
  SContinueScope m_scope;
};

// The outputs start as true and failed, so the checks pass only if continueFromFile sets all three
// even when it finds no file.
TEST_F(ContinueFileTest, NoFileMeansStartOverWithoutALine) {
  bool resume = true, finished = true;
  CDeleteNodeGuard guard(&m_fs, nullptr);
  EErrorCode status;
  status.setFailure("old");
  continueFromFile(m_scope, TString("ticket"), operationBackup, resume, finished, guard, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_FALSE(resume);
  EXPECT_FALSE(finished);
  EXPECT_EQ(m_state.m_mode, operationNone);
  EXPECT_TRUE(m_feedback.messages().empty());
  EXPECT_TRUE(guard.m_path.isEmpty());
}

// What counts is the estimate flag of the saved state against that of the run. Equal flags resume.
// A saved estimate met by a real backup is refused and its file deleted. A saved backup met by an
// estimate reports finished: the file stays and no line is written.
TEST_F(ContinueFileTest, EstimateAndBackupPassesDecideByTheTable) {
  struct SCase {
    bool storedEstimate, runningEstimate;
    bool resume, finished, guardSet, fileStays;
    const char* line;
  } cases[] = {
      {true, true, true, false, true, true, "continue from file"},
      {true, false, false, false, false, false, "cannot continue from file: estimate should start first"},
      {false, true, true, true, false, true, nullptr},
      {false, false, true, false, true, true, "continue from file"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.storedEstimate) + "/" + std::to_string(c.runningEstimate));
    m_feedback.clear();
    // saveState copies m_option into the state, so the flag is set to the stored value for the
    // save and to the running value afterwards.
    m_option.m_bestimate = c.storedEstimate;
    saveState(operationBackup);
    m_option.m_bestimate = c.runningEstimate;
    bool resume = false, finished = false;
    EErrorCode status;
    {
      // The inner block ends the guard's life before the check after it, which looks for the
      // deleted file.
      CDeleteNodeGuard guard(&m_fs, nullptr);
      continueFromFile(m_scope, TString("ticket"), operationBackup, resume, finished, guard, status);
      ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
      EXPECT_EQ(resume, c.resume);
      EXPECT_EQ(finished, c.finished);
      EXPECT_EQ(!guard.m_path.isEmpty(), c.guardSet);
      EXPECT_EQ(exists(operationBackup), c.fileStays);
      std::vector<std::string> lines = level0();
      EXPECT_EQ(lines.size(), c.line ? 1u : 0u);
      if (c.line && !lines.empty()) {
        EXPECT_EQ(lines[0], c.line);
      }
      EXPECT_EQ(m_state.m_nextItem.isEmpty(), !c.resume);
    }
    EXPECT_FALSE(c.guardSet && exists(operationBackup)) << "the guard removes the file a run resumed from";
    // The finished case leaves its file behind, and the next case must start without one.
    EErrorCode removed;
    deleteContinueFile(m_scope, operationBackup, removed);
  }
}

// The random-names flag is stored with the options, so a job whose storage uses random item names
// resumes; a change of the flag between the runs still refuses the file.
TEST_F(ContinueFileTest, AJobWithRandomItemNamesResumes) {
  for (bool stored : {true, false}) {
    SCOPED_TRACE(stored);
    m_option.m_brandomNames = stored;
    saveState(operationBackup);
    for (bool running : {stored, !stored}) {
      // The matching pass resumed, and its guard deleted the file when the pass ended, so the
      // mismatching pass needs a new one. The flag was put back to the stored value by then, so
      // the new file holds that value.
      if (running != stored) saveState(operationBackup);
      m_option.m_brandomNames = running;
      bool resume = false, finished = false;
      CDeleteNodeGuard guard(&m_fs, nullptr);
      EErrorCode status;
      continueFromFile(m_scope, TString("ticket"), operationBackup, resume, finished, guard, status);
      ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
      EXPECT_EQ(resume, running == stored);
      m_option.m_brandomNames = stored;
    }
    EErrorCode removed;
    deleteContinueFile(m_scope, operationBackup, removed);
  }
}

// A refusal is not an error: status stays successful, the file is gone, the state is reset and the
// run starts over. The checks do not stop at the first mismatch, so a state with two differences
// yields two lines.
TEST_F(ContinueFileTest, RefusedStatesWriteEveryFailedCheckAndAreDeletedOnce) {
  struct SCase {
    const char* name;
    int32_t operation;
    void (*storedChange)(SContinue&);
    int32_t storedMode;  // -1: the operation
    const char* ticket;
    std::vector<std::string> lines;
  } cases[] = {
      {"new ticket", operationBackup, [](SContinue&) {}, -1, "other",
       {"cannot continue from file: backup ticket was ticket, now other"}},
      {"other operation", operationRestore, [](SContinue&) {}, operationBackup, "ticket",
       {"cannot continue from file: operation was backup, now restore"}},
      {"new restore target", operationRestore, [](SContinue& s) { s.m_option.m_restoreOption.m_target = "/old"; },
       -1, "ticket", {"cannot continue from file: backup options changed"}},
      {"options and selection", operationBackup,
       [](SContinue& s) {
         // Two changed options still give one options line; the added exclude path gives the match
         // list line after it.
         s.m_option.m_partSize = 1;
         s.m_option.m_copyOption.m_bnoLinks = true;
         s.m_matchList.m_exclude.addPath(TString("/Users/x"));
       },
       -1, "ticket",
       {"cannot continue from file: backup options changed", "cannot continue from file: match list changed"}},
      {"password changed", operationDelete, [](SContinue& s) { s.m_option.m_storagePassword = "older"; }, -1, "ticket",
       {"cannot continue from file: backup options changed"}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    m_feedback.clear();
    if (c.storedMode >= 0) {
      // Stores a backup state in the restore file, so that the mode inside the file disagrees with
      // the operation that reads it.
      saveState(c.storedMode, c.storedChange, c.operation);
    } else {
      saveState(c.operation, c.storedChange);
    }
    bool resume = true, finished = true;
    CDeleteNodeGuard guard(&m_fs, nullptr);
    EErrorCode status;
    continueFromFile(m_scope, TString(c.ticket), c.operation, resume, finished, guard, status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_FALSE(resume);
    EXPECT_FALSE(finished);
    EXPECT_EQ(level0(), c.lines);
    EXPECT_FALSE(exists(c.operation));
    EXPECT_EQ(m_state.m_mode, operationNone);
    EXPECT_TRUE(guard.m_path.isEmpty());
  }
}

TEST_F(ContinueFileTest, VerificationIgnoresTheGenerationsAndADamagedFileIsRemoved) {
  saveState(operationVerify);
  // Only the running options gain generation 9; the file still holds just 3, and a verification
  // resumes all the same.
  m_option.m_generations.add(9);
  bool resume = false, finished = false;
  EErrorCode status;
  {
    CDeleteNodeGuard guard(&m_fs, nullptr);
    continueFromFile(m_scope, TString("ticket"), operationVerify, resume, finished, guard, status);
    EXPECT_TRUE(resume);
    // Without a path the guard deletes nothing, which keeps the file for the damage step below.
    guard.m_path = TString();
  }
  std::string bytes;
  ASSERT_TRUE(readFileBytes(file(operationVerify), bytes));
  bytes[bytes.size() - 1] ^= 1;
  ASSERT_TRUE(writeFileBytes(file(operationVerify), bytes));
  m_feedback.clear();
  CDeleteNodeGuard guard(&m_fs, nullptr);
  continueFromFile(m_scope, TString("ticket"), operationVerify, resume, finished, guard, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_FALSE(resume);
  EXPECT_FALSE(exists(operationVerify)) << "a damaged state is removed so later runs are not blocked";
  ASSERT_EQ(level0().size(), 1u);
  EXPECT_EQ(level0()[0].rfind("cannot continue from file: cannot deserialize, ", 0), 0u) << level0()[0];

}

// The resumed run's guard holds the very path that the save writes to. saveContinueFile has to
// clear it, or the guard would delete the new state at the end of the scope.
TEST_F(ContinueFileTest, SavingReplacesTheFileTheRunResumedFrom) {
  saveState(operationBackup);
  bool resume = false, finished = false;
  EErrorCode status;
  CDeleteNodeGuard guard(&m_fs, &status);
  continueFromFile(m_scope, TString("ticket"), operationBackup, resume, finished, guard, status);
  ASSERT_FALSE(guard.m_path.isEmpty());
  m_state.m_option = m_option;
  saveContinueFile(m_scope, TString("ticket"), operationBackup, guard, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(guard.m_path.isEmpty());
  EXPECT_TRUE(exists(operationBackup));
}

// A run that resumed saves its next state over the file it resumed from: killed, or losing its power,
// at any storage call of the save, it leaves that file or the new one, whole, never none.
TEST_F(ContinueFileTest, AKillOrAPowerCutWhileSavingLeavesTheOldStateOrTheNew) {
  // Saves one state under root, with next as its position. With resumed set it first loads the
  // earlier file, so the guard holds its path during the save, as in a real second run; finding
  // nothing to resume from counts as failure.
  auto save = [this](CBaseFileSystem* storage, const std::string& root, const char* next, bool resumed) {
    // The file's path follows HOME, so each root gets its own state file inside the tree the
    // scenario watches.
    setenv("HOME", (root + "/home").c_str(), 1);
    m_scope.m_localFileSystem = storage;
    EErrorCode status;
    CDeleteNodeGuard guard(storage, nullptr);
    if (resumed) {
      bool resume = false, finished = false;
      continueFromFile(m_scope, TString("ticket"), operationBackup, resume, finished, guard, status);
      if (!resume) return false;
    }
    m_state.reset();
    m_state.m_mode = operationBackup;
    m_state.m_option = m_option;
    m_state.m_matchList.copy(m_selection);
    m_state.m_nextItem.setNextItem(TString(next), TString(next), TString(), TString(), -1, 1);
    saveContinueFile(m_scope, TString("ticket"), operationBackup, guard, status);
    return status.isSuccess();
  };
  testsupport::SKillScenario scenario;
  scenario.makeStorage = [](const std::string&) { return std::unique_ptr<CBaseFileSystem>(new CUnixFileSystem()); };
  scenario.treeOf = [](const std::string& root) { return root + "/home"; };
  scenario.prepare = [&](CBaseFileSystem* storage, const std::string& root) {
    return mkdir((root + "/home").c_str(), 0755) == 0 && save(storage, root, "/Users/a", false);
  };
  scenario.work = [&](CBaseFileSystem* storage, const std::string& root) { return save(storage, root, "/Users/b", true); };
  scenario.recover = [](CBaseFileSystem*, const std::string&, std::string&) { return true; };
  // Every save salts its password digest anew, so the two states are told apart by reading the file
  // (a whole one passes its digest check) rather than by its bytes; a half-written temporary file is
  // harmless: the next save writes over it.
  scenario.skip = [](const std::string&) { return true; };
  scenario.afterwards = [&](CBaseFileSystem* storage, const std::string& root, std::string& error) {
    setenv("HOME", (root + "/home").c_str(), 1);
    m_scope.m_localFileSystem = storage;
    bool resume = false, finished = false;
    EErrorCode status;
    CDeleteNodeGuard guard(storage, nullptr);
    continueFromFile(m_scope, TString("ticket"), operationBackup, resume, finished, guard, status);
    // Clears the path so that this look at the state does not delete the file.
    guard.m_path = TString();
    // Accepts either position, /Users/a or /Users/b; only a missing or empty state is an error.
    if (!resume || m_state.m_nextItem.isEmpty()) error = "no state to resume from";
    return error.empty();
  };
  for (bool powerCut : {false, true}) {
    scenario.powerCut = powerCut;
    int calls = 0;
    const std::vector<testsupport::SKillOutcome> outcomes = testsupport::runKillMatrix(scenario, calls);
    // Guards against a matrix that passes because it hardly ran: the save must make at least four
    // storage calls.
    ASSERT_GE(calls, 4) << (outcomes.empty() ? std::string() : outcomes[0].problem);
    for (const testsupport::SKillOutcome& outcome : outcomes)
      EXPECT_EQ(outcome.problem, "") << (powerCut ? "power cut " : "kill ") << (outcome.after ? "after" : "before")
                                     << " call " << outcome.call;
  }
}

}  // namespace
