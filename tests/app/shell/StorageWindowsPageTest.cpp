// The storage list, the job options and the restore sheet in Debian's Chromium, over a real job list
// in a redirected home: the list shows its statuses once the availability pass ran, a copied storage
// reaches the browser's clipboard, a period changed in the options reaches jobs.settings, and every
// window is kept as a screenshot.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "app/shell/Options.h"
#include "app/shell/Restore.h"
#include "app/shell/StorageList.h"
#include "app/ui/AlertUiPort.h"
#include "app/ui/Layout.h"
#include "app/ui/Pasteboard.h"
#include "engine/jobs/CBackupList.h"
#include "filesystem/CLocalFileSystem.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WebFixture.h"

namespace {

// Saves a small job list to disk, opens three windows on the same in-memory objects and hands the
// page to a Playwright script. The outcome is then read from three places the script can only
// reach through the application: the pasteboard, the settings file loaded into a second list, and
// the screenshot folder. The order matters: the home is redirected before paths are built from it,
// and the windows are filled before the browser starts.
TEST(StorageWindowsPageTest, ChromiumShowsTheStorageWindowsCopiesAStorageAndChangesAPeriod) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  testsupport::CRedirectedSystem redirect;
  testsupport::SWebFixture f;
  testsupport::CTempFolder a, b, missing, profile;
  const std::string settings = redirect.home() + "/Library/Application Support/tessaly/jobs.settings";
  // Markup in the path and in the user name below has to come through as plain text, unescaped and
  // unexecuted.
  const std::string markup = missing.sub("<img src=x onerror=alert(1)> & more");

  CBackupList list;
  // The list is its own serializer, so this pointer, the file system and the location are all set
  // before save().
  list.m_serialization = &list;
  list.m_fileSystem = CLocalFileSystem::instance();
  list.m_location = TString(settings.c_str());
  for (const std::string& url : {a.path(), b.path(), markup}) {
    CBackupStorage& storage = list.m_storages.m_storages.addTail()->m_element;
    storage.m_url = TString(url.c_str());
    storage.m_user = TString(url == markup ? "<b>me</b>" : "");
  }
  for (const char* name : {"Documents", "<i>Photos</i>"}) {
    CBackupOutward& job = list.m_jobs.addTail()->m_element;
    job.m_name = TString(name);
    // Both jobs point at the first storage; the other two storages belong to no job.
    job.m_storageUrl = TString(a.path().c_str());
  }
  EErrorCode status;
  list.save(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  CDPBackupList controller;
  ui::AlertUiPort port;
  controller.m_pLocalList = &list;
  controller.m_pUiPort = &port;
  controller.m_serialization = &controller;
  controller.m_fileSystem = CLocalFileSystem::instance();
  controller.m_location = TString((redirect.home() + "/Library/Application Support/tessaly/external_jobs.settings").c_str());

  // Back to front: the restore sheet, the options, the storage list.
  auto restore = Restore::load();
  ASSERT_NE(restore, nullptr);
  CBackupOutward& documents = list.m_jobs.head()->m_element;
  // Set after the save, so 7200 exists only in memory while the file keeps what was written above.
  documents.m_schedule.m_schedulePeriod = 7200;
  array<int64_t> times, generations;
  // Times and generations are filled in step, later first: 1457341503 pairs with 2, and
  // 1457255103, 86400 less, with 1.
  times.add(1457341503);
  times.add(1457255103);
  generations.add(2);
  generations.add(1);
  documents.m_runFeedback.backupInfoProvided(true, times, generations, TString(), -1, -1);
  restore->setBackup(&documents, 1);
  restore->m_window->setFrame(ui::Rect{20, 20, 520, 170});
  restore->m_window->makeKeyAndOrderFront();
  auto options = Options::load(&controller);
  ASSERT_NE(options, nullptr);
  options->setBackup(&documents, &list, false, false);
  options->m_window->setFrame(ui::Rect{400, 120, 780, 470});
  options->m_window->makeKeyAndOrderFront();
  auto storages = StorageList::load(&controller);
  ASSERT_NE(storages, nullptr);
  storages->setBackupList(&list, TString());
  storages->m_window->makeKeyAndOrderFront();

  const std::string shots = testsupport::screenshotDir();
  mkdir(shots.c_str(), 0755);
  testsupport::SScriptRun run;
  // The script blocks until the browser is done, yet the page needs the application's answers
  // meanwhile, hence runWhile. The result is captured by reference to outlive the lambda.
  f.runWhile([&] {
    run = testsupport::runPlaywrightScript(
        testsupport::sourceDir(), testsupport::sourcePath("tests/app/shell/storagewindows.js"), profile.path(),
        {"ENTRY=" + f.m_web.entryAddress(), "SHOTS=" + shots, "MARKUP=" + markup}, 240);
  });
  // A non-fatal check, so a failed script still gets its clipboard and screenshots reported.
  EXPECT_EQ(run.m_status, 0) << run.m_output;
  EXPECT_EQ(ui::Pasteboard::generalPasteboard().stringValue(), markup + "\n<b>me</b>");
  // A fresh list proves the period reached the file; the first list would show the change even if
  // nothing was stored.
  CBackupList stored;
  stored.m_serialization = &stored;
  stored.m_fileSystem = CLocalFileSystem::instance();
  stored.m_location = TString(settings.c_str());
  stored.load(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(stored.backupWithName(TString("Documents"), status)->m_schedule.m_schedulePeriod, 1800);
  for (const char* shot : {"storagelist.png", "options-storage.png", "options-schedule.png", "restore.png"}) {
    // Only the existence of each picture is checked, not its content.
    struct stat info;
    EXPECT_EQ(stat((shots + "/" + shot).c_str(), &info), 0) << shot;
  }
  // Stops serving while the windows and lists still exist; declared after the fixture, they are
  // destroyed before it.
  f.m_web.stop();
}

}  // namespace
