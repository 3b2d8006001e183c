// Backups of a loop-mounted source whose changes a recorder notes in the volume's journal, as wardend's
// recorder does: after changes of every kind, the job that replays the journal stores, generation by
// generation, exactly what a job that scans the whole source stores. Needs root and a loop device.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "platform/eventjournal.h"
#include "platform/fanotifyrecorder.h"
#include "tests/engine/jobs/EngineJobFixture.h"
#include "tests/support/CRecordingFileSystem.h"
#include "tests/support/LoopMount.h"
#include "tests/support/TreeSnapshot.h"

namespace {

// A recorder of one mounted volume on a thread of its own, into the redirected journal folder.
class CRecorderThread {
 public:
  bool start(const std::string& mountPoint, std::string& error) {
    if (!m_recorder.open(mountPoint, platform::eventJournalFolder(), error)) return false;
    m_thread = std::thread([this] {
      std::string ignored;
      while (!m_stop) m_recorder.processEvents(50, ignored);
    });
    return true;
  }
  ~CRecorderThread() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    m_recorder.close();
  }
  // Waits until the journal holds a record of `path` (relative to the volume's root, with its "/").
  bool waitForRecord(const std::string& path, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      std::vector<platform::SEventRecord> records;
      std::string error;
      if (platform::readEventJournal(m_recorder.journalPath(), records, error))
        for (const platform::SEventRecord& record : records)
          if (record.path == path) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  platform::CFanotifyRecorder m_recorder;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
};

// Mode and owner of every item below a folder (the snapshot compares types, sizes and contents).
std::map<std::string, std::string> rightsBelow(const std::string& root) {
  std::map<std::string, std::string> rights;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    struct stat st = {};
    if (lstat(it->path().c_str(), &st) != 0) continue;
    rights[it->path().string().substr(root.size())] =
        std::to_string(st.st_mode & 07777) + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
  }
  return rights;
}

class JournalBackupTest : public testsupport::EngineJobFixture {
 protected:
  // Both jobs back up the mounted volume without its folder "excluded"; "Full" to a storage of its
  // own, with a full scan asked for every run.
  void useVolume(const std::string& mountPoint) {
    m_mountPoint = mountPoint;
    CBackupStorage& storage = m_list.m_storages.m_storages.addTail()->m_element;
    storage.m_url = TString(m_fullStorage.path().c_str());
    ASSERT_EQ(0, mkdir(m_fullStorage.sub(".computer").c_str(), 0755));
    CBackupOutward& full = m_list.m_jobs.addTail()->m_element;
    full.m_name = TString("Full");
    full.m_storageUrl = storage.m_url;
    full.m_threadNumber = 2;
    full.m_pApplicationFeedback = &m_application;
    // The journal job sees its source through the recording file system.
    job().m_engine.m_pSourceFileSystem = &m_source;
    for (CBackupOutward* each : {&job(), &full}) {
      each->m_backupSelection = CMatchList();
      each->m_backupSelection.m_include.addPath(TString(mountPoint.c_str()));
      each->m_backupSelection.m_exclude.addPath(TString((mountPoint + "/excluded").c_str()));
    }
  }
  CBackupOutward& fullJob() { return m_list.m_jobs.tail()->m_element; }

