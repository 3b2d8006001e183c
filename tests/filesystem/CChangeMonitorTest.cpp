/*
 * Tests the change monitor in two layers against journals that a real writer produces under
 * redirected paths. The first layer drives a CMacMonitor directly: start a stream, run it in steps
 * until its history is done, and compare what reaches the collecter, or the monitor's own change
 * tree, with the recorded events. The second calls collectFolderChanges, which maps a folder to
 * its volume, then either replays the events after a saved number or asks for a full scan. Both
 * share the MonitorTest fixture, whose writer must have opened a journal before a start or a
 * last-event query can succeed.
 */
#include "filesystem/CChangeMonitor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/CUnixFileSystem.h"
#include "platform/eventjournal.h"
#include "tests/support/EventJournalBytes.h"
#include "tests/support/NobodyThread.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TempFolder.h"

using namespace platform;

namespace {

// Used where no real volume is involved; the number also shows up in expected messages such as
// "cannot startMonitor for 4242".
constexpr int64_t kDevice = 4242;

// The arguments of one collectChange call. Equality lets whole call sequences be compared, so
// order and duplicates count too.
struct SCollected {
  std::string path;
  bool recursively;
  bool forced;
  bool operator==(const SCollected& o) const {
    return path == o.path && recursively == o.recursively && forced == o.forced;
  }
};

// gtest picks this up to print readable values when a comparison fails.
std::ostream& operator<<(std::ostream& out, const SCollected& c) {
  return out << "{" << c.path << (c.recursively ? " recursively" : "") << (c.forced ? " forced" : "") << "}";
}

// Keeps every change it is given; refuses the `refuseAt`-th one when set.
class CRecordingCollecter : public CMonitorCollecter {
 public:
  bool collectChange(const TString& path, bool recursively, bool forced) override {
    calls.push_back({path.c_str(), recursively, forced});
    // The call is stored before it is judged, so a refused change is in `calls` as well. With
    // refuseAt = 2 the first call gives 1 < 2, accepted, and the second 2 < 2, refused; every
    // later call is refused too.
    return refuseAt == 0 || static_cast<int>(calls.size()) < refuseAt;
  }
  std::vector<SCollected> calls;
  int refuseAt = 0;
};

// Includes exactly the paths at or below one folder.
class CFolderMatchList : public IMatchList {
 public:
  explicit CFolderMatchList(std::string folder) : m_folder(std::move(folder)) {}
  bool isPathIncluded(const TString& path, const SNode& node, TString& reason, int32_t& rule) const override {
    // The rules are asked about a folder that is not looked up on disk: the monitor passes a
    // stand-alone node with the largest size and device -1, and these checks pin that down.
    EXPECT_EQ(node.type, node_folder);
    EXPECT_EQ(node.size, 0x7FFFFFFFFFFFFFFFll);
    EXPECT_EQ(node.device, -1);
    std::string p = path.c_str();
    rule = -1;
    reason = "";
    // The added slash keeps "/Vol/inner" from matching the folder "/Vol/in". An empty folder turns
    // the prefix into "/", so every absolute path matches, and "" matches by equality; DriverTest
    // relies on this.
    return p == m_folder || p.rfind(m_folder + "/", 0) == 0;
  }

 private:
  std::string m_folder;
};

// A change tree's item record, reached through folder names from the root folder; null when absent.
const SChangesNode* itemAt(CFolderChanges& changes, std::initializer_list<const char*> folders, const char* name) {
  // A folder can appear twice in the tree: as an item record in its parent's m_nodes and as a
  // subtree in m_folders. The walk goes down through m_folders and reads only the last name from
  // m_nodes. It takes no lock, so no other thread may be collecting meanwhile.
  SChangesFolder* folder = &changes.m_folder;
  for (const char* f : folders) {
    folder = folder->m_folders.lookup(f);
    if (!folder) return nullptr;
  }
  return folder->m_nodes.lookup(name);
}

// Only the type and the device are set, which is enough for startMonitor and lastEventId to find
// the journal.
SNode deviceNode(int64_t device) {
  SNode node;
  node.type = node_folder;
  node.device = device;
  return node;
}

// Runs the monitor until its history is done, in bounded steps.
bool replay(CMacMonitor& monitor) {
  uint64_t done = 0;
  EErrorCode status;
  // The bound makes a history that never ends fail the test instead of hanging it. The question is
  // asked once more after the loop, because the loop can also end by running out of steps.
  for (int i = 0; i < 50 && !monitor.isHistoryDone(done); ++i) monitor.runMonitor(nullptr, status);
  return monitor.isHistoryDone(done);
}

// Journals live under the redirected fixed paths of the test.
class MonitorTest : public ::testing::Test {
 protected:
  // A live journal for `device` whose session gap record has `firstId`; records follow at firstId + 1...
  void openJournal(int64_t device, uint64_t firstId) {
    std::string error;
    // An ASSERT in a helper leaves only the helper, so a test goes on after a failed open and
    // fails again further down.
    ASSERT_TRUE(writer.open(eventJournalFolder(), device, 1, firstId, error)) << error;
    ASSERT_EQ(writer.lastId(), firstId);
  }
  // Flushes after each record, so a reader sees the event as soon as this returns. The result is
  // the event's number, or 0 if append never set one.
  uint64_t record(uint32_t flags, const std::string& path) {
    uint64_t id = 0;
    std::string error;
    EXPECT_TRUE(writer.append(flags, path, id, error)) << error;
    EXPECT_TRUE(writer.flush(false, error)) << error;
    return id;
  }

