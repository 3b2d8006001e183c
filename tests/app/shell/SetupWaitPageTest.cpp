// The set-up dialog's OK in a real browser: the modal wait of a held check as the page shows it (Stop
// the only enabled control; a click into another window beeps), Stop from the page, and the problems page that a real check of a folder
// holding an item of its own leads to; the page closed during the wait and opened again. Screenshots
// "setup-wait.png", "setup-problems-found.png" and "setup-wait-reopened.png".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "app/shell/SetBackupFolderDelegate.h"
#include "app/ui/Controls.h"
#include "app/ui/Layout.h"
#include "app/ui/Window.h"
#include "engine/controller/CDPBackupList.h"
#include "engine/jobs/CBackupList.h"
#include "filesystem/CLocalFileSystem.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WebFixture.h"

namespace {

using namespace std::chrono_literals;

struct SFreed {
  std::promise<void> freed;
  ~SFreed() { freed.set_value(); }
};

// The dialog on the local-folder page's folder, with a controller over a redirected home, and another
// window of the program whose button a page clicks during the wait. The first worker is held until
// release(); later ones run at once.
struct SHeldSetup {
  SHeldSetup() {
    folder = place.sub("Backups");
    mkdir(folder.c_str(), 0755);
    EXPECT_TRUE(testsupport::writeFileBytes(folder + "/holiday.jpg", "picture"));
    list.m_serialization = &list;
    list.m_fileSystem = CLocalFileSystem::instance();
    list.m_location = TString((redirect.home() + "/Library/Application Support/tessaly/jobs.settings").c_str());
    controller.m_pLocalList = &list;
    owner = std::make_shared<SetBackupFolderDelegate>();
    EXPECT_TRUE(loadNibNamed("backup", owner.get(), nullptr));
    CSetBackupFolderDelegate& state = owner->m_delegate;
    state.m_pbackupList = &controller;
    state.m_showMessage = [this](const TString& caption, const TString&) { messages += caption.c_str(); };
    std::shared_future<void> released = gate->get_future().share();
    auto sentinel = std::make_shared<SFreed>();
    freed = sentinel->freed.get_future();
    state.m_onWorkerRun = [sentinel, released, runs = runs] {
      if (runs->fetch_add(1) == 0) released.wait();
    };
    other->setTitle("Other");
    other->setFrame(ui::Rect{700, 40, 200, 120});
    auto otherButton = std::make_shared<ui::Button>();
    otherButton->setIdentifier("otherButton");
    otherButton->setTitle("Elsewhere");
    otherButton->setFrame(ui::Rect{20, 20, 120, 30});
    otherButton->setAction("otherAction:");
    other->contentView()->addSubview(otherButton);
    other->makeKeyAndOrderFront();
    owner->window()->makeKeyAndOrderFront();
    mkdir(shots.c_str(), 0755);
  }
  ~SHeldSetup() {
    f.m_web.stop();
    releaseNibsOfOwner(owner.get());
  }
  CSetBackupFolderDelegate& state() { return owner->m_delegate; }
  // Runs the page script while the application's loop runs; a script that failed while the check was
  // held must not leave the wait up, so the held worker is let go when it ends.
  testsupport::SScriptRun runScript(const std::string& script) {
    testsupport::SScriptRun run;
    f.runWhile([&] {
      run = testsupport::runPlaywrightScript(testsupport::sourceDir(), script, profile.path(),
                                             {"ENTRY=" + f.m_web.entryAddress(), "SHOTS=" + shots, "FOLDER=" + folder},
                                             180);
      gate->set_value();
    });
    state().m_onWorkerRun = nullptr;
    return run;
  }

  testsupport::CRedirectedSystem redirect;
  testsupport::CTempFolder place, profile;
  std::string folder;
  const std::string shots = testsupport::screenshotDir();
  CBackupList list;
  CDPBackupList controller;
  testsupport::SWebFixture f;
  std::shared_ptr<SetBackupFolderDelegate> owner;
  std::string messages;
  std::shared_ptr<std::promise<void>> gate = std::make_shared<std::promise<void>>();
  std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
  std::future<void> freed;
  std::shared_ptr<ui::Window> other = std::make_shared<ui::Window>();
};

TEST(SetupWaitPageTest, ChromiumShowsTheWaitWithOnlyStopAndTheProblemsFound) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  SHeldSetup s;
  const int32_t beepsBefore = s.f.m_app.beepCount();
  testsupport::SScriptRun run = s.runScript(testsupport::sourcePath("tests/app/shell/setupwait.js"));
  EXPECT_EQ(s.freed.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(run.m_status, 0) << run.m_output;
  EXPECT_EQ(s.state().currentMode(), kSetupModeProblems);
  EXPECT_FALSE(s.state().m_problems.isEmpty());
  EXPECT_EQ(s.messages, "");
  EXPECT_EQ(s.f.m_app.beepCount(), beepsBefore + 1) << "the page's click into the other window";
  struct stat info;
  for (const char* name : {"setup-wait.png", "setup-problems-found.png"})
    EXPECT_EQ(stat((s.shots + "/" + name).c_str(), &info), 0) << name;
}

// The page closed during the wait: the program keeps waiting on the held check, a page opened again
// shows the wait and drives it as the first would have, and no click or check counts twice.
TEST(SetupWaitPageTest, ChromiumPageClosedDuringTheWaitAndOpenedAgainShowsTheWait) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  SHeldSetup s;
  const int32_t beepsBefore = s.f.m_app.beepCount();
  testsupport::SScriptRun run = s.runScript(testsupport::sourcePath("tests/app/shell/setupwaitreopen.js"));
  EXPECT_EQ(run.m_status, 0) << run.m_output;
  EXPECT_EQ(run.m_output.find("DIALOG"), std::string::npos) << run.m_output;
  EXPECT_EQ(s.freed.wait_for(60s), std::future_status::ready) << "the held check never ended";
  // The held look at the folder, then OK again: its look and its check for problems, each once.
  EXPECT_EQ(s.runs->load(), 3) << "a worker ran twice or not at all";
  EXPECT_EQ(s.state().currentMode(), kSetupModeProblems);
  EXPECT_FALSE(s.state().m_problems.isEmpty());
  EXPECT_EQ(s.messages, "");
  EXPECT_EQ(s.f.m_app.beepCount(), beepsBefore + 1) << "one click into the other window, one beep";
  struct stat info;
  EXPECT_EQ(stat((s.shots + "/setup-wait-reopened.png").c_str(), &info), 0);
}

}  // namespace