  void backUp(CBackupOutward& which) {
    {
      CTyLockGuard guard(which.m_runFeedback.m_lock);
      which.m_runFeedback.m_logText = TString();
    }
    if (&which == &fullJob()) which.m_option.m_copyOption.m_bfullScanRequested = true;
    m_source.clearEvents();
    m_application.m_runNext.reset();
    which.m_scheduledWork = schedule_backup;
    which.m_initiator = TString("User");
    EErrorCode status;
    m_dispatcher.startScheduledWork(m_list, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    ASSERT_TRUE(m_application.m_runNext.wait(120)) << "the run did not end";
    ASSERT_TRUE(which.m_lastStatus.isSuccess()) << which.m_lastStatus.m_message.c_str() << "\n" << log(which);
  }
  // Restores a generation of a job into a fresh folder; answers the place of the volume inside it.
  std::string restore(CBackupOutward& which, int64_t generation) {
    const std::string target = m_scratch.sub(std::string(which.m_name.c_str()) + "-" + std::to_string(generation));
    EXPECT_EQ(0, mkdir(target.c_str(), 0755));
    m_application.m_runNext.reset();
    which.m_option.m_restoreOption.m_generation = generation;
    which.m_option.m_restoreOption.m_target = TString(target.c_str());
    EErrorCode status;
    m_list.startRestore(which.m_name, nullptr, status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_TRUE(m_application.m_runNext.wait(120)) << "the restore did not end";
    EXPECT_TRUE(which.m_lastStatus.isSuccess()) << which.m_lastStatus.m_message.c_str() << "\n" << log(which);
    return target + m_mountPoint;
  }
  // The lines of the last "Changes list:" of a run log.
  static std::vector<std::string> changesList(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = text.rfind("\nChanges list:\n");
    if (at == std::string::npos) return lines;
    at += 15;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      if (line.rfind("backup generation", 0) == 0) break;
      lines.push_back(line);
      at = end + 1;
    }
    return lines;
  }
  static std::string log(CBackupOutward& which) {
    CTyLockGuard guard(which.m_runFeedback.m_lock);
    return which.m_runFeedback.m_logText.c_str();
  }
  testsupport::TTreeSnapshot tree(const std::string& root, bool withoutExcluded) {
    CUnixFileSystem unix;
    testsupport::TTreeSnapshot snapshot;
    std::string error;
    EXPECT_TRUE(testsupport::snapshotTree(&unix, root, snapshot, error, [&](const std::string& relative) {
      return withoutExcluded && relative == "excluded";
    })) << error;
    return snapshot;
  }
  // Both jobs' generation restores to the same items, rights and owners; the newest one to the
  // volume's as it is now (without the excluded folder).
  void expectSameGeneration(int64_t generation, bool newest) {
    const std::string journal = restore(job(), generation);
    const std::string full = restore(fullJob(), generation);
    EXPECT_EQ("", testsupport::snapshotDifference(tree(full, false), tree(journal, false))) << "generation " << generation;
    EXPECT_EQ(rightsBelow(full), rightsBelow(journal)) << "generation " << generation;
    if (!newest) return;
    EXPECT_EQ("", testsupport::snapshotDifference(tree(m_mountPoint, true), tree(journal, false)));
    auto rights = rightsBelow(m_mountPoint);
    std::erase_if(rights, [](const auto& entry) { return entry.first.rfind("/excluded", 0) == 0; });
    EXPECT_EQ(rights, rightsBelow(journal)) << "generation " << generation;
  }

  // The source operations of the journal job's last run that name a path below `folder` (its own
  // path, followed by "/").
  std::vector<std::string> sourceEventsBelow(const std::string& folder) {
    std::vector<std::string> below;
    for (const std::string& event : m_source.events())
      if (event.find(folder + "/") != std::string::npos) below.push_back(event);
    return below;
  }

  std::string m_mountPoint;
  testsupport::CTempFolder m_fullStorage;
  CUnixFileSystem m_sourceDisk;
  testsupport::CRecordingFileSystem m_source{&m_sourceDisk};
};

void put(const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(testsupport::writeFileBytes(path, bytes)) << path;
}

// The first run scans in full; after changes of every kind the journal's run names a few folders,
// scans only those and stores what the full scan stores; a change inside the excluded folder alone
// makes no folder of the selection count as changed. The journal's runs never look inside a folder it
// does not name (the volume lies below the root volume, which has no journal).
TEST_F(JournalBackupTest, IncrementalRunsStoreWhatAFullScanStores) {
  testsupport::CLoopMount mount(64);
  SKIP_UNLESS_MOUNTED(mount);
  const std::string m = mount.path();
  for (const char* folder : {"/a", "/a/deep", "/b", "/c", "/excluded", "/moved", "/links"})
    ASSERT_EQ(0, mkdir((m + folder).c_str(), 0755)) << folder;
  for (int i = 0; i < 20; ++i) {
    const std::string quiet = m + "/quiet" + std::to_string(i);
    ASSERT_EQ(0, mkdir(quiet.c_str(), 0755));
    ASSERT_EQ(0, mkdir((quiet + "/inner").c_str(), 0755));
    put(quiet + "/inner/still.txt", "never changes");
  }
  put(m + "/a/written.txt", "before");
  put(m + "/a/deep/secret.txt", "secret");
  put(m + "/a/gone.txt", "gone soon");
  put(m + "/b/renamed.txt", "renamed within b");
  put(m + "/b/travels.txt", "moves to c");
  put(m + "/c/xattr.txt", "attributes");
  put(m + "/excluded/skip.txt", "never stored");
  put(m + "/moved/inner.txt", "inside a moved folder");
  ASSERT_EQ(0, symlink("a/written.txt", (m + "/links/link").c_str()));
  ASSERT_EQ(0, chmod((m + "/a/deep/secret.txt").c_str(), 0644));

  CRecorderThread recorder;
  std::string error;
  ASSERT_TRUE(recorder.start(m, error)) << error;
  useVolume(m);
  ASSERT_TRUE(recorder.waitForRecord("/", 20));
  backUp(job());
  EXPECT_NE(std::string::npos, log(job()).find("scan mode: full scan")) << log(job());
  backUp(fullJob());

  // Changes of every kind; the last one marks that the recorder has seen them all.
  put(m + "/a/written.txt", "after, and longer");
  put(m + "/b/created.txt", "new");
  ASSERT_EQ(0, unlink((m + "/a/gone.txt").c_str()));
  ASSERT_EQ(0, rename((m + "/b/renamed.txt").c_str(), (m + "/b/now-named.txt").c_str()));
  ASSERT_EQ(0, rename((m + "/b/travels.txt").c_str(), (m + "/c/travelled.txt").c_str()));
  ASSERT_EQ(0, rename((m + "/moved").c_str(), (m + "/a/deep/moved").c_str()));
  ASSERT_EQ(0, chmod((m + "/a/deep/secret.txt").c_str(), 0600));
  ASSERT_EQ(0, chown((m + "/b/now-named.txt").c_str(), 65534, 65534));
  ASSERT_EQ(0, setxattr((m + "/c/xattr.txt").c_str(), "user.note", "v", 1, 0));
  ASSERT_EQ(0, unlink((m + "/links/link").c_str()));
  ASSERT_EQ(0, symlink("b/created.txt", (m + "/links/link").c_str()));
  ASSERT_EQ(0, mkdir((m + "/new").c_str(), 0750));
  ASSERT_EQ(0, mkdir((m + "/new/tree").c_str(), 0755));
  put(m + "/new/tree/leaf.txt", "leaf");
  put(m + "/excluded/skip.txt", "changed but never stored");
  put(m + "/marker", "seen");
  ASSERT_TRUE(recorder.waitForRecord("/marker", 20));

  backUp(job());
  const std::string text = log(job());
  EXPECT_NE(std::string::npos, text.find("scan mode: incremental scan")) << text;
  const std::string namedText = "file monitor events for " + m + " name ";
  const size_t named = text.rfind(namedText);
  ASSERT_NE(std::string::npos, named) << text;
  // The root, a, a/deep, a/deep/moved and its old name, b, c, links, new and new/tree: never the twenty
  // quiet folders.
  EXPECT_EQ(10, std::stoi(text.substr(named + namedText.size()))) << text;
  const std::vector<std::string> listed = changesList(text);
  for (const char* folder : {"/a", "/a/deep", "/b", "/c", "/links", "/new", "/new/tree"})
    EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), m + folder + ", recursively=false")) << folder;
  for (const std::string& line : listed) EXPECT_EQ(std::string::npos, line.find("/quiet")) << line;
  // Neither the estimate nor the backup lists a quiet folder or looks at anything inside one.
  for (int i = 0; i < 20; ++i) {
    const std::string quiet = m + "/quiet" + std::to_string(i);
    EXPECT_EQ(std::vector<std::string>(), sourceEventsBelow(quiet)) << quiet;
    for (const std::string& event : m_source.events("openFolder ")) EXPECT_NE("openFolder " + quiet, event);
  }
  backUp(fullJob());
  EXPECT_NE(std::string::npos, log(fullJob()).find("scan mode: full scan"));

  // Only the excluded folder changes: the next journal run names nothing of the selection.
  put(m + "/excluded/skip.txt", "changed again, still never stored");
  put(m + "/excluded/marker", "seen");
  ASSERT_TRUE(recorder.waitForRecord("/excluded/marker", 20));
  backUp(job());
  EXPECT_NE(std::string::npos, log(job()).find("file monitor events for " + m + " name 0 changed folders"))
      << log(job());
  // Only the volume's root is listed (a mount point is always entered); no folder below it is.
  for (const std::string& event : m_source.events("openFolder ")) EXPECT_EQ(std::string::npos, event.find(m + "/")) << event;
  backUp(fullJob());

  for (int64_t generation : {0, 1, 2}) expectSameGeneration(generation, generation == 2);
}

