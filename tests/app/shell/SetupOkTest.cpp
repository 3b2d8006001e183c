// The set-up dialog's OK on the local-folder road, on its real layout under the test driver, with the
// real set-up workers on real temporary folders (HOME and TESSALY_ROOT redirected): a new folder is
// checked, created and registered; an existing storage is registered at once, asked for its password,
// or added as another computer's backup; a URL registered already closes the dialog; new storage names
// are checked; Stop and a closed window during a worker leave everything as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/services/CKeychainFile.h"
#include "app/shell/CCreateStorageThread.h"
#include "app/shell/SetBackupFolderDelegate.h"
#include "app/ui/Layout.h"
#include "app/ui/Window.h"
#include "engine/controller/CDPBackupList.h"
#include "engine/jobs/CBackupList.h"
#include "engine/kit/CLogFeedback.h"
#include "engine/records/CBackupDestination.h"
#include "engine/runs/CBackup.h"
#include "filesystem/CLocalFileSystem.h"
#include "foundation/CCalculate.h"
#include "tests/app/shell/SetupDialogFixture.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/support/TStringPrinter.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TmpfsMount.h"

namespace {

using namespace std::chrono_literals;
using setuptest::SFreed;
using setuptest::str;

bool exists(const std::string& path) { return std::filesystem::exists(path); }

class SetupOkTest : public setuptest::SSetupDialogFixture {
 protected:
  void type(const char* id, const std::string& text) {
    ASSERT_NE(view(id), nullptr) << id;
    EXPECT_TRUE(f.m_driver.type(view(id), text)) << id;
  }
  // Kinds page -> local-folder page -> the folder typed -> OK.
  void okOnFolder(const std::string& folder) {
    ASSERT_TRUE(f.m_driver.select(view("selectProtocol"), 0));
    click("ok");
    ASSERT_EQ(state().currentMode(), kSetupModeLocalFolder);
    type("localFolderPath", folder);
    click("ok");
  }

