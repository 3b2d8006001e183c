// The backup run of the engine (preparation, walk, estimate results, commit, continue files) on real
// temporary folders: a source tree, and a local storage folder whose ".computer" was made first, as
// the storage set-up does. The walk's folders go through a folder processor of the test that walks
// the local tree; what it stores is not the subject here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/runs/CBackupThreads.h"
#include "foundation/pathutil.h"
#include "engine/format/storageformat.h"
#include "engine/txn/CTransactionJournal.h"
#include "engine/records/CChangeState.h"
#include "engine/walk/CNodeFolderProcessor.h"
#include "engine/records/CBackupDestination.h"
#include "engine/records/CComputer.h"
#include "filesystem/CLocalFileSystem.h"
#include "filesystem/CUnixFileSystem.h"
#include "filesystem/nodeoperations.h"
#include "foundation/crypto.h"
#include "tests/support/CFaultFileSystem.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/KillHarness.h"
#include "tests/support/LoopMount.h"
#include "tests/support/NobodyThread.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TmpfsMount.h"
#include "tests/support/TreeSnapshot.h"

namespace {

using testsupport::CFaultFileSystem;

// A feedback that asks to stop once the walk wants it to.
class CStoppableFeedback : public testsupport::CRecordingFeedback {
 public:
  bool checkStop(EErrorCode& status) override {
    if (!m_stop) return false;
    status.setFailure("stopped by user");
    status.m_level = EErrorCode::levelStopped;
    return true;
  }
  std::atomic<bool> m_stop{false};
};

// Walks the source tree: the root entry stands for the selection's folder; every sub-folder is queued.
// Reaching the folder named m_stopAt asks the feedback to stop.
class CSourceWalker : public IFolderProcessor {
 public:
  void processFolder(CEngineState& engine, int32_t mode, SFolderWork& work, EErrorCode& status) override {
    std::string source = work.m_sourcePath.c_str();
    if (source.empty()) {
      // The monitor reaches an event number for the volume during the estimate's walk.
      if (engine.m_option.m_bestimate && m_eventNumber) {
        CTyLockGuard lock(engine.m_monitor.m_lock);
        engine.m_monitor.m_lastEvents[TString()] = m_eventNumber;
      }
      work.m_nextItem.setNextItem(TString(m_root.c_str()), TString((std::string(work.m_destinationPath.c_str()) + m_root).c_str()),
                                  TString(), TString(), -1, work.m_mark);
      status.clear();
      return;
    }
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_seen.push_back(source);
      m_modes.push_back(mode);
    }
    if (!m_stopAt.empty() && source.size() >= m_stopAt.size() &&
        source.compare(source.size() - m_stopAt.size(), m_stopAt.size(), m_stopAt) == 0) {
      if (CStoppableFeedback* feedback = dynamic_cast<CStoppableFeedback*>(engine.m_pFeedback)) feedback->m_stop = true;
    }
    if (engine.m_pFeedback && engine.m_pFeedback->checkStop(status)) return;
    std::error_code error;
    work.m_stage = 1;
    work.m_folders = 1;
    for (const auto& entry : std::filesystem::directory_iterator(source, error)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_directory()) {
        const std::string destination = std::string(work.m_destinationPath.c_str()) + "/" + name;
        work.m_nextItem.setNextItem(TString((source + "/" + name).c_str()), TString(destination.c_str()), TString(),
                                    TString(), -1, work.m_mark);
      } else {
        work.m_files += 1;
        work.m_bytes += static_cast<int64_t>(entry.file_size());
      }
    }
    status.clear();
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_seen;
  }
  void forget() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_seen.clear();
    m_modes.clear();
  }

  std::string m_root;
  std::string m_stopAt;
  unsigned long long m_eventNumber = 0;
  std::mutex m_lock;
  std::vector<std::string> m_seen;
  std::vector<int32_t> m_modes;
};

bool putFile(const std::string& path, const std::string& bytes) { return testsupport::writeFileBytes(path, bytes); }

bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The position of the first text that starts with the prefix, or -1.
int indexStartingWith(const std::vector<std::string>& texts, const std::string& prefix) {
  for (size_t i = 0; i < texts.size(); ++i)
    if (texts[i].compare(0, prefix.size(), prefix) == 0) return static_cast<int>(i);
  return -1;
}

class CBackupRun : public ::testing::Test {
 protected:
  void SetUp() override {
    CComputer::resetInstance();
    EErrorCode status;
    m_computer = CComputer::instance(CLocalFileSystem::instance(), nullptr, nullptr, status);
    ASSERT_NE(nullptr, m_computer) << status.m_message.c_str();
    m_walker.m_root = m_source.path();
    ASSERT_EQ(0, mkdir(m_source.sub("docs").c_str(), 0755));
    ASSERT_EQ(0, mkdir(m_source.sub("docs/letters").c_str(), 0755));
    ASSERT_EQ(0, mkdir(m_source.sub("music").c_str(), 0755));
    ASSERT_TRUE(putFile(m_source.sub("a.txt"), "alpha"));
    ASSERT_TRUE(putFile(m_source.sub("docs/b.txt"), "bravo"));
    ASSERT_TRUE(putFile(m_source.sub("docs/letters/c.txt"), "charlie"));
    ASSERT_TRUE(putFile(m_source.sub("music/d.txt"), "delta"));
    ASSERT_EQ(0, mkdir(m_storage.sub(".computer").c_str(), 0755));
    m_engine.m_name = "Home.Docs";
    m_engine.m_threadNumber = 2;
    m_engine.m_option.m_storageLocation = TString(m_storage.path().c_str());
    m_engine.m_backupSelection.m_include.addPath(TString(m_source.path().c_str()));
  }
  void TearDown() override { CComputer::resetInstance(); }

  EErrorCode run(bool estimate) {
    m_feedback.clear();
    m_walker.forget();
    m_engine.m_option.m_bestimate = estimate;
    EErrorCode status;
    m_engine.backupFolder(status);
    return status;
  }

