// What the tests of the storage list, the job options and the restore window share: an interface
// application on a fake clock with its scripted user, a redirected home whose jobs.settings holds
// several local storages and jobs (one storage used by five jobs, one by none, one URL with markup),
// another computer's job list, the backup-list controller over that list with the message-box port, and
// a stand-in for the set-up dialog (the real one is another window's): its OK registers the typed
// address in the job list and saves it, or answers it as registered already.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/SelectBackupFolderHolder.h"
#include "app/ui/AlertUiPort.h"
#include "app/ui/Layout.h"
#include "catalogue/catalogue.h"
#include "engine/controller/CDPBackupList.h"
#include "engine/jobs/CBackupList.h"
#include "filesystem/CLocalFileSystem.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/TempFolder.h"

namespace shelltest {

inline std::string str(const TString& value) { return std::string(value.c_str(), static_cast<size_t>(value.length())); }

class TestSetupDialog : public ui::Object, public ISetBackupFolderDelegate {
 public:
  static const ui::ClassInfo& staticClassInfo() {
    static const ui::ClassInfo info = ui::ClassBuilder<TestSetupDialog>("TestSetupDialog", &ui::Object::staticClassInfo())
                                          .outlet("m_window", &TestSetupDialog::m_window)
                                          .outlet("m_address", &TestSetupDialog::m_address)
                                          .action("ok:", &TestSetupDialog::ok)
                                          .action("cancel:", &TestSetupDialog::cancel)
                                          .build();
    return info;
  }
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }

  static CBackupList*& list() {
    static CBackupList* s_list = nullptr;
    return s_list;
  }
  static std::vector<std::string>& calls() {
    static std::vector<std::string> s_calls;
    return s_calls;
  }

  ui::Window* setupWindow() override { return m_window; }
  TString alreadyAddedUrl() override { return m_already; }
  void setSelectMode(bool newStorage, bool anotherComputer) override {
    calls().push_back(std::string("select ") + (newStorage ? "1" : "0") + (anotherComputer ? "1" : "0"));
  }
  void setupPath(const TString& path, const TString& user, const TString&) override {
    calls().push_back("edit " + str(path) + " " + str(user));
    if (m_address) m_address->setStringValue(str(path));
  }
  void windowWillClose() override { calls().push_back("closed"); }

  void ok(ui::Object*) {
    const TString url(m_address->stringValue().c_str());
    bool known = false;
    for (CBackupStorage& storage : list()->m_storages.m_storages) known = known || storage.m_url == url;
    if (known) {
      m_already = url;
    } else {
      list()->m_storages.m_storages.addTail()->m_element.m_url = url;
      EErrorCode status;
      list()->save(status);
      EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    }
    ui::Application::shared()->stopModal();
  }
  void cancel(ui::Object*) { ui::Application::shared()->stopModal(); }

  ui::Window* m_window = nullptr;
  ui::TextField* m_address = nullptr;
  TString m_already;
};

class StorageWindowsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fillMessageCatalogue();
    ui::registerClass(TestSetupDialog::staticClassInfo());
    SelectBackupFolderHolder::setDialogMaker([] { return std::make_shared<TestSetupDialog>(); });
    ui::addLayoutFolder(testsupport::sourcePath("tests/app/shell/layouts"));
    TestSetupDialog::list() = &m_list;
    TestSetupDialog::calls().clear();
    m_list.m_serialization = &m_list;
    m_list.m_fileSystem = CLocalFileSystem::instance();
    m_list.m_location = TString(settingsPath().c_str());
    addStorage(m_a.path(), "anna");
    addStorage(m_b.path(), "");
    m_markupUrl = m_missing.sub("<b>x</b> &amp; <script>");
    addStorage(m_markupUrl, "<i>me</i>");
    addStorage(kBrokenUrl, "");
    for (const char* name : {"Documents", "Photos", "Music", "Mail", "Code"}) addJob(name, m_a.path());
    addJob("Videos", m_b.path());
    CExternalComputer& other = m_controller.m_externalComputers.addTail()->m_element;
    other.m_computerName = TString("Laptop");
    CBackupOutward& far = other.m_backupList.m_jobs.addTail()->m_element;
    far.m_name = TString("<b>Laptop</b> & home");
    far.m_storageUrl = TString(m_markupUrl.c_str());
    m_controller.m_serialization = &m_controller;
    m_controller.m_fileSystem = CLocalFileSystem::instance();
    m_controller.m_location = TString((m_redirect.home() + "/Library/Application Support/tessaly/external_jobs.settings").c_str());
    m_controller.m_pLocalList = &m_list;
    m_controller.m_pUiPort = &m_port;
    save();
  }
  void TearDown() override {
    TestSetupDialog::list() = nullptr;
    SelectBackupFolderHolder::setDialogMaker(nullptr);
    EXPECT_EQ(f.m_driver.failures(), std::vector<std::string>());
  }

  void addStorage(const std::string& url, const char* user) {
    CBackupStorage& storage = m_list.m_storages.m_storages.addTail()->m_element;
    storage.m_url = TString(url.c_str());
    storage.m_user = TString(user);
  }
  CBackupOutward& addJob(const char* name, const std::string& url) {
    CBackupOutward& job = m_list.m_jobs.addTail()->m_element;
    job.m_name = TString(name);
    job.m_storageUrl = TString(url.c_str());
    return job;
  }
  void save() {
    EErrorCode status;
    m_list.save(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  std::string settingsPath() const { return m_redirect.home() + "/Library/Application Support/tessaly/jobs.settings"; }
  // jobs.settings as a fresh list reads it.
  void reload(CBackupList& into) {
    into.m_serialization = &into;
    into.m_fileSystem = CLocalFileSystem::instance();
    into.m_location = TString(settingsPath().c_str());
    EErrorCode status;
    into.load(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  std::vector<std::string> storedUrls() {
    CBackupList stored;
    reload(stored);
    std::vector<std::string> urls;
    for (CBackupStorage& storage : stored.m_storages.m_storages) urls.push_back(str(storage.m_url));
    return urls;
  }
  CBackupOutward* job(const char* name) {
    EErrorCode status;
    return m_list.backupWithName(TString(name), status);
  }

  // A URL no file system can be built for.
  static constexpr const char* kBrokenUrl = "nosuch://host/x";
  std::string m_markupUrl;  // a local folder that does not exist, named with markup
  testsupport::CRedirectedSystem m_redirect;
  uitest::SUiFixture f;
  testsupport::CTempFolder m_a, m_b, m_missing;
  CBackupList m_list;
  CDPBackupList m_controller;
  ui::AlertUiPort m_port;
};

}  // namespace shelltest