// Items the backup cannot keep are named by every journal run, also by runs in which nothing near
// them changed: a FIFO and a name that is not UTF-8 appear in a folder, then only another folder
// changes, then nothing changes.
TEST_F(JournalBackupTest, OddItemsAreNamedInEveryJournalRun) {
  testsupport::CLoopMount mount(64);
  SKIP_UNLESS_MOUNTED(mount);
  const std::string m = mount.path();
  for (const char* folder : {"/busy", "/odd", "/odd/inner"}) ASSERT_EQ(0, mkdir((m + folder).c_str(), 0755)) << folder;
  put(m + "/busy/file.txt", "first");
  put(m + "/odd/inner/kept.txt", "kept");
  CRecorderThread recorder;
  std::string error;
  ASSERT_TRUE(recorder.start(m, error)) << error;
  useVolume(m);
  ASSERT_TRUE(recorder.waitForRecord("/", 20));
  backUp(job());

  ASSERT_EQ(0, ::mkfifo((m + "/odd/pipe").c_str(), 0600));
  put(m + "/odd/bad\xff.txt", "bytes");
  const std::vector<std::string> named = {"skip item " + m + "/odd/bad%FF.txt: its name is not valid UTF-8",
                                          "skip item " + m + "/odd/pipe: it is a FIFO, socket or device node"};
  const char* rounds[] = {"the items appear", "another folder changes", "nothing changes"};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(rounds[round]);
    if (round < 2) {
      const std::string marker = "/busy/marker" + std::to_string(round);
      put(m + marker, "seen");
      ASSERT_TRUE(recorder.waitForRecord(marker, 20));
    }
    backUp(job());
    const std::string text = log(job());
    EXPECT_NE(std::string::npos, text.find("scan mode: incremental scan")) << text;
    for (const std::string& line : named) EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
  }
}

}  // namespace