  void loadDescription(CBackupDestination& description) {
    EErrorCode status;
    description.load(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }

  std::string continueFile() const {
    return m_redirect.home() + "/Library/Application Support/tessaly/Home_2e_Docs.continue.backup";
  }
  std::string descriptionPath() const { return m_storage.sub(".computer/backup.destination"); }

  testsupport::CRedirectedSystem m_redirect;
  testsupport::CTempFolder m_source;
  testsupport::CTempFolder m_storage;
  CUnixFileSystem m_unix;
  CStoppableFeedback m_feedback;
  CStatistic m_statistic;
  CSourceWalker m_walker;
  CBackupThreads m_engine{&m_feedback, &m_statistic, &m_walker};
  CComputer* m_computer = nullptr;
};

TEST_F(CBackupRun, AnEstimateThenABackupMakeTheStorageThisComputersAndCommitGenerationZero) {
  EErrorCode status = run(true);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  std::vector<std::string> estimate = m_feedback.texts();
  const std::string location = m_storage.path();
  // The preparation's lines, in order.
  const char* ordered[] = {"version: 2.5.104242", "backup computer ", "backup rules: ", "backup storage: ",
                           "file inclusion list: ", "folder inclusion list: ", "backup destination version: 2",
                           "check filesystem link support", "filesystem namespace detecting started: Windows",
                           "empty backup destination, computer: ", "store small files in zips: false",
                           "backup storage namespace mode: real names", "cannot find file monitor event",
                           "List of changes: full scan", "scan mode: full scan", "backup storage ticket is ",
                           "backup storage is NOT encrypted"};
  int last = -1;
  for (const char* prefix : ordered) {
    int at = indexStartingWith(estimate, prefix);
    EXPECT_GT(at, last) << prefix;
    last = std::max(last, at);
  }
  EXPECT_EQ(-1, indexStartingWith(estimate, "backup generation "));  // not in an estimate
  EXPECT_EQ(4u, m_walker.seen().size());
  // An estimate writes the new description, and its root node record, but commits nothing.
  EXPECT_TRUE(exists(m_storage.sub(".computer/nodes.nds")));
  {
    CBackupDestination description(&m_unix, nullptr, nullptr, TString(descriptionPath().c_str()));
    loadDescription(description);
    EXPECT_TRUE(description.m_computerId.equalBytes(m_computer->m_identifier));
    EXPECT_TRUE(description.m_generationList.isEmpty());
    EXPECT_EQ(abilityProbed, description.m_abilities);
  }

  status = run(false);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  std::vector<std::string> backup = m_feedback.texts();
  EXPECT_NE(-1, indexStartingWith(backup, "backup generation 0"));
  EXPECT_NE(-1, indexStartingWith(backup, "read backup destination, computer: "));
  EXPECT_NE(-1, indexStartingWith(backup, "add timestamp "));
  EXPECT_EQ(-1, indexStartingWith(backup, "check filesystem link support"));  // probed once
  EXPECT_FALSE(exists(continueFile()));
  CBackupDestination description(&m_unix, nullptr, nullptr, TString(descriptionPath().c_str()));
  loadDescription(description);
  EXPECT_EQ(2, description.m_storageInfo.m_version);
  ASSERT_EQ(1u, description.m_generationList.count());
  EXPECT_EQ(0, description.m_generationList[0]);
  EXPECT_EQ(1, description.m_nextGeneration);
  EXPECT_EQ(1u, description.m_generationTimes.count());
  EXPECT_EQ(description.m_lastBackupTime, description.m_generationTimes[0]);
  EXPECT_EQ(3, description.m_nodesMode);
  EXPECT_EQ(static_cast<int64_t>(5 + 5 + 7 + 5), description.m_storageSize);
  ASSERT_EQ(1u, description.m_changeStates.count());
  EXPECT_FALSE(description.m_changeStates.head()->m_element.m_pending);
  // The computer transaction left nothing behind; the first prefix folder is never removed.
  EXPECT_FALSE(exists(m_storage.sub(".computer/.savednodes/nodes.journal")));
  EXPECT_TRUE(exists(m_storage.sub(".computer/prefix_0")));
  EXPECT_EQ(0, description.m_nextPrefix);
}

TEST_F(CBackupRun, TheNextBackupsTakeTheNextGenerationsEachInASecondOfItsOwn) {
  ASSERT_TRUE(run(false).isSuccess());
  EErrorCode status = run(false);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  status = run(false);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  CBackupDestination description(&m_unix, nullptr, nullptr, TString(descriptionPath().c_str()));
  loadDescription(description);
  ASSERT_EQ(3u, description.m_generationList.count());
  EXPECT_EQ(2, description.m_generationList[0]);
  EXPECT_EQ(1, description.m_generationList[1]);
  EXPECT_EQ(3, description.m_nextGeneration);
  // Runs within one second wait for a second that no generation has yet.
  EXPECT_GT(description.m_generationTimes[0], description.m_generationTimes[1]);
  EXPECT_GT(description.m_generationTimes[1], description.m_generationTimes[2]);
  // No run wrote a node file, so each gave its prefix back; the first one stays for good.
  EXPECT_TRUE(exists(m_storage.sub(".computer/prefix_0")));
  EXPECT_FALSE(exists(m_storage.sub(".computer/prefix_1")));
  EXPECT_EQ(0, description.m_nextPrefix);
  EXPECT_TRUE(contains(m_feedback.texts(), "Never delete nodes with prefix 0"));
}

TEST_F(CBackupRun, CommittedEventNumbersMakeTheNextRunIncremental) {
  m_walker.m_eventNumber = 100;
  ASSERT_TRUE(run(true).isSuccess());
  ASSERT_TRUE(run(false).isSuccess());
  {
    CBackupDestination description(&m_unix, nullptr, nullptr, TString(descriptionPath().c_str()));
    loadDescription(description);
    const CChangeState& state = description.m_changeStates.head()->m_element;
    EXPECT_FALSE(state.m_pending);
    ASSERT_NE(nullptr, state.m_events.lookup(TString()));
    EXPECT_EQ(100u, *state.m_events.lookup(TString()));
  }
  EXPECT_TRUE(contains(m_feedback.texts(), "save file monitor event number for / is 100"));

  ASSERT_TRUE(putFile(m_source.sub("docs/b.txt"), "bravo, changed"));
  ASSERT_TRUE(putFile(m_source.sub("music/d.txt"), "delta, changed"));
  m_walker.m_eventNumber = 200;
  EErrorCode status = run(true);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(contains(m_feedback.texts(), "file monitor event for / is 100"));
  EXPECT_TRUE(contains(m_feedback.texts(), "scan mode: incremental scan"));
  status = run(false);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(contains(m_feedback.texts(), "scan mode: incremental scan"));
  EXPECT_TRUE(contains(m_feedback.texts(), "backup generation 1"));
  CBackupDestination description(&m_unix, nullptr, nullptr, TString(descriptionPath().c_str()));
  loadDescription(description);
  EXPECT_EQ(1, description.m_generationList[0]);
  EXPECT_EQ(200u, *description.m_changeStates.head()->m_element.m_events.lookup(TString()));
}

TEST_F(CBackupRun, ForeignBrokenOrUnfinishedStoragesAreRefusedBeforeTheWalk) {
  TString foreign = TString::fromBytes("\0other-computer-identifier-byte", 32);
  TString foreignText;
  EErrorCode ignored;
  base64EncodeLine(foreign.data(), 32, foreignText, ignored);
  struct SCase {
    const char* what;
    std::function<void(CBackupDestination&)> change;
    std::string expected;
  } cases[] = {
      {"another computer", [&](CBackupDestination& d) { d.m_computerId = foreign; d.m_computerName = "Other"; },
       std::string("this backup is not from this computer. Backup created from Other (") + foreignText.c_str() + ")"},
      {"broken generations",
       [](CBackupDestination& d) {
         d.m_generationList.removeAll();
         d.m_generationTimes.removeAll();
         for (int64_t g : {5, 3, 3}) {
           d.m_generationList.add(g);
           d.m_generationTimes.add(1000 + g);
         }
         d.m_nextGeneration = 6;
       },
       "broken generations"},
      {"a later generation",
       [](CBackupDestination& d) {
         d.m_generationList.removeAll();
         d.m_generationTimes.removeAll();
         for (int64_t g : {7, 4}) {
           d.m_generationList.add(g);
           d.m_generationTimes.add(1000 + g);
         }
         d.m_nextGeneration = 7;
       },
       "the generation of backup 7 is later than the current generation 7"},
      {"an unfinished deletion", [](CBackupDestination& d) { d.m_deletingGenerations.add(3); },
       "Deletion of old backup for backup storage " + m_storage.path() + " was not finished"},
      {"a newer version", [](CBackupDestination& d) { d.m_storageInfo.m_version = 3; },
       "can not back up folder, This backup storage was created with newer Tessaly version. Backup storage version 3, "
       "Maximum supported backup storage version 2"},
  };
  for (const SCase& c : cases) {
    std::filesystem::remove_all(m_storage.sub(".computer"));
    ASSERT_EQ(0, mkdir(m_storage.sub(".computer").c_str(), 0755));
    ASSERT_TRUE(run(true).isSuccess()) << c.what;
    {
      CBackupDestination description(&m_unix, nullptr, nullptr, TString(descriptionPath().c_str()));
      loadDescription(description);
      c.change(description);
      EErrorCode status;
      description.save(status);
      ASSERT_TRUE(status.isSuccess());
    }
    std::string before;
    ASSERT_TRUE(testsupport::readFileBytes(descriptionPath(), before));
    EErrorCode status = run(false);
    EXPECT_EQ(2, status.m_level) << c.what;
    EXPECT_STREQ(c.expected.c_str(), status.m_message.c_str()) << c.what;
    EXPECT_EQ(c.expected, m_feedback.texts().back()) << c.what;
    EXPECT_TRUE(m_walker.seen().empty()) << c.what;
    std::string after;
    ASSERT_TRUE(testsupport::readFileBytes(descriptionPath(), after));
    EXPECT_EQ(before, after) << c.what;
  }
}

TEST_F(CBackupRun, AStorageWhoseMakingWasCutIsMadeAgainButOneWithDataIsRefused) {
  // A first run ended between the root's empty record and the description: nothing else is stored.
  std::filesystem::remove_all(m_storage.sub(".computer"));
  ASSERT_EQ(0, mkdir(m_storage.sub(".computer").c_str(), 0755));
  ASSERT_TRUE(putFile(m_storage.sub(".computer/nodes.nds"), "the empty root record of a cut start"));
  EErrorCode status = run(false);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(exists(descriptionPath()));

  // Beside backup data a missing description is damage: nothing is made new over it.
  ASSERT_EQ(0, unlink(descriptionPath().c_str()));
  status = run(false);
  EXPECT_TRUE(status.isFailure());
  const std::string refusal = status.m_message.c_str();
  EXPECT_NE(std::string::npos, refusal.find("is missing, but the storage holds backup data")) << refusal;
  EXPECT_FALSE(exists(descriptionPath()));
  EXPECT_TRUE(m_walker.seen().empty());
}

TEST_F(CBackupRun, AMissingComputerFolderABrokenDescriptionAndAnUnreachableStorageFail) {
  std::filesystem::remove_all(m_storage.sub(".computer"));
  EErrorCode status = run(false);
  EXPECT_EQ("folder " + m_storage.path() + "/.computer does not exist", std::string(status.m_message.c_str()));
  EXPECT_FALSE(exists(m_storage.sub(".computer")));  // never made by a backup

  ASSERT_EQ(0, mkdir(m_storage.sub(".computer").c_str(), 0755));
  ASSERT_TRUE(run(false).isSuccess());
  std::string bytes;
  ASSERT_TRUE(testsupport::readFileBytes(descriptionPath(), bytes));
  bytes[bytes.size() - 1] ^= 0x55;  // the frame's digest no longer matches
  ASSERT_TRUE(putFile(descriptionPath(), bytes));
  status = run(false);
  EXPECT_TRUE(status.isFailure());
  EXPECT_EQ(0u, std::string(status.m_message.c_str()).find("can not back up folder, ")) << status.m_message.c_str();
  std::string still;
  ASSERT_TRUE(testsupport::readFileBytes(descriptionPath(), still));
  EXPECT_EQ(bytes, still);

  // A storage that cannot be reached: every look-up fails as a dropped connection does.
  CUnixFileSystem inner;
  m_engine.m_storageMaker = [&](const TString&) -> CBaseFileSystem* {
    auto* fault = new CFaultFileSystem(&inner);
    fault->failNext(CFaultFileSystem::op_statNode, CFaultFileSystem::networkFailure("host is unreachable"), 1000);
    return fault;
  };
  status = run(false);
  m_engine.m_storageMaker = nullptr;
  m_engine.resetStorageFileSystem(true);  // the wrapper refers to `inner`
  EXPECT_TRUE(status.isFailure());
  EXPECT_TRUE(status.m_bNetwork);
  EXPECT_NE(std::string::npos, std::string(status.m_message.c_str()).find("host is unreachable"));
  EXPECT_TRUE(m_walker.seen().empty());
}

TEST_F(CBackupRun, AStoppedBackupSavesItsContinueFileAndTheNextRunsResumeFromIt) {
  ASSERT_TRUE(run(true).isSuccess());
  m_walker.m_stopAt = "/letters";
  EErrorCode status = run(false);
  EXPECT_TRUE(status.isStopped());
  EXPECT_EQ("can not back up folder, stopped by user", m_feedback.texts().back());
  EXPECT_EQ(1, m_feedback.messages().back().first);
  ASSERT_TRUE(exists(continueFile()));
  struct stat info;
  ASSERT_EQ(0, stat(continueFile().c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  std::vector<std::string> first = m_walker.seen();
  ASSERT_TRUE(contains(first, m_source.sub("docs/letters")));

  // The estimate sees the interrupted backup and leaves it for the backup.
  m_walker.m_stopAt.clear();
  m_feedback.m_stop = false;
  status = run(true);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(contains(m_feedback.texts(), "operation finished and read from continue file"));
  EXPECT_TRUE(m_walker.seen().empty());
  EXPECT_TRUE(exists(continueFile()));

  // The backup resumes where the stop was and removes the file.
  status = run(false);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(contains(m_feedback.texts(), "continue from file"));
  std::vector<std::string> resumed = m_walker.seen();
  EXPECT_TRUE(contains(resumed, m_source.sub("docs/letters")));
  for (const std::string& folder : resumed) EXPECT_FALSE(folder != m_source.sub("docs/letters") && contains(first, folder)) << folder;
  EXPECT_EQ(4u, first.size() - 1 + resumed.size());
  EXPECT_FALSE(exists(continueFile()));
  CBackupDestination description(&m_unix, nullptr, nullptr, TString(descriptionPath().c_str()));
  loadDescription(description);
  EXPECT_EQ(1u, description.m_generationList.count());
}

// A local volume that keeps flags (as an HFS volume does; Linux volumes answer fs_noflags, so the run
// never offers them) but cannot be made bootable, as on Linux; it counts the attempts.
class CUnbootableStorage : public testsupport::CForwardingFileSystem {
 public:
  using CForwardingFileSystem::CForwardingFileSystem;
  uint32_t capabilities() override { return CForwardingFileSystem::capabilities() & ~fs_noflags; }
  void makeBootable(const TString& volume, const TString&, EErrorCode& status) override {
    m_volumes.push_back(volume.c_str());
    status.setFailure("making a volume bootable is not supported on this system");
  }
  // Volumes here honour ownership already.
  void respectOwnership(const TString&, EErrorCode& status) override { status.clear(); }
  std::vector<std::string> m_volumes;
};

TEST_F(CBackupRun, ASystemVolumeAtTheStorageRootIsOfferedForBlessingOnlyThere) {
  testsupport::CTmpfsMount volume;
  if (!volume.mounted()) GTEST_SKIP() << volume.reason();
  ASSERT_TRUE(std::filesystem::create_directories(volume.sub("System/Library/CoreServices")));
  ASSERT_TRUE(putFile(volume.sub("System/Library/CoreServices/boot.efi"), "efi"));
  ASSERT_EQ(0, mkdir(volume.sub("sub").c_str(), 0755));
  CUnixFileSystem inner;
  std::vector<std::string> offered;
  for (const std::string& location : {volume.path(), volume.sub("sub")}) {
    ASSERT_EQ(0, mkdir((location + "/.computer").c_str(), 0755));
    m_engine.m_option.m_storageLocation = TString(location.c_str());
    CUnbootableStorage* storage = nullptr;
    m_engine.m_storageMaker = [&](const TString&) -> CBaseFileSystem* {
      storage = new CUnbootableStorage(&inner);
      return storage;
    };
    EErrorCode status = run(false);
    ASSERT_TRUE(status.isSuccess()) << location << ": " << status.m_message.c_str();
    ASSERT_NE(nullptr, storage);
    offered.insert(offered.end(), storage->m_volumes.begin(), storage->m_volumes.end());
    EXPECT_EQ(location == volume.path(),
              contains(m_feedback.texts(), "making a volume bootable is not supported on this system"))
        << location;
  }
  m_engine.m_storageMaker = nullptr;
  m_engine.resetStorageFileSystem(true);  // the wrapper refers to `inner`
  EXPECT_EQ(std::vector<std::string>{volume.path()}, offered);
}

// A backup killed at any storage write before, in or after its walk and its commit leaves a storage
// whose next run recovers the transactions and commits. With the node tree's processor the walk writes
// too (packs, node files, folder transactions), and the newest generation restores equal to the source
// both after the recovery and after the next run.
// `nested`: the source holds two folders, each with a subfolder, and the work changes a file in each,
// so that the folders' transactions commit in groups of two, groups in a row: in the work a folder's
// transaction shares its group with its parent's or its sibling's (in a first backup a subfolder's
// transaction waits for its parent's group instead: it rewrites the node file the parent's wrote).
// The newest generation then restores equal to the source as it was before the work or after it, as
// many generations as the recovery left say.
// `firstNested`: the same folders are new in the work (before it the source holds "a.txt" alone), so
// the work is their first backup: a new folder's transaction joins the group of the transaction that
// made it, and a cut may leave the journals of a folder and of its parent (groups of three).
void runCrashMatrix(bool storedWalk, bool powerCut = false, bool nested = false, bool firstNested = false) {
  testsupport::CRedirectedSystem redirect;
  CComputer::resetInstance();
  testsupport::CTempFolder source;
  ASSERT_TRUE(putFile(source.sub("a.txt"), "alpha"));
  // The nested source's files, before the work and after it: other sizes and times, so that every
  // backup sees the change.
  const std::vector<std::string> nestedFiles = {"a.txt", "one/b.txt", "one/two/c.txt", "uno/d.txt", "uno/dos/e.txt"};
  auto setSource = [&](bool changed) {
    bool written = true;
    const bool folders = changed || !firstNested;
    if (!folders) {
      std::error_code ignored;
      std::filesystem::remove_all(source.sub("one"), ignored);
      std::filesystem::remove_all(source.sub("uno"), ignored);
    }
    for (const std::string& file : nestedFiles) {
      if (!folders && file.find('/') != std::string::npos) continue;
      const std::string path = source.sub(file);
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      written = putFile(path, changed ? file + " changed" : file) && written;
      const struct timespec times[2] = {{changed ? 1700000000 : 1600000000, 0}, {changed ? 1700000000 : 1600000000, 0}};
      written = utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 && written;
    }
    // The folders' times too: a backup looks into a folder whose time changed.
    for (const std::string& folder :
         {source.sub("one/two"), source.sub("one"), source.sub("uno/dos"), source.sub("uno"), source.path()}) {
      if (!folders && folder != source.path()) continue;
      const struct timespec times[2] = {{changed ? 1700000000 : 1600000000, 0}, {changed ? 1700000000 : 1600000000, 0}};
      written = utimensat(AT_FDCWD, folder.c_str(), times, 0) == 0 && written;
    }
    return written;
  };
  if (nested) {
    ASSERT_TRUE(setSource(false));
  }
  auto makeEngine = [&](CBaseFileSystem* storage, const std::string& root, CSourceWalker& walker,
                        COperationFeedback& feedback, CStatistic& statistic) {
    static CNodeFolderProcessor stored;
    IFolderProcessor* processor = storedWalk ? static_cast<IFolderProcessor*>(&stored) : &walker;
    auto engine = std::make_unique<CBackupThreads>(&feedback, &statistic, processor);
    walker.m_root = source.path();
    engine->m_name = "Crash";
    engine->m_threadNumber = 1;
    engine->m_option.m_storageLocation = TString((root + "/storage").c_str());
    engine->m_backupSelection.m_include.addPath(TString(source.path().c_str()));
    engine->m_storageMaker = [storage](const TString&) -> CBaseFileSystem* {
      return new testsupport::CForwardingFileSystem(storage);
    };
    if (nested) {
      engine->m_commitGroupSize = firstNested ? 3 : 2;
      engine->m_commitGroupWindow = std::chrono::hours(1);
    }
    return engine;
  };
  auto backup = [&](CBaseFileSystem* storage, const std::string& root, std::string* error) {
    CSourceWalker walker;
    testsupport::CRecordingFeedback feedback;
    CStatistic statistic;
    auto engine = makeEngine(storage, root, walker, feedback, statistic);
    EErrorCode status;
    if (nested) {
      // The estimate finds the changed folders that the backup then enters.
      engine->m_option.m_bestimate = true;
      engine->backupFolder(status);
      engine->m_option.m_bestimate = false;
    }
    if (status.isSuccess()) engine->backupFolder(status);
    if (error && status.isFailure()) *error = status.m_message.c_str();
    return status.isSuccess();
  };
  // The storage's newest generation restores equal to the source (which the runs never change).
  auto restoresSource = [&](CBaseFileSystem* storage, const std::string& root, std::string& error) {
    CBackupDestination description(storage, nullptr, nullptr, TString((root + "/storage/.computer/backup.destination").c_str()));
    EErrorCode status;
    description.load(status);
    if (status.isFailure() || description.m_generationList.count() == 0) {
      error = "no generation to restore";
      return false;
    }
    CSourceWalker walker;
    testsupport::CRecordingFeedback feedback;
    CStatistic statistic;
    auto engine = makeEngine(storage, root, walker, feedback, statistic);
    testsupport::CTempFolder target;
    engine->m_restoreList.m_include.addPath(TString(source.path().c_str()));
    engine->m_option.m_restoreOption.m_generation = description.m_generationList[0];
    engine->m_option.m_restoreOption.m_target = TString(target.path().c_str());
    engine->restoreFolder(status);
    if (status.isFailure()) {
      error = "restore: " + std::string(status.m_message.c_str());
      return false;
    }
    testsupport::TTreeSnapshot original, restored;
    CUnixFileSystem local;
    const std::string name = std::filesystem::path(source.path()).filename().string();
    if (!testsupport::snapshotTree(&local, source.path(), original, error) ||
        !testsupport::snapshotTree(&local, target.sub(name), restored, error))
      return false;
    error = testsupport::snapshotDifference(original, restored);
    if (!error.empty()) error = "the restore differs from the source:\n" + error;
    return error.empty();
  };
  testsupport::SKillScenario scenario;
  scenario.makeStorage = [](const std::string& root) {
    auto fs = std::make_unique<CUnixFileSystem>();
    fs->setup(CStorageLocation(root.c_str()), "", "");
    return std::unique_ptr<CBaseFileSystem>(std::move(fs));
  };
  scenario.treeOf = [](const std::string& root) { return root + "/storage"; };
  scenario.prepare = [&](CBaseFileSystem* storage, const std::string& root) {
    return (!nested || setSource(false)) && mkdir((root + "/storage").c_str(), 0755) == 0 &&
           mkdir((root + "/storage/.computer").c_str(), 0755) == 0 && backup(storage, root, nullptr);
  };
  scenario.work = [&](CBaseFileSystem* storage, const std::string& root) {
    // A folder made beside the source's parent changes the times of the root record's entry, so the
    // run rewrites the root's node record as well, just before its commit.
    { testsupport::CTempFolder sibling; }
    if (nested && !setSource(true)) return false;
    return backup(storage, root, nullptr);
  };
  scenario.recover = [&](CBaseFileSystem* storage, const std::string& root, std::string& error) {
    CBackup engine(&g_defaultFeedback, nullptr);
    engine.m_option.m_storageLocation = TString((root + "/storage").c_str());
    engine.m_pStorageFileSystem = new testsupport::CForwardingFileSystem(storage);
    EErrorCode status;
    engine.rollbackComputerTransaction(TString((root + "/storage/.computer").c_str()), nullptr, nullptr, status);
    if (status.isFailure()) error = status.m_message.c_str();
    return status.isSuccess();
  };
  // After the recovery the description is the one before the run or the one after it, apart from the
  // pending event numbers and the prefix counter, which the run may already have written; the next
  // backup then commits on top of it.
  scenario.afterwards = [&](CBaseFileSystem* storage, const std::string& root, std::string& error) {
    CBackupDestination description(storage, nullptr, nullptr, TString((root + "/storage/.computer/backup.destination").c_str()));
    EErrorCode status;
    description.load(status);
    if (status.isFailure() || !description.m_bloaded) {
      error = "description unreadable: " + std::string(status.m_message.c_str());
      return false;
    }
    const uint64_t generations = description.m_generationList.count();
    if (generations != 1 && generations != 2) {
      error = "generations: " + std::to_string(generations);
      return false;
    }
    if (nested && !setSource(generations == 2)) {
      error = "cannot write the source";
      return false;
    }
    if (storedWalk && !restoresSource(storage, root, error)) {
      error = "after the recovery: " + error;
      return false;
    }
    if (nested && !setSource(true)) {
      error = "cannot write the source";
      return false;
    }
    if (!backup(storage, root, &error)) return false;
    description.load(status);
    if (description.m_generationList.count() != generations + 1) {
      error = "the next backup did not commit";
      return false;
    }
    if (storedWalk && !restoresSource(storage, root, error)) {
      error = "after the next backup: " + error;
      return false;
    }
    return true;
  };
  // The description's pending numbers and prefix counter, unused prefix folders and leftover
  // rollback folders may differ. Folder transactions that the walk committed stay (the next run walks
  // on from them), so a storing walk is judged by the next run alone.
  scenario.skip = [storedWalk](const std::string& relative) {
    return storedWalk || relative == ".computer/backup.destination" ||
           relative.rfind(".computer/prefix_", 0) == 0 || relative.rfind(".computer/.savednodes", 0) == 0;
  };
  scenario.powerCut = powerCut;
  scenario.singleThreaded = true;  // one worker
  // The nested work makes seven times the calls; `make crash-matrices` tries them all.
  if (nested) scenario.sampledCalls = 8;
  int calls = 0;
  const std::vector<testsupport::SKillOutcome> outcomes = testsupport::runKillMatrix(scenario, calls);
  ASSERT_GT(calls, 3) << (outcomes.empty() ? std::string() : outcomes[0].problem);
  int killed = 0;
  for (const testsupport::SKillOutcome& outcome : outcomes) {
    EXPECT_EQ(outcome.problem, "") << "killed " << (outcome.after ? "after" : "before") << " call " << outcome.call;
    killed += outcome.killed;
  }
  EXPECT_GT(killed, 0);
  CComputer::resetInstance();
}

TEST(CBackupRunCrash, AKilledBackupIsRecoveredByTheNextRun) { runCrashMatrix(false); }

TEST(CBackupRunCrash, AKilledStoringWalkIsRecoveredByTheNextRun) { runCrashMatrix(true); }

// The same with the power cut at each call: what was not flushed is lost as well.
TEST(CBackupRunCrash, APowerCutInABackupIsRecoveredByTheNextRun) { runCrashMatrix(false, true); }

TEST(CBackupRunCrash, APowerCutInAStoringWalkIsRecoveredByTheNextRun) { runCrashMatrix(true, true); }

// Nested folders whose transactions commit in groups of two, groups in a row.
TEST(CBackupRunCrash, AKilledStoringWalkOfNestedFoldersInCommitGroupsIsRecoveredByTheNextRun) {
  runCrashMatrix(true, false, true);
}

TEST(CBackupRunCrash, APowerCutInAStoringWalkOfNestedFoldersInCommitGroupsIsRecoveredByTheNextRun) {
  runCrashMatrix(true, true, true);
}

// New nested folders: parent and child transactions in one group, their journals both left by a cut
// (a power cut only: a kill leaves a superset of what it keeps, and the matrix is long).
TEST(CBackupRunCrash, APowerCutInAFirstBackupOfNestedFoldersInCommitGroupsIsRecoveredByTheNextRun) {
  runCrashMatrix(true, true, true, true);
}

}  // namespace

namespace {

// The node tree's folder processor, made to ask for a stop once it reaches a chosen folder.
class CStoppingProcessor : public CNodeFolderProcessor {
 public:
  void processFolder(CEngineState& engine, int32_t mode, SFolderWork& work, EErrorCode& status) override {
    const std::string source = work.m_sourcePath.c_str();
    if (!m_stopAt.empty() && source.size() >= m_stopAt.size() &&
        source.compare(source.size() - m_stopAt.size(), m_stopAt.size(), m_stopAt) == 0)
      if (auto* feedback = dynamic_cast<CStoppableFeedback*>(engine.m_pFeedback)) feedback->m_stop = true;
    CNodeFolderProcessor::processFolder(engine, mode, work, status);
  }
  std::string m_stopAt;
};

// The same runs with the node tree's own folder processor: files really go to the storage.
class CBackupRunStored : public ::testing::Test {
 protected:
  void SetUp() override {
    CComputer::resetInstance();
    EErrorCode status;
    ASSERT_NE(nullptr, CComputer::instance(CLocalFileSystem::instance(), nullptr, nullptr, status));
    ASSERT_TRUE(std::filesystem::create_directories(m_source.sub("docs/letters")));
    ASSERT_TRUE(std::filesystem::create_directories(m_source.sub("music")));
    ASSERT_TRUE(putFile(m_source.sub("a.txt"), "alpha"));
    ASSERT_TRUE(putFile(m_source.sub("docs/b.txt"), "bravo"));
    ASSERT_TRUE(putFile(m_source.sub("docs/letters/c.txt"), "charlie"));
    ASSERT_TRUE(putFile(m_source.sub("music/d.txt"), "delta"));
    ASSERT_EQ(0, mkdir(m_storage.sub(".computer").c_str(), 0755));
    m_engine.m_name = "Home.Docs";
    // Two workers, so transaction steps run on both while each folder's record waits for them.
    m_engine.m_threadNumber = 2;
    m_engine.m_option.m_storageLocation = TString(m_storage.path().c_str());
    m_engine.m_backupSelection.m_include.addPath(TString(m_source.path().c_str()));
  }
  void TearDown() override { CComputer::resetInstance(); }

  EErrorCode run(bool estimate) {
    m_feedback.clear();
    m_engine.m_option.m_bestimate = estimate;
    EErrorCode status;
    m_engine.backupFolder(status);
    return status;
  }
  void description(CBackupDestination& record) {
    EErrorCode status;
    record.load(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  // Every stored copy of a source file's name below the storage, wherever the layout puts it.
  int storedCopies(const std::string& name) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_storage.path(), error))
      if (entry.path().filename() == name) ++count;
    return count;
  }
  size_t messagesWith(const std::string& part) {
    size_t count = 0;
    for (const std::string& text : m_feedback.texts()) count += text.find(part) != std::string::npos;
    return count;
  }
  std::string continueFile() const {
    return m_redirect.home() + "/Library/Application Support/tessaly/Home_2e_Docs.continue.backup";
  }

  testsupport::CRedirectedSystem m_redirect;
  testsupport::CTempFolder m_source;
  testsupport::CTempFolder m_storage;
  CUnixFileSystem m_unix;
  CStoppableFeedback m_feedback;
  CStatistic m_statistic;
  CStoppingProcessor m_processor;
  CBackupThreads m_engine{&m_feedback, &m_statistic, &m_processor};
};

TEST_F(CBackupRunStored, AFirstAndASecondBackupStoreTheTreeAndItsChanges) {
  EErrorCode status = run(true);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  status = run(false);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_GE(storedCopies("c.txt"), 1);
  CBackupDestination first(&m_unix, nullptr, nullptr, TString(m_storage.sub(".computer/backup.destination").c_str()));
  description(first);
  ASSERT_EQ(1u, first.m_generationList.count());
  EXPECT_EQ(3, first.m_nodesMode);
  // Node files were written under the run's prefix: it stays, and the counter moved on.
  EXPECT_TRUE(exists(m_storage.sub(".computer/prefix_0")));
  EXPECT_EQ(1, first.m_nextPrefix);

  ASSERT_TRUE(putFile(m_source.sub("docs/b.txt"), "bravo, changed"));
  ASSERT_TRUE(putFile(m_source.sub("music/d.txt"), "delta, changed"));
  status = run(true);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  status = run(false);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(contains(m_feedback.texts(), "backup generation 1"));
  CBackupDestination second(&m_unix, nullptr, nullptr, TString(m_storage.sub(".computer/backup.destination").c_str()));
  description(second);
  ASSERT_EQ(2u, second.m_generationList.count());
  EXPECT_EQ(1, second.m_generationList[0]);
  EXPECT_EQ(2, second.m_nextGeneration);
  EXPECT_FALSE(second.m_changeStates.head()->m_element.m_pending);
  EXPECT_FALSE(exists(m_storage.sub(".computer/.savednodes/nodes.journal")));
}

TEST_F(CBackupRunStored, AStopInTheWalkIsResumedByTheNextBackup) {
  ASSERT_TRUE(run(true).isSuccess());
  m_processor.m_stopAt = "/letters";
  EErrorCode status = run(false);
  ASSERT_TRUE(status.isStopped()) << status.m_message.c_str();
  ASSERT_TRUE(exists(continueFile()));
  m_processor.m_stopAt.clear();
  m_feedback.m_stop = false;
  status = run(true);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(contains(m_feedback.texts(), "operation finished and read from continue file"));
  status = run(false);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(contains(m_feedback.texts(), "continue from file"));
  EXPECT_FALSE(exists(continueFile()));
  EXPECT_GE(storedCopies("c.txt"), 1);
  CBackupDestination record(&m_unix, nullptr, nullptr, TString(m_storage.sub(".computer/backup.destination").c_str()));
  description(record);
  EXPECT_EQ(1u, record.m_generationList.count());
}

// A source folder that is gone (a disk not mounted) fails the backup, and the delete-and-backup,
// before anything is written: no generation records its tree as deleted. Back again, it backs up.
TEST_F(CBackupRunStored, AMissingSourceFailsTheRunAndLeavesTheStorageAsItWas) {
  ASSERT_TRUE(run(true).isSuccess());
  ASSERT_TRUE(run(false).isSuccess());
  testsupport::TTreeSnapshot before, after;
  std::string error;
  ASSERT_TRUE(testsupport::snapshotTree(&m_unix, m_storage.path(), before, error)) << error;
  const std::string away = m_source.path() + ".away";
  ASSERT_EQ(0, ::rename(m_source.path().c_str(), away.c_str()));
  const std::string expected = "source folder " + m_source.path() + " does not exist";
  for (bool deleteFirst : {false, true}) {
    for (bool estimate : {true, false}) {
      m_feedback.clear();
      m_engine.m_option.m_bestimate = estimate;
      EErrorCode status;
      if (deleteFirst) m_engine.deleteAndBackupFolder(status);
      else m_engine.backupFolder(status);
      ASSERT_TRUE(status.isFailure());
      EXPECT_NE(std::string(status.m_message.c_str()).find(expected), std::string::npos) << status.m_message.c_str();
    }
  }
  ASSERT_TRUE(testsupport::snapshotTree(&m_unix, m_storage.path(), after, error)) << error;
  EXPECT_EQ("", testsupport::snapshotDifference(before, after));

  ASSERT_EQ(0, ::rename(away.c_str(), m_source.path().c_str()));
  ASSERT_TRUE(run(true).isSuccess());
  ASSERT_TRUE(run(false).isSuccess());
  CBackupDestination record(&m_unix, nullptr, nullptr, TString(m_storage.sub(".computer/backup.destination").c_str()));
  description(record);
  EXPECT_EQ(2u, record.m_generationList.count());
}

// A transaction journal damaged on the storage (a byte flipped, cut short, garbage), left by a backup
// that had moved a record into the rollback folder: a restore reads the storage as that backup left
// it and changes nothing; the next backup puts the record back, keeps the journal and what else the
// rollback folder held as "<name>.broken-<seconds>", says so, and completes; the tree is restorable.
TEST_F(CBackupRunStored, ADamagedTransactionJournalIsKeptAsideAndTheNextBackupCompletes) {
  ASSERT_TRUE(run(true).isSuccess());
  ASSERT_TRUE(run(false).isSuccess());
  auto restored = [&](const std::string& into) {
    m_engine.m_restoreList.clear();
    m_engine.m_restoreList.m_include.addPath(TString(m_source.path().c_str()));
    m_engine.m_option.m_restoreOption.m_generation = -1;
    m_engine.m_option.m_restoreOption.m_target = TString(into.c_str());
    EErrorCode status;
    m_engine.restoreFolder(status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    testsupport::TTreeSnapshot tree;
    std::string error;
    EXPECT_TRUE(testsupport::snapshotTree(
        &m_unix, into + "/" + std::filesystem::path(m_source.path()).filename().string(), tree, error))
        << error;
    return tree;
  };
  testsupport::TTreeSnapshot source;
  std::string error;
  ASSERT_TRUE(testsupport::snapshotTree(&m_unix, m_source.path(), source, error)) << error;
  int32_t flatPlace = 0, flatCompressed = 0;
  bool plain = true;
  folderTransactionSettings(3, flatPlace, plain, flatCompressed);
  struct SCase {
    const char* folder;  // the transaction's folder below the storage ("" the root)
    int32_t place;
    int32_t compressed;
    const char* target;  // what the transaction rewrote, relative to the folder or ".computer"
    const char* record;  // that record, below the storage
    const char* damage;
  } cases[] = {
      {".computer", 0, 0, "backup.destination", ".computer/backup.destination", "flip"},
      {".computer", 0, 0, "backup.destination", ".computer/backup.destination", "cut"},
      {"", flatPlace, flatCompressed, "nodes.nds", ".computer/nodes.nds", "flip"},
      {"", flatPlace, flatCompressed, "nodes.nds", ".computer/nodes.nds", "garbage"},
  };
  int generations = 1;
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + c.damage);
    const std::string folder = *c.folder ? m_storage.sub(c.folder) : m_storage.path();
    const std::string journal = journalPath(TString(folder.c_str()), c.place).c_str();
    const std::string rollback = rollbackFolderPath(TString(folder.c_str()), c.place).c_str();
    // The journal of a transaction that rewrites the record, then damaged.
    CTransactionJournal real(c.place, true, c.compressed);
    CBackupDestination unused(&m_unix, nullptr, nullptr, TString());
    SRecordWrite write;
    write.m_serializer = &unused;
    write.m_target = c.target;
    write.m_overwrite = true;
    EErrorCode status;
    real.addSerialize(write, nullptr, &m_unix, nullptr, 0, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    SSha256 sha;
    real.IFileSerialize<CTransactionJournal>::serialize(c.compressed != 0, TString(journal.c_str()), SEncryptionParams(),
                                                       sha, &m_unix, nullptr, nullptr, status, true, true);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    std::string bytes;
    ASSERT_TRUE(testsupport::readFileBytes(journal, bytes));
    if (std::string(c.damage) == "flip") bytes[bytes.size() / 2] ^= 0x10;
    if (std::string(c.damage) == "cut") bytes.resize(bytes.size() / 2);
    if (std::string(c.damage) == "garbage") bytes = "garbage, not a journal";
    ASSERT_TRUE(putFile(journal, bytes));
    // The backup had moved the record aside and kept a body it deleted.
    std::filesystem::create_directories(rollback);
    const std::string record = m_storage.sub(c.record);
    ASSERT_EQ(0, ::rename(record.c_str(), (rollback + "/" + lastPathComponent(TString(c.record)).c_str()).c_str()));
    ASSERT_TRUE(putFile(rollback + "/deleted.body", "a body"));

    testsupport::TTreeSnapshot before, after;
    ASSERT_TRUE(testsupport::snapshotTree(&m_unix, m_storage.path(), before, error)) << error;
    testsupport::CTempFolder early;
    EXPECT_EQ("", testsupport::snapshotDifference(source, restored(early.path())));
    ASSERT_TRUE(testsupport::snapshotTree(&m_unix, m_storage.path(), after, error)) << error;
    EXPECT_EQ("", testsupport::snapshotDifference(before, after));

    ASSERT_TRUE(putFile(m_source.sub("a.txt"), std::string("alpha, ") + c.damage));
    ASSERT_TRUE(testsupport::snapshotTree(&m_unix, m_source.path(), source, error)) << error;
    status = run(true);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    auto texts = m_feedback.texts();  // the estimate meets the journal first
    status = run(false);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    ++generations;
    const std::string said = "transaction journal " + journal + " is damaged";
    for (const std::string& text : m_feedback.texts()) texts.push_back(text);
    EXPECT_EQ(1, std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(said, 0) == 0; }));
    EXPECT_FALSE(exists(journal));
    EXPECT_TRUE(exists(record));
    int journalsAside = 0, bodiesAside = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(std::filesystem::path(journal).filename().string() + ".broken-", 0) == 0) ++journalsAside;
      if (name == "deleted.body" && entry.path().parent_path().filename().string().rfind("rollback.broken-", 0) == 0)
        ++bodiesAside;
    }
    EXPECT_GE(journalsAside, 1);
    EXPECT_GE(bodiesAside, 1);
    testsupport::CTempFolder late;
    EXPECT_EQ("", testsupport::snapshotDifference(source, restored(late.path())));
  }
  CBackupDestination record(&m_unix, nullptr, nullptr, TString(m_storage.sub(".computer/backup.destination").c_str()));
  description(record);
  EXPECT_EQ(static_cast<uint64_t>(generations), record.m_generationList.count());
}

