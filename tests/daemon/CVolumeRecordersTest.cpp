// The daemon's change recorders: in this process on a loop-mounted ext4, and inside the real daemon
// under its supervisor, replayed by the change monitor on a thread that runs as nobody.
#include "daemon/CVolumeRecorders.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/CServerSessings.h"
#include "filesystem/CLocalFileSystem.h"
#include "filesystem/CLocalServerSettings.h"
#include "filesystem/CUnixFileSystem.h"
#include "foundation/crypto.h"
#include "platform/paths.h"
#include "protocol/CZvfFileSystem.h"
#include "filesystem/CMacMonitor.h"
#include "platform/eventjournal.h"
#include "platform/eventjournalcopy.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/LoopMount.h"
#include "tests/support/NobodyThread.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/SupervisedWardend.h"
#include "tests/support/TempFolder.h"

using namespace platform;

namespace {

const std::string kSupervisor = testsupport::toolPath("supervisor");

// Sets an environment variable for the object's life.
class CEnvironment {
 public:
  CEnvironment(const char* name, const std::string& value) : m_name(name) {
    const char* old = getenv(name);
    m_had = old != nullptr;
    if (old) m_old = old;
    setenv(name, value.c_str(), 1);
  }
  ~CEnvironment() {
    if (m_had)
      setenv(m_name, m_old.c_str(), 1);
    else
      unsetenv(m_name);
  }

