// The backup list on the window page in a real browser, over real job lists and the real engine: two
// computer groups, a job named like markup shown as text, a rename typed in place that reaches
// jobs.settings, and a backup whose activity lines and progress move on the page while it runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "app/shell/BackupList.h"
#include "app/shell/CUserFeedback.h"
#include "app/shell/IOwnerView.h"
#include "app/ui/AlertUiPort.h"
#include "app/ui/Layout.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/engine/jobs/EngineJobFixture.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/WebFixture.h"

namespace {

// The owner of the test layout "backuplistpage": it stands where the main window's file browser does
// for the list, taking the selected job's refreshes from the user feedback, and starts a backup.
class CPageOwner : public ui::Object, public IOwnerView {
 public:
  // The outlet names are how the layout loader fills m_window and m_backupList, and "backupNow:"
  // is how a control in the layout reaches backupNow. The description is a function-local static,
  // so it is built on the first call and shared afterwards.
  static const ui::ClassInfo& staticClassInfo() {
    static const ui::ClassInfo info = ui::ClassBuilder<CPageOwner>("BackupListPageOwner", &ui::Object::staticClassInfo())
                                          .outlet("m_window", &CPageOwner::m_window)
                                          .outlet("m_backupList", &CPageOwner::m_backupList)
                                          .action("backupNow:", &CPageOwner::backupNow)
                                          .build();
    return info;
  }
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }

  // Does nothing until SetUp has stored the start function.
  void backupNow(ui::Object*) {
    if (m_startBackup) m_startBackup();
  }
  void commandReady(IAsyncGuiCommand*) override {}
  // The feedback's refresh is taken before the list redraws its progress. Nothing here reads the
  // text handed to refreshed.
  void showProgress() override {
    TString taken;
    if (m_feedback) m_feedback->refreshed(taken);
    if (m_backupList) m_backupList->showProgress();
  }
  // The fixture makes this object the command's owner before the layout is loaded, so the list may
  // still be null here.
  void updateInterface(const TString&) override {
    if (!m_backupList) return;
    m_backupList->updateInterface();
    m_backupList->updateStatus();
  }

  // The first two pointers stay null until the layout is loaded; the feedback pointer refers to a
  // member of the fixture. This object owns none of the three.
  ui::Window* m_window = nullptr;
  BackupList* m_backupList = nullptr;
  CUserFeedback* m_feedback = nullptr;
  std::function<void()> m_startBackup;
};