// A backup cut short after it moved a changed file's body into the history folder, before the
// folder's new record, whose journal was then damaged: nothing says the move happened, and the record
// put back names the body's old place. The next backup finds the move done and completes at once;
// both generations restore.
TEST_F(CBackupRunStored, AMoveIntoHistoryThatADamagedJournalForgotIsTakenAsDone) {
  ASSERT_TRUE(run(true).isSuccess());
  ASSERT_TRUE(run(false).isSuccess());
  testsupport::CTempFolder copy;
  const std::string before = copy.sub("storage");
  std::filesystem::copy(m_storage.path(), before, std::filesystem::copy_options::recursive);
  auto files = [](const std::string& root) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
      if (entry.is_regular_file()) names.insert(entry.path().string().substr(root.size()));
    return names;
  };
  // Where the second backup moves the first version of a.txt.
  ASSERT_TRUE(putFile(m_source.sub("a.txt"), "alpha, changed"));
  ASSERT_TRUE(run(true).isSuccess());
  ASSERT_TRUE(run(false).isSuccess());
  std::string history;
  const std::set<std::string> first = files(before);
  for (const std::string& name : files(m_storage.path()))
    if (!first.count(name) && name.find("a.txt") != std::string::npos) history = name;
  ASSERT_FALSE(history.empty());

  // The storage as that backup left it when cut: the body moved, the journal damaged.
  std::filesystem::remove_all(m_storage.path());
  std::filesystem::copy(before, m_storage.path(), std::filesystem::copy_options::recursive);
  const std::string folder = m_storage.path() + m_source.path();
  std::filesystem::create_directories(std::filesystem::path(m_storage.path() + history).parent_path());
  ASSERT_EQ(0, ::rename((folder + "/a.txt").c_str(), (m_storage.path() + history).c_str())) << folder << " " << history;
  int32_t place = 0, compressed = 0;
  bool plain = true;
  folderTransactionSettings(3, place, plain, compressed);
  const std::string journal = journalPath(TString(folder.c_str()), place).c_str();
  std::filesystem::create_directories(std::filesystem::path(journal).parent_path());
  ASSERT_TRUE(putFile(journal, "garbage, not a journal"));

  testsupport::TTreeSnapshot source;
  std::string error;
  ASSERT_TRUE(testsupport::snapshotTree(&m_unix, m_source.path(), source, error)) << error;
  ASSERT_TRUE(run(true).isSuccess());
  const EErrorCode status = run(false);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  std::string body;
  ASSERT_TRUE(testsupport::readFileBytes(m_storage.path() + history, body));
  EXPECT_EQ("alpha", body);

  CBackupDestination record(&m_unix, nullptr, nullptr, TString(m_storage.sub(".computer/backup.destination").c_str()));
  description(record);
  ASSERT_EQ(2u, record.m_generationList.count());
  for (const int64_t generation : {int64_t(-1), record.m_generationList[1]}) {
    SCOPED_TRACE(generation);
    testsupport::CTempFolder into;
    m_engine.m_restoreList.clear();
    m_engine.m_restoreList.m_include.addPath(TString(m_source.path().c_str()));
    m_engine.m_option.m_restoreOption.m_generation = generation;
    m_engine.m_option.m_restoreOption.m_target = TString(into.path().c_str());
    EErrorCode restoring;
    m_engine.restoreFolder(restoring);
    ASSERT_TRUE(restoring.isSuccess()) << restoring.m_message.c_str();
    const std::string a = into.path() + "/" + std::filesystem::path(m_source.path()).filename().string() + "/a.txt";
    ASSERT_TRUE(testsupport::readFileBytes(a, body));
    EXPECT_EQ(generation < 0 ? "alpha, changed" : "alpha", body);
  }
}

