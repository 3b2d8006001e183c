// OK in the job options while the job's backup runs on the real engine: the run stops, starts over
// and its second pass works with the settings the window stored.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "app/shell/Options.h"
#include "app/ui/AlertUiPort.h"
#include "catalogue/catalogue.h"
#include "engine/jobs/jobruns.h"
#include "engine/runs/CBackupThreads.h"
#include "foundation/CTyEvent.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/engine/jobs/EngineJobFixture.h"

namespace {

// The real engine's operations; the first backup pass waits until the test lets it go, and every
// pass notes the thread number its engine was given.
class CHeldOperations : public IJobOperations {
 public:
  // The thread number is noted before the wait, so the first entry holds what the engine had
  // before the test changed the options. The lock is dropped before the wait too; otherwise
  // threads() would block for as long as the pass is held.
  void backupFolder(CBackupThreads& engine, bool deleteFirst, EErrorCode& status) override {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_threads.push_back(engine.m_threadNumber);
    }
    if (!m_held) {
      // Stays true from here on, so the pass after the restart goes straight through to the real
      // engine.
      m_held = true;
      m_entered.set();
      m_release.wait(-1);
    }
    engineJobOperations()->backupFolder(engine, deleteFirst, status);
  }
  void deleteBackup(CBackupThreads& engine, EErrorCode& status) override { engineJobOperations()->deleteBackup(engine, status); }
  void restoreFolder(CBackupThreads& engine, EErrorCode& status) override { engineJobOperations()->restoreFolder(engine, status); }
  void initRestoreMatchList(CBackupThreads& engine, int64_t generation, EErrorCode& status) override {
    engineJobOperations()->initRestoreMatchList(engine, generation, status);
  }
  void verifyBackup(CBackupOutward& job, EErrorCode& status) override { engineJobOperations()->verifyBackup(job, status); }
  void readBackupInfo(CBackupOutward& job, SBackupInformation& information, EErrorCode& status) override {
    engineJobOperations()->readBackupInfo(job, information, status);
  }
  // Hands out a copy made under the lock, since passes append from the run while the test reads.
  std::vector<int32_t> threads() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_threads;
  }
  std::atomic<bool> m_held{false};
  // m_entered goes from the run to the test, m_release from the test to the run.
  CTyEvent m_entered, m_release;

 private:
  std::mutex m_lock;
  std::vector<int32_t> m_threads;
};

class OptionsRestartTest : public testsupport::EngineJobFixture {
 protected:
  void SetUp() override {
    EngineJobFixture::SetUp();
    fillMessageCatalogue();
    // Only a pointer is handed over, so TearDown has to take it back while m_operations still
    // exists.
    setJobOperations(&m_operations);
    m_list.m_serialization = &m_list;
    m_list.m_fileSystem = CLocalFileSystem::instance();
    m_list.m_location = TString((m_redirect.home() + "/Library/Application Support/tessaly/jobs.settings").c_str());
    m_controller.m_serialization = &m_controller;
    m_controller.m_fileSystem = CLocalFileSystem::instance();
    m_controller.m_location =
        TString((m_redirect.home() + "/Library/Application Support/tessaly/external_jobs.settings").c_str());
    m_controller.m_pLocalList = &m_list;
    m_controller.m_pUiPort = &m_port;
  }
  void TearDown() override {
    // A failed ASSERT leaves the test body early with the pass still held; this lets it go before
    // the rest is taken down.
    m_operations.m_release.set();
    setJobOperations(nullptr);
    EXPECT_EQ(f.m_driver.failures(), std::vector<std::string>());
    EngineJobFixture::TearDown();
  }
  uitest::SUiFixture f;
  CHeldOperations m_operations;
  CDPBackupList m_controller;
  ui::AlertUiPort m_port;
};

TEST_F(OptionsRestartTest, OkWhileTheBackupRunsRestartsItWithTheNewSettings) {
  // Cleared before the start, so that the wait further down answers to this run's end and not to
  // an earlier signal.
  m_application.m_runNext.reset();
  job().m_scheduledWork = schedule_backup;
  job().m_initiator = TString("User");
  EErrorCode status;
  m_dispatcher.startScheduledWork(m_list, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  ASSERT_TRUE(m_operations.m_entered.wait(60)) << "the backup pass did not start";
  ASSERT_EQ(job().m_workState.load(), work_working);

  auto options = Options::load(&m_controller);
  ASSERT_NE(options, nullptr);
  options->setBackup(&job(), &m_list, false, false);
  // Registered first, because runModalForWindow returns only once the click on OK has ended the
  // modal run.
  f.m_driver.onModal([&](ui::Window&) {
    options->options().m_threadsNumber->setStringValue("3");
    EXPECT_TRUE(f.m_driver.click(options->m_okButton));
  });
  f.m_app.runModalForWindow(*options->m_window);
  EXPECT_TRUE(options->ok());
  // The first pass is still held here, so the restart state cannot yet have moved on.
  EXPECT_EQ(job().m_workState.load(), work_restart);

  m_operations.m_release.set();
  ASSERT_TRUE(m_application.m_runNext.wait(120)) << "the run did not end";
  // The passes before the restart had the old thread number, those after it the new one.
  const std::vector<int32_t> threads = m_operations.threads();
  // Two passes give {2, 3}. A run that never restarted would give {2} and stop here, and an empty
  // list never reaches front() and back().
  ASSERT_GE(threads.size(), 2u);
  EXPECT_EQ(threads.front(), 2);
  EXPECT_EQ(threads.back(), 3);
  EXPECT_EQ(job().m_workState.load(), work_nothing);
  // The stopped pass and its successor together leave a single generation in the storage.
  EXPECT_EQ(storedGenerations().size(), 1u);
}

}  // namespace
