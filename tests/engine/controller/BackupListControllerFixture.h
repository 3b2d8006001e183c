// A backup-list controller on a redirected home and root: its own local job list (bound to
// "jobs.settings" of the home), "external_jobs.settings" beside it, a recording UI port and a window
// that records what the controller asked of it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/controller/CDPBackupList.h"
#include "tests/engine/jobs/JobListFixture.h"

namespace testsupport {

// Every call becomes one line of text, so a test can compare names, flags and order as plain
// strings.
class CRecordingWindow : public IBackupListWindow {
 public:
  void updateLayout() override { events.push_back("updateLayout"); }
  void updateLog(const TString& text) override { events.push_back(std::string("updateLog:") + text.c_str()); }
  // A set flag adds its word and an unset one adds nothing: job "Job" with external false and
  // selectStorage true gives "showOptionDialog Job storage". The event is stored before onOptions
  // runs, so whatever the callback triggers is recorded after it.
  void showOptionDialog(CBackupOutward* job, CBackupList* list, bool external, bool selectStorage) override {
    events.push_back(std::string("showOptionDialog ") + job->m_name.c_str() + (external ? " external" : "") +
                     (selectStorage ? " storage" : ""));
    if (onOptions) onOptions(*job, *list);
  }
  // Fails unless a test sets installs, so by default the caller meets a failed installation.
  void installHelperTool(EErrorCode& status) override {
    events.push_back("installHelperTool");
    if (installs) status.clear();
    else status.setFailure("not installed");
  }
  std::vector<std::string> events;
  std::function<void(CBackupOutward&, CBackupList&)> onOptions;
  bool installs = false;
};

class BackupListControllerTest : public JobListFixture {
 protected:
  void SetUp() override {
    bind(m_local);
    m_controller.m_pLocalList = &m_local;
    m_controller.m_pUiPort = &m_port;
    m_controller.m_pWindow = &m_window;
    m_controller.m_fileSystem = CLocalFileSystem::instance();
    m_controller.m_location = TString("~/Library/Application Support/tessaly/external_jobs.settings");
    m_controller.m_localComputerName = TString("Here");
  }
  // Members are destroyed in reverse order, so the jobs of m_local outlive the controller whose
  // feedback objects they point at. Deselecting comes first because it attaches the tray feedback
  // again, which the detaching then removes.
  void TearDown() override {
    m_controller.selectBackup(-1, -1);
    auto detach = [](CBackupList& list) {
      for (CBackupOutward& job : list.m_jobs) job.m_runFeedback.setInnerFeedback(nullptr);
    };
    detach(m_local);
    for (CExternalComputer& computer : m_controller.m_externalComputers) detach(computer.m_backupList);
  }

  // Uses EXPECT because an ASSERT returns without a value and cannot stand in a function that
  // returns a reference.
  CBackupOutward& addJob(CBackupList& list, const char* name) {
    EErrorCode status;
    list.addBackup(TString(name), status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    return *list.backupWithName(TString(name), status);
  }
  // The identifier is derived from the name, so "Office" gets "id-Office".
  CExternalComputer& addComputer(const char* name, std::vector<const char*> jobs) {
    CExternalComputer& computer = m_controller.m_externalComputers.addTail()->m_element;
    computer.m_computerName = TString(name);
    computer.m_computerIdentifier = TString((std::string("id-") + name).c_str());
    for (const char* job : jobs) addJob(computer.m_backupList, job);
    return computer;
  }
  // Fills in the address alone and does not look for an entry that already has it.
  void addStorage(CBackupList& list, const char* url) {
    CBackupStorage& storage = list.m_storages.m_storages.addTail()->m_element;
    storage.m_url = TString(url);
  }
  // The port records questions to the user as well; filtering by kind leaves them out.
  std::vector<std::string> fatals() {
    std::vector<std::string> out;
    for (const auto& call : m_port.calls())
      if (call.kind == "fatal") out.push_back(call.message);
    return out;
  }

  CBackupList m_local;
  CDPBackupList m_controller;
  CRecordingWindow m_window;
};

}  // namespace testsupport