// Fills the file system of `folder` to the last block, then frees `slack` bytes. False when it cannot.
bool fillLeaving(const std::string& folder, size_t slack) {
  if (!putFile(folder + "/slack", std::string(slack, 's'))) return false;
  FILE* filler = fopen((folder + "/filler").c_str(), "wb");
  if (!filler) return false;
  const std::string block(4096, 'f');
  while (fwrite(block.data(), 1, block.size(), filler) == block.size() && fflush(filler) == 0) {
  }
  fclose(filler);
  return unlink((folder + "/slack").c_str()) == 0;
}

// A storage on a small file system of its own that fills during a backup: the run fails with the
// system's text, the generation before stays whole and restorable, and once there is room again the
// next backup completes and restores equal to the source.
TEST_F(CBackupRunStored, ABackupThatRunsOutOfSpaceLosesNothingAndTheNextOneCompletes) {
  testsupport::CLoopMount disk(16, "ext4");
  SKIP_UNLESS_MOUNTED(disk);
  const std::string storage = disk.path() + "/st";
  ASSERT_EQ(0, mkdir(storage.c_str(), 0755));
  ASSERT_EQ(0, mkdir((storage + "/.computer").c_str(), 0755));
  m_engine.m_option.m_storageLocation = TString(storage.c_str());
  ASSERT_TRUE(run(true).isSuccess());
  ASSERT_TRUE(run(false).isSuccess());
  auto restored = [&](const std::string& into) {
    m_engine.m_restoreList.clear();
    m_engine.m_restoreList.m_include.addPath(TString(m_source.path().c_str()));
    CBackupDestination record(&m_unix, nullptr, nullptr, TString((storage + "/.computer/backup.destination").c_str()));
    description(record);
    m_engine.m_option.m_restoreOption.m_generation = record.m_generationList[0];
    m_engine.m_option.m_restoreOption.m_target = TString(into.c_str());
    EErrorCode status;
    m_engine.restoreFolder(status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    testsupport::TTreeSnapshot tree;
    std::string error;
    EXPECT_TRUE(testsupport::snapshotTree(&m_unix, into + "/" + std::filesystem::path(m_source.path()).filename().string(),
                                          tree, error))
        << error;
    return tree;
  };
  testsupport::TTreeSnapshot first, now;
  std::string error;
  ASSERT_TRUE(testsupport::snapshotTree(&m_unix, m_source.path(), first, error)) << error;

  std::string large(2 << 20, '\0');  // bytes that do not compress
  uint64_t seed = 0x9e3779b97f4a7c15ull;
  for (char& byte : large) byte = static_cast<char>((seed = seed * 6364136223846793005ull + 1442695040888963407ull) >> 56);
  ASSERT_TRUE(putFile(m_source.sub("music/large.bin"), large));
  ASSERT_TRUE(fillLeaving(disk.path(), 256 << 10));
  ASSERT_TRUE(run(true).isSuccess());
  EErrorCode status = run(false);
  ASSERT_TRUE(status.isFailure());
  EXPECT_NE(std::string::npos, std::string(status.m_message.c_str()).find("No space left on device"))
      << status.m_message.c_str();
  testsupport::CTempFolder before;
  EXPECT_EQ("", testsupport::snapshotDifference(first, restored(before.path())));

  ASSERT_EQ(0, unlink((disk.path() + "/filler").c_str()));
  ASSERT_TRUE(run(true).isSuccess());
  status = run(false);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  ASSERT_TRUE(testsupport::snapshotTree(&m_unix, m_source.path(), now, error)) << error;
  testsupport::CTempFolder after;
  EXPECT_EQ("", testsupport::snapshotDifference(now, restored(after.path())));
  CBackupDestination record(&m_unix, nullptr, nullptr, TString((storage + "/.computer/backup.destination").c_str()));
  description(record);
  EXPECT_EQ(2u, record.m_generationList.count());
}

// A storage whose process dies at the first write the full disk refuses, as a kill or a power cut in
// the middle of an upload: the partial body stays behind, with no byte free beside it.
class CDiesWhenFull : public testsupport::CForwardingFileSystem {
 public:
  using CForwardingFileSystem::CForwardingFileSystem;
  void writeFile(const int32_t& handle, const TString& data, EErrorCode& status) override {
    CForwardingFileSystem::writeFile(handle, data, status);
    dieWhenFull(status);
  }
  void closeFile(const int32_t& handle, bool sync, EErrorCode& status) override {
    CForwardingFileSystem::closeFile(handle, sync, status);
    dieWhenFull(status);
  }

 private:
  static void dieWhenFull(const EErrorCode& status) {
    if (status.isFailure() && std::string(status.m_message.c_str()).find("No space left") != std::string::npos)
      kill(getpid(), SIGKILL);
  }
};

// A first backup whose file does not fit fills its storage. A failed upload removes what it wrote; a
// killed one leaves its partial body and a disk without a free byte, and the next run rolls that back
// before it writes anything: with the file gone from the source it completes on the same full disk.
TEST_F(CBackupRunStored, AFirstBackupThatFillsItsDiskIsRecoveredWithoutFreeSpace) {
  testsupport::CLoopMount disk(16, "ext4");
  SKIP_UNLESS_MOUNTED(disk);
  const std::string storage = disk.path() + "/st";
  ASSERT_EQ(0, mkdir(storage.c_str(), 0755));
  ASSERT_EQ(0, mkdir((storage + "/.computer").c_str(), 0755));
  m_engine.m_option.m_storageLocation = TString(storage.c_str());
  std::string large(24 << 20, '\0');  // bytes that do not compress, more than the disk holds
  uint64_t seed = 0x2545f4914f6cdd1dull;
  for (char& byte : large) byte = static_cast<char>((seed = seed * 6364136223846793005ull + 1442695040888963407ull) >> 56);
  ASSERT_TRUE(putFile(m_source.sub("music/large.bin"), large));
  auto freeBytes = [&] {
    struct statvfs info {};
    return statvfs(disk.path().c_str(), &info) == 0 ? static_cast<uint64_t>(info.f_bavail) * info.f_frsize : 0;
  };
  const uint64_t empty = freeBytes();
  ASSERT_TRUE(run(true).isSuccess());
  EErrorCode status = run(false);
  ASSERT_TRUE(status.isFailure());
  EXPECT_NE(std::string::npos, std::string(status.m_message.c_str()).find("No space left on device"))
      << status.m_message.c_str();
  EXPECT_GT(freeBytes(), empty / 2) << "the failed upload left its partial body";

  // The same run killed when the disk is full.
  const pid_t child = fork();
  if (child == 0) {
    CUnixFileSystem inner;
    m_engine.m_storageMaker = [&inner](const TString&) -> CBaseFileSystem* { return new CDiesWhenFull(&inner); };
    run(true);
    run(false);
    _exit(0);
  }
  int childStatus = 0;
  ASSERT_EQ(child, waitpid(child, &childStatus, 0));
  ASSERT_TRUE(WIFSIGNALED(childStatus)) << "the run never filled the disk";
  ASSERT_TRUE(fillLeaving(disk.path(), 0));  // what ext4 keeps aside for the last blocks, too
  ASSERT_LT(freeBytes(), 4096u);

  ASSERT_EQ(0, unlink(m_source.sub("music/large.bin").c_str()));
  ASSERT_TRUE(run(true).isSuccess());
  status = run(false);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  CBackupDestination record(&m_unix, nullptr, nullptr, TString((storage + "/.computer/backup.destination").c_str()));
  description(record);
  ASSERT_EQ(1u, record.m_generationList.count());
  m_engine.m_restoreList.m_include.addPath(TString(m_source.path().c_str()));
  m_engine.m_option.m_restoreOption.m_generation = record.m_generationList[0];
  testsupport::CTempFolder target;
  m_engine.m_option.m_restoreOption.m_target = TString(target.path().c_str());
  m_engine.restoreFolder(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  testsupport::TTreeSnapshot source, restored;
  std::string error;
  ASSERT_TRUE(testsupport::snapshotTree(&m_unix, m_source.path(), source, error)) << error;
  ASSERT_TRUE(testsupport::snapshotTree(
      &m_unix, target.sub(std::filesystem::path(m_source.path()).filename().string()), restored, error))
      << error;
  EXPECT_EQ("", testsupport::snapshotDifference(source, restored));
}

// The problems the last run recorded, as their texts.
std::vector<std::string> eventTexts(testsupport::CRecordingFeedback& feedback) {
  std::vector<std::string> texts;
  for (const auto& event : feedback.events()) texts.push_back(event.second);
  return texts;
}

// Items the backup cannot keep never sink it: a name that is not UTF-8 (a file and a folder with
// content), a FIFO and a folder at the walk's depth limit are each skipped with a line naming them (bytes
// escaped), counted once as the run's problems, and the generation is made with everything else.
TEST_F(CBackupRunStored, OddItemsAreSkippedNamedOnceAndTheGenerationIsMade) {
  ASSERT_TRUE(putFile(m_source.sub("bad\xff\xfe.txt"), "bytes"));
  ASSERT_TRUE(std::filesystem::create_directories(m_source.sub("dir\xff")));
  ASSERT_TRUE(putFile(m_source.sub("dir\xff/inside.txt"), "inside"));
  std::string deep = m_source.sub("deep");
  for (int level = 0; level < 60; ++level) deep += "/d" + std::to_string(level);
  ASSERT_TRUE(std::filesystem::create_directories(deep));
  ASSERT_TRUE(putFile(deep + "/lost.txt", "too deep"));
  ASSERT_EQ(0, ::mkfifo(m_source.sub("docs/pipe").c_str(), 0600));
  // A FIFO beside the source lies in a folder the walk lists on its way, outside the selection: not named.
  const std::string beside = m_source.path() + "-beside.pipe";
  ASSERT_EQ(0, ::mkfifo(beside.c_str(), 0600));
  struct SRemove {
    std::string path;
    ~SRemove() { ::unlink(path.c_str()); }
  } removeBeside{beside};
  ASSERT_TRUE(run(true).isSuccess());
  EXPECT_TRUE(eventTexts(m_feedback).empty());
  EErrorCode status = run(false);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  const std::vector<std::string> problems = eventTexts(m_feedback);
  ASSERT_EQ(4u, problems.size()) << testing::PrintToString(problems);
  const std::string expected[] = {"skip item " + m_source.sub("bad%FF%FE.txt") + ": its name is not valid UTF-8",
                                  "skip item " + m_source.sub("dir%FF") + ": its name is not valid UTF-8",
                                  "skip item " + m_source.sub("docs/pipe") + ": it is a FIFO, socket or device node"};
  for (const std::string& line : expected) {
    EXPECT_EQ(1, std::count(problems.begin(), problems.end(), line)) << line;
    EXPECT_TRUE(contains(m_feedback.texts(), line)) << line;
  }
  const auto deepLine = std::find_if(problems.begin(), problems.end(), [](const std::string& text) {
    return text.find("it is a folder at the walk's depth limit") != std::string::npos;
  });
  ASSERT_NE(problems.end(), deepLine) << testing::PrintToString(problems);
  EXPECT_EQ(0u, deepLine->find("skip item " + m_source.sub("deep/d0/d1")));
  EXPECT_GE(storedCopies("c.txt"), 1);
  EXPECT_EQ(0, storedCopies("inside.txt"));
  EXPECT_EQ(0, storedCopies("lost.txt"));
  CBackupDestination record(&m_unix, nullptr, nullptr, TString(m_storage.sub(".computer/backup.destination").c_str()));
  description(record);
  EXPECT_EQ(1u, record.m_generationList.count());
}

// Odd items are named by every run that meets them, not only by the run that sees their folder change:
// a FIFO and a name that is not UTF-8 appearing in a folder with nothing else new, then a run with no
// change at all.
TEST_F(CBackupRunStored, OddItemsAreNamedInEveryRun) {
  ASSERT_TRUE(run(true).isSuccess());
  ASSERT_TRUE(run(false).isSuccess());
  ASSERT_TRUE(eventTexts(m_feedback).empty()) << testing::PrintToString(eventTexts(m_feedback));
  ASSERT_EQ(0, ::mkfifo(m_source.sub("docs/pipe").c_str(), 0600));
  ASSERT_TRUE(putFile(m_source.sub("docs/bad\xff.txt"), "bytes"));
  const std::vector<std::string> expected = {"skip item " + m_source.sub("docs/bad%FF.txt") + ": its name is not valid UTF-8",
                                             "skip item " + m_source.sub("docs/pipe") + ": it is a FIFO, socket or device node"};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "the items appear" : "nothing changed since");
    ASSERT_TRUE(run(true).isSuccess());
    EErrorCode status = run(false);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    std::vector<std::string> problems = eventTexts(m_feedback);
    std::sort(problems.begin(), problems.end());
    EXPECT_EQ(expected, problems) << testing::PrintToString(m_feedback.texts());
  }
}

