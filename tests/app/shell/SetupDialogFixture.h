// The set-up dialog ("backup" layout) on its real layout under the test driver, with HOME and
// TESSALY_ROOT redirected: an empty job list saved there, the job-list controller the dialog registers
// storages in, the dialog's messages recorded, and storages made by the create worker outside the
// dialog. The OK tests of the local-folder road and of the server pages build on it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/CCreateStorageThread.h"
#include "app/shell/SetBackupFolderDelegate.h"
#include "app/ui/Layout.h"
#include "app/ui/Window.h"
#include "engine/controller/CDPBackupList.h"
#include "engine/jobs/CBackupList.h"
#include "engine/records/CBackupDestination.h"
#include "filesystem/CLocalFileSystem.h"
#include "foundation/CCalculate.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/support/TStringPrinter.h"
#include "tests/support/TempFolder.h"

namespace setuptest {

inline std::string str(const TString& value) {
  return std::string(value.c_str(), static_cast<size_t>(value.length()));
}

// Set when destroyed: a worker that holds it in its copy of the run hook frees it with itself.
struct SFreed {
  std::promise<void> freed;
  ~SFreed() { freed.set_value(); }
};

// Points a settings file (a job list, the job-list controller) at `path` on the local disk.
template <class TSettings>
void useLocalFile(TSettings& settings, const std::string& path) {
  settings.m_serialization = &settings;
  settings.m_fileSystem = CLocalFileSystem::instance();
  settings.m_location = TString(path.c_str());
}

class SSetupDialogFixture : public ::testing::Test {
 protected:
  // Saves the empty job list and opens a dialog.
  void SetUp() override {
    useLocalFile(m_list, jobsPath());
    EErrorCode status;
    m_list.save(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    useLocalFile(m_controller, externalPath());
    m_controller.m_pLocalList = &m_list;
    openDialog();
  }
  void TearDown() override {
    if (m_owner) releaseNibsOfOwner(m_owner.get());
  }

  // A fresh dialog on the kinds page, its messages recorded.
  virtual void openDialog() {
    if (m_owner) releaseNibsOfOwner(m_owner.get());
    m_owner = std::make_shared<SetBackupFolderDelegate>();
    ASSERT_TRUE(loadNibNamed("backup", m_owner.get(), nullptr));
    m_owner->window()->makeKeyAndOrderFront();
    state().m_pbackupList = &m_controller;
    state().m_showMessage = [this](const TString& caption, const TString& text) {
      m_messages.push_back(str(caption) + " / " + str(text));
    };
    m_messages.clear();
  }
  CSetBackupFolderDelegate& state() { return m_owner->m_delegate; }
  ui::View* view(const char* id) { return m_owner->window()->findViewWithIdentifier(id); }
  void click(const char* id) {
    ASSERT_NE(view(id), nullptr) << id;
    EXPECT_TRUE(f.m_driver.click(view(id))) << id;
  }

  std::string jobsPath() const { return m_redirect.home() + "/Library/Application Support/tessaly/jobs.settings"; }
  std::string externalPath() const {
    return m_redirect.home() + "/Library/Application Support/tessaly/external_jobs.settings";
  }
  // The storage URLs of the job list as saved.
  std::vector<std::string> storedUrls() {
    CBackupList stored;
    useLocalFile(stored, jobsPath());
    EErrorCode status;
    stored.load(status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    std::vector<std::string> urls;
    for (CBackupStorage& storage : stored.m_storages.m_storages) urls.push_back(str(storage.m_url));
    return urls;
  }
  std::string fileText(const std::string& path) {
    std::string bytes;
    testsupport::readFileBytes(path, bytes);
    return bytes;
  }
  // Every log file under the redirected home, or only the run logs named `name` ("<time>-<name>.log"),
  // as one text.
  std::string allLogs(const std::string& name = "") {
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_redirect.home()))
      if (entry.is_regular_file() && entry.path().string().find("/Logs/") != std::string::npos &&
          (name.empty() || entry.path().filename().string().find("-" + name + ".log") != std::string::npos))
        all += fileText(entry.path().string());
    return all;
  }
  // A storage made at the local `folder` by the create worker itself, outside the dialog; with
  // `foreign` its description names another computer ("Laptop").
  void makeStorage(const std::string& folder, const char* password, bool foreign = false) {
    CCreateStorageThread create;
    create.m_url = TString(folder.c_str());
    create.m_encryptionPassword = TString(password);
    create.run();
    ASSERT_TRUE(create.m_ok) << create.m_error.c_str();
    if (foreign) makeForeign(folder);
  }
  // Gives the storage at `folder` another computer as its owner.
  void makeForeign(const std::string& folder) {
    CLocalFileSystem unix;
    CBackupDestination description(&unix, &g_calculate, nullptr,
                                   TString((folder + "/.computer/backup.destination").c_str()));
    EErrorCode status;
    description.load(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    description.m_computerId = TString("another computer's identifier");
    description.m_computerName = TString("Laptop");
    description.save(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }

  testsupport::CRedirectedSystem m_redirect;
  uitest::SUiFixture f;
  CBackupList m_list;
  CDPBackupList m_controller;
  std::shared_ptr<SetBackupFolderDelegate> m_owner;
  std::vector<std::string> m_messages;
};

}  // namespace setuptest
