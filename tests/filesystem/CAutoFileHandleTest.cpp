/*
 * Tests the scope guards that close file and folder handles, the upload of a small marker file
 * with its retries, and the waits between reconnect attempts. Handles are mostly opened on the
 * plain file system and guarded through the fault wrapper above it, so the wrapper's call counts
 * show what a guard did and its injected failures show how a guard reports. Sleeps are recorded
 * instead of slept, which lets long waits be checked by their sums.
 */
#include "filesystem/CAutoFileHandle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/filesystem/FaultFixture.h"
#include "tests/support/TStringText.h"

using testsupport::text;

namespace {

class AutoHandleTest : public FaultFileSystemTest {
 protected:
  // Opens on the plain file system, so the wrapper neither counts this call nor spends an injected
  // failure on it.
  int32_t openForWriting(const std::string& name) {
    int32_t handle = -1;
    EErrorCode status;
    fs.openFile(p(name), false, true, false, false, -1, handle, status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    return handle;
  }
  static EErrorCode failure(const char* message, uint8_t level = 2) {
    EErrorCode status;
    status.setFailure(message);
    // Set after setFailure so that the wanted level is the one that stays.
    status.m_level = level;
    return status;
  }
};

TEST_F(AutoHandleTest, ReleasedGuardsNeverClose) {
  int32_t handle = openForWriting("f");
  EErrorCode status;
  {
    CAutoFileHandle guard(&fault, handle, &status);
    guard.release();
  }
  EXPECT_EQ(fault.countOf(CFault::op_closeFile), 0);
  fs.closeFile(handle, false, status);
  EXPECT_TRUE(status.isSuccess()) << "the handle was still open";

  int32_t folder = -1;
  fs.openFolder(p(""), folder, status);
  {
    CAutoFolderHandle guard(&fault, folder, &status);
    guard.release();
  }
  EXPECT_EQ(fault.countOf(CFault::op_closeFolder), 0);
  fs.closeFolder(folder, status);
  EXPECT_TRUE(status.isSuccess());
}

// A close failure fills a successful status, is joined to an earlier failure with "(AND)", and is
// dropped when the user has stopped the run. A successful close changes nothing, so an earlier
// failure is never wiped out by it.
TEST_F(AutoHandleTest, LateCloseIsMergedIntoTheCallersStatus) {
  struct SCase {
    const char* name;
    EErrorCode before;
    bool closeFails;
    std::string message;
    uint8_t level;
  } cases[] = {
      {"success, close succeeds", EErrorCode(), false, "", 0},
      {"success, close fails", EErrorCode(), true, "close failed", 2},
      {"failure, close fails", failure("write failed"), true, "write failed (AND) close failed", 2},
      {"failure, close succeeds", failure("write failed"), false, "write failed", 2},
      {"stop, close fails", failure("stopped by the user", EErrorCode::levelStopped), true, "stopped by the user",
       EErrorCode::levelStopped},
  };
  for (SCase& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t handle = openForWriting("f");
    if (c.closeFails) fault.failNext(CFault::op_closeFile, failure("close failed"));
    // The guard writes through a pointer to this object, so the status has to outlive it; the
    // inner braces below end the guard before the checks.
    EErrorCode status = c.before;
    { CAutoFileHandle guard(&fault, handle, &status); }
    EXPECT_EQ(text(status.m_message), c.message);
    EXPECT_EQ(status.m_level, c.level);
    if (c.closeFails) {
      fs.closeFile(handle, false, status);  // the injected failure left the real handle open
    } else {
      // Closing a second time has to fail, which proves that the guard's close reached the file
      // system.
      fs.closeFile(handle, false, status);
      EXPECT_TRUE(status.isFailure()) << "the guard closed the handle";
    }
  }

  int32_t folder = -1;
  EErrorCode status;
  fs.openFolder(p(""), folder, status);
  { CAutoFolderHandle guard(&fault, folder, &status); }
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(fault.countOf(CFault::op_closeFolder), 1);
}

// ---- createEmptyFile ----------------------------------------------------------------------------

TEST_F(AutoHandleTest, EmptyFileHoldsTheWordEmpty) {
  // 33 characters long, so an upload that did not truncate the file would leave 28 old ones behind
  // the word.
  write("placeholder", "a longer file that is overwritten");
  for (const char* name : {"new", "placeholder"}) {
    EErrorCode status;
    createEmptyFile(&fs, p(name), &feedback, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(read(name), "empty");
  }
}

TEST_F(AutoHandleTest, EmptyFileRetriesAfterConnectionFailures) {
  struct SCase {
    CFault::EOperation operation;
    int failures;
  } cases[] = {{CFault::op_openFile, 1}, {CFault::op_writeFile, 1}, {CFault::op_closeFile, 2}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.operation);
    // Calls and sleeps are summed up over time, so they are emptied to let each case count from
    // zero.
    fault.clearCalls();
    sleeps.clear();
    fault.failNext(c.operation, CFault::networkFailure("broken pipe"), c.failures);
    EErrorCode status;
    createEmptyFile(&fault, p("retried"), &feedback, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(read("retried"), "empty");
    // Each failure drops the connection once. The close counts below follow from this: a failed
    // open yields no handle and a failed write abandons its handle, which leaves the one close of
    // the last attempt, while two failed closes and the good one make three.
    EXPECT_EQ(fault.countOf(CFault::op_destroyThread), c.failures);
    // The first retry comes at once and the second after a wait, so only the case with two
    // failures sleeps.
    EXPECT_EQ(sleeps.totalSeconds() >= 2, c.failures >= 2);
    // A closed or abandoned handle is never closed a second time.
    EXPECT_EQ(fault.countOf(CFault::op_closeFile), c.operation == CFault::op_closeFile ? c.failures + 1 : 1);
  }
  EXPECT_EQ(messagesStartingWith("connection closed").front(),
            "connection closed, reason broken pipe, reconnect attempt 1 (4 max attempts), retry immediately");
}

TEST_F(AutoHandleTest, EmptyFileFailuresCarryTheirPrefix) {
  // A storage that is never retried (as an archive): the failure stands at once with the no-retry flag.
  fault.setCapabilities(fs_noreconnect);
  fault.failNext(CFault::op_writeFile, CFault::networkFailure("broken pipe"));
  EErrorCode status;
  createEmptyFile(&fault, p("x"), &feedback, status);
  EXPECT_EQ(text(status.m_message), "cannot upload empty file " + s("x") + "broken pipe");
  EXPECT_TRUE(status.m_bNoRetry);
  EXPECT_EQ(fault.countOf(CFault::op_openFile), 1);
  EXPECT_EQ(fault.countOf(CFault::op_closeFile), 1) << "the guard closes the file";

  EErrorCode refused;
  refused.setFailure("no such folder");
  fault.failNext(CFault::op_openFile, refused);
  // The status still holds the first failure, so the checks also show that its message and its
  // no-retry flag are replaced.
  createEmptyFile(&fault, p("y"), &feedback, status);
  EXPECT_EQ(text(status.m_message), "cannot upload empty file " + s("y") + ", no such folder");
  EXPECT_FALSE(status.m_bNoRetry);
}

TEST_F(AutoHandleTest, EmptyFileStops) {
  // Before the first attempt: nothing is opened.
  feedback.stopFromQuestion(1);
  EErrorCode status;
  createEmptyFile(&fault, p("stopped"), &feedback, status);
  EXPECT_EQ(text(status.m_message), "stopped");
  EXPECT_EQ(fault.countOf(CFault::op_openFile), 0);

  // During a wait: the stop ends the operation with the open-failure prefix.
  testsupport::CRecordingFeedback waiting;
  waiting.stopFromQuestion(4);  // 1: before, 2: after the first open, 3: after the second open, 4: waiting
  // Two failures are needed because the first retry does not wait; the stop is meant to fall into
  // the wait after the second.
  fault.failNext(CFault::op_writeFile, CFault::networkFailure("reset"), 2);
  createEmptyFile(&fault, p("waiting"), &waiting, status);
  EXPECT_EQ(text(status.m_message), "cannot upload empty file " + s("waiting") + ", stopped");
  // The feedback is asked before the first sleep of the wait, so the stop costs no waiting time.
  EXPECT_TRUE(sleeps.sleeps().empty());
}

TEST_F(AutoHandleTest, LongWaitsAreCappedAt120Seconds) {
  // Experience of late successes lets the policy allow many attempts.
  for (int i = 0; i < 50; ++i) fault.reconnect().recordAttempts(reconnect_upload, 40);
  CReconnectStep step(&fault, reconnect_upload, &feedback, &fault);
  // Eight failures in a row. The sleeps are emptied in each round, so the sum checked after the
  // loop is the last round's wait alone.
  for (int n = 0; n <= 7; ++n) {
    sleeps.clear();
    // Made anew in each round, because a step that allows another attempt clears the status.
    EErrorCode status = CFault::networkFailure("timed out");
    ASSERT_EQ(step.afterFailure(status), reconnect_again) << n;
    EXPECT_TRUE(status.isSuccess());
    if (n == 0) {
      EXPECT_TRUE(sleeps.sleeps().empty());
    }
  }
  EXPECT_EQ(sleeps.totalSeconds(), 120);
  const std::string last = feedback.texts().back();
  EXPECT_NE(last.find("reconnect attempt 8 ("), std::string::npos) << last;
  EXPECT_EQ(last.substr(last.size() - std::string(", retry in 120 sec(s)").size()), ", retry in 120 sec(s)");
  EXPECT_EQ(step.attempt(), 8);
}

}  // namespace