// An item this account may not read (a file, a folder) is skipped, named and counted, and the
// backup of the rest completes; so again in the next run, where nothing changed. Run as "nobody" in a
// child: root reads everything.
TEST_F(CBackupRunStored, UnreadableItemsAreSkippedNamedAndCounted) {
  ASSERT_TRUE(putFile(m_source.sub("secret.txt"), "secret"));
  ASSERT_TRUE(std::filesystem::create_directories(m_source.sub("locked")));
  ASSERT_TRUE(putFile(m_source.sub("locked/inner.txt"), "inner"));
  constexpr uid_t kNobody = 65534;
  for (const std::string& top : {m_source.path(), m_storage.path(), m_redirect.home(), m_redirect.root()}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top))
      ASSERT_EQ(0, ::lchown(entry.path().c_str(), kNobody, kNobody));
    ASSERT_EQ(0, ::chown(top.c_str(), kNobody, kNobody));
  }
  for (const char* item : {"secret.txt", "locked"}) {
    ASSERT_EQ(0, ::chown(m_source.sub(item).c_str(), 0, 0));
    ASSERT_EQ(0, ::chmod(m_source.sub(item).c_str(), 0));
  }
  std::string output;
  const bool ran = testsupport::runInChildAsAccount(kNobody, kNobody, [this] {
    CComputer::resetInstance();
    EErrorCode status;
    if (!CComputer::instance(CLocalFileSystem::instance(), nullptr, nullptr, status)) return std::string("no computer");
    std::string lines;
    for (const char* round : {"first run", "no change since"}) {
      status = run(true);
      if (status.isSuccess()) status = run(false);
      if (status.isFailure()) return std::string("failed: ") + status.m_message.c_str();
      lines += std::string(round) + ":\n";
      for (const std::string& text : eventTexts(m_feedback)) lines += text + "\n";
    }
    return lines;
  }, output);
  ::chmod(m_source.sub("locked").c_str(), 0755);
  ASSERT_TRUE(ran) << output;
  // The workers report in the order they finish.
  const size_t second = output.find("no change since:\n");
  ASSERT_NE(std::string::npos, second) << output;
  for (const std::string& part : {output.substr(0, second), output.substr(second)}) {
    for (const char* item : {"locked", "secret.txt"})
      EXPECT_NE(std::string::npos, part.find("skip item " + m_source.sub(item) + ": it cannot be read\n")) << output;
    EXPECT_EQ(3, std::count(part.begin(), part.end(), '\n')) << output;
  }
  EXPECT_GE(storedCopies("c.txt"), 1);
  EXPECT_EQ(0, storedCopies("secret.txt"));
}

