#include "platform/eventjournal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/runloop.h"
#include "tests/support/EventJournalBytes.h"
#include "tests/support/TempFolder.h"

using namespace platform;

namespace {

constexpr int64_t kDevice = 2049;

// Collects what a stream delivers.
struct SReceived {
  std::vector<SEventRecord> events;
  int batches = 0;
  static void callback(CEventStream*, void* context, const std::vector<SEventRecord>& events) {
    auto* self = static_cast<SReceived*>(context);
    ++self->batches;
    self->events.insert(self->events.end(), events.begin(), events.end());
  }
  bool historyDone() const {
    for (const SEventRecord& e : events)
      if (e.flags & kEventHistoryDone) return true;
    return false;
  }
};

// Runs the calling thread's loop until `done` holds, in bounded steps.
template <typename Done>
bool runUntil(Done done, int steps = 50) {
  for (int i = 0; i < steps && !done(); ++i) runRunLoopOnce(1.0);
  return done();
}

// A live journal with a session gap record at id 100 and records "/a" 101, "/a/b" 102, "/c" 103.
struct JournalFixture : ::testing::Test {
  testsupport::CTempFolder folder;
  CEventJournalWriter writer;
  std::string error;

  void SetUp() override {
    ASSERT_TRUE(writer.open(folder.path(), kDevice, 77, 100, error)) << error;
    uint64_t id = 0;
    ASSERT_TRUE(writer.append(kEventItemCreated | kEventItemIsDir, "/a", id, error));
    ASSERT_TRUE(writer.append(kEventItemModified | kEventItemIsFile, "/a/b", id, error));
    ASSERT_TRUE(writer.append(kEventItemRemoved | kEventItemIsFile, "/c", id, error));
    ASSERT_TRUE(writer.flush(false, error)) << error;
  }
  std::string path() const { return eventJournalPath(folder.path(), kDevice); }
};

}  // namespace

TEST_F(JournalFixture, WrittenRecordsReadBackInOrderBehindASessionGap) {
  std::vector<SEventRecord> records;
  ASSERT_TRUE(readEventJournal(path(), records, error)) << error;
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].id, 100u);
  EXPECT_EQ(records[0].flags, kEventMustScanSubDirs | kEventUserDropped);
  EXPECT_EQ(records[0].path, "/");
  const char* paths[] = {"/a", "/a/b", "/c"};
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(records[i].id, 100u + i);
    EXPECT_EQ(records[i].path, paths[i - 1]);
    EXPECT_GT(records[i].time, 0);
  }
  EXPECT_EQ(records[2].flags, kEventItemModified | kEventItemIsFile);

  SEventJournalInfo info;
  ASSERT_TRUE(readEventJournalInfo(path(), info, error));
  EXPECT_EQ(info.device, kDevice);
  EXPECT_EQ(info.volumeIdentity, 77u);
  EXPECT_EQ(info.firstId, 100u);
  EXPECT_EQ(info.lastId, 103u);
  EXPECT_TRUE(info.live);
  writer.close();
  ASSERT_TRUE(readEventJournalInfo(path(), info, error));
  EXPECT_FALSE(info.live);
}

TEST_F(JournalFixture, SecondWriterIsRefusedAndBadPathsAreNotRecorded) {
  CEventJournalWriter second;
  EXPECT_FALSE(second.open(folder.path(), kDevice, 77, 1, error));
  EXPECT_NE(error.find("held by another writer"), std::string::npos) << error;
  uint64_t id = 0;
  for (const std::string& bad : {std::string(), std::string("relative"), std::string("/a\0b", 4),
                                "/" + std::string(kEventJournalMaxPath, 'x')})
    EXPECT_FALSE(writer.append(kEventItemModified, bad, id, error)) << bad.size();
  EXPECT_EQ(writer.lastId(), 103u);
}

