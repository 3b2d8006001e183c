// The file browser on the real engine: a backup-list controller over the engine fixture's job list
// ("Documents", backing a temporary folder up to a local storage), bound to "jobs.settings" of the
// redirected home, its questions shown as message boxes that the test driver answers, the window's
// feedback and hand-backs recorded, and the window loaded from the test layout "filebrowser" with its
// top row narrowed to the job's source folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/shell/CUserFeedback.h"
#include "app/shell/FileSystem.h"
#include "app/ui/AlertUiPort.h"
#include "app/ui/Layout.h"
#include "app/ui/TestDriver.h"
#include "catalogue/catalogue.h"
#include "engine/controller/CDPBackupList.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/engine/jobs/EngineJobFixture.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/FakeClock.h"

namespace shelltest {

class FileBrowserFixture : public testsupport::EngineJobFixture {
 protected:
  void SetUp() override {
    EngineJobFixture::SetUp();
    fillMessageCatalogue();
    m_list.m_fileSystem = CLocalFileSystem::instance();
    m_list.m_location = TString("~/Library/Application Support/tessaly/jobs.settings");
    m_list.m_pUiPort = &m_port;
    m_controller.m_pLocalList = &m_list;
    m_controller.m_pUiPort = &m_port;
    m_controller.m_pUserFeedback = &m_userFeedback;
    m_controller.m_fileSystem = CLocalFileSystem::instance();
    m_controller.m_location = TString("~/Library/Application Support/tessaly/external_jobs.settings");
    m_controller.m_localComputerName = TString("Here");
    m_appCommand.app = &m_handBacks;
    // Choosing a version reads the storage the job's options name; nothing in the job list fills
    // them before the tree's first listing of a version does.
    job().m_option.m_storageLocation = job().m_storageUrl;
    openWindow();
  }
  void TearDown() override {
    if (m_window) m_controller.selectBackup(-1, -1);
    closeWindow();
    // Every run ends and hands its end over before the feedbacks and hand-backs go.
    for (CBackupOutward& job : m_list.m_jobs) job.m_runFeedback.m_stopRequest = true;
    EXPECT_TRUE(turnUntil([this] {
      for (CBackupOutward& job : m_list.m_jobs)
        if (job.m_workState != work_nothing) return false;
      return true;
    }));
    m_app.runUntilIdle();
    for (CBackupOutward& job : m_list.m_jobs) job.m_runFeedback.setInnerFeedback(nullptr);
    EXPECT_TRUE(m_driver.failures().empty()) << m_driver.failures().front();
    EngineJobFixture::TearDown();
  }

  void openWindow() {
    FileSystem::registerClasses();
    ui::addLayoutFolder(testsupport::sourcePath("tests/app/shell/layouts"));
    m_window = std::make_shared<FileSystem>();
    m_window->m_rootPath = TString(m_source.path().c_str());
    m_window->m_resourceFolder = TString(m_scratch.path().c_str());
    m_window->m_modifierFlags = [this] { return m_modifiers; };
    std::vector<std::shared_ptr<ui::Object>> top;
    ASSERT_TRUE(loadNibNamed("filebrowser", m_window.get(), &top));
    for (auto& object : top)
      if (auto* window = dynamic_cast<ui::Window*>(object.get())) m_frame = window;
    m_frame->makeKeyAndOrderFront();
    m_window->m_outlineView->setVisibleRows(0, 40);
    m_window->attach(&m_controller, &m_appCommand);
  }
  void closeWindow() {
    if (!m_window) return;
    if (m_frame) m_frame->close();
    releaseNibsOfOwner(m_window.get());
    m_window.reset();
    m_frame = nullptr;
  }

  // Selects the job (and a history entry: -1 the present time) and waits for the information run that
  // the present time starts.
  void selectJob(int32_t history = -1) {
    m_application.m_runNext.reset();
    m_controller.selectBackup(m_controller.indexOfBackup(&job()), history);
    if (history == -1) {
      ASSERT_TRUE(m_application.m_runNext.wait(120)) << "the information run did not end";
    }
    // The run's lines reach the log before the test goes on.
    m_app.runUntilIdle();
    m_driver.advance(0.5);
  }
  // Turns the loop until the model has no listing pending.
  bool settle() {
    return turnUntil([this] {
      return m_window->m_model.m_pendingListings == 0 && m_window->m_worker.pendingCount() == 0 &&
             m_window->m_worker.runningCount() == 0;
    });
  }
  bool turnUntil(const std::function<bool()>& done) { return runUntil(m_app, [&] { return done(); }, 120); }

  // The titles of the outline's rows, top to bottom.
  std::vector<std::string> rows() {
    std::vector<std::string> titles;
    ui::OutlineView& outline = *m_window->m_outlineView;
    for (int32_t row = 0; row < outline.numberOfRows(); ++row) {
      CDPFileSystemNode* node = FileSystem::nodeOfItem(outline.itemAtRow(row));
      titles.push_back(node ? text(node->m_title) : std::string("?"));
    }
    return titles;
  }
  int32_t rowOf(const std::string& title) {
    std::vector<std::string> titles = rows();
    for (size_t i = 0; i < titles.size(); ++i)
      if (titles[i] == title) return static_cast<int32_t>(i);
    ADD_FAILURE() << "no row " << title;
    return -1;
  }
  CDPFileSystemNode* nodeAt(const std::string& title) {
    const int32_t row = rowOf(title);
    return row < 0 ? nullptr : FileSystem::nodeOfItem(m_window->m_outlineView->itemAtRow(row));
  }
  // Expands the row with the title and waits for its listing.
  void expand(const std::string& title) {
    m_driver.expand(m_window->m_outlineView, rowOf(title), true);
    ASSERT_TRUE(settle());
  }
  // The top row (the source folder) and its listing.
  void showSource() {
    m_window->m_outlineView->reloadData();
    ASSERT_TRUE(settle());
    ASSERT_EQ(rows().at(0), "Here");
    // A job shown before comes back with its rows expanded as they were.
    if (rows().size() == 1) expand("Here");
  }
  void selectRow(const std::string& title) { m_driver.select(m_window->m_outlineView, rowOf(title)); }
  // The value of a column of the row with the title.
  std::string cell(const std::string& title, const char* column) {
    return m_window->objectValue(*m_window->m_outlineView, *m_window->m_outlineView->columnWithIdentifier(column),
                                 m_window->m_outlineView->itemAtRow(rowOf(title)));
  }
  std::string sourcePath(const std::string& relative) { return m_source.path() + (relative.empty() ? "" : "/" + relative); }
  // The rules of a tree, each without its trailing "/", in a stable order.
  static std::vector<std::string> rules(const CMatchTree& tree) {
    array<TString> paths;
    tree.paths(paths);
    std::vector<std::string> out;
    for (const TString& path : paths) {
      std::string value = text(path);
      if (value.size() > 1 && value.back() == '/') value.pop_back();
      out.push_back(value);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  testsupport::CFakeClock m_clock;
  ui::Application m_app{&m_clock};
  ui::TestDriver m_driver{m_app, [this](double seconds) { m_clock.advanceMicroseconds(static_cast<int64_t>(seconds * 1e6)); }};
  ui::AlertUiPort m_port;
  CRecordingHandBacks m_handBacks;
  CGuiCommand m_appCommand;
  CUserFeedback m_userFeedback{&m_appCommand};
  CDPBackupList m_controller;
  std::shared_ptr<FileSystem> m_window;
  ui::Window* m_frame = nullptr;
  uint32_t m_modifiers = 0;
};

}  // namespace shelltest