// Eight workers back up some 2,000 folders while the change monitor files events into the run's
// change list and a second thread reads the feedback as a window does; the tree then restores equal to
// the source. Meant for the thread sanitizer as much as for its checks.
// Two thousand folders walked twice and restored: the load that shows races between the workers, the
// monitor and the window, and half a minute under the sanitizers, so it runs with the slow tests.
class CBackupRunStoredSlowTest : public CBackupRunStored {};

TEST_F(CBackupRunStoredSlowTest, EightWorkersBackUpTwoThousandFoldersWhileChangesArriveAndRestoreThem) {
  std::vector<std::string> folders;
  for (int a = 0; a < 20; ++a)
    for (int b = 0; b < 10; ++b)
      for (int c = 0; c < 10; ++c) {
        const std::string folder = "tree/" + std::to_string(a) + "/" + std::to_string(b) + "/" + std::to_string(c);
        ASSERT_TRUE(std::filesystem::create_directories(m_source.sub(folder)));
        ASSERT_TRUE(putFile(m_source.sub(folder + "/f.txt"), folder));
        folders.push_back(m_source.sub(folder));
      }
  m_engine.m_threadNumber = 8;

  std::atomic<bool> stop{false};
  std::atomic<size_t> lines{0};
  std::thread monitor([&] {  // events of the volume, filed into the same change list as the workers'
    for (size_t i = 0; !stop.load(); i = (i + 37) % folders.size())
      m_engine.m_monitor.collectChange(TString(folders[i].c_str()), i % 11 == 0, true);
  });
  std::thread window([&] {
    while (!stop.load()) {
      lines = m_feedback.texts().size();
      std::this_thread::yield();
    }
  });
  EErrorCode status = run(true);
  if (status.isSuccess()) status = run(false);
  stop = true;
  monitor.join();
  window.join();
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_GE(storedCopies("f.txt"), 2000);

  m_feedback.clear();
  testsupport::CTempFolder target;
  m_engine.m_restoreList.clear();
  m_engine.m_restoreList.m_include.addPath(TString(m_source.path().c_str()));
  m_engine.m_option.m_restoreOption.m_generation = 0;
  m_engine.m_option.m_restoreOption.m_target = TString(target.path().c_str());
  m_engine.restoreFolder(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  testsupport::TTreeSnapshot source, restored;
  std::string error;
  ASSERT_TRUE(testsupport::snapshotTree(&m_unix, m_source.path(), source, error)) << error;
  // The selected folder lands under its own name in the target.
  const std::string name = std::filesystem::path(m_source.path()).filename().string();
  ASSERT_TRUE(testsupport::snapshotTree(&m_unix, target.sub(name), restored, error)) << error;
  EXPECT_EQ(source.size(), restored.size());
  const std::string difference = testsupport::snapshotDifference(source, restored);
  EXPECT_TRUE(difference.empty()) << difference.substr(0, 2000);
}

// Gives the tree at `path` (itself included) to `account`.
void giveTree(const std::string& path, unsigned account) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
    ASSERT_EQ(0, lchown(entry.path().c_str(), account, account)) << entry.path();
  ASSERT_EQ(0, lchown(path.c_str(), account, account)) << path;
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : ~0u;
}

