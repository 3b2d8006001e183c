/*
 * Follows a CUnixFileSystem object through its life: when it examines its volume, which thread may
 * use a handle, what setup, clone and destroy keep or drop, and how reconnectLoop repeats a failed
 * step. Handles are plain numbers shared by all threads, with files and folders counted apart, but
 * each belongs to the thread that opened it. Worker threads open handles of their own to test that
 * rule. The reconnect tests feed scripted failures into the loop and judge it by the number of
 * calls, the feedback messages and the recorded sleeps.
 */
#include <errno.h>
#include <fcntl.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/unixstatus.h"
#include "tests/support/RecordedSleeps.h"
#include "platform/threadid.h"
#include "platform/volumes.h"
#include "tests/filesystem/UnixFixture.h"

namespace {

// Cuts the text at each separator and keeps empty pieces: "a (AND) b" gives "a" and "b", and a
// text without a separator comes back as one piece. The separator must not be empty, because the
// search position would then never advance and the loop would not end.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  size_t start = 0, at;
  while ((at = text.find(separator, start)) != std::string::npos) {
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace

using UnixObject = UnixFileSystemTest;

TEST_F(UnixObject, CapabilitiesBeforeAndAfterTheVolumeCheck) {
  std::string rootType;
  ASSERT_EQ(platform::volumeTypeName(folder.path(), rootType), 0);
  // On an hfs volume the bit 0x400 is missing from the set (0x104400 - 0x400 = 0x104000). On other
  // types the value equals the one reported before the examination.
  const uint32_t expected = rootType == "hfs" ? 0x104000u : 0x104400u;
  EXPECT_EQ(fs.type(), 1);
  EXPECT_EQ(fs.capabilities(), 0x104400u);  // not examined yet

  // Only differences from this count are compared, so examinations made earlier do not matter.
  long before = platform::volumeExaminations();
  SNode node;
  bool exists = false;
  EErrorCode status;
  // The empty name stands for the location itself. This first operation triggers the examination,
  // and only then can capabilities() change.
  fs.statNode(p(""), node, exists, status);
  ASSERT_EQ(status.m_level, 0) << status.m_message.c_str();
  EXPECT_EQ(platform::volumeExaminations(), before + 1);
  EXPECT_EQ(fs.capabilities(), expected);
  fs.statNode(p(""), node, exists, status);
  EXPECT_EQ(platform::volumeExaminations(), before + 1);  // once per set-up

  // The location is the same as before, yet setup still discards the earlier result, so the next
  // operation examines the volume again.
  fs.setup(CStorageLocation(folder.path().c_str()), "", "");
  fs.statNode(p(""), node, exists, status);
  EXPECT_EQ(platform::volumeExaminations(), before + 2);
}

TEST_F(UnixObject, SetTestedMakesNoVolumeExamination) {
  CUnixFileSystem fresh;
  fresh.setup(CStorageLocation(folder.path().c_str()), "", "");
  // Marks the volume as examined without looking at it. The capabilities therefore keep their
  // initial value of 0x104400, whatever the volume type is.
  fresh.setTested();
  long before = platform::volumeExaminations();
  SNode node;
  bool exists = false;
  EErrorCode status;
  fresh.statNode(p(""), node, exists, status);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_TRUE(exists);
  EXPECT_EQ(platform::volumeExaminations(), before);
  EXPECT_EQ(fresh.capabilities(), 0x104400u);
  // destroy forgets it: the next operation examines the volume.
  fresh.destroy(status);
  fresh.statNode(p(""), node, exists, status);
  EXPECT_EQ(platform::volumeExaminations(), before + 1);
}

TEST_F(UnixObject, LocationExaminedThroughItsNearestParentOrFailsUntilItCan) {
  CUnixFileSystem missing;
  // None of these three levels exists, so the volume is found through the fixture's folder above
  // them. The missing node is then an ordinary answer: status level 0 with `exists` turned from
  // true to false.
  missing.setup(CStorageLocation(folder.sub("not/yet/there").c_str()), "", "");
  SNode node;
  bool exists = true;
  EErrorCode status;
  missing.statNode(p("x"), node, exists, status);
  EXPECT_EQ(status.m_level, 0) << status.m_message.c_str();
  EXPECT_FALSE(exists);

  // A location below a regular file cannot be examined: every operation fails, and tries again.
  write("plain", "x");
  CUnixFileSystem blocked;
  // The parent here exists but is a regular file, so the system answers ENOTDIR. Unlike a missing
  // level, this is reported and not climbed past.
  blocked.setup(CStorageLocation(folder.sub("plain/sub").c_str()), "", "");
  blocked.statNode(p("x"), node, exists, status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(status.m_message, sys("cannot statfs for mount point: " + s("plain/sub"), ENOTDIR).c_str());
  int32_t handle = -1;
  blocked.openFolder(p(""), handle, status);
  EXPECT_EQ(status.m_message, sys("cannot statfs for mount point: " + s("plain/sub"), ENOTDIR).c_str());
  // With a folder in place of the file, "plain/sub" is merely missing. The same object recovers
  // without a new setup, which shows that the failed examination was not remembered as done.
  ASSERT_EQ(unlink(s("plain").c_str()), 0);
  makeFolder("plain");
  blocked.statNode(p("x"), node, exists, status);
  EXPECT_EQ(status.m_level, 0) << status.m_message.c_str();
}

TEST_F(UnixObject, CloseHandlesOfAllThreadsLeavesFourNotes) {
  write("a", "1");
  write("b", "2");
  write("c", "3");
  EErrorCode status;
  int32_t f1 = -1, f2 = -1, f3 = -1, d1 = -1;
  fs.openFile(p("a"), true, false, false, false, -1, f1, status);
  fs.openFolder(p(""), d1, status);
  // The second thread has ended by the time the handles are closed. Its files stay open and its
  // numbers carry on from the first thread's: 0 here, then 1 and 2.
  std::thread([&] {
    EErrorCode s;
    fs.openFile(p("b"), true, false, false, false, -1, f2, s);
    fs.openFile(p("c"), true, false, false, false, -1, f3, s);
  }).join();
  EXPECT_EQ(f1, 0);
  EXPECT_EQ(f2, 1);
  EXPECT_EQ(f3, 2);
  EXPECT_EQ(d1, 0);  // folders are numbered apart from files

  // Passing -1 selects the handles of all threads. Handles closed this way give level 1, a note,
  // not the level 2 of a failure.
  fs.closeHandles(-1, status);
  EXPECT_EQ(status.m_level, 1);
  // Each scan closes the last matching handle, so the notes come newest first.
  std::vector<std::string> notes = split(status.m_message.c_str(), " (AND) ");
  EXPECT_EQ(notes, (std::vector<std::string>{"auto close file handle 2", "auto close file handle 1",
                                             "auto close file handle 0", "auto close folder handle 0"}));
  // Everything is gone.
  fs.closeFile(f1, false, status);
  EXPECT_EQ(status.m_message, "cannot close file: cannot find appropriate handle");
}

TEST_F(UnixObject, ClosingOneThreadsHandlesLeavesTheOthers) {
  write("a", "1");
  write("b", "2");
  EErrorCode status;
  int32_t mine = -1, theirs = -1;
  int32_t theirThread = 0;
  fs.openFile(p("a"), true, false, false, false, -1, mine, status);
  std::thread([&] {
    EErrorCode s;
    // Taken inside the thread, because closeHandles needs this id after the thread has ended.
    theirThread = platform::currentThreadId();
    fs.openFile(p("b"), true, false, false, false, -1, theirs, s);
  }).join();
  fs.closeHandles(theirThread, status);
  EXPECT_EQ(status.m_level, 1);
  EXPECT_EQ(status.m_message, "auto close file handle 1");
  TString data;
  bool endOfFile = false;
  // Handle 0 belongs to the calling thread and must have survived the closing of handle 1.
  fs.readFile(mine, 10, data, endOfFile, status);
  EXPECT_EQ(data, "1");

  // destroyThread drops the notes; on a thread without handles it just succeeds.
  fs.destroyThread(status);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_TRUE(status.m_message.isEmpty());
  // destroyThread also closed the calling thread's own handle, so the number that worked a moment
  // ago is now unknown.
  fs.readFile(mine, 10, data, endOfFile, status);
  EXPECT_EQ(status.m_message, "cannot read file: cannot find appropriate handle");
  fs.destroyThread(status);
  EXPECT_EQ(status.m_level, 0);
}

// Thread ids and handle numbers are both reused: a number one thread holds must never reach the item
// another thread opened. Every handle operation on another thread's handle is refused with its own
// prefix, and the handle still works for its owner.
TEST_F(UnixObject, AnotherThreadsHandleIsRefusedAndLeftAlone) {
  write("a", "hello");
  EErrorCode status;
  int32_t file = -1, target = -1, listing = -1;
  int32_t owner = 0;
  TString ownerRead;
  // The two promises keep the threads in step: the worker opens its handles and signals `opened`,
  // then waits for `checked` while the main thread tries them. The worker stays alive meanwhile,
  // so its thread id cannot be given to another thread. ownerRead is looked at only after the
  // join.
  std::promise<void> opened, checked;
  std::thread worker([&] {
    owner = platform::currentThreadId();
    EErrorCode s;
    fs.openFile(p("a"), true, false, false, false, -1, file, s);
    fs.openFile(p("b"), false, false, false, false, -1, target, s);
    fs.openFolder(p(""), listing, s);
    opened.set_value();
    checked.get_future().wait();
    bool end = false;
    fs.readFile(file, 10, ownerRead, end, s);  // the owner still reads from the start
  });
  opened.get_future().wait();
  // The expected messages below contain these numbers literally, so the test stops here if the
  // numbering differs.
  ASSERT_EQ(file, 0);
  ASSERT_EQ(target, 1);
  ASSERT_EQ(listing, 0);

  struct SCase {
    const char* expected;
    std::function<void(EErrorCode&)> run;
  };
  TString data;
  bool flag = false;
  list<TString> names;
  // copyFile is given two handles of the other thread and names handle 0, the source. File and
  // folder operations can both name handle 0 because the two kinds are numbered separately.
  const SCase cases[] = {
      {"cannot read file: handle 0 was opened by another thread",
       [&](EErrorCode& s) { fs.readFile(file, 10, data, flag, s); }},
      {"cannot write file: handle 1 was opened by another thread",
       [&](EErrorCode& s) { fs.writeFile(target, TString("x"), s); }},
      {"cannot seek file: handle 0 was opened by another thread", [&](EErrorCode& s) { fs.seekFile(file, 2, s); }},
      {"cannot copy file: handle 0 was opened by another thread",
       [&](EErrorCode& s) { fs.copyFile(file, target, 100, flag, s); }},
      {"cannot close file: handle 0 was opened by another thread",
       [&](EErrorCode& s) { fs.closeFile(file, false, s); }},
      {"cannot list folder: handle 0 was opened by another thread",
       [&](EErrorCode& s) { fs.listFolder(listing, 10, names, flag, s); }},
      {"cannot close folder: handle 0 was opened by another thread",
       [&](EErrorCode& s) { fs.closeFolder(listing, s); }},
  };
  for (const SCase& c : cases) {
    // Cleared before each case so that a message or flag left by the previous refusal cannot make
    // this one pass.
    status.clear();
    c.run(status);
    EXPECT_EQ(status.m_level, 2) << c.expected;
    EXPECT_EQ(status.m_message, c.expected);
    // Repeating the call from the same thread could not succeed, and this flag is what keeps
    // reconnectLoop from trying a step again.
    EXPECT_TRUE(status.m_bNoRetry) << c.expected;
  }
  // Nothing was done: the target is still empty, and the owner still reads from the start.
  EXPECT_EQ(read("b"), "");
  checked.set_value();
  worker.join();
  EXPECT_EQ(ownerRead, "hello");
  // The owner's ending thread left them behind: closeHandles for that thread still reaches them.
  fs.closeHandles(owner, status);
  EXPECT_EQ(status.m_message, "auto close file handle 1 (AND) auto close file handle 0 (AND) auto close folder handle 0");
}

TEST_F(UnixObject, SetupCloneReadyAndSetStatNode) {
  write("a", "1");
  EErrorCode status;
  int32_t handle = -1;
  fs.openFile(p("a"), true, false, false, false, -1, handle, status);
  fs.setup(CStorageLocation(folder.path().c_str()), "user", "pw");  // discards what was left open
  fs.closeFile(handle, false, status);
  EXPECT_EQ(status.m_message, "cannot close file: cannot find appropriate handle");

  // The caller owns the object that clone returns, so it goes straight into a unique_ptr.
  // Location, user and password are copied; the feedback pointer of the copy is null.
  std::unique_ptr<CBaseFileSystem> copy(fs.clone());
  EXPECT_EQ(copy->location(), folder.path().c_str());
  EXPECT_EQ(copy->user(), "user");
  EXPECT_EQ(copy->password(), "pw");
  EXPECT_EQ(copy->feedback(), nullptr);
  EXPECT_EQ(copy->type(), 1);

  bool ready = false;
  fs.ready(p("a"), ready, status);
  EXPECT_TRUE(ready);
  EXPECT_EQ(status.m_level, 0);
  fs.ready(p("missing"), ready, status);
  EXPECT_FALSE(ready);
  // A name of 5000 characters is over the system's limit, so the stat fails for a reason other
  // than a missing file. ready() reports that as an error, with its own prefix before the message
  // of the stat.
  const std::string longName(5000, 'n');
  fs.ready(p(longName), ready, status);
  EXPECT_EQ(status.m_message, ("cannot check ready status, " + sys("cannot stat file " + s(longName), ENAMETOOLONG)).c_str());

  SNode node;
  fs.setStatNode(0, node, status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(status.m_message, "CUnixFileSys setStatNode  not implemented");
}

// ---- reconnect loop -----------------------------------------------------------------------------

namespace {

// Runs steps of its own through the reconnect loop of the class.
class CLoopingFileSystem : public CUnixFileSystem {
 public:
  using CUnixFileSystem::reconnectLoop;
};

// Holds a second file system, `looping`, next to the inherited `fs`, with the fixture's feedback
// attached. Tests pass a step from failing() to its reconnectLoop and then compare `calls`, the
// feedback and the sleeps with the expected course.
class ReconnectLoop : public UnixFileSystemTest {
 protected:
  void SetUp() override {
    UnixFileSystemTest::SetUp();
    looping.setup(CStorageLocation(folder.path().c_str()), "", "");
    looping.setFeedback(&feedback);
  }
  void TearDown() override {
    EErrorCode ignored;
    // Done before the base class takes down its part, while the folder and the feedback that
    // `looping` refers to are still in place.
    looping.destroy(ignored);
    UnixFileSystemTest::TearDown();
  }
  // A step that fails with `error` (errno rule) `failures` times, then succeeds.
  std::function<void(EErrorCode&)> failing(int error, int failures) {
    // The count lives in the fixture, not in the lambda, so tests can read it afterwards. With
    // `failures` at 2, calls 1 and 2 fail and call 3 clears the status. The lambda holds `this`
    // and must not outlive the test.
    return [this, error, failures](EErrorCode& s) {
      if (++calls <= failures) {
        setErrnoStatus(s, error, "cannot stat file %s", "/net/x");
        return;
      }
      s.clear();
    };
  }
  int sleptSeconds() {
    int total = 0;
    for (int s : sleeps.sleeps()) total += s;
    return total;
  }
  CLoopingFileSystem looping;
  testsupport::CRecordedSleeps sleeps;
  int calls = 0;
};

}  // namespace

TEST_F(ReconnectLoop, NetworkFailuresRetriedImmediatelyThenAfterWaits) {
  write("a", "1");
  EErrorCode status;
  int32_t handle = -1;
  // Opened only to show at the end that a retry closes it.
  looping.openFile(p("a"), true, false, false, false, -1, handle, status);

  // Two failures mean three calls. The first retry follows at once, and only the second one waits.
  looping.reconnectLoop(failing(ECONNRESET, 2), status);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_EQ(calls, 3);
  const std::string failure = sys("cannot stat file /net/x", ECONNRESET);
  EXPECT_EQ(feedback.messages(),
            (std::vector<std::pair<int, std::string>>{
                {2, "Connection closed due to network problem " + failure + ", will reconnect (retry immediately)"},
                {2, "Connection closed due to network problem " + failure + ", will reconnect (retry in 2 sec(s))"}}));
  // One wait of 2 seconds plus up to 2, slept in one-second steps.
  for (int s : sleeps.sleeps()) EXPECT_EQ(s, 1);
  EXPECT_GE(sleptSeconds(), 2);
  EXPECT_LE(sleptSeconds(), 4);
  // Each retry gave up the thread's handles.
  TString data;
  bool endOfFile = false;
  looping.readFile(handle, 1, data, endOfFile, status);
  EXPECT_EQ(status.m_message, "cannot read file: cannot find appropriate handle");
}

TEST_F(ReconnectLoop, LimitReachedSetsNoRetry) {
  EErrorCode status;
  // 1000 failures are far more than the loop will try, so it can end only through its own limit.
  looping.reconnectLoop(failing(ETIMEDOUT, 1000), status);
  EXPECT_EQ(calls, 5);  // attempts 0 to 4; the policy allows 4 retries
  EXPECT_EQ(status.m_level, 2);
  EXPECT_TRUE(status.m_bNoRetry);
  EXPECT_TRUE(status.m_bNetwork);
  const std::string failure = sys("cannot stat file /net/x", ETIMEDOUT);
  std::vector<std::string> texts = feedback.texts();
  // The texts are read by index below, so the count has to be right first: four announced retries,
  // one message about the limit and one final refusal.
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[0], "Connection closed due to network problem " + failure + ", will reconnect (retry immediately)");
  EXPECT_EQ(texts[1], "Connection closed due to network problem " + failure + ", will reconnect (retry in 2 sec(s))");
  EXPECT_EQ(texts[2], "Connection closed due to network problem " + failure + ", will reconnect (retry in 4 sec(s))");
  EXPECT_EQ(texts[3], "Connection closed due to network problem " + failure + ", will reconnect (retry in 8 sec(s))");
  EXPECT_EQ(texts[4], "maximum reconnect attemps for command is 4");
  EXPECT_EQ(texts[5], "Connection closed due to network problem " + failure + ", will NOT reconnect");
  // Three waits lie between the attempts, as the first retry has none. Their base doubles, 2 + 4 +
  // 8 = 14 seconds, and each may last up to 2 seconds longer, which gives 20 at most.
  EXPECT_GE(sleptSeconds(), 2 + 4 + 8);
  EXPECT_LE(sleptSeconds(), 4 + 6 + 10);
}

TEST_F(ReconnectLoop, OtherFailuresAndNoRetryAreNotRepeated) {
  struct {
    int error;
    bool noRetry;
  } cases[] = {{ENOENT, false}, {EACCES, false}, {ECONNREFUSED, true}};
  // The first two errors have nothing to do with the network. The third is a connection error, but
  // the step itself forbids a repeat. In all three cases the loop must return after one call.
  for (auto& c : cases) {
    calls = 0;
    EErrorCode status;
    looping.reconnectLoop(
        [&](EErrorCode& s) {
          ++calls;
          setErrnoStatus(s, c.error, "x");
          // Set after setErrnoStatus has filled the status, so this value is the one the loop
          // sees.
          s.m_bNoRetry = c.noRetry;
        },
        status);
    EXPECT_EQ(calls, 1) << c.error;
    EXPECT_EQ(status.m_level, 2);
  }
  // A failure that is not repeated must not be announced as a reconnect either, and no wait may
  // have begun.
  EXPECT_TRUE(feedback.texts().empty());
  EXPECT_TRUE(sleeps.sleeps().empty());
}

TEST_F(ReconnectLoop, StopDuringTheWaitEndsTheLoop) {
  // The first retry starts at once without a question; the wait before the second asks before each
  // one-second sleep, and the first question stops.
  feedback.stopFromQuestion(1);
  EErrorCode status;
  looping.reconnectLoop(failing(ENETDOWN, 1000), status);
  // Call 1 fails and is repeated at once, call 2 fails, and the question before the first second
  // of waiting ends the loop. The status then says "stopped" in place of the network failure, and
  // no sleep was recorded.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(status.m_message, "stopped");
  EXPECT_EQ(status.m_level, 2);
  EXPECT_TRUE(sleeps.sleeps().empty());
}

TEST_F(ReconnectLoop, WithoutFeedbackRetriesSilently) {
  // The loop must work with a null feedback pointer: nobody is there to receive the announcement,
  // yet the retry still takes place.
  looping.setFeedback(nullptr);
  EErrorCode status;
  looping.reconnectLoop(failing(EPIPE, 1), status);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(sleeps.sleeps().empty());  // the first retry is immediate
}
