// The main window started as the program starts it, for the window page tests: the application's
// delegate over this computer's job list, bound to "jobs.settings" in the (redirected) home, with no
// update check. end() finishes as the program does: the application's loop ends, the process does not.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app/shell/AppDelegate.h"
#include "engine/jobs/CBackupList.h"
#include "filesystem/CLocalFileSystem.h"
#include "tests/support/WebFixture.h"

namespace shelltest {

struct SStartedMainWindow {
  SStartedMainWindow() {
    m_local.m_location = TString("~/Library/Application Support/tessaly/jobs.settings");
    m_local.m_fileSystem = CLocalFileSystem::instance();
    m_delegate->backupList()->m_pLocalList = &m_local;
    m_delegate->m_startUpdateCheck = [](bool) {};
  }

  // Starts the window; fill the list and set the delegate's services before.
  void launch() {
    m_delegate->applicationWillFinishLaunching(nullptr);
    ASSERT_NE(m_delegate->m_mainWindow, nullptr);
  }

  // Terminates the application of web and frees the delegate.
  void end(testsupport::SWebFixture& web) {
    web.m_app.setExitFunction([](int32_t) {});
    web.m_app.terminate(nullptr);
    m_delegate->finishTermination();
    m_delegate.reset();
  }

  CBackupList m_local;
  std::shared_ptr<AppDelegate> m_delegate = std::make_shared<AppDelegate>();
};

}  // namespace shelltest