// An account that is not root restores folders it may not write in or walk through once their stored
// modes are on them (read-only, owner-only, closed; nested in each other): every file comes back and
// every folder ends with its stored mode, after a whole run, after a stopped run that is resumed, and
// when the restore is done again over the finished target.
TEST_F(CBackupRunStored, APlainAccountRestoresReadOnlyAndClosedFolders) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run the restore as another account";
  struct SFolder {
    const char* path;
    unsigned mode;
  };
  const SFolder folders[] = {
      {"ro", 0555},   {"ro/owner", 0500}, {"ro/owner/shut", 0000}, {"shut", 0000},
      {"shut/ro", 0555}, {"shut/deep", 0000}, {"shut/open", 0750}, {"open", 0755},
  };
  for (const SFolder& folder : folders) {
    ASSERT_TRUE(std::filesystem::create_directories(m_source.sub(folder.path)));
    ASSERT_TRUE(putFile(m_source.sub(std::string(folder.path) + "/f.txt"), folder.path));
  }
  for (auto it = std::rbegin(folders); it != std::rend(folders); ++it)
    ASSERT_EQ(0, chmod(m_source.sub(it->path).c_str(), it->mode)) << it->path;
  ASSERT_TRUE(run(true).isSuccess());
  ASSERT_TRUE(run(false).isSuccess());
  // The plain account's own storage and home.
  giveTree(m_storage.path(), testsupport::kNobodyId);
  giveTree(m_redirect.home(), testsupport::kNobodyId);

  std::unique_ptr<testsupport::CTempFolder> target;
  auto newTarget = [&]() {
    target = std::make_unique<testsupport::CTempFolder>();
    ASSERT_EQ(0, chown(target->path().c_str(), testsupport::kNobodyId, testsupport::kNobodyId));
  };
  auto restoreAsNobody = [&]() {
    EErrorCode status;
    const bool ran = testsupport::runAsNobody([&] {
      m_engine.m_restoreList.clear();
      m_engine.m_restoreList.m_include.addPath(TString(m_source.path().c_str()));
      m_engine.m_option.m_restoreOption.m_generation = -1;
      m_engine.m_option.m_restoreOption.m_target = TString(target->path().c_str());
      m_engine.restoreFolder(status);
    });
    if (!ran) status.setFailure("cannot run as nobody");
    return status;
  };
  const std::string name = std::filesystem::path(m_source.path()).filename().string();
  auto expectSource = [&]() {
    testsupport::TTreeSnapshot source, restored;
    std::string error;
    ASSERT_TRUE(testsupport::snapshotTree(&m_unix, m_source.path(), source, error)) << error;
    ASSERT_TRUE(testsupport::snapshotTree(&m_unix, target->sub(name), restored, error)) << error;
    EXPECT_EQ("", testsupport::snapshotDifference(source, restored));
    for (const SFolder& folder : folders)
      EXPECT_EQ(folder.mode, modeOf(target->sub(name + "/" + folder.path))) << folder.path;
  };

  {
    SCOPED_TRACE("a whole run, then again over the finished target");
    newTarget();
    for (int round = 0; round < 2; ++round) {
      const EErrorCode status = restoreAsNobody();
      ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
      expectSource();
    }
  }
  {
    SCOPED_TRACE("a run stopped inside a closed folder, then resumed");
    newTarget();
    m_processor.m_stopAt = "/shut/deep";
    EErrorCode status = restoreAsNobody();
    ASSERT_TRUE(status.isStopped()) << status.m_message.c_str();
    m_processor.m_stopAt.clear();
    m_feedback.m_stop = false;
    m_feedback.clear();
    status = restoreAsNobody();
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_TRUE(contains(m_feedback.texts(), "continue from file"));
    expectSource();
  }
}

// With the creation mask 022, the engine's storage makes a new storage's root and the folders on the way
// to it 0700, and a first backup every folder inside it 0700 and every file it stores 0600; a
// restore still gives the restored items the source's modes. A storage root that other accounts may
// enter is named in each run's log, once.
TEST_F(CBackupRunStored, AStorageAndWhatItHoldsAreItsOwnersAlone) {
  const mode_t mask = umask(022);
  const std::string location = m_storage.sub("new/storage");
  m_engine.m_option.m_storageLocation = TString(location.c_str());
  // The storage and its ".computer" are made through the engine's storage, as the set-up's check does.
  m_engine.resetStorageFileSystem(false);
  EErrorCode made;
  makeSureFolderExists(m_engine.m_pStorageFileSystem, TString((location + "/.computer").c_str()), made);
  const EErrorCode estimate = made.isSuccess() ? run(true) : made;
  const EErrorCode backup = estimate.isSuccess() ? run(false) : estimate;
  umask(mask);
  ASSERT_TRUE(backup.isSuccess()) << backup.m_message.c_str();
  EXPECT_EQ(0u, messagesWith("is open to other accounts"));

  struct SKind {
    const char* what;
    unsigned mode;
    std::vector<std::string> paths;
  };
  SKind kinds[] = {{"new storage root and the folder on the way", 0700, {location, m_storage.sub("new")}},
                   {"folders inside the storage", 0700, {}},
                   {"stored files", 0600, {}}};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(location))
    (entry.is_directory() ? kinds[1] : kinds[2]).paths.push_back(entry.path());
  for (const SKind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    EXPECT_GE(kind.paths.size(), 2u);
    for (const std::string& path : kind.paths) EXPECT_EQ(kind.mode, modeOf(path)) << path;
  }

  testsupport::CTempFolder target;
  m_engine.m_restoreList.clear();
  m_engine.m_restoreList.m_include.addPath(TString(m_source.path().c_str()));
  m_engine.m_option.m_restoreOption.m_generation = -1;
  m_engine.m_option.m_restoreOption.m_target = TString(target.path().c_str());
  EErrorCode status;
  m_engine.restoreFolder(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  const std::string restored = target.sub(std::filesystem::path(m_source.path()).filename().string());
  for (const char* item : {"", "/docs", "/a.txt", "/docs/letters/c.txt"})
    EXPECT_EQ(modeOf(m_source.path() + item), modeOf(restored + item)) << item;

  // The fixture's storage folder was made 0755 before the first run.
  m_engine.m_option.m_storageLocation = TString(m_storage.path().c_str());
  ASSERT_TRUE(run(true).isSuccess());
  EXPECT_EQ(0u, messagesWith("is open to other accounts"));
  ASSERT_TRUE(run(false).isSuccess());
  EXPECT_TRUE(contains(m_feedback.texts(), "backup storage " + m_storage.path() +
                                               " is open to other accounts (mode 0755): make it 0700 so that only "
                                               "its owner reads it"));
  EXPECT_EQ(1u, messagesWith("is open to other accounts"));
}

}  // namespace

