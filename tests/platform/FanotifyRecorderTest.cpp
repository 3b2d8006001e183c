#include "platform/fanotifyrecorder.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/LoopMount.h"
#include "tests/support/TempFolder.h"

using namespace platform;

namespace {

// Opens the recorder or says why this machine cannot run it.
bool openOrSkipReason(CFanotifyRecorder& recorder, const std::string& volume, const std::string& folder,
                      std::string& reason) {
  std::string error;
  if (recorder.open(volume, folder, error)) return true;
  reason = "the recorder cannot run here: " + error;
  return false;
}

// Flags seen per path in a journal.
std::map<std::string, uint32_t> flagsByPath(const std::vector<SEventRecord>& records) {
  std::map<std::string, uint32_t> seen;
  for (const SEventRecord& r : records) seen[r.path] |= r.flags;
  return seen;
}

// Lets the recorder take what the kernel queued until the journal shows `path` with `flags`; bounded.
bool recordUntil(CFanotifyRecorder& recorder, const std::string& path, uint32_t flags,
                 std::vector<SEventRecord>& records) {
  std::string error;
  for (int i = 0; i < 50; ++i) {
    if (!recorder.processEvents(100, error) || !readEventJournal(recorder.journalPath(), records, error)) {
      ADD_FAILURE() << error;
      return false;
    }
    auto seen = flagsByPath(records);
    if ((seen[path] & flags) == flags) return true;
  }
  for (const SEventRecord& r : records) ADD_FAILURE() << r.id << " " << std::hex << r.flags << " " << r.path;
  return false;
}

bool writeText(const std::string& path, const std::string& text, int flags) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && ok;
}

}  // namespace

TEST(FanotifyRecorder, ChangesOnAVolumeReachItsJournalInOrder) {
  testsupport::CLoopMount volume;
  SKIP_UNLESS_MOUNTED(volume);
  // The journal lies on the recorded volume itself: its own writes must not be recorded.
  std::string folder = volume.path() + "/.events";
  CFanotifyRecorder recorder;
  std::string reason;
  if (!openOrSkipReason(recorder, volume.path(), folder, reason)) GTEST_SKIP() << reason;
  struct stat st;
  ASSERT_EQ(stat(volume.path().c_str(), &st), 0);
  EXPECT_EQ(recorder.device(), journalDeviceNumber(st.st_dev));
  EXPECT_EQ(recorder.journalPath(), eventJournalPath(folder, recorder.device()));

  // Each change is recorded before the next, so every path is the one the item had at that time.
  const std::string v = volume.path();
  struct {
    std::function<bool()> change;
    const char* path;
    uint32_t flags;
  } steps[] = {
      {[&] { return writeText(v + "/f", "one", O_CREAT | O_EXCL); }, "/f", kEventItemCreated | kEventItemIsFile},
      {[&] { return mkdir((v + "/d").c_str(), 0755) == 0; }, "/d", kEventItemCreated | kEventItemIsDir},
      {[&] { return rename((v + "/f").c_str(), (v + "/d/g").c_str()) == 0; }, "/d/g", kEventItemRenamed},
      {[&] { return writeText(v + "/d/g", "two", O_APPEND); }, "/d/g", kEventItemModified},
      {[&] { return symlink("d/g", (v + "/l").c_str()) == 0; }, "/l", kEventItemCreated | kEventItemIsSymlink},
      {[&] { return chmod((v + "/d/g").c_str(), 0600) == 0; }, "/d/g", kEventItemInodeMetaMod},
      {[&] { return unlink((v + "/d/g").c_str()) == 0; }, "/d/g", kEventItemRemoved | kEventItemIsFile},
      {[&] { return rename((v + "/d").c_str(), (v + "/e").c_str()) == 0; }, "/e", kEventItemRenamed | kEventItemIsDir},
  };
  std::vector<SEventRecord> records;
  for (auto& step : steps) {
    ASSERT_TRUE(step.change()) << step.path << ": " << strerror(errno);
    ASSERT_TRUE(recordUntil(recorder, step.path, step.flags, records)) << step.path;
  }

  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].path, "/");
  EXPECT_EQ(records[0].flags, kEventMustScanSubDirs | kEventUserDropped);
  for (size_t i = 1; i < records.size(); ++i) EXPECT_EQ(records[i].id, records[i - 1].id + 1) << i;
  auto seen = flagsByPath(records);
  EXPECT_EQ(seen["/f"] & (kEventItemRenamed | kEventItemIsFile), kEventItemRenamed | kEventItemIsFile);
  EXPECT_EQ(seen["/d"] & (kEventItemRenamed | kEventItemIsDir), kEventItemRenamed | kEventItemIsDir);
  for (const auto& entry : seen) EXPECT_EQ(entry.first.rfind("/.events", 0), std::string::npos) << entry.first;

  // A second session continues the journal behind a new gap record with a higher id.
  uint64_t last = records.back().id;
  recorder.close();
  ASSERT_TRUE(openOrSkipReason(recorder, v, folder, reason)) << reason;
  ASSERT_TRUE(writeText(v + "/h", "three", O_CREAT | O_EXCL));
  ASSERT_TRUE(recordUntil(recorder, "/h", kEventItemCreated | kEventItemIsFile, records));
  size_t session = 0;
  for (size_t i = 0; i < records.size(); ++i)
    if (records[i].id > last) {
      session = i;
      break;
    }
  ASSERT_GT(session, 0u);
  EXPECT_EQ(records[session].flags, kEventMustScanSubDirs | kEventUserDropped);
  EXPECT_EQ(records[session].path, "/");
  for (size_t i = 1; i < records.size(); ++i) EXPECT_GT(records[i].id, records[i - 1].id);
  recorder.close();
}