  // What the engine reads from the storage at `folder`.
  struct SRead {
    bool exists = false, encrypted = false, ours = false;
  };
  SRead readBack(const std::string& folder) {
    const TString logName("readback");
    CLogFeedback log(&logName);
    CBackup engine(&log, nullptr);
    engine.m_option.m_storageLocation = TString(folder.c_str());
    SRead read;
    TString name;
    int64_t size = 0;
    EErrorCode status;
    engine.checkStorage(read.exists, read.encrypted, read.ours, name, size, status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    return read;
  }
  testsupport::CTempFolder m_place;
};

TEST_F(SetupOkTest, NewFolderIsCheckedCreatedAndRegistered) {
  const struct {
    const char* what;
    bool foreignItem;        // the folder holds an item of its own: a problem is listed
    const char* password;    // empty: unencrypted
  } rows[] = {
      {"empty folder, unencrypted", false, ""},
      {"folder with an item, encrypted", true, "s3cret pass"},
  };
  int32_t made = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    openDialog();
    const std::string folder = m_place.sub("store" + std::to_string(made++));
    std::filesystem::create_directories(folder);
    if (row.foreignItem) {
      ASSERT_TRUE(testsupport::writeFileBytes(folder + "/holiday.jpg", "picture"));
    }
    okOnFolder(folder);
    ASSERT_TRUE(m_messages.empty()) << m_messages.front();
    // The problems page exactly when the check found problems; OK there goes on to the new storage.
    if (row.foreignItem) {
      ASSERT_EQ(state().currentMode(), kSetupModeProblems);
    }
    ASSERT_EQ(state().currentMode() == kSetupModeProblems, !state().m_problems.isEmpty());
    if (state().currentMode() == kSetupModeProblems) click("ok");
    ASSERT_EQ(state().currentMode(), kSetupModeNewStorage);
    const bool encrypt = *row.password != '\0';
    if (encrypt) {
      click("shouldEncryptStorage");
      state().m_encryptionPassword.setText(row.password);
      state().m_verifyEncryptionPassword.setText("something else");
      click("ok");
      EXPECT_EQ(str(state().m_createNewStatus.text()),
                "The encryption password that you have entered does not match the password entered in the "
                "\"verify\" field");
      EXPECT_FALSE(exists(folder + "/.computer/backup.destination"));
      state().m_verifyEncryptionPassword.setText(row.password);
    } else {
      // Passwords typed while encryption is off are ignored.
      state().m_encryptionPassword.setText("typed");
      state().m_verifyEncryptionPassword.setText("not the same");
    }
    click("ok");
    EXPECT_TRUE(m_messages.empty());
    EXPECT_EQ(str(state().m_createNewStatus.text()), "");
    EXPECT_TRUE(exists(folder + "/.computer/nodes.nds"));
    EXPECT_TRUE(exists(folder + "/.computer/backup.destination"));
    const SRead read = readBack(folder);
    EXPECT_TRUE(read.exists);
    EXPECT_EQ(read.encrypted, encrypt);
    EXPECT_TRUE(read.ours);
    EXPECT_NE(fileText(jobsPath()).find(folder), std::string::npos);
    const std::vector<std::string> urls = storedUrls();
    EXPECT_NE(std::find(urls.begin(), urls.end(), folder), urls.end());
    // The keychain file keeps the password under the description's path; no log holds it.
    std::string kept;
    EErrorCode status;
    EXPECT_TRUE(CKeychainFile().find(folder + "/.computer/backup.destination", kept, status));
    EXPECT_EQ(kept, row.password);
    if (encrypt) {
      EXPECT_EQ(allLogs().find(row.password), std::string::npos);
    }
  }
}

TEST_F(SetupOkTest, ExistingStorageIsRegisteredAskedForItsPasswordOrAddedAsAnotherComputers) {
  // Unencrypted and ours: registered at once.
  const std::string ours = m_place.sub("ours");
  makeStorage(ours, "");
  okOnFolder(ours);
  EXPECT_TRUE(m_messages.empty());
  std::vector<std::string> urls = storedUrls();
  EXPECT_NE(std::find(urls.begin(), urls.end(), ours), urls.end());

  // The same folder again (a trailing "/" typed): registered already, the dialog closes with its URL
  // and jobs.settings stays as it is.
  const std::string before = fileText(jobsPath());
  openDialog();
  okOnFolder(ours + "/");
  EXPECT_TRUE(state().m_storageAlreadyAdded);
  EXPECT_EQ(str(m_owner->alreadyAddedUrl()), ours);
  EXPECT_EQ(fileText(jobsPath()), before);

  // Encrypted: the password page; a wrong password shows the record's message, the right one registers.
  const std::string locked = m_place.sub("locked");
  makeStorage(locked, "right one");
  openDialog();
  okOnFolder(locked);
  ASSERT_EQ(state().currentMode(), kSetupModeStoragePassword);
  state().m_checkEncryptionPassword.setText("wrong one");
  click("ok");
  EXPECT_EQ(state().currentMode(), kSetupModeStoragePassword);
  EXPECT_EQ(str(state().m_checkStatus.text()), "password is not valid for this backup storage");
  EXPECT_TRUE(state().m_askEnabled);
  urls = storedUrls();
  EXPECT_EQ(std::find(urls.begin(), urls.end(), locked), urls.end());
  state().m_checkEncryptionPassword.setText("right one");
  click("ok");
  urls = storedUrls();
  EXPECT_NE(std::find(urls.begin(), urls.end(), locked), urls.end());

  // Another computer's backup: its computer entry with a job, in external_jobs.settings; not in
  // this computer's list.
  const std::string foreign = m_place.sub("foreign");
  makeStorage(foreign, "");
  makeForeign(foreign);
  openDialog();
  okOnFolder(foreign);
  EXPECT_TRUE(m_messages.empty());
  ASSERT_EQ(m_controller.m_externalComputers.count(), 1u);
  CExternalComputer& other = m_controller.m_externalComputers.head()->m_element;
  EXPECT_EQ(str(other.m_computerName), "Laptop");
  ASSERT_NE(other.m_backupList.m_jobs.head(), nullptr);
  EXPECT_EQ(str(other.m_backupList.m_jobs.head()->m_element.m_storageUrl), foreign);
  EXPECT_NE(fileText(externalPath()).find("Laptop"), std::string::npos);
  urls = storedUrls();
  EXPECT_EQ(std::find(urls.begin(), urls.end(), foreign), urls.end());
}

TEST_F(SetupOkTest, NewStorageNamesOfLatinLettersAndDigitsOnly) {
  const struct {
    const char* name;
    bool valid;
  } rows[] = {{"a b", false}, {"a-b", false}, {"a_b", false}, {"\xc3\xa4rger", false}, {"", true}, {"Backup42", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    openDialog();
    state().m_protocolIndex = 0;
    state().setMode(kSetupModeLocalFolder, false);
    type("localFolderPath", m_place.path());
    state().setMode(kSetupModeNewName, false);
    state().m_createStorageName.setText(row.name);
    click("ok");
    if (row.valid) {
      EXPECT_TRUE(m_messages.empty());
      EXPECT_TRUE(state().currentMode() == kSetupModeNewStorage || state().currentMode() == kSetupModeProblems);
    } else {
      EXPECT_EQ(m_messages, std::vector<std::string>{"Storage name is invalid / Storage names must consist of only "
                                                     "latin characters a-z and numbers 0-9"});
      EXPECT_EQ(state().currentMode(), kSetupModeNewName);
    }
  }
}

TEST_F(SetupOkTest, StopOrTheWindowClosedDuringTheWorkerChangesNothing) {
  ui::Application& app = f.m_app;
  const struct {
    const char* what;
    bool closeWindow;
  } rows[] = {{"Stop pressed", false}, {"the window closed", true}};
  const std::string before = fileText(jobsPath());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    openDialog();
    const int64_t window = m_owner->window()->objectId();
    const int64_t stop = state().m_stop.control()->objectId();
    ASSERT_TRUE(f.m_driver.select(view("selectProtocol"), 0));
    click("ok");
    type("localFolderPath", m_place.path());
    state().m_localFolderStatus.setText("an old failure");
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = gate->get_future().share();
    std::future<void> freed;
    {
      auto sentinel = std::make_shared<SFreed>();
      freed = sentinel->freed.get_future();
      const bool closeWindow = row.closeWindow;
      SetBackupFolderDelegate* owner = m_owner.get();
      state().m_onWorkerRun = [sentinel, opened, closeWindow, window, stop, owner, &app] {
        if (closeWindow)
          app.performOnMain([owner] { owner->window()->orderOut(); }, false);
        else
          app.postEvent(ui::Event{ui::EEventType::leftMouseDown, window, stop, std::string(), -1, 0});
        opened.wait();
      };
    }
    click("ok");
    state().m_onWorkerRun = nullptr;
    EXPECT_EQ(state().currentMode(), kSetupModeLocalFolder);
    EXPECT_EQ(str(state().m_localFolderStatus.text()), "");
    EXPECT_TRUE(m_messages.empty());
    // The abandoned worker runs to its end after the wait and frees itself; nothing was registered.
    gate->set_value();
    EXPECT_EQ(freed.wait_for(60s), std::future_status::ready);
    EXPECT_FALSE(exists(m_place.sub(".computer")));
    EXPECT_EQ(fileText(jobsPath()), before);
  }
}

// Stop during each later worker of the local road: the page stays with its status emptied (an old
// failure no longer stands), the abandoned worker frees itself, nothing is made or registered.
TEST_F(SetupOkTest, StopDuringEachLaterWorkerKeepsThePageWithAnEmptyStatus) {
  ui::Application& app = f.m_app;
  const std::string empty = m_place.sub("empty");
  const std::string locked = m_place.sub("locked");
  std::filesystem::create_directories(empty);
  makeStorage(locked, "right one");
  const std::string before = fileText(jobsPath());
  // Each row brings the dialog to its page; OK there starts the worker stopped (the `stopAt`-th run of
  // that click).
  const struct {
    const char* what;
    std::function<void()> toPage;
    int32_t page;
    int stopAt;
    CGuiTextField* (*status)(CSetBackupFolderDelegate&);  // the page's status field; null: none
    int32_t retried;                                      // the page after OK again; 0: not tried
  } rows[] = {
      {"the check of a new storage's place (local folder page)", [&] {
         ASSERT_TRUE(f.m_driver.select(view("selectProtocol"), 0));
         click("ok");
         type("localFolderPath", empty);
       },
       kSetupModeLocalFolder, 2, [](CSetBackupFolderDelegate& d) { return &d.m_localFolderStatus; },
       kSetupModeNewStorage},
      {"the check of an encrypted storage's password", [&] {
         okOnFolder(locked);
         state().m_checkEncryptionPassword.setText("right one");
       },
       kSetupModeStoragePassword, 1, [](CSetBackupFolderDelegate& d) { return &d.m_checkStatus; }, 0},
      {"the making of a new storage", [&] {
         okOnFolder(empty);
         ASSERT_EQ(state().currentMode(), kSetupModeNewStorage);
       },
       kSetupModeNewStorage, 1, [](CSetBackupFolderDelegate& d) { return &d.m_createNewStatus; }, 0},
      {"the check of a new storage's name", [&] {
         state().m_protocolIndex = 0;
         state().setMode(kSetupModeLocalFolder, false);
         type("localFolderPath", empty);
         state().setMode(kSetupModeNewName, false);
         state().m_createStorageName.setText("fresh");
       },
       kSetupModeNewName, 1, nullptr, kSetupModeNewStorage},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    openDialog();
    row.toPage();
    ASSERT_EQ(state().currentMode(), row.page) << "before OK";
    if (row.status) row.status(state())->setText("an old failure");
    const int64_t window = m_owner->window()->objectId();
    const int64_t stop = state().m_stop.control()->objectId();
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = gate->get_future().share();
    std::future<void> freed;
    {
      auto sentinel = std::make_shared<SFreed>();
      freed = sentinel->freed.get_future();
      auto runs = std::make_shared<std::atomic<int>>(0);
      const int stopAt = row.stopAt;
      state().m_onWorkerRun = [sentinel, opened, runs, stopAt, window, stop, &app] {
        if (++*runs != stopAt) return;
        app.postEvent(ui::Event{ui::EEventType::leftMouseDown, window, stop, std::string(), -1, 0});
        opened.wait();
      };
    }
    click("ok");
    state().m_onWorkerRun = nullptr;
    EXPECT_EQ(state().currentMode(), row.page);
    if (row.status) {
      EXPECT_EQ(str(row.status(state())->text()), "");
    }
    EXPECT_TRUE(m_messages.empty()) << m_messages.front();
    EXPECT_FALSE(state().m_askEnabled);
    EXPECT_FALSE(state().m_ok.isHidden());
    gate->set_value();
    EXPECT_EQ(freed.wait_for(60s), std::future_status::ready) << "the abandoned worker was not freed";
    // The check's probe folder may stay; no storage was made.
    EXPECT_FALSE(exists(empty + "/.computer/backup.destination"));
    EXPECT_FALSE(exists(empty + "/fresh"));
    EXPECT_EQ(fileText(jobsPath()), before);
    // OK again, not stopped, goes on as if the stopped run had never been.
    if (row.retried != 0) {
      click("ok");
      EXPECT_EQ(state().currentMode(), row.retried) << "retried";
      EXPECT_TRUE(m_messages.empty()) << m_messages.front();
    }
  }
}

TEST_F(SetupOkTest, AWorkerWhoseThreadCannotStartIsAFailedRun) {
  state().m_workerStarter = [](void* (*)(void*), void*) -> SThreadHandle* { return nullptr; };
  okOnFolder(m_place.path());
  EXPECT_EQ(state().currentMode(), kSetupModeLocalFolder);
  EXPECT_EQ(str(state().m_localFolderStatus.text()), "cannot start thread");
  EXPECT_TRUE(state().m_askEnabled);
  EXPECT_FALSE(state().m_ok.isHidden());
  EXPECT_EQ(storedUrls(), std::vector<std::string>());
}

TEST_F(SetupOkTest, FailedCheckShowsCannotCheckStorageAndOffersSupport) {
  // A full volume: nothing can be made on it, so the check of the place fails.
  testsupport::CTmpfsMount full(64 * 1024);
  if (!full.mounted()) GTEST_SKIP() << full.reason();
  {
    std::ofstream filler(full.sub("filler"), std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }
  okOnFolder(full.path());
  EXPECT_EQ(state().currentMode(), kSetupModeLocalFolder);
  ASSERT_EQ(m_messages.size(), 1u);
  EXPECT_EQ(m_messages[0].rfind("cannot check storage / cannot check storage, error: ", 0), 0u) << m_messages[0];
  EXPECT_TRUE(state().m_askEnabled);
  EXPECT_EQ(storedUrls(), std::vector<std::string>());
}

}  // namespace