TEST_F(JournalFixture, TruncatedLastRecordIsIgnoredAndCutByTheNextWriter) {
  writer.close();
  std::string bytes;
  ASSERT_TRUE(testsupport::readFileBytes(path(), bytes));
  const size_t whole = bytes.size();
  // A record of "/d" cut off in its path, as a crash in the middle of a write leaves it.
  std::string cut = bytes + std::string("\x1e\x00\x00\x00\x68\x00\x00\x00\x00\x00\x00\x00\x00\x10\x00\x00", 16);
  ASSERT_TRUE(testsupport::writeFileBytes(path(), cut));

  std::vector<SEventRecord> records;
  ASSERT_TRUE(readEventJournal(path(), records, error)) << error;
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records.back().path, "/c");

  CEventJournalWriter again;
  ASSERT_TRUE(again.open(folder.path(), kDevice, 77, 1, error)) << error;
  uint64_t id = 0;
  ASSERT_TRUE(again.append(kEventItemCreated | kEventItemIsFile, "/d", id, error));
  ASSERT_TRUE(again.flush(true, error));
  EXPECT_EQ(id, 105u);  // 104 is the new session's gap record
  ASSERT_TRUE(readEventJournal(path(), records, error));
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[4].id, 104u);
  EXPECT_EQ(records[4].flags, kEventMustScanSubDirs | kEventUserDropped);
  EXPECT_EQ(records[5].path, "/d");
  ASSERT_TRUE(testsupport::readFileBytes(path(), bytes));
  EXPECT_GT(bytes.size(), whole);
}

TEST_F(JournalFixture, AnotherVolumeOnTheSameDeviceStartsANewJournalAboveTheOldIds) {
  writer.close();
  CEventJournalWriter other;
  ASSERT_TRUE(other.open(folder.path(), kDevice, 78, 1, error)) << error;
  other.close();
  std::vector<SEventRecord> records;
  ASSERT_TRUE(readEventJournal(path(), records, error)) << error;
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].id, 104u);
  EXPECT_EQ(records[0].flags, kEventMustScanSubDirs | kEventUserDropped);
  SEventJournalInfo info;
  ASSERT_TRUE(readEventJournalInfo(path(), info, error));
  EXPECT_EQ(info.volumeIdentity, 78u);
}

TEST_F(JournalFixture, ReadingStopsAtTheFirstRecordThatDoesNotCount) {
  writer.close();
  std::string good;
  ASSERT_TRUE(testsupport::readFileBytes(path(), good));
  // The third record ("/a/b") starts after the header (32), the gap record (29) and "/a" (30).
  const size_t third = 32 + 29 + 30;
  struct { const char* what; size_t offset; std::string bytes; } cases[] = {
      // Flipped, not set: the check covers the record's time, so a byte set to a fixed value may
      // already hold it (one run in 256).
      {"check does not match", third + 31, std::string(1, static_cast<char>(good[third + 31] ^ 0xff))},
      {"id not above the one before", third + 4, std::string("\x64\x00\x00\x00\x00\x00\x00\x00", 8)},
      {"size beyond the longest record", third, std::string("\xff\xff\x00\x00", 4)},
      {"size below the shortest record", third, std::string("\x04\x00\x00\x00", 4)},
      {"zero bytes never written", third, std::string(good.size() - third, '\0')},
  };
  for (const auto& c : cases) {
    std::string bytes = good;
    bytes.replace(c.offset, c.bytes.size(), c.bytes);
    ASSERT_TRUE(testsupport::writeFileBytes(path(), bytes));
    std::vector<SEventRecord> records;
    ASSERT_TRUE(readEventJournal(path(), records, error)) << c.what << ": " << error;
    EXPECT_EQ(records.size(), 2u) << c.what;
    // No writer leaves such bytes behind: the journal counts as damaged.
    SEventJournalInfo info;
    ASSERT_TRUE(readEventJournalInfo(path(), info, error));
    EXPECT_TRUE(info.damaged) << c.what;
    EXPECT_EQ(info.lastId, 101u) << c.what;
  }
  // A record cut short, as a writer at work leaves it, is not damage.
  ASSERT_TRUE(testsupport::writeFileBytes(path(), good.substr(0, third + 20)));
  SEventJournalInfo info;
  ASSERT_TRUE(readEventJournalInfo(path(), info, error));
  EXPECT_FALSE(info.damaged);
  EXPECT_EQ(info.lastId, 101u);
  ASSERT_TRUE(testsupport::writeFileBytes(path(), "not a journal at all, just text"));
  std::vector<SEventRecord> records;
  EXPECT_FALSE(readEventJournal(path(), records, error));
  EXPECT_NE(error.find("no valid header"), std::string::npos) << error;
}

