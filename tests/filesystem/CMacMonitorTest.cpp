// The change monitor reading a root-only journal through the local file system, on a thread that runs
// as nobody, with the helper daemon's stand-in as the local file system's daemon side.
#include "filesystem/CMacMonitor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filesystem/CLocalFileSystem.h"
#include "platform/eventjournal.h"
#include "platform/eventjournalcopy.h"
#include "tests/support/CHelperDaemonStandIn.h"
#include "tests/support/NobodyThread.h"
#include "tests/support/TempFolder.h"

using namespace platform;

namespace {

// Keeps every change it is given.
class CKeepingCollecter : public CMonitorCollecter {
 public:
  // Folds the recursive flag into the recorded text, so one comparison of strings checks path and
  // flag together; the third argument is not recorded.
  bool collectChange(const TString& path, bool recursively, bool) override {
    calls.push_back(std::string(path.c_str()) + (recursively ? " recursively" : ""));
    return true;
  }
  std::vector<std::string> calls;
};

SNode deviceNode(int64_t device) {
  SNode node;
  node.type = node_folder;
  node.device = device;
  return node;
}

// Gives a process number that has just stopped being in use. waitpid matters: without it the
// exited child would stay as a zombie and its number would still count as taken. The system may
// hand the number out again later, so it is fetched right where it is needed.
pid_t deadPid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

constexpr int64_t kDevice = 5151;

}  // namespace

// Writes a journal with two changes and a live mark, then lets the monitor read it three times:
// normally, with a mark naming a dead process, and with a daemon that refuses commands.
TEST(CMacMonitorThroughDaemon, ReplaysARootOnlyJournalOnlyWhileItsRecorderLives) {
  testsupport::CRedirectedSystem system;
  CEventJournalWriter writer;
  std::string error;
  ASSERT_TRUE(writer.open(eventJournalFolder(), kDevice, 1, 100, error)) << error;
  uint64_t id = 0;
  ASSERT_TRUE(writer.append(kEventItemModified | kEventItemIsFile, "/docs/a.txt", id, error));
  ASSERT_TRUE(writer.append(kEventItemRenamed | kEventItemIsDir, "/photos", id, error));
  ASSERT_TRUE(writer.flush(false, error)) << error;
  // append hands back the record's id through the same variable, so after the second append it
  // holds the newest one, which lastEventId has to report.
  const uint64_t newest = id;
  ASSERT_TRUE(writeEventJournalLiveMark(eventJournalFolder(), kDevice, error)) << error;
  const std::string mark = eventJournalLiveMarkPath(eventJournalFolder(), kDevice);

  struct SCase {
    const char* what;
    bool staleMark;
    bool daemonDown;
  } cases[] = {{"live", false, false}, {"recorder gone", true, false}, {"daemon down", false, true}};
  // The order of the cases matters: the stale mark is written to disk and not restored, so the
  // "daemon down" case still runs with it and must report the refused connection instead.
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.staleMark) {
      std::string text;
      ASSERT_TRUE(testsupport::readFileBytes(mark, text));
      // Swaps the first line alone. The rest of the text starts at its line break, so the start
      // and boot lines stay as the writer left them.
      ASSERT_TRUE(testsupport::writeFileBytes(mark, "pid " + std::to_string(deadPid()) + text.substr(text.find('\n'))));
    }
    auto* daemon = new testsupport::CHelperDaemonStandIn();
    if (c.daemonDown)
      daemon->setFaultHook([](const std::string&, EErrorCode& status) {
        status.setFailure("cannot send command: connection refused");
        return true;
      });
    CLocalFileSystem local(daemon);
    CMacMonitor monitor;
    CKeepingCollecter collecter;
    EErrorCode lastStatus, startStatus;
    uint64_t last = 0;
    bool replayed = false;
    // The results leave the thread through captured variables and are checked after it has ended.
    ASSERT_TRUE(testsupport::runAsNobody([&] {
      // This thread may not open the journal itself.
      EXPECT_TRUE(eventJournalRefused(eventJournalFolder(), kDevice));
      monitor.m_collecter = &collecter;
      monitor.lastEventId(deviceNode(kDevice), last, &local, nullptr, lastStatus);
      monitor.startMonitor(deviceNode(kDevice), "/Vol", 100, &local, startStatus);
      // Without a started monitor there is nothing to run or stop, and replayed stays false.
      if (startStatus.isFailure()) return;
      uint64_t done = 0;
      EErrorCode step;
      // The limit of 50 rounds turns a replay that does not end into a failed check instead of a
      // hanging test.
      for (int i = 0; i < 50 && !monitor.isHistoryDone(done); ++i) monitor.runMonitor(&local, step);
      replayed = monitor.isHistoryDone(done);
      EErrorCode stopping;
      monitor.stopMonitor(stopping);
    }));
    if (!c.staleMark && !c.daemonDown) {
      EXPECT_TRUE(lastStatus.isSuccess()) << lastStatus.m_message.c_str();
      EXPECT_EQ(last, newest);
      EXPECT_TRUE(startStatus.isSuccess()) << startStatus.m_message.c_str();
      EXPECT_TRUE(replayed);
      // A changed file is reported as its folder, so /docs/a.txt under the root /Vol becomes
      // /Vol/docs. A renamed folder is reported itself, and recursively.
      EXPECT_EQ(collecter.calls, (std::vector<std::string>{"/Vol/docs", "/Vol/photos recursively"}));
      const auto calls = daemon->calls();
      EXPECT_NE(std::find(calls.begin(), calls.end(), "openFile"), calls.end());
    } else {
      // Either way the journal cannot be used: the caller scans the volume in full.
      EXPECT_TRUE(lastStatus.isFailure());
      EXPECT_NE(std::string(lastStatus.m_message.c_str()).find("cannot get last event for 5151, "), std::string::npos)
          << lastStatus.m_message.c_str();
      EXPECT_TRUE(startStatus.isFailure());
      EXPECT_TRUE(collecter.calls.empty());
      if (c.staleMark)
        EXPECT_NE(std::string(lastStatus.m_message.c_str()).find("its recorder is gone"), std::string::npos)
            << lastStatus.m_message.c_str();
      else
        EXPECT_NE(std::string(lastStatus.m_message.c_str()).find("connection refused"), std::string::npos)
            << lastStatus.m_message.c_str();
    }
    EErrorCode ignored;
    local.destroy(ignored);
  }
}