class BackupListPageTest : public testsupport::EngineJobFixture {
 protected:
  void SetUp() override {
    EngineJobFixture::SetUp();
    // Enough to back up that the page sees the run under way: distinct bytes, so nothing is shared.
    uint64_t seed = 88172645463325252ull;
    // 400 files of 100,000 bytes make 40,000,000 bytes. The seed lives outside the loop, so each
    // file continues the sequence instead of repeating the one before.
    for (int i = 0; i < 400; ++i) {
      std::string bytes(100000, '\0');
      for (char& byte : bytes) {
        // A xorshift step: a state of zero would stay zero for good, so the seed must not be zero.
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        byte = static_cast<char>(seed);
      }
      char name[32];
      snprintf(name, sizeof name, "docs/part-%03d.bin", i);
      ASSERT_TRUE(testsupport::writeFileBytes(m_source.sub(name), bytes));
    }
    const std::string folder = m_redirect.home() + "/Library/Application Support/tessaly";
    // mkdir creates one level at a time, so the parents come first.
    mkdir((m_redirect.home() + "/Library").c_str(), 0700);
    mkdir((m_redirect.home() + "/Library/Application Support").c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    m_list.m_fileSystem = CLocalFileSystem::instance();
    m_list.m_location = TString("~/Library/Application Support/tessaly/jobs.settings");
    m_list.m_pUiPort = &m_port;
    EErrorCode status;
    for (const char* name : {"Photos", "<script>alert(1)</script>"}) m_list.addBackup(TString(name), status);
    // A separate controller writes Alpha to external_jobs.settings. m_controller is never given
    // Alpha in memory, so the second group on the page has to come from the file.
    CDPBackupList writer;
    bind(writer);
    CExternalComputer& alpha = writer.m_externalComputers.addTail()->m_element;
    alpha.m_computerName = TString("Alpha");
    alpha.m_computerIdentifier = TString("id-alpha");
    alpha.m_backupList.addBackup(TString("Restore"), status);
    m_list.save(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    writer.save(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

    bind(m_controller);
    m_command.owner = m_owner.get();
    m_command.app = &m_handBacks;
    m_controller.m_pUserFeedback = &m_feedback;
    m_controller.m_applicationFeedback = &m_application;
    m_owner->m_feedback = &m_feedback;
    // Only starts the run and returns; TearDown waits for the jobs to be idle. A refused start is
    // reported as a failure of the test.
    m_owner->m_startBackup = [this] {
      job().m_scheduledWork = schedule_backup;
      job().m_initiator = TString("User");
      EErrorCode started;
      m_dispatcher.startScheduledWork(m_list, started);
      EXPECT_TRUE(started.isSuccess()) << started.m_message.c_str();
    };
    // The classes and the layout folder must be known before loadNibNamed, which creates the
    // objects by name and fills the owner's outlets used right after it.
    ui::registerClass(CPageOwner::staticClassInfo());
    registerBackupListClasses();
    ui::addLayoutFolder(testsupport::sourcePath("tests/app/shell/layouts"));
    ASSERT_TRUE(loadNibNamed("backuplistpage", m_owner.get(), nullptr));
    m_owner->m_window->makeKeyAndOrderFront();
    BackupList::setBackupList(&m_controller);
    m_owner->m_backupList->updateLayout();
  }
  // The order matters: deselect, let running jobs end while the application loop still turns,
  // detach the feedback, then drop the controller and the layout, and only then let the base
  // fixture clean up.
  void TearDown() override {
    m_controller.selectBackup(-1, -1);
    shelltest::runUntil(m_web.m_app, [this] {
      for (CBackupOutward& each : m_list.m_jobs)
        if (each.m_workState != work_nothing) return false;
      return true;
    });
    // The jobs of m_list come from the base fixture and outlive m_feedback, a member of this
    // class, so none may keep a pointer to it.
    for (CBackupOutward& each : m_list.m_jobs) each.m_runFeedback.setInnerFeedback(nullptr);
    for (CExternalComputer& computer : m_controller.m_externalComputers)
      for (CBackupOutward& each : computer.m_backupList.m_jobs) each.m_runFeedback.setInnerFeedback(nullptr);
    // The list class holds this pointer beyond one test, while m_controller ends with the fixture.
    BackupList::setBackupList(nullptr);
    releaseNibsOfOwner(m_owner.get());
    EngineJobFixture::TearDown();
  }
  // Shared by the writer and the page's controller, so both use the same external_jobs.settings.
  void bind(CDPBackupList& controller) {
    controller.m_pLocalList = &m_list;
    controller.m_pUiPort = &m_port;
    controller.m_fileSystem = CLocalFileSystem::instance();
    controller.m_location = TString("~/Library/Application Support/tessaly/external_jobs.settings");
    controller.m_localComputerName = TString("Here");
    // Marked as already started so that the test uploads no reports.
    controller.m_buploadsStarted = true;
  }

  // Members are destroyed in reverse order: the controller goes before the feedback it points to,
  // and the feedback before its command.
  testsupport::SWebFixture m_web;
  ui::AlertUiPort m_port;
  std::shared_ptr<CPageOwner> m_owner = std::make_shared<CPageOwner>();
  shelltest::CRecordingHandBacks m_handBacks;
  CGuiCommand m_command;
  CUserFeedback m_feedback{&m_command};
  CDPBackupList m_controller;
};

TEST_F(BackupListPageTest, ChromiumShowsTheGroupsRenamesInPlaceAndFollowsARunningBackup) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  testsupport::CTempFolder profile;
  const std::string shots = testsupport::screenshotDir();
  mkdir(shots.c_str(), 0755);
  testsupport::SScriptRun run;
  // The callback fills run by reference, so its status and output are read only after runWhile has
  // returned.
  m_web.runWhile([&] {
    run = testsupport::runPlaywrightScript(testsupport::sourceDir(),
                                           testsupport::sourcePath("tests/app/shell/backuplist.js"), profile.path(),
                                           {"ENTRY=" + m_web.m_web.entryAddress(), "SHOTS=" + shots}, 240);
  });
  EXPECT_EQ(run.m_status, 0) << run.m_output;

  // The rename reached jobs.settings; the markup-like name is there as it was typed.
  CBackupList saved;
  // A fresh list loaded from disk shows what was saved, not what m_list holds in memory.
  saved.m_fileSystem = CLocalFileSystem::instance();
  saved.m_location = m_list.m_location;
  EErrorCode status;
  saved.load(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  std::vector<std::string> names;
  for (CBackupOutward& each : saved.m_jobs) names.push_back(shelltest::text(each.m_name));
  // Documents comes from the base fixture, and the two names added in SetUp follow in that order;
  // the rename leaves Photos in its place as "Holiday photos".
  EXPECT_EQ(names, (std::vector<std::string>{"Documents", "Holiday photos", "<script>alert(1)</script>"}));
  // The backup ran to its end on the real engine.
  EXPECT_EQ(job().m_lastStatus.m_level, 0) << job().m_lastStatus.m_message.c_str();
  // Only the presence of the pictures in the SHOTS folder is checked, not what they show.
  for (const char* shot : {"backuplist-groups.png", "backuplist-running.png", "backuplist-done.png"}) {
    struct stat info;
    EXPECT_EQ(stat((shots + "/" + shot).c_str(), &info), 0) << shot;
  }
}

}  // namespace