TEST_F(JournalFixture, LastIdBeforeNeedsALiveJournal) {
  uint64_t id = 0;
  ASSERT_TRUE(eventJournalLastIdBefore(folder.path(), kDevice, currentMicroseconds() + 1, id, error)) << error;
  EXPECT_EQ(id, 103u);
  EXPECT_FALSE(eventJournalLastIdBefore(folder.path(), kDevice, 1, id, error));
  EXPECT_FALSE(eventJournalLastIdBefore(folder.path(), kDevice + 1, currentMicroseconds(), id, error));
  EXPECT_NE(error.find("no event journal"), std::string::npos) << error;
  writer.close();
  EXPECT_FALSE(eventJournalLastIdBefore(folder.path(), kDevice, currentMicroseconds() + 1, id, error));
  EXPECT_NE(error.find("is not being recorded"), std::string::npos) << error;
}

TEST_F(JournalFixture, StreamReplaysTheHistoryAfterTheSavedIdThenHistoryDone) {
  SReceived got;
  CEventStream* stream = CEventStream::create(folder.path(), kDevice, 101, SReceived::callback, &got, true, error);
  ASSERT_NE(stream, nullptr) << error;
  ASSERT_TRUE(stream->start(error)) << error;
  std::string again;
  EXPECT_FALSE(stream->start(again));
  ASSERT_TRUE(runUntil([&] { return got.historyDone(); }));
  ASSERT_EQ(got.events.size(), 3u);
  EXPECT_EQ(got.events[0].path, "/a/b");
  EXPECT_EQ(got.events[1].path, "/c");
  EXPECT_EQ(got.events[2].flags, kEventHistoryDone);
  EXPECT_EQ(got.events[2].id, 103u);

  // Later records arrive live, after the history.
  uint64_t id = 0;
  ASSERT_TRUE(writer.append(kEventItemCreated | kEventItemIsFile, "/e/f", id, error));
  ASSERT_TRUE(writer.flush(false, error));
  ASSERT_TRUE(runUntil([&] { return got.events.size() == 4; }));
  EXPECT_EQ(got.events[3].path, "/e/f");
  EXPECT_EQ(got.events[3].id, 104u);
  stream->stop();
  delete stream;
  EXPECT_EQ(runRunLoopOnce(0), ERunLoopResult::finished);
}

// Records missing from the stored history after the saved id are a gap, wherever in the history the
// replay begins (the record right after the saved id included).
TEST_F(JournalFixture, HistoryReplayTurnsMissingIdsAfterTheSavedIdIntoAGap) {
  // 104 and 105 never reached the journal.
  ASSERT_TRUE(testsupport::patchFileBytes(
      path(), -1, testsupport::eventRecordBytes(106, kEventItemIsFile, currentMicroseconds(), "/d")));
  struct SCase {
    uint64_t since;
    std::vector<std::string> paths;  // what the replay hands on, "gap" for a gap event
  };
  const SCase cases[] = {
      {101, {"/a/b", "/c", "gap", "/d"}},
      {103, {"gap", "/d"}},
      {106, {}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.since);
    SReceived got;
    CEventStream* stream = CEventStream::create(folder.path(), kDevice, c.since, SReceived::callback, &got, true, error);
    ASSERT_NE(stream, nullptr) << error;
    ASSERT_TRUE(stream->start(error)) << error;
    ASSERT_TRUE(runUntil([&] { return got.historyDone(); }));
    std::vector<std::string> paths;
    for (const SEventRecord& e : got.events) {
      if (e.flags & kEventHistoryDone) {
        EXPECT_EQ(e.id, 106u);
        continue;
      }
      if (e.flags == (kEventMustScanSubDirs | kEventJournalLost)) {
        EXPECT_EQ(e.id, 105u);
        paths.push_back("gap");
      } else {
        paths.push_back(e.path);
      }
    }
    EXPECT_EQ(paths, c.paths);
    delete stream;
  }
}

