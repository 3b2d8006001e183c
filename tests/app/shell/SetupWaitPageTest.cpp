// The set-up dialog's OK in a real browser: the modal wait of a held check as the page shows it (Stop
// the only enabled control; a click into another window beeps), Stop from the page, and the problems page that a real check of a folder
// holding an item of its own leads to. Screenshots "setup-wait.png" and "setup-problems-found.png".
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
#include "tests/support/HeadlessChromium.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WebFixture.h"

namespace {

using namespace std::chrono_literals;

struct SFreed {
  std::promise<void> freed;
  ~SFreed() { freed.set_value(); }
};

TEST(SetupWaitPageTest, ChromiumShowsTheWaitWithOnlyStopAndTheProblemsFound) {
  std::string reason = testsupport::playwrightUnavailableReason(TESSALY_SOURCE_DIR);
  if (!reason.empty()) GTEST_SKIP() << reason;
  testsupport::CRedirectedSystem redirect;
  testsupport::CTempFolder place, profile;
  const std::string folder = place.sub("Backups");
  mkdir(folder.c_str(), 0755);
  ASSERT_TRUE(testsupport::writeFileBytes(folder + "/holiday.jpg", "picture"));

  CBackupList list;
  list.m_serialization = &list;
  list.m_fileSystem = CLocalFileSystem::instance();
  list.m_location = TString((redirect.home() + "/Library/Application Support/tessaly/jobs.settings").c_str());
  CDPBackupList controller;
  controller.m_pLocalList = &list;

  testsupport::SWebFixture f;
  auto owner = std::make_shared<SetBackupFolderDelegate>();
  ASSERT_TRUE(loadNibNamed("backup", owner.get(), nullptr));
  CSetBackupFolderDelegate& state = owner->m_delegate;
  state.m_pbackupList = &controller;
  std::string messages;
  state.m_showMessage = [&](const TString& caption, const TString&) { messages += caption.c_str(); };
  // The first worker is held until the page has pressed Stop; later ones run at once.
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = gate->get_future().share();
  std::future<void> freed;
  {
    auto sentinel = std::make_shared<SFreed>();
    freed = sentinel->freed.get_future();
    auto runs = std::make_shared<std::atomic<int>>(0);
    state.m_onWorkerRun = [sentinel, released, runs] {
      if (runs->fetch_add(1) == 0) released.wait();
    };
  }
  // Another window of the program, whose button the page clicks during the wait: a beep, no action.
  auto other = std::make_shared<ui::Window>();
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
  const int32_t beepsBefore = f.m_app.beepCount();

  const std::string shots = TESSALY_SCREENSHOT_DIR;
  mkdir(shots.c_str(), 0755);
  testsupport::SScriptRun run;
  f.runWhile([&] {
    run = testsupport::runPlaywrightScript(TESSALY_SOURCE_DIR, TESSALY_SOURCE_DIR "/tests/app/shell/setupwait.js",
                                           profile.path(),
                                           {"ENTRY=" + f.m_web.entryAddress(), "SHOTS=" + shots, "FOLDER=" + folder},
                                           180);
    // A script that failed while the check was held must not leave the wait up: the held worker ends.
    gate->set_value();
  });
  state.m_onWorkerRun = nullptr;
  EXPECT_EQ(freed.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(run.m_status, 0) << run.m_output;
  EXPECT_EQ(state.currentMode(), kSetupModeProblems);
  EXPECT_FALSE(state.m_problems.isEmpty());
  EXPECT_EQ(messages, "");
  EXPECT_EQ(f.m_app.beepCount(), beepsBefore + 1) << "the page's click into the other window";
  struct stat info;
  for (const char* name : {"setup-wait.png", "setup-problems-found.png"})
    EXPECT_EQ(stat((shots + "/" + name).c_str(), &info), 0) << name;
  f.m_web.stop();
  releaseNibsOfOwner(owner.get());
}

}  // namespace