TEST(FanotifyRecorder, RefusesAPathThatIsNotTheRootOfAVolume) {
  testsupport::CLoopMount volume;
  SKIP_UNLESS_MOUNTED(volume);
  ASSERT_EQ(mkdir((volume.path() + "/inner").c_str(), 0755), 0);
  testsupport::CTempFolder folder;
  CFanotifyRecorder recorder;
  std::string error;
  EXPECT_FALSE(recorder.open(volume.path() + "/inner", folder.path(), error));
  EXPECT_NE(error.find("is not the root of a mounted file system"), std::string::npos) << error;
  EXPECT_FALSE(recorder.isOpen());
}

// The helper daemon's logs on a recorded volume are its own work: writing them records nothing, while
// a file beside them is recorded.
TEST(FanotifyRecorder, TheDaemonsLogsAreNotRecorded) {
  testsupport::CLoopMount volume;
  SKIP_UNLESS_MOUNTED(volume);
  const std::string v = volume.path();
  ASSERT_EQ(mkdir((v + "/var").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((v + "/var/log").c_str(), 0755), 0);
  ASSERT_TRUE(writeText(v + "/var/log/wardenderror.log", "started\n", O_CREAT | O_EXCL));
  const char* old = getenv("TESSALY_ROOT");
  const std::string kept = old ? old : "";
  setenv("TESSALY_ROOT", v.c_str(), 1);
  CFanotifyRecorder recorder;
  std::string reason;
  const bool opened = openOrSkipReason(recorder, v, v + "/.events", reason);
  if (old) setenv("TESSALY_ROOT", kept.c_str(), 1);
  else unsetenv("TESSALY_ROOT");
  if (!opened) GTEST_SKIP() << reason;
  // The output log is made after the recorder started, the error log existed before.
  ASSERT_TRUE(writeText(v + "/var/log/wardend.log", "a line\n", O_CREAT | O_APPEND));
  ASSERT_TRUE(writeText(v + "/var/log/wardenderror.log", "a line\n", O_APPEND));
  ASSERT_TRUE(writeText(v + "/var/log/other.log", "a line\n", O_CREAT | O_EXCL));
  std::vector<SEventRecord> records;
  ASSERT_TRUE(recordUntil(recorder, "/var/log/other.log", kEventItemCreated, records));
  for (const SEventRecord& record : records) EXPECT_EQ(record.path.find("wardend"), std::string::npos) << record.path;
  recorder.close();
}