 private:
  const char* m_name;
  std::string m_old;
  bool m_had = false;
};

int64_t deviceOf(const std::string& path) {
  struct stat st = {};
  stat(path.c_str(), &st);
  return journalDeviceNumber(st.st_dev);
}

bool writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// The changes every test makes on the volume, after `prepare` made its starting state: an item
// created, one changed, one renamed and one deleted, each in a folder of its own.
void prepare(const std::string& mount) {
  for (const char* folder : {"/created", "/changed", "/renamed", "/deleted", "/untouched"})
    mkdir((mount + folder).c_str(), 0755);
  writeText(mount + "/changed/file.txt", "old");
  writeText(mount + "/renamed/old.txt", "x");
  writeText(mount + "/deleted/gone.txt", "x");
  writeText(mount + "/untouched/file.txt", "x");
}
void change(const std::string& mount) {
  writeText(mount + "/created/new.txt", "new");
  writeText(mount + "/changed/file.txt", "changed");
  rename((mount + "/renamed/old.txt").c_str(), (mount + "/renamed/new.txt").c_str());
  unlink((mount + "/deleted/gone.txt").c_str());
}
const std::vector<std::string> kChangedPaths = {"/created/new.txt", "/changed/file.txt", "/renamed/old.txt",
                                                "/renamed/new.txt", "/deleted/gone.txt"};

// Whether the journal holds a record of every path, polling until the deadline.
bool journalHolds(const std::string& journal, const std::vector<std::string>& paths, int seconds,
                  const std::function<void()>& step = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    if (step) step();
    std::vector<SEventRecord> records;
    std::string error;
    if (readEventJournal(journal, records, error)) {
      bool all = true;
      for (const std::string& path : paths)
        all = all && std::any_of(records.begin(), records.end(), [&](const SEventRecord& r) { return r.path == path; });
      if (all) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!step) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

uint64_t lastRecordId(const std::string& journal) {
  SEventJournalInfo info;
  std::string error;
  return readEventJournalInfo(journal, info, error) ? info.lastId : 0;
}

// Keeps every change the monitor hands over.
class CKeepingCollecter : public CMonitorCollecter {
 public:
  bool collectChange(const TString& path, bool recursively, bool) override {
    calls.push_back(std::string(path.c_str()) + (recursively ? " recursively" : ""));
    return true;
  }
  std::vector<std::string> calls;
};

// Replays the volume's journal from `since` through `local` on a thread that runs as nobody: the
// folders collected, or the failure's message.
std::vector<std::string> replayAsNobody(CBaseFileSystem* local, const std::string& mount, uint64_t since,
                                        std::string& failure) {
  CKeepingCollecter collecter;
  CMacMonitor monitor;
  monitor.m_collecter = &collecter;
  SNode node;
  node.type = node_folder;
  node.device = deviceOf(mount);
  failure.clear();
  EXPECT_TRUE(testsupport::runAsNobody([&] {
    EErrorCode status;
    uint64_t last = 0;
    monitor.lastEventId(node, last, local, nullptr, status);
    if (status.isSuccess()) monitor.startMonitor(node, mount.c_str(), since, local, status);
    if (status.isFailure()) {
      failure = status.m_message.c_str();
      return;
    }
    uint64_t done = 0;
    for (int i = 0; i < 100 && !monitor.isHistoryDone(done); ++i) monitor.runMonitor(local, status);
    if (!monitor.isHistoryDone(done)) failure = "the replay did not end";
    monitor.stopMonitor(status);
  }));
  std::sort(collecter.calls.begin(), collecter.calls.end());
  collecter.calls.erase(std::unique(collecter.calls.begin(), collecter.calls.end()), collecter.calls.end());
  return collecter.calls;
}

}  // namespace

TEST(CVolumeRecorders, RecordsANamedVolumeAndTellsOnceOfOneItCannotMark) {
  testsupport::CLoopMount mount;
  SKIP_UNLESS_MOUNTED(mount);
  testsupport::CTempFolder journals;
  prepare(mount.path());
  // /proc cannot be marked: its items have no handles.
  CEnvironment named("TESSALY_RECORDED_VOLUMES", mount.path() + ":/proc");
  testsupport::CRecordingFeedback feedback;
  {
    CVolumeRecorders recorders(journals.path(), &feedback);
    recorders.update();
    ASSERT_EQ(recorders.recordedMountPoints(), std::vector<std::string>{mount.path()});
    const std::string journal = eventJournalPath(journals.path(), deviceOf(mount.path()));
    std::string mark;
    ASSERT_TRUE(testsupport::readFileBytes(eventJournalLiveMarkPath(journals.path(), deviceOf(mount.path())), mark));
    EXPECT_TRUE(eventJournalLiveMarkCurrent(mark));

    change(mount.path());
    EXPECT_TRUE(journalHolds(journal, kChangedPaths, 10, [&] { recorders.process(100); }));
    recorders.update();
    recorders.closeAll();
    SEventJournalInfo info;
    std::string error;
    ASSERT_TRUE(readEventJournalInfo(journal, info, error)) << error;
    EXPECT_FALSE(info.live);
    EXPECT_NE(access(eventJournalLiveMarkPath(journals.path(), deviceOf(mount.path())).c_str(), F_OK), 0);
  }
  int cannot = 0;
  for (const auto& message : feedback.messages())
    if (message.second.rfind("volume recorder: cannot record /proc: ", 0) == 0) ++cannot;
  EXPECT_EQ(cannot, 1);
}

TEST(CVolumeRecorders, NothingNamedRecordsNothing) {
  testsupport::CTempFolder journals;
  CEnvironment named("TESSALY_RECORDED_VOLUMES", "");
  CVolumeRecorders recorders(journals.path(), nullptr);
  recorders.update();
  EXPECT_TRUE(recorders.recordedMountPoints().empty());
}

// The daemon's recorder thread fills the journal; the change monitor, as nobody, reads it through the
// local file system, whose refused opens go to the real daemon; a killed daemon leaves a stale journal,
// and after its restart the gap record turns the next replay into a full scan; with the daemon gone
// the journal cannot be read at all (the caller then scans in full).
TEST(CVolumeRecorders, DaemonJournalReplaysThroughTheDaemonAndAKillLeavesAGap) {
  testsupport::CLoopMount mount;
  SKIP_UNLESS_MOUNTED(mount);
  prepare(mount.path());
  testsupport::CSupervisedWardend supervised(kSupervisor);
  supervised.process().setRecordedVolumes(mount.path());
  // This process uses the daemon's fixed paths and port.
  CEnvironment root("TESSALY_ROOT", supervised.process().root());
  CEnvironment home("HOME", supervised.process().home());
  CEnvironment port("TESSALY_PORT_5642", std::to_string(supervised.process().commandPort()));
  // The application's credentials belong to nobody, who handed them to the daemon.
  CLocalServerSettings credentials;
  EErrorCode status;
  credentials.save(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  const std::string credentialsPath = platform::resolveFixedPath(kLocalServerLocation);
  ASSERT_EQ(chown(credentialsPath.c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
  for (std::string folder = credentialsPath.substr(0, credentialsPath.rfind('/'));
       folder.size() >= supervised.process().home().size(); folder = folder.substr(0, folder.rfind('/')))
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0) << folder;
  {
    const std::string settingsPath = supervised.process().fixedPath("/Users/Shared/tessaly/server.settings");
    std::filesystem::create_directories(settingsPath.substr(0, settingsPath.rfind('/')));
    CUnixFileSystem fs;
    CServerSessings stored(TString(settingsPath.c_str()), &fs, nullptr, nullptr);
    TString digest;
    sha256Buffer(credentials.m_password.data(), static_cast<uint32_t>(credentials.m_password.length()), digest, status);
    stored.m_users[credentials.m_userName] = digest;
    stored.m_userOwners[credentials.m_userName] = std::to_string(testsupport::kNobodyId).c_str();
    stored.save(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  ASSERT_TRUE(supervised.install(testsupport::wardendProgram()));
  ASSERT_TRUE(supervised.start()) << supervised.process().log();
  const std::string folder = supervised.process().fixedPath("/var/lib/tessaly/events");
  const std::string journal = eventJournalPath(folder, deviceOf(mount.path()));
  // The recorder starts with the daemon: its session's gap record comes first.
  ASSERT_TRUE(journalHolds(journal, {"/"}, 20)) << supervised.process().log();
  const uint64_t before = lastRecordId(journal);

  change(mount.path());
  ASSERT_TRUE(journalHolds(journal, kChangedPaths, 20));

  CLocalFileSystem local(new CZvfFileSystem());
  std::string failure;
  const std::string m = mount.path();
  EXPECT_EQ(replayAsNobody(&local, m, before, failure),
            (std::vector<std::string>{m + "/changed", m + "/created", m + "/deleted", m + "/renamed"}))
      << failure;
  EXPECT_EQ(failure, "");
  const uint64_t seen = lastRecordId(journal);

  // Killed and started again: the new session begins with a gap record.
  pid_t supervisorPid = 0, daemon = 0;
  ASSERT_TRUE(supervised.readState(supervisorPid, daemon));
  ASSERT_EQ(kill(daemon, SIGKILL), 0);
  ASSERT_GT(supervised.waitForWardend(daemon, 20), 0) << supervised.process().log();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (lastRecordId(journal) <= seen && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GT(lastRecordId(journal), seen);
  EXPECT_EQ(replayAsNobody(&local, m, seen, failure), (std::vector<std::string>{m + " recursively"})) << failure;

  // Without the daemon nothing is replayed, and the failure says why.
  int exitCode = -1;
  ASSERT_TRUE(supervised.stop(20, exitCode));
  EXPECT_TRUE(replayAsNobody(&local, m, seen, failure).empty());
  EXPECT_NE(failure.find("cannot get last event for "), std::string::npos) << failure;

  EErrorCode ignored;
  local.destroy(ignored);
}
