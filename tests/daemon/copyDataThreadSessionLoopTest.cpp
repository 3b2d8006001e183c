// The status page's copy transfers, run in this process on real folders, with an injected clock and
// recorded sleeps.
#include "daemon/copyDataThreadSessionLoop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "daemon/CServerSessings.h"
#include "filesystem/CUnixFileSystem.h"
#include "tests/support/FakeClock.h"
#include "tests/support/RecordedSleeps.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TmpfsMount.h"

namespace {

std::string contents(const std::string& path) {
  std::string bytes;
  testsupport::readFileBytes(path, bytes);
  return bytes;
}

// lstat looks at the entry itself and does not follow a link. The mask drops the file type and
// keeps the permission, set-id and sticky bits: 0100751 becomes 0751. A missing entry gives 0,
// which no test here expects.
mode_t modeOf(const std::string& path) {
  struct stat st = {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Makes a transfer that has not been tried: status "Wait" and, as long as nobody sets it, not
// done.
STransfer transfer(const std::string& from, const std::string& to) {
  STransfer t;
  t.m_from = from.c_str();
  t.m_to = to.c_str();
  t.m_status = "Wait";
  return t;
}

// Holds the settings whose transfer list the copy code works on, with the settings file in a
// temporary folder. The order of the members matters: m_settings is built from m_work and m_fs, so
// these come first and are destroyed last.
class CopyTransfers : public ::testing::Test {
 protected:
  CopyTransfers() : m_settings(TString(m_work.sub("server.settings").c_str()), &m_fs, nullptr, nullptr) {}

  // The transfers as (from, status, done).
  std::vector<std::string> describe() {
    // The list is read under the settings' own lock, the one the tests also take when they change
    // the list beside a running pass.
    std::vector<std::string> out;
    CTyLockGuard guard(m_settings.m_lock);
    for (const STransfer& t : m_settings.m_transfers)
      out.push_back(std::string(t.m_from.c_str()) + " | " + t.m_status.c_str() + (t.m_bdone ? " | done" : ""));
    return out;
  }

  testsupport::CTempFolder m_work;
  CUnixFileSystem m_fs;
  CServerSessings m_settings;
};

}  // namespace

TEST_F(CopyTransfers, ATreeIsCopiedWithContentsAndModesAndMarkedComplete) {
  const std::string from = m_work.sub("source tree"), to = m_work.sub("copy");
  std::filesystem::create_directories(from + "/sub/deeper");
  ASSERT_TRUE(testsupport::writeFileBytes(from + "/top.sh", "#!/bin/sh\n"));
  // The different last bytes would expose a copy that is cut short or repeats a block.
  ASSERT_TRUE(testsupport::writeFileBytes(from + "/sub/deeper/data.bin", std::string(300000, '\x5A') + "end"));
  // These modes differ from the 0644 and 0755 that new files and folders get under the usual
  // umask, so they can match only if the copy sets them.
  ASSERT_EQ(chmod((from + "/top.sh").c_str(), 0751), 0);
  ASSERT_EQ(chmod((from + "/sub/deeper/data.bin").c_str(), 0640), 0);
  ASSERT_EQ(chmod((from + "/sub").c_str(), 0710), 0);
  m_settings.m_transfers.addTail(transfer(from, to));

  // The loop's first pass comes after 15 waits of 2 seconds: within 30 s of the daemon's start.
  testsupport::CRecordedSleeps sleeps;
  testsupport::CRecordingFeedback feedback;
  // The loop asks before each wait whether to stop. Questions 1 to 15 let it sleep 2 seconds each,
  // 30 in all, the pass runs, and question 16 ends the loop.
  feedback.stopFromQuestion(16);
  copyDataLoop(&m_settings, &feedback);
  EXPECT_EQ(sleeps.sleeps(), std::vector<int>(15, 2));

  EXPECT_EQ(describe(), std::vector<std::string>{from + " | Complete | done"});
  EXPECT_EQ(contents(to + "/top.sh"), "#!/bin/sh\n");
  EXPECT_EQ(contents(to + "/sub/deeper/data.bin"), std::string(300000, '\x5A') + "end");
  EXPECT_EQ(modeOf(to + "/top.sh"), 0751u);
  EXPECT_EQ(modeOf(to + "/sub/deeper/data.bin"), 0640u);
  EXPECT_EQ(modeOf(to + "/sub"), 0710u);
  // The outcome was saved; a done transfer is never copied again.
  CServerSessings stored(TString(m_work.sub("server.settings").c_str()), &m_fs, nullptr, nullptr);
  EErrorCode status;
  // The qualified name calls the base template's load directly, whatever CServerSessings itself
  // declares under that name.
  stored.TSettingsFile<CServerSessings>::load(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  ASSERT_EQ(stored.m_transfers.count(), 1u);
  EXPECT_TRUE(stored.m_transfers.head()->m_element.m_bdone);
  // Starts as true, so that the false expected below has to be written by the pass.
  bool copied = true;
  copyTransferPass(&m_settings, copied, status);
  EXPECT_FALSE(copied);
}

TEST_F(CopyTransfers, AMissingSourceShowsTheFailureAndWaits180SecondsButNotAfterARestart) {
  // The second value is the monotonic clock in microseconds: the first attempt happens at second
  // 1000.
  testsupport::CFakeClock clock(1700000000, 1000 * 1000000ll);
  const std::string from = m_work.sub("missing");
  m_settings.m_transfers.addTail(transfer(from, m_work.sub("copy")));
  bool copied = false;
  EErrorCode status;
  copyTransferPass(&m_settings, copied, status);
  ASSERT_TRUE(copied);
  // A failed copy is recorded in the transfer's own status; the status of the pass stays a
  // success.
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // A copy of the element, so the checks look at the state right after the first attempt.
  const STransfer failed = m_settings.m_transfers.head()->m_element;
  EXPECT_FALSE(failed.m_bdone);
  EXPECT_NE(std::string(failed.m_status.c_str()).find(from), std::string::npos) << failed.m_status.c_str();
  EXPECT_FALSE(failed.m_status == "Wait");

  struct SStep {
    int64_t at;  // monotonic seconds
    bool tried;
  } steps[] = {{1001, false}, {1180, false}, {1181, true}};
  // The attempt at 1000 failed. At 1180 exactly 180 seconds have passed and the transfer still
  // waits; at 1181 it is tried again.
  for (const SStep& step : steps) {
    SCOPED_TRACE(step.at);
    clock.setMonotonic(step.at * 1000000);
    copyTransferPass(&m_settings, copied, status);
    EXPECT_EQ(copied, step.tried);
  }

  // The wait is not stored: after a restart the failed transfer is due at once.
  CServerSessings restarted(TString(m_work.sub("server.settings").c_str()), &m_fs, nullptr, nullptr);
  restarted.TSettingsFile<CServerSessings>::load(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // The clock still stands at 1181, where the last attempt failed, so m_settings would have to
  // wait. The freshly loaded settings know nothing of that attempt and try at once.
  copyTransferPass(&restarted, copied, status);
  EXPECT_TRUE(copied);
}

TEST_F(CopyTransfers, TwoDueTransfersRunOnePerPassInListOrder) {
  for (const char* name : {"first", "second"})
    ASSERT_TRUE(testsupport::writeFileBytes(m_work.sub(name), name));
  m_settings.m_transfers.addTail(transfer(m_work.sub("first"), m_work.sub("first copy")));
  m_settings.m_transfers.addTail(transfer(m_work.sub("second"), m_work.sub("second copy")));
  bool copied = false;
  EErrorCode status;
  // Both transfers are due, yet this pass takes only the first; the second keeps "Wait" and has no
  // target file until the next pass.
  copyTransferPass(&m_settings, copied, status);
  EXPECT_EQ(describe(), (std::vector<std::string>{m_work.sub("first") + " | Complete | done",
                                                  m_work.sub("second") + " | Wait"}));
  EXPECT_NE(access(m_work.sub("second copy").c_str(), F_OK), 0);
  copyTransferPass(&m_settings, copied, status);
  EXPECT_EQ(describe(), (std::vector<std::string>{m_work.sub("first") + " | Complete | done",
                                                  m_work.sub("second") + " | Complete | done"}));
  EXPECT_EQ(contents(m_work.sub("second copy")), "second");
}

TEST_F(CopyTransfers, ATransferRemovedWhileItIsCopiedStaysRemoved) {
  // A source large enough that the copy is still under way when the target file shows up.
  const std::string from = m_work.sub("large"), to = m_work.sub("large copy");
  const size_t size = 256u << 20;
  {
    int fd = open(from.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(1 << 20, '\x33');
    for (size_t done = 0; done < size; done += block.size())
      ASSERT_EQ(write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    close(fd);
  }
  // A done transfer stands in front and must stay untouched, so an outcome written to the wrong
  // entry after the removal would show.
  m_settings.m_transfers.addTail(transfer(m_work.sub("other"), m_work.sub("other copy")));
  m_settings.m_transfers.head()->m_element.m_bdone = true;
  m_settings.m_transfers.addTail(transfer(from, to));

  // Atomic because the test's thread polls it while the pass runs. The variables copied and status
  // are not, and are read only after join.
  std::atomic<bool> finished{false};
  bool copied = false;
  EErrorCode status;
  std::thread pass([&] {
    copyTransferPass(&m_settings, copied, status);
    finished = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits for the target to appear, for the pass to end or for 60 seconds. It yields instead of
  // sleeping, so that little of the copy is missed.
  while (access(to.c_str(), F_OK) != 0 && !finished && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  bool removedDuringCopy = false;
  {
    CTyLockGuard guard(m_settings.m_lock);
    struct stat st = {};
    // A target still shorter than the 256 MiB source shows that the copy was under way while this
    // thread held the lock. The pass therefore cannot hold the lock for the whole copy.
    removedDuringCopy = !finished && stat(to.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) < size;
    // The copied transfer was added last, so the tail is the one to remove.
    m_settings.m_transfers.removeAt(m_settings.m_transfers.tail());
  }
  pass.join();
  // On a fast disk the copy can end first; the removal then proves nothing and the test is skipped
  // rather than failed.
  if (!removedDuringCopy) GTEST_SKIP() << "the copy ended before the transfer could be removed";
  EXPECT_TRUE(copied);
  // The remaining entry shows "Wait" with done, as it was set up by hand: the pass neither brought
  // the removed transfer back nor wrote its outcome here.
  EXPECT_EQ(describe(), std::vector<std::string>{m_work.sub("other") + " | Wait | done"});
}

TEST(CopyTransfersOnAFullDisk, AFailedSaveIsLoggedAndLaterTransfersStillRun) {
  testsupport::CTmpfsMount disk(256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  testsupport::CTempFolder work;
  CUnixFileSystem fs;
  // Only the settings file lies on the small disk. Sources and targets are in an ordinary folder,
  // so the copies succeed and just the saves fail.
  CServerSessings settings(TString(disk.sub("server.settings").c_str()), &fs, nullptr, nullptr);
  for (const char* name : {"first", "second"}) {
    ASSERT_TRUE(testsupport::writeFileBytes(work.sub(name), name));
    settings.m_transfers.addTail(transfer(work.sub(name), work.sub(std::string(name) + " copy")));
  }
  // Fill the disk to its last byte.
  {
    int fd = open(disk.sub("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    // Whole blocks first; when no more of them can be written, single bytes use up whatever a
    // partial block left.
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
  }
  testsupport::CRecordedSleeps sleeps;
  testsupport::CRecordingFeedback feedback;
  // Fifteen questions come before each pass, so two passes take 30 and the 31st stops the loop.
  feedback.stopFromQuestion(31);  // two passes, then the stop
  copyDataLoop(&settings, &feedback);
  const auto texts = feedback.texts();
  // One line for each failed save and one for the stop. A failed save must not end the loop.
  ASSERT_EQ(texts.size(), 3u);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(texts[i].rfind("copyDataThreadSessionLoop error cannot save CServerSessings, ", 0), 0u) << texts[i];
  EXPECT_EQ(texts[2], "copyDataThreadSessionLoop error stopped");
  EXPECT_EQ(contents(work.sub("first copy")), "first");
  // The second file can be copied only if the first transfer counts as done in memory although
  // that was never saved; otherwise the second pass would take the first one again.
  EXPECT_EQ(contents(work.sub("second copy")), "second");
}