TEST_F(JournalFixture, StreamWithoutFileEventsReportsFoldersAndFromNowOnHasNoHistory) {
  SReceived got;
  CEventStream* stream =
      CEventStream::create(folder.path(), kDevice, kEventIdSinceNow, SReceived::callback, &got, false, error);
  ASSERT_NE(stream, nullptr) << error;
  ASSERT_TRUE(stream->start(error));
  EXPECT_EQ(runRunLoopOnce(0.01), ERunLoopResult::timedOut);
  uint64_t id = 0;
  ASSERT_TRUE(writer.append(kEventItemModified | kEventItemIsFile, "/x/y.txt", id, error));
  ASSERT_TRUE(writer.append(kEventItemCreated | kEventItemIsDir, "/top", id, error));
  ASSERT_TRUE(writer.flush(false, error));
  ASSERT_TRUE(runUntil([&] { return got.events.size() >= 2; }));
  ASSERT_EQ(got.events.size(), 2u);
  EXPECT_EQ(got.events[0].path, "/x");
  EXPECT_EQ(got.events[0].flags, 0u);
  EXPECT_EQ(got.events[1].path, "/");
  EXPECT_FALSE(got.historyDone());
  delete stream;
}

TEST_F(JournalFixture, StreamIsRefusedForAGapAStaleJournalOrNoJournal) {
  SReceived got;
  // The journal begins at 100: a reader that saw up to 98 missed 99.
  EXPECT_EQ(CEventStream::create(folder.path(), kDevice, 98, SReceived::callback, &got, true, error), nullptr);
  EXPECT_NE(error.find("no longer holds the events after 98"), std::string::npos) << error;
  CEventStream* fromStart = CEventStream::create(folder.path(), kDevice, 99, SReceived::callback, &got, true, error);
  EXPECT_NE(fromStart, nullptr) << error;
  delete fromStart;
  EXPECT_EQ(CEventStream::create(folder.path(), kDevice + 1, 99, SReceived::callback, &got, true, error), nullptr);
  writer.close();
  EXPECT_EQ(CEventStream::create(folder.path(), kDevice, 103, SReceived::callback, &got, true, error), nullptr);
  EXPECT_NE(error.find("is not being recorded"), std::string::npos) << error;
}

// Damage that appears under a running stream, and ids that jump, become gap events: whatever the
// journal no longer tells must be scanned.
TEST_F(JournalFixture, LiveStreamTurnsDamageAndMissingIdsIntoGaps) {
  SReceived got;
  CEventStream* stream = CEventStream::create(folder.path(), kDevice, 101, SReceived::callback, &got, true, error);
  ASSERT_NE(stream, nullptr) << error;
  ASSERT_TRUE(stream->start(error));
  ASSERT_TRUE(runUntil([&] { return got.historyDone(); }));
  const int64_t now = currentMicroseconds();
  // 104 and 105 never reached the journal.
  ASSERT_TRUE(testsupport::patchFileBytes(path(), -1, testsupport::eventRecordBytes(106, kEventItemIsFile, now, "/d")));
  ASSERT_TRUE(runUntil([&] { return got.events.size() >= 5; }));
  ASSERT_EQ(got.events.size(), 5u);
  EXPECT_EQ(got.events[3].id, 105u);
  EXPECT_EQ(got.events[3].flags, kEventMustScanSubDirs | kEventJournalLost);
  EXPECT_EQ(got.events[3].path, "/");
  EXPECT_EQ(got.events[4].path, "/d");
  // A whole record out of order: nothing after it can be told, the stream ends with a gap.
  ASSERT_TRUE(testsupport::patchFileBytes(path(), -1, testsupport::eventRecordBytes(90, kEventItemIsFile, now, "/e")));
  ASSERT_TRUE(runUntil([&] { return got.events.size() >= 6; }));
  ASSERT_EQ(got.events.size(), 6u);
  EXPECT_EQ(got.events[5].flags, kEventMustScanSubDirs | kEventJournalLost);
  EXPECT_EQ(got.events[5].id, 107u);
  delete stream;
}