  // Declared before the writer on purpose: members are built in this order and destroyed in
  // reverse, so the redirection is in place for the writer's whole life.
  testsupport::CRedirectedSystem system;
  CEventJournalWriter writer;
  CRecordingCollecter collecter;
  EErrorCode status;
};

}  // namespace

TEST(CMacMonitorIdle, NewMonitorIsIdleAndStopWithoutStartFails) {
  CMacMonitor monitor;
  EXPECT_EQ(monitor.m_stream, nullptr);
  EXPECT_TRUE(monitor.m_startEvents.isEmpty());
  EXPECT_TRUE(monitor.m_handledDevices.isEmpty());
  EXPECT_TRUE(monitor.m_lastEvents.isEmpty());
  EXPECT_TRUE(monitor.m_pathFlags.isEmpty());
  EXPECT_TRUE(monitor.m_root.isEmpty());
  EXPECT_EQ(monitor.m_matchList, nullptr);
  EXPECT_EQ(monitor.m_collecter, nullptr);
  uint64_t done = 0;
  EXPECT_FALSE(monitor.isHistoryDone(done));
  // A monitor that has replayed nothing answers ~0, whereas one that went through clearState
  // answers 0, as the last test shows.
  EXPECT_EQ(done, ~0ull);
  EErrorCode status;
  monitor.stopMonitor(status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_STREQ(status.m_message.c_str(), "cannot stopMonitor, because it has not been started");
  for (auto spare : {&CMacMonitor::spareOperation1, &CMacMonitor::spareOperation2, &CMacMonitor::spareOperation3}) {
    (monitor.*spare)(nullptr, status);
    // The status still holds the level 2 of the failed stop on the first round, so this also
    // proves that the call resets it.
    EXPECT_EQ(status.m_level, 0);
  }
}

TEST_F(MonitorTest, EventsBecomeChangedFoldersBelowTheVolumeRoot) {
  openJournal(kDevice, 10);
  // Files and symlinks are reported as their parent folder, not recursively; folders are reported
  // as themselves. A renamed folder is recursive, since its contents moved along without events of
  // their own. Only the loss at the root is forced.
  struct {
    uint32_t flags;
    const char* path;
    SCollected expected;
  } cases[] = {
      {kEventItemModified | kEventItemIsFile, "/a/b.txt", {"/Vol/a", false, false}},
      {kEventItemRenamed | kEventItemIsDir, "/a", {"/Vol/a", true, false}},
      {kEventItemModified | kEventItemIsDir, "/a", {"/Vol/a", false, false}},
      {kEventMustScanSubDirs, "/a/c", {"/Vol/a/c", true, false}},
      {kEventItemCreated | kEventItemIsSymlink, "/l", {"/Vol", false, false}},
      {kEventItemRemoved | kEventItemIsFile, "/top.txt", {"/Vol", false, false}},
      {kEventItemRenamed | kEventItemIsFile, "/f", {"/Vol", false, false}},
      // Lost events at the root must reach the tree whatever the rules say.
      {kEventMustScanSubDirs | kEventKernelDropped, "/", {"/Vol", true, true}},
  };
  uint64_t last = 0;
  // The gap record is 10, so the eight cases become events 11 to 18 and `last` ends as 18.
  for (const auto& c : cases) last = record(c.flags, c.path);

  CMacMonitor monitor;
  testsupport::CRecordingFeedback messages;
  // The collecter and the feedback are set before the start, so that the first replayed event
  // already finds them.
  monitor.m_collecter = &collecter;
  monitor.m_feedback = &messages;
  monitor.startMonitor(deviceNode(kDevice), "/Vol", 10, nullptr, status);
  ASSERT_EQ(status.m_level, 0) << status.m_message.c_str();
  ASSERT_TRUE(replay(monitor));
  uint64_t done = 0;
  EXPECT_TRUE(monitor.isHistoryDone(done));
  // The finished history is known by the number of its last event, here 18.
  EXPECT_EQ(done, last);
  ASSERT_EQ(collecter.calls.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(collecter.calls[i], cases[i].expected) << cases[i].path;
  // Only the lost events say why the volume is scanned in full.
  EXPECT_EQ(messages.texts(),
            std::vector<std::string>{"full scan of /Vol: the recorder lost events (its queue overflowed)"});
  monitor.stopMonitor(status);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_EQ(monitor.m_stream, nullptr);
}

TEST_F(MonitorTest, RootVolumeEventsAndAStartAfterTheNewestEvent) {
  openJournal(kDevice, 10);
  uint64_t last = record(kEventItemModified | kEventItemIsFile, "/b.txt");
  record(kEventItemModified | kEventItemIsFile, "/a/b.txt");
  CMacMonitor monitor;
  monitor.m_collecter = &collecter;
  // The root volume's mount point is listed as "", so its paths join to "/a" and its root is "".
  monitor.startMonitor(deviceNode(kDevice), "", last, nullptr, status);
  ASSERT_EQ(status.m_level, 0) << status.m_message.c_str();
  ASSERT_TRUE(replay(monitor));
  // The start number is exclusive: starting at 11 skips "/b.txt", which is event 11, and replays
  // only event 12, "/a/b.txt".
  ASSERT_EQ(collecter.calls.size(), 1u);
  EXPECT_EQ(collecter.calls[0], (SCollected{"/a", false, false}));
}

TEST_F(MonitorTest, SecondStartFailsAndKeepsTheFirstStream) {
  openJournal(kDevice, 10);
  record(kEventItemModified | kEventItemIsFile, "/a/b.txt");
  CMacMonitor monitor;
  monitor.m_collecter = &collecter;
  monitor.startMonitor(deviceNode(kDevice), "/Vol", 10, nullptr, status);
  ASSERT_EQ(status.m_level, 0);
  platform::CEventStream* first = monitor.m_stream;
  monitor.startMonitor(deviceNode(kDevice), "/Other", 10, nullptr, status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_STREQ(status.m_message.c_str(), "cannot startMonitor for 4242, because it has already been started");
  EXPECT_EQ(monitor.m_stream, first);
  ASSERT_TRUE(replay(monitor));
  ASSERT_EQ(collecter.calls.size(), 1u);
  // "/Vol/a" rather than "/Other/a" shows that the failed second start did not replace the volume
  // root either.
  EXPECT_EQ(collecter.calls[0].path, "/Vol/a");
}

TEST_F(MonitorTest, StartFailsWithoutALiveJournalOrAcrossAGap) {
  CMacMonitor monitor;
  monitor.startMonitor(deviceNode(kDevice), "/Vol", 10, nullptr, status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(std::string(status.m_message.c_str()).rfind("cannot create FSEventStreamCreate for 4242, ", 0), 0u)
      << status.m_message.c_str();
  // A failed start must leave no stream behind, or the next start on this monitor would be turned
  // down as already started.
  EXPECT_EQ(monitor.m_stream, nullptr);

  openJournal(kDevice, 50);
  monitor.startMonitor(deviceNode(kDevice), "/Vol", 48, nullptr, status);  // 49 is not in the journal
  EXPECT_EQ(status.m_level, 2);
  EXPECT_NE(std::string(status.m_message.c_str()).find("no longer holds the events after 48"), std::string::npos);
  // Starting at 49 needs event 50 onwards, and 50 is the gap record this journal begins with, so
  // nothing is lacking.
  monitor.startMonitor(deviceNode(kDevice), "/Vol", 49, nullptr, status);
  EXPECT_EQ(status.m_level, 0) << status.m_message.c_str();
}

TEST_F(MonitorTest, CollecterThatRefusesEndsTheHistoryAtThatEvent) {
  openJournal(kDevice, 10);
  record(kEventItemModified | kEventItemIsFile, "/a/1");
  uint64_t refused = record(kEventItemModified | kEventItemIsFile, "/b/2");
  record(kEventItemModified | kEventItemIsFile, "/c/3");
  // Events 11, 12 and 13 are in the journal; the second call refuses event 12, so 13 is never
  // offered.
  collecter.refuseAt = 2;
  CMacMonitor monitor;
  monitor.m_collecter = &collecter;
  monitor.startMonitor(deviceNode(kDevice), "/Vol", 10, nullptr, status);
  ASSERT_TRUE(replay(monitor));
  uint64_t done = 0;
  EXPECT_TRUE(monitor.isHistoryDone(done));
  // The refused event itself is the number reported, and the history counts as done although a
  // later event exists.
  EXPECT_EQ(done, refused);
  EXPECT_EQ(collecter.calls.size(), 2u);
}

TEST(CChangeMonitorCollect, RulesFilterUnforcedChangesAndRecursiveFoldersCoverTheirContents) {
  CMacMonitor monitor;
  // Without rules nothing unforced is taken.
  EXPECT_TRUE(monitor.collectChange("/Vol/in/a", false, false));
  // The call above still returned true: that result means "go on", not "recorded". A false would
  // end a replay at that event.
  EXPECT_EQ(itemAt(monitor.m_collectedChanges, {"Vol", "in"}, "a"), nullptr);

  CFolderMatchList rules("/Vol/in");
  monitor.m_matchList = &rules;
  EXPECT_TRUE(monitor.collectChange("/Vol/out/x", true, false));
  // A path turned down by the rules leaves nothing at all, not even the folders leading to it.
  EXPECT_EQ(monitor.m_collectedChanges.m_folder.m_folders.lookup("Vol"), nullptr);
  EXPECT_TRUE(monitor.collectChange("/Vol/out/x", false, true));  // forced passes the rules
  ASSERT_NE(itemAt(monitor.m_collectedChanges, {"Vol", "out"}, "x"), nullptr);

  // "b" goes in first, so the tree already has contents below "a" when "a" becomes recursive.
  EXPECT_TRUE(monitor.collectChange("/Vol/in/a/b", false, false));
  EXPECT_TRUE(monitor.collectChange("/Vol/in/a", true, false));
  EXPECT_TRUE(monitor.collectChange("/Vol/in/a", false, false));  // never unmarked
  ASSERT_NE(itemAt(monitor.m_collectedChanges, {"Vol", "in"}, "a"), nullptr);
  EXPECT_TRUE(itemAt(monitor.m_collectedChanges, {"Vol", "in"}, "a")->m_recursively);
  // Accepted but not stored: "/Vol/in/a" is already marked recursive and covers everything below
  // it.
  EXPECT_TRUE(monitor.collectChange("/Vol/in/a/c/d", true, false));
  CTyLockGuard tree(monitor.m_collectedChanges.m_treeLock);
  // provideFolder is called with m_treeLock held and answers null for a folder under a recursive
  // one, which tells that nothing needs to be stored there.
  EXPECT_EQ(monitor.m_collectedChanges.provideFolder("/Vol/in/a/c"), nullptr);
  EXPECT_EQ(itemAt(monitor.m_collectedChanges, {"Vol", "in", "a", "c"}, "d"), nullptr);
}

TEST(CChangeMonitorCollect, ThreadsCollectingAtOnceLoseNothing) {
  CMacMonitor monitor;
  CFolderMatchList rules("/Vol");
  monitor.m_matchList = &rules;
  std::vector<std::thread> threads;
  // Each thread has its own "t" folder, but all of them go through the same "Vol" folder at the
  // top of one tree, and that is where they collide.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&monitor, t] {
      for (int i = 0; i < 200; ++i) {
        // Each thread spreads 200 items over 20 folders, ten per folder. All 800 paths differ and
        // none lies below another, so no recursive item can hide one that is expected later.
        std::string path = "/Vol/t" + std::to_string(t) + "/f" + std::to_string(i % 20) + "/x" + std::to_string(i);
        monitor.collectChange(path.c_str(), i % 7 == 0, false);
      }
    });
  // The checks below read the tree without its lock, so all writers must have ended first.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 200; ++i) {
      std::string folder = "f" + std::to_string(i % 20), name = "x" + std::to_string(i);
      const SChangesNode* item =
          itemAt(monitor.m_collectedChanges, {"Vol", ("t" + std::to_string(t)).c_str(), folder.c_str()}, name.c_str());
      ASSERT_NE(item, nullptr) << t << " " << i;
      EXPECT_EQ(item->m_recursively, i % 7 == 0);
    }
}

TEST_F(MonitorTest, LastEventIdIsTheNewestEventAndAStopEndsTheConfirmation) {
  CMacMonitor monitor;
  uint64_t id = 7;
  monitor.lastEventId(deviceNode(kDevice), id, nullptr, nullptr, status);
  EXPECT_EQ(status.m_level, 2);  // no journal for the device
  // With no journal to read, the caller's number stays as it was.
  EXPECT_EQ(id, 7u);

  openJournal(kDevice, 10);
  uint64_t newest = record(kEventItemModified | kEventItemIsFile, "/a/b");
  testsupport::CRecordingFeedback feedback;
  monitor.lastEventId(deviceNode(kDevice), id, nullptr, &feedback, status);
  ASSERT_EQ(status.m_level, 0) << status.m_message.c_str();
  EXPECT_EQ(id, newest);

  feedback.stopFromQuestion(1);
  // Reset so that the check below can tell a freshly written number from the one left by the
  // previous call.
  id = 0;
  monitor.lastEventId(deviceNode(kDevice), id, nullptr, &feedback, status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_STREQ(status.m_message.c_str(), "stopped");
  // A stop fails the status, yet the newest number has been handed out; a caller has to look at
  // the status before using it.
  EXPECT_EQ(id, newest);

  writer.close();  // nobody records any more: the journal no longer tells
  monitor.lastEventId(deviceNode(kDevice), id, nullptr, nullptr, status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_NE(std::string(status.m_message.c_str()).find("is not being recorded"), std::string::npos);
}

// A journal that takes more read steps than the idle limit (each step reads at most 256 KiB) is
// confirmed all the same: a busy volume's journal is that large.
TEST_F(MonitorTest, LastEventIdReadsALargeJournalToItsEnd) {
  openJournal(kDevice, 10);
  const std::string path = "/" + std::string(200, 'p');
  uint64_t newest = 0;
  std::string error;
  // A record takes 28 bytes plus its path, here 28 + 201 = 229, so 80000 of them make 18,320,000
  // bytes: at least 70 steps of 256 KiB. Flushing once after the loop keeps this quick, unlike
  // record(), which flushes each time.
  for (int i = 0; i < 80000; ++i) ASSERT_TRUE(writer.append(kEventItemModified | kEventItemIsFile, path, newest, error));
  ASSERT_TRUE(writer.flush(false, error)) << error;
  CMacMonitor monitor;
  uint64_t id = 0;
  monitor.lastEventId(deviceNode(kDevice), id, nullptr, nullptr, status);
  ASSERT_EQ(status.m_level, 0) << status.m_message.c_str();
  EXPECT_EQ(id, newest);
}

// ---------------------------------------------------------------------------------------------------------
// The per-volume driver

namespace {

// The Unix file system with a scripted list of mount points, so a test knows the volume's mount point by
// name and can make the listing fail.
class CScriptedMountsFileSystem : public CUnixFileSystem {
 public:
  void getMountPoints(const TString&, list<TString>& mountPoints, list<int32_t>& devices,
                      EErrorCode& status) override {
    ++listings;
    // The count is raised before this test, so listing 1 still succeeds and the mount-point lookup
    // works; the refusal hits listing 2, the one made for the replay. A refused listing adds
    // nothing to either list.
    if (failListing && listings > 1) {
      status.setFailure("listing refused");
      return;
    }
    for (const auto& entry : entries) {
      mountPoints.addTail(entry.first.c_str());
      devices.addTail(entry.second);
    }
    status.clear();
  }
  // Mount point and device of each volume; the two output lists are filled in step, so equal
  // positions belong together.
  std::vector<std::pair<std::string, int32_t>> entries;
  int listings = 0;
  bool failListing = false;  // every listing after the mount-point lookup fails
};

class DriverTest : public MonitorTest {
 protected:
  void SetUp() override {
    fs.setup(CStorageLocation(folder.path().c_str()), "", "");
    bool exists = false;
    // The folder is real, so its device number is the real one, while the mount point it leads to
    // is the scripted "/Vol". Journals in these tests are opened for this device.
    fs.statNode(folder.path().c_str(), node, exists, status);
    ASSERT_TRUE(exists);
    device = node.device;
    // The root volume gets a different number, so the device leads to "/Vol" and nothing else. The
    // casts are there because the listing carries 32-bit device numbers.
    fs.entries = {{"", static_cast<int32_t>(device + 1)}, {"/Vol", static_cast<int32_t>(device)}};
    monitor.m_matchList = &everything;
  }
  void TearDown() override {
    EErrorCode ignored;
    fs.destroy(ignored);
  }
  // `into` may be the monitor itself, which is a collecter too; the changes then land in its own
  // tree.
  void collect(bool collectFlag, CMonitorCollecter* into) {
    collectFolderChanges(&monitor, folder.path().c_str(), node, {into, &fs, &feedback, collectFlag, nullptr}, status);
  }
  // A full scan is a single forced, recursive change at the mount point.
  std::vector<SCollected> fullScan() const { return {{"/Vol", true, true}}; }

  testsupport::CTempFolder folder;
  CScriptedMountsFileSystem fs;
  SNode node;
  int64_t device = 0;
  CMacMonitor monitor;
  CFolderMatchList everything{""};
  testsupport::CRecordingFeedback feedback;
};

}  // namespace

TEST_F(DriverTest, WithoutAJournalTheVolumeIsScannedInFull) {
  collect(true, &collecter);
  EXPECT_EQ(status.m_level, 0) << status.m_message.c_str();
  EXPECT_EQ(collecter.calls, fullScan());
  ASSERT_TRUE(monitor.m_handledDevices.contains(device));
  // The key says that the volume has been dealt with, the value whether its events were replayed.
  // False here means handled by a full scan.
  EXPECT_FALSE(monitor.m_handledDevices.valueForKey(device));
  EXPECT_TRUE(monitor.m_lastEvents.isEmpty());
}

TEST_F(DriverTest, SavedNumbersDecideBetweenReplayAndFullScan) {
  openJournal(device, 100);
  record(kEventItemModified | kEventItemIsFile, "/docs/a.txt");
  uint64_t newest = record(kEventItemRenamed | kEventItemIsDir, "/photos");
  const char* bug = "OSX bug new event is before start event ( new 102 < old 500 ) - perform full scan";
  // When the mount points have been listed, each is first reported as forced but not recursive,
  // hence the leading "" and "/Vol". With 50 saved, the journal beginning at 100 lacks 51 to 99:
  // the start fails after those two calls, and the full scan is added to them. With 500 saved, the
  // newest number 102 is smaller, so no replay is tried.
  struct {
    const char* what;
    bool collectFlag;
    uint64_t saved;  // 0: none saved
    std::vector<SCollected> expected;
    bool replayed;
    const char* message;  // the one line, or the beginning of it
  } cases[] = {
      {"nothing saved", true, 0, fullScan(), false, nullptr},
      {"saved -1", true, ~0ull, fullScan(), false, nullptr},
      {"no collection asked", false, 100, fullScan(), false, nullptr},
      {"saved newer than the journal", true, 500, fullScan(), false, bug},
      {"a gap before the journal", true, 50, {{"", false, true}, {"/Vol", false, true}, {"/Vol", true, true}}, false,
       "full scan of /Vol: cannot create FSEventStreamCreate for "},
      {"replay", true, 100,
       {{"", false, true}, {"/Vol", false, true}, {"/Vol/docs", false, false}, {"/Vol/photos", true, false}}, true,
       "file monitor events for /Vol name 0 changed folders"},
      {"replay of nothing new", true, newest, {{"", false, true}, {"/Vol", false, true}}, true,
       "file monitor events for /Vol name 0 changed folders"},
  };
  for (const auto& c : cases) {
    // A monitor handles a volume once, so every case needs a new one.
    CMacMonitor fresh;
    CRecordingCollecter into;
    testsupport::CRecordingFeedback messages;
    // Zero stands for "no entry", so the key is left out altogether instead of being stored as 0.
    if (c.saved) fresh.m_startEvents["/Vol"] = c.saved;
    collectFolderChanges(&fresh, folder.path().c_str(), node, {&into, &fs, &messages, c.collectFlag, nullptr}, status);
    // Falling back to a full scan is a normal result, not a failure.
    EXPECT_EQ(status.m_level, 0) << c.what << ": " << status.m_message.c_str();
    EXPECT_EQ(into.calls, c.expected) << c.what;
    EXPECT_EQ(fresh.m_handledDevices.valueForKey(device), c.replayed) << c.what;
    // The newest number, 102, is kept for full scans and replays alike.
    EXPECT_EQ(fresh.m_lastEvents.valueForKey("/Vol"), newest) << c.what;
    EXPECT_EQ(fresh.m_stream, nullptr) << c.what;
    auto texts = messages.texts();
    if (c.message) {
      ASSERT_EQ(texts.size(), 1u) << c.what;
      // Only the beginning is compared, because the rest can contain the real device number.
      EXPECT_EQ(texts[0].rfind(c.message, 0), 0u) << c.what << ": " << texts[0];
      EXPECT_EQ(messages.messages()[0].first, 1);
    } else {
      EXPECT_TRUE(texts.empty()) << c.what;
    }
  }
}

TEST_F(DriverTest, ReplayFillsTheMonitorsTreeOncePerVolumeAndRun) {
  openJournal(device, 100);
  record(kEventItemModified | kEventItemIsFile, "/docs/a.txt");
  record(kEventItemRenamed | kEventItemIsDir, "/photos");
  record(kEventItemModified | kEventItemIsFile, "/photos/2024/x.jpg");
  monitor.m_startEvents["/Vol"] = 100;
  // The monitor collects into itself here, so the replay can be checked in its tree.
  collect(true, &monitor);
  ASSERT_EQ(status.m_level, 0) << status.m_message.c_str();
  EXPECT_TRUE(monitor.m_handledDevices.valueForKey(device));
  CFolderChanges& tree = monitor.m_collectedChanges;
  ASSERT_NE(itemAt(tree, {"Vol"}, "docs"), nullptr);
  EXPECT_FALSE(itemAt(tree, {"Vol"}, "docs")->m_recursively);
  ASSERT_NE(itemAt(tree, {"Vol"}, "photos"), nullptr);
  EXPECT_TRUE(itemAt(tree, {"Vol"}, "photos")->m_recursively);
  EXPECT_EQ(itemAt(tree, {"Vol", "photos"}, "2024"), nullptr);  // covered by the recursive folder
  EXPECT_TRUE(tree.m_fullChange);                                // "" (the root volume) was reported
  // The root volume was reported without recursion, so the full-change mark does not turn into a
  // recursive root.
  EXPECT_FALSE(tree.m_root.m_recursively);

  // A second folder on the same volume: nothing listed, nothing replayed.
  record(kEventItemModified | kEventItemIsFile, "/late/z.txt");
  int listings = fs.listings;
  collect(true, &collecter);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_TRUE(collecter.calls.empty());
  // An unchanged count shows that a handled device ends the call before the mount points are even
  // looked up.
  EXPECT_EQ(fs.listings, listings);
  EXPECT_EQ(itemAt(tree, {"Vol"}, "late"), nullptr);
}

TEST_F(DriverTest, OnlyLookupAndListingFailuresAndStopsArePassedOn) {
  // The folder's mount point cannot be found.
  SNode gone = node;
  // The node still carries the real device, so only the path can make the lookup fail.
  collectFolderChanges(&monitor, (folder.path() + "/missing").c_str(), gone,
                       {&collecter, &fs, &feedback, true, nullptr}, status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(std::string(status.m_message.c_str()),
            "is folder changed, cannot mountPointWithPath, path " + folder.path() + "/missing does not exist");
  EXPECT_FALSE(monitor.m_handledDevices.contains(device));

  // The mount points cannot be listed for the replay: the volume stays unhandled.
  openJournal(device, 100);
  record(kEventItemModified | kEventItemIsFile, "/docs/a.txt");
  monitor.m_startEvents["/Vol"] = 100;
  fs.failListing = true;
  // Starts the count again, so that the lookup is listing 1 and passes while the replay's listing
  // is refused.
  fs.listings = 0;
  collect(true, &collecter);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_STREQ(status.m_message.c_str(), "cannot get changes, listing refused");
  EXPECT_FALSE(monitor.m_handledDevices.contains(device));
  // The refusal comes before the first mount point is reported, so the collecter has seen nothing.
  EXPECT_TRUE(collecter.calls.empty());

  // A stop while the newest number is confirmed, and one during the replay: the stop status, the volume
  // unhandled, the stream closed.
  fs.failListing = false;
  for (int question : {1, 2}) {
    testsupport::CRecordingFeedback stopping;
    stopping.stopFromQuestion(question);
    collecter.calls.clear();
    collectFolderChanges(&monitor, folder.path().c_str(), node, {&collecter, &fs, &stopping, true, nullptr}, status);
    EXPECT_EQ(status.m_level, 2) << question;
    EXPECT_STREQ(status.m_message.c_str(), "stopped");
    EXPECT_FALSE(monitor.m_handledDevices.contains(device));
    EXPECT_EQ(monitor.m_stream, nullptr);
    // By the second question the mount points have been reported, but "/Vol/docs" has not.
    if (question == 2)
      EXPECT_EQ(collecter.calls, (std::vector<SCollected>{{"", false, true}, {"/Vol", false, true}}));
    else
      EXPECT_TRUE(collecter.calls.empty());
  }

  // The next try of the same volume runs again and replays.
  testsupport::CRecordingFeedback calm;
  collecter.calls.clear();
  collectFolderChanges(&monitor, folder.path().c_str(), node, {&collecter, &fs, &calm, true, nullptr}, status);
  EXPECT_EQ(status.m_level, 0) << status.m_message.c_str();
  EXPECT_TRUE(monitor.m_handledDevices.valueForKey(device));
  // The stopped tries left the volume unhandled and the saved 100 in place, so event 101 is
  // replayed now, after the two mount points.
  EXPECT_EQ(collecter.calls.back(), (SCollected{"/Vol/docs", false, false}));
}

// Every way a journal cannot be trusted since the saved number 101 costs a full scan of the volume,
// forced past the rules, with one line that says why; nothing named in the journal can be missed.
TEST_F(DriverTest, EveryUnusableJournalCostsAFullScanWithOneLine) {
  const std::string journal = eventJournalPath(eventJournalFolder(), device);
  const int64_t now = currentMicroseconds();
  // The journal holds its gap record 100, "/docs/a.txt" 101, "/photos" 102 and "/music" 103 when a
  // case begins: a header of 32 bytes and records of 28 bytes and the path.
  const off_t after101 = 32 + 29 + 39;
  struct {
    const char* what;
    // Runs once the four records are written. An ASSERT inside it leaves only the lambda, and the
    // case then goes on to its checks.
    std::function<void()> spoil;
    std::string why;  // the end of the one line "full scan of /Vol: ..."
    bool asNobody = false;
  } cases[] = {
      {"the recorder is not running", [&] { writer.close(); }, " is not being recorded"},
      {"the recorder is still starting: no journal yet",
       [&] {
         writer.close();
         unlink(journal.c_str());
       },
       "no event journal "},
      {"the recorder started again",
       [&] {
         writer.close();
         std::string error;
         // Opened with the same third argument as in openJournal: the earlier records remain, and
         // the new session leaves a gap that the replay runs into.
         ASSERT_TRUE(writer.open(eventJournalFolder(), device, 1, 1, error)) << error;
         record(kEventItemModified | kEventItemIsFile, "/late.txt");
       },
       "events went unrecorded (the recorder started again)"},
      {"the recorder's queue overflowed", [&] { record(kEventMustScanSubDirs | kEventKernelDropped, "/"); },
       "the recorder lost events (its queue overflowed)"},
      {"the journal was cut to its newer half past the saved number",
       [&] {
         // The journal holds 32 + 29 + 39 + 35 + 34 = 169 bytes by now, and the twenty bulk
         // records add 10 x 35 + 10 x 36 = 710. The total of 879 passes 600 and forces the cut.
         writer.setSizeLimit(600);
         for (int i = 0; i < 20; ++i) record(kEventItemModified | kEventItemIsFile, "/bulk/" + std::to_string(i));
       },
       " no longer holds the events after 101"},
      {"another volume was mounted on the device",
       [&] {
         writer.close();
         std::string error;
         // The third argument differs from the 1 used before. The journal then no longer offers
         // the events after 101, whereas the restart above keeps them and shows a gap.
         ASSERT_TRUE(writer.open(eventJournalFolder(), device, 2, 1, error)) << error;
       },
       " no longer holds the events after 101"},
      {"the journal was cut short and written on",
       [&] {
         // Byte 100 is the end of record 101, so 102 and 103 vanish under a writer that is still
         // open and records once more.
         ASSERT_EQ(0, truncate(journal.c_str(), after101));
         record(kEventItemModified | kEventItemIsFile, "/late.txt");
       },
       " is damaged after event 101"},
      {"an event out of order",
       [&] { ASSERT_TRUE(testsupport::patchFileBytes(journal, -1, testsupport::eventRecordBytes(102, 0, now, "/x"))); },
       " is damaged after event 103"},
      {"a journal of another device under its name",
       [&] { ASSERT_TRUE(testsupport::patchFileBytes(journal, 16, std::string("\x01\x02\x03\x04", 4))); },
       " belongs to device "},
      {"ids that jump inside a session",
       [&] {
         // Offset -1 adds the bytes at the end. A record 200 behind 103 is in rising order but
         // leaves out 104 to 199, so it counts as missing events; the record 102 put behind 103
         // further up goes backwards and counts as damage.
         ASSERT_TRUE(testsupport::patchFileBytes(
             journal, -1, testsupport::eventRecordBytes(200, kEventItemIsFile, now, "/late.txt")));
       },
       "events are missing from the journal or it can no longer be read"},
      {"a journal folder its reader may not open", [] {}, "cannot get last event for ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writer.close();
    // The writer is shared by all cases, so the 600-byte limit of the cut case has to be undone.
    writer.setSizeLimit(64ull << 20);
    unlink(journal.c_str());
    openJournal(device, 100);
    record(kEventItemModified | kEventItemIsFile, "/docs/a.txt");
    record(kEventItemCreated | kEventItemIsDir, "/photos");
    record(kEventItemCreated | kEventItemIsDir, "/music");
    c.spoil();
    CMacMonitor fresh;
    CRecordingCollecter into;
    testsupport::CRecordingFeedback messages;
    // With 101 saved, a replay still needs 102 and 103, the part of the journal most cases spoil.
    fresh.m_startEvents["/Vol"] = 101;
    // Kept as a lambda so that the same call can run here or under nobody's identity.
    auto run = [&] {
      collectFolderChanges(&fresh, folder.path().c_str(), node, {&into, &fs, &messages, true, nullptr}, status);
    };
    if (c.asNobody) {
      // Lets nobody reach the folder being checked, so that the journal folder is what stops the
      // reader.
      ASSERT_EQ(0, chmod(folder.path().c_str(), 0755));
      // Skipping leaves the whole test, not just this case; as this case is the last in the table,
      // the others have run by then.
      if (!testsupport::runAsNobody(run)) GTEST_SKIP() << "cannot take nobody's identity";
    } else {
      run();
    }
    EXPECT_EQ(status.m_level, 0) << status.m_message.c_str();
    // Searched for rather than compared in full, because trouble found midway comes after mount
    // points and perhaps some events have been reported.
    EXPECT_NE(std::find(into.calls.begin(), into.calls.end(), SCollected{"/Vol", true, true}), into.calls.end());
    std::vector<std::string> lines;
    // Other lines, such as the count of changed folders, are let through. The "OSX bug" line is
    // counted so that a full scan explained that way fails the checks below.
    for (const std::string& text : messages.texts())
      if (text.rfind("full scan of ", 0) == 0 || text.rfind("OSX bug", 0) == 0) lines.push_back(text);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("full scan of /Vol: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.why), std::string::npos) << lines[0];
  }
}

TEST(CChangeMonitorCollect, ClearStateForgetsNumbersChangesAndRules) {
  CMacMonitor monitor;
  CFolderMatchList rules("/Vol");
  monitor.m_matchList = &rules;
  monitor.m_startEvents["/"] = 5;
  monitor.m_lastEvents["/Vol"] = 9;
  monitor.m_handledDevices[kDevice] = true;
  monitor.m_collectedChanges.m_eventNumbers["/"] = 3;
  EXPECT_TRUE(monitor.collectChange("/Vol/a", true, false));
  monitor.clearState();
  EXPECT_EQ(0u, monitor.m_startEvents.count());
  EXPECT_EQ(0u, monitor.m_lastEvents.count());
  EXPECT_EQ(0u, monitor.m_handledDevices.count());
  EXPECT_TRUE(monitor.m_collectedChanges.isEmpty());
  // clearState empties the collected changes but keeps the tree's event numbers.
  EXPECT_EQ(3u, monitor.m_collectedChanges.m_eventNumbers["/"]);
  // The rules are only pointed to, and the pointer is dropped; until it is set again, unforced
  // changes are not taken.
  EXPECT_EQ(nullptr, monitor.m_matchList);
  // Starts at 1 so that the 0 expected below must have been written by the call.
  uint64_t done = 1;
  monitor.isHistoryDone(done);
  EXPECT_EQ(0u, done);
}