namespace {

// A restore whose target loses its power at each of the target's calls, before and after (the target
// and the continue files go through the fault layer, the storage is read beside it). The work is a
// restore of a four-folder tree; `stopAt` first stops it at that folder, so that it saves a continue
// file, and then resumes it. After the cut a redone restore (which resumes from whatever continue file
// the cut left) must give the source exactly: a continue file that named a folder whose files were
// lost would make it skip them. `packed`: the backup keeps its small files in zip packs and its small
// folders whole, so the restore unpacks them.
void runRestorePowerCutMatrix(const std::string& stopAt, bool packed = false) {
  testsupport::CRedirectedSystem redirect;
  CComputer::resetInstance();
  testsupport::CTempFolder source;
  ASSERT_TRUE(std::filesystem::create_directories(source.sub("docs/letters")));
  ASSERT_TRUE(std::filesystem::create_directories(source.sub("music")));
  ASSERT_TRUE(putFile(source.sub("a.txt"), "alpha"));
  ASSERT_TRUE(putFile(source.sub("docs/b.txt"), "bravo"));
  ASSERT_TRUE(putFile(source.sub("docs/letters/c.txt"), "charlie"));
  ASSERT_TRUE(putFile(source.sub("music/d.txt"), std::string(3000, 'd')));
  // A pack takes two small files at least: the top folder and "docs" get one each.
  if (packed) {
    ASSERT_TRUE(putFile(source.sub("e.txt"), "echo"));
    ASSERT_TRUE(putFile(source.sub("docs/f.txt"), "foxtrot"));
  }
  const std::string name = std::filesystem::path(source.path()).filename().string();
  CUnixFileSystem plain;
  plain.setup(CStorageLocation(), TString(), TString());
  // One run over the storage below root; `target` null: the target is written without a fault layer.
  auto runOnce = [&](int32_t mode, CBaseFileSystem* target, const std::string& root, const std::string& stop) {
    setenv("HOME", (root + "/home").c_str(), 1);
    CStoppableFeedback feedback;
    CStatistic statistic;
    CStoppingProcessor processor;
    processor.m_stopAt = stop;
    CBackupThreads engine(&feedback, &statistic, &processor);
    engine.m_name = "Cut";
    engine.m_threadNumber = 1;
    engine.m_option.m_storageLocation = TString((root + "/storage").c_str());
    engine.m_storageMaker = [&plain](const TString&) -> CBaseFileSystem* {
      return new testsupport::CForwardingFileSystem(&plain);
    };
    engine.m_pTargetFileSystem = target;
    engine.m_jobFlags = packed ? 1 : 0;
    EErrorCode status;
    if (mode == operationBackup) {
      engine.m_backupSelection.m_include.addPath(TString(source.path().c_str()));
      engine.backupFolder(status);
    } else {
      engine.m_restoreList.m_include.addPath(TString(source.path().c_str()));
      engine.m_option.m_restoreOption.m_generation = 1;
      engine.m_option.m_restoreOption.m_target = TString((root + "/target").c_str());
      engine.restoreFolder(status);
    }
    return status;
  };
  testsupport::SKillScenario scenario;
  scenario.makeStorage = [](const std::string&) {
    auto fs = std::make_unique<CUnixFileSystem>();
    fs->setup(CStorageLocation(), TString(), TString());
    return std::unique_ptr<CBaseFileSystem>(std::move(fs));
  };
  scenario.treeOf = [](const std::string& root) { return root + "/target"; };
  // The storage is backed up once and copied into each run's root.
  testsupport::CTempFolder backedUp;
  bool haveBackup = false;
  scenario.prepare = [&](CBaseFileSystem*, const std::string& root) {
    std::error_code error;
    if (!haveBackup) {
      std::filesystem::create_directories(backedUp.sub("storage/.computer"), error);
      haveBackup = !error && runOnce(operationBackup, nullptr, backedUp.path(), {}).isSuccess();
      // A packed backup must have made packs, or the matrix would test nothing of them.
      if (haveBackup && packed) {
        int packs = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(backedUp.sub("storage"), error))
          packs += entry.path().extension() == ".zip";
        haveBackup = packs >= 2;
      }
      if (!haveBackup) return false;
    }
    std::filesystem::copy(backedUp.sub("storage"), root + "/storage", std::filesystem::copy_options::recursive, error);
    std::filesystem::create_directories(root + "/target", error);
    std::filesystem::create_directories(root + "/home/Library/Application Support/tessaly", error);
    return !error;
  };
  scenario.work = [&](CBaseFileSystem* target, const std::string& root) {
    if (!stopAt.empty()) {
      // The stopped run leaves its continue file where the cut reaches it.
      if (!runOnce(operationRestore, target, root, stopAt).isStopped() ||
          !std::filesystem::exists(root + "/home/Library/Application Support/tessaly/Cut.continue.restore"))
        return false;
    }
    return runOnce(operationRestore, target, root, {}).isSuccess();
  };
  scenario.recover = [&](CBaseFileSystem* target, const std::string& root, std::string& error) {
    // What the cut left: a restored file cut back to nothing is only allowed beside the unfinished
    // transaction that wrote it. Anywhere else a finished step named data it had not made durable, and
    // a redone restore could take the file for restored.
    std::error_code walking;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root + "/target", walking)) {
      if (!entry.is_regular_file() || entry.file_size() != 0) continue;
      const std::filesystem::path relative = std::filesystem::relative(entry.path(), root + "/target/" + name);
      std::error_code missing;
      if (std::filesystem::file_size(source.sub(relative.string()), missing) == 0 || missing) continue;
      if (std::filesystem::exists(entry.path().parent_path() / kRestoreJournalName)) continue;
      error = "the cut left " + relative.string() + " empty under no unfinished transaction";
      return false;
    }
    const EErrorCode status = runOnce(operationRestore, target, root, {});
    if (status.isFailure()) error = status.m_message.c_str();
    return status.isSuccess();
  };
  scenario.afterwards = [&](CBaseFileSystem*, const std::string& root, std::string& error) {
    testsupport::TTreeSnapshot original, restored;
    if (!testsupport::snapshotTree(&plain, source.path(), original, error) ||
        !testsupport::snapshotTree(&plain, root + "/target/" + name, restored, error))
      return false;
    error = testsupport::snapshotDifference(original, restored);
    return error.empty();
  };
  scenario.powerCut = true;
  scenario.singleThreaded = true;
  int calls = 0;
  const std::vector<testsupport::SKillOutcome> outcomes = testsupport::runKillMatrix(scenario, calls);
  ASSERT_GT(calls, 3) << (outcomes.empty() ? std::string() : outcomes[0].problem);
  int killed = 0;
  for (const testsupport::SKillOutcome& outcome : outcomes) {
    EXPECT_EQ(outcome.problem, "") << "cut " << (outcome.after ? "after" : "before") << " call " << outcome.call;
    killed += outcome.killed;
  }
  EXPECT_GT(killed, 0);
  EErrorCode ignored;
  plain.destroy(ignored);
  CComputer::resetInstance();
}

TEST(RestoreRunCrash, APowerCutInARestoreLosesNothingARedoneRestoreBringsBack) { runRestorePowerCutMatrix({}); }

TEST(RestoreRunCrash, APowerCutAroundAStoppedRestoreLeavesNoContinueFileClaimingLostData) {
  runRestorePowerCutMatrix("/music");
}

// Files unpacked from packs are durable before anything that ends their folder's restore, so a cut
// never leaves one empty where a redone restore takes it for restored.
TEST(RestoreRunCrash, APowerCutWhileUnpackingPacksLosesNothingARedoneRestoreBringsBack) {
  runRestorePowerCutMatrix({}, true);
}

// A stopped restore makes what its finished folders wrote durable before its continue file names
// them as done: a power cut right after the stop keeps the continue file, and the resumed restore,
// which skips those folders, still gives the source exactly (a continue file saved before that flush
// would leave them cut back to nothing).
TEST(RestoreRunCrash, TheContinueFileComesOnlyAfterTheFlushOfWhatItNamesAsDone) {
  testsupport::CRedirectedSystem redirect;
  CComputer::resetInstance();
  testsupport::CTempFolder source;
  ASSERT_TRUE(std::filesystem::create_directories(source.sub("docs/letters")));
  ASSERT_TRUE(std::filesystem::create_directories(source.sub("music")));
  ASSERT_TRUE(putFile(source.sub("a.txt"), "alpha"));
  ASSERT_TRUE(putFile(source.sub("docs/b.txt"), "bravo"));
  ASSERT_TRUE(putFile(source.sub("docs/letters/c.txt"), "charlie"));
  ASSERT_TRUE(putFile(source.sub("music/d.txt"), std::string(3000, 'd')));
  const std::string name = std::filesystem::path(source.path()).filename().string();
  testsupport::CTempFolder root;
  ASSERT_TRUE(std::filesystem::create_directories(root.sub("storage/.computer")));
  ASSERT_TRUE(std::filesystem::create_directories(root.sub("target")));
  ASSERT_TRUE(std::filesystem::create_directories(root.sub("home/Library/Application Support/tessaly")));
  setenv("HOME", root.sub("home").c_str(), 1);
  CUnixFileSystem plain;
  plain.setup(CStorageLocation(), TString(), TString());
  auto runOnce = [&](int32_t mode, CBaseFileSystem* target, const std::string& stop, CStoppableFeedback& feedback) {
    CStatistic statistic;
    CStoppingProcessor processor;
    processor.m_stopAt = stop;
    CBackupThreads engine(&feedback, &statistic, &processor);
    engine.m_name = "Cut";
    engine.m_threadNumber = 1;
    engine.m_option.m_storageLocation = TString(root.sub("storage").c_str());
    engine.m_storageMaker = [&plain](const TString&) -> CBaseFileSystem* {
      return new testsupport::CForwardingFileSystem(&plain);
    };
    engine.m_pTargetFileSystem = target;
    EErrorCode status;
    if (mode == operationBackup) {
      engine.m_backupSelection.m_include.addPath(TString(source.path().c_str()));
      engine.backupFolder(status);
    } else {
      engine.m_restoreList.m_include.addPath(TString(source.path().c_str()));
      engine.m_option.m_restoreOption.m_generation = 1;
      engine.m_option.m_restoreOption.m_target = TString(root.sub("target").c_str());
      engine.restoreFolder(status);
    }
    return status;
  };
  CStoppableFeedback backup;
  ASSERT_TRUE(runOnce(operationBackup, nullptr, {}, backup).isSuccess());
  const std::string continueFile = root.sub("home/Library/Application Support/tessaly/Cut.continue.restore");
  {
    testsupport::CFaultFileSystem target(&plain);
    target.trackPowerCut(root.path());
    CStoppableFeedback stopped;
    ASSERT_TRUE(runOnce(operationRestore, &target, "/music", stopped).isStopped());
    ASSERT_TRUE(std::filesystem::exists(continueFile));
    target.cutPowerNow();
  }
  ASSERT_TRUE(std::filesystem::exists(continueFile)) << "the cut took the continue file";
  CStoppableFeedback resumed;
  const EErrorCode status = runOnce(operationRestore, nullptr, {}, resumed);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(contains(resumed.texts(), "continue from file"));
  testsupport::TTreeSnapshot original, restored;
  std::string error;
  ASSERT_TRUE(testsupport::snapshotTree(&plain, source.path(), original, error)) << error;
  ASSERT_TRUE(testsupport::snapshotTree(&plain, root.sub("target/" + name), restored, error)) << error;
  EXPECT_EQ(testsupport::snapshotDifference(original, restored), "");
  EErrorCode ignored;
  plain.destroy(ignored);
  CComputer::resetInstance();
}

}  // namespace