TEST(CMacMonitorThroughDaemon, LiveMarkCountsOnlyForTheRunningProcessThatWroteIt) {
  testsupport::CTempFolder folder;
  std::string error;
  ASSERT_TRUE(writeEventJournalLiveMark(folder.path(), 7, error)) << error;
  std::string text;
  ASSERT_TRUE(testsupport::readFileBytes(eventJournalLiveMarkPath(folder.path(), 7), text));
  struct stat st = {};
  ASSERT_EQ(stat(eventJournalLiveMarkPath(folder.path(), 7).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(eventJournalLiveMarkCurrent(text));
  const std::string rest = text.substr(text.find('\n'));
  // The first three texts each replace one line of a valid mark, so a check that ignored the
  // process number, the start or the boot would accept one of them. The last two have no usable
  // number at all.
  const std::string cases[] = {
      "pid " + std::to_string(deadPid()) + rest,                                     // gone
      text.substr(0, text.find("start ")) + "start 1" + text.substr(text.find("\nboot")),  // pid taken again
      text.substr(0, text.find("boot ")) + "boot 00000000-0000-0000-0000-000000000000\n",  // an earlier boot
      "",
      "pid x\nstart 1\nboot 1\n",
  };
  for (const std::string& stale : cases) EXPECT_FALSE(eventJournalLiveMarkCurrent(stale)) << stale;
  removeEventJournalLiveMark(folder.path(), 7);
  EXPECT_NE(access(eventJournalLiveMarkPath(folder.path(), 7).c_str(), F_OK), 0);
}