TEST_F(JournalFixture, LargeJournalKeepsItsNewerHalfAndLiveStreamsFollowIt) {
  SReceived keeping, lagging;
  CEventStream* keepsPace =
      CEventStream::create(folder.path(), kDevice, kEventIdSinceNow, SReceived::callback, &keeping, true, error);
  CEventStream* lags =
      CEventStream::create(folder.path(), kDevice, kEventIdSinceNow, SReceived::callback, &lagging, true, error);
  ASSERT_NE(keepsPace, nullptr) << error;
  ASSERT_NE(lags, nullptr) << error;
  ASSERT_TRUE(keepsPace->start(error));
  writer.setSizeLimit(4096);
  uint64_t id = 0;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(writer.append(kEventItemModified | kEventItemIsFile, "/file" + std::to_string(i), id, error));
    if (i % 20 == 19) {
      ASSERT_TRUE(writer.flush(false, error)) << error;
      ASSERT_TRUE(runUntil([&] { return !keeping.events.empty() && keeping.events.back().id == id; }));
    }
  }
  SEventJournalInfo info;
  ASSERT_TRUE(readEventJournalInfo(path(), info, error));
  EXPECT_GT(info.firstId, 104u);
  EXPECT_EQ(info.lastId, id);
  EXPECT_TRUE(info.live);
  SReceived none;
  EXPECT_EQ(CEventStream::create(folder.path(), kDevice, 103, SReceived::callback, &none, true, error), nullptr);

  // A stream that kept pace saw every record once, in order, with no gap.
  ASSERT_EQ(keeping.events.size(), 200u);
  for (size_t i = 0; i < keeping.events.size(); ++i)
    EXPECT_EQ(keeping.events[i].path, "/file" + std::to_string(i));

  // A stream that fell behind the cuts gets a gap event before the records it can still read.
  ASSERT_TRUE(lags->start(error));
  ASSERT_TRUE(writer.append(kEventItemModified | kEventItemIsFile, "/last", id, error));
  ASSERT_TRUE(writer.flush(false, error));
  ASSERT_TRUE(runUntil([&] { return !lagging.events.empty() && lagging.events.back().id == id; }));
  bool gap = false;
  uint64_t previous = 0;
  for (const SEventRecord& e : lagging.events) {
    if (e.flags == (kEventMustScanSubDirs | kEventUserDropped) && e.path == "/") gap = true;
    EXPECT_GT(e.id, previous);
    previous = e.id;
  }
  EXPECT_TRUE(gap);
  delete keepsPace;
  delete lags;
}

TEST(RunLoop, StepWithoutSourcesFinishesAtOnceAndTimesOutWithIdleSources) {
  EXPECT_EQ(runRunLoopOnce(5.0), ERunLoopResult::finished);
  struct SIdle : IRunLoopSource {
    int performed = 0;
    int waitDescriptor() const override { return -1; }
    bool hasPendingWork() const override { return false; }
    void perform() override { ++performed; }
  } idle;
  addRunLoopSource(&idle);
  EXPECT_EQ(runRunLoopOnce(0.01), ERunLoopResult::timedOut);
  EXPECT_EQ(idle.performed, 0);
  removeRunLoopSource(&idle);
}

TEST(RunLoop, StepHandsWorkToOneSourceAndWakesWhenADescriptorBecomesReady) {
  struct SPipeSource : IRunLoopSource {
    int fds[2] = {-1, -1};
    bool pending = false;
    int performed = 0;
    SPipeSource() { EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
    ~SPipeSource() override {
      close(fds[0]);
      close(fds[1]);
    }
    int waitDescriptor() const override { return fds[0]; }
    bool hasPendingWork() const override { return pending; }
    void perform() override {
      ++performed;
      pending = false;
      char byte;
      while (read(fds[0], &byte, 1) == 1) {
      }
    }
  } a, b;
  addRunLoopSource(&a);
  addRunLoopSource(&b);
  a.pending = b.pending = true;
  EXPECT_EQ(runRunLoopOnce(1.0), ERunLoopResult::handledSource);
  EXPECT_EQ(a.performed + b.performed, 1);
  EXPECT_EQ(runRunLoopOnce(1.0), ERunLoopResult::handledSource);
  EXPECT_EQ(a.performed, 1);
  EXPECT_EQ(b.performed, 1);

  // Another thread makes b's descriptor ready while the step waits; the step returns with it handled.
  std::thread writer([&] { EXPECT_EQ(write(b.fds[1], "x", 1), 1); });
  EXPECT_EQ(runRunLoopOnce(30.0), ERunLoopResult::handledSource);
  writer.join();
  EXPECT_EQ(b.performed, 2);
  EXPECT_EQ(a.performed, 1);
  removeRunLoopSource(&a);
  removeRunLoopSource(&b);
}
