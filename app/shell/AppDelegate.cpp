#include "app/shell/AppDelegate.h"

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/services/commandlineswitches.h"
#include "app/services/housekeeping.h"
#include "app/services/makersettings.h"
#include "app/services/sessionservices.h"
#include "app/services/updatecheck.h"
#include "app/shell/FileSystem.h"
#include "app/shell/BackupList.h"
#include "app/shell/CGuiWorker.h"
#include "app/shell/RequestPassword.h"
#include "app/shell/AskAccess.h"
#include "app/shell/SetBackupFolderDelegate.h"
#include "app/shell/Tray.h"
#include "app/shell/mainthreadhandoff.h"
#include "app/shell/updateleftovers.h"
#include "app/ui/Controls.h"
#include "app/ui/Layout.h"
#include "app/ui/messageboxes.h"
#include "engine/controller/CDPBackupList.h"
#include "engine/jobs/CBackupList.h"
#include "filesystem/CLocalFileSystem.h"
#include "foundation/tracelog.h"
#include "net/SBandwidthThrottle.h"
#include "platform/bundle.h"
#include "platform/instancebus.h"
#include "platform/processes.h"
#include "platform/sleep.h"

// ---- the port ----------------------------------------------------------------------------------

void CAppUiPort::showApplication() {
  AppDelegate* delegate = &m_delegate;
  handToMainThread(
      [delegate]() {
        if (!handBacksAccepted() || !delegate->m_mainWindow) return;
        delegate->m_startedHidden = false;
        delegate->m_mainWindow->makeKeyAndOrderFront();
      },
      true);
}

void CAppUiPort::showProgress(const TString& text) {
  // Judged on the main thread, where the end begins; the sheet's own step then runs there at once.
  handToMainThread(
      [this, text]() {
        if (handBacksAccepted()) ProgressSheetPort::showProgress(text);
      },
      true);
}

void CAppUiPort::showNotice(const TString& caption, const TString& text) {
  AppDelegate* delegate = &m_delegate;
  handToMainThread(
      [delegate, caption, text]() {
        if (handBacksAccepted()) delegate->showAlert(caption, text);
      },
      false);
}

void CAppUiPort::updateApplication(const TString& path) {
  AppDelegate* delegate = &m_delegate;
  handToMainThread(
      [delegate, path]() {
        if (!handBacksAccepted()) return;
        if (delegate->m_updateApplication) delegate->m_updateApplication(path);
        else logMessage(kTraceNote, "update image left at %s", path.c_str());
      },
      false);
}

// ---- the delegate ------------------------------------------------------------------------------

AppDelegate::AppDelegate() {
  m_guiCommand.app = this;
  m_pTrayFeedback = &m_trayFeedback;
  m_pBackupList = std::make_unique<CDPBackupList>();
  m_applicationFeedback = std::make_unique<CUserApplicationFeedback>(&m_guiCommand, m_pBackupList.get(),
                                                                     &m_pBackupList->m_submitReport);
  m_startUpdateCheck = [this](bool manual) { startUpdateCheck(m_appSettings, m_port, manual); };
  m_updateApplication = [this](const TString& path) { updateApplication(path); };
}

AppDelegate::~AppDelegate() {
  // A delegate that started and was never ended still stops its threads before its members go.
  if (m_started && !m_finished) {
    if (!m_terminating) applicationWillTerminate();
    finishTermination();
  }
  // The panes go with the layout while the controller still stands; then nobody keeps it.
  releaseNibsOfOwner(this);
  if (BackupList::backupList() == m_pBackupList.get()) BackupList::setBackupList(nullptr);
  SetBackupFolderDelegate::forgetBackupList(m_pBackupList.get());
}

const ui::ClassInfo& AppDelegate::staticClassInfo() {
  static const ui::ClassInfo info = ui::ClassBuilder<AppDelegate>("AppDelegate", &AppCommands::staticClassInfo())
                                        .outlet("m_mainWindow", &AppDelegate::m_mainWindow)
                                        .outlet("m_backupListPane", &AppDelegate::m_backupListPane)
                                        .outlet("m_mainView", &AppDelegate::m_mainView)
                                        .outlet("m_outlineHolderView", &AppDelegate::m_outlineHolderView)
                                        .outlet("m_gettingInformation", &AppDelegate::m_gettingInformation)
                                        .outlet("m_notAvailable", &AppDelegate::m_notAvailable)
                                        .outlet("m_logWindowDrawer", &AppDelegate::m_logWindowDrawer)
                                        .outlet("m_logScrollView", &AppDelegate::m_logScrollView)
                                        .outlet("m_showLog", &AppDelegate::m_showLog)
                                        .outlet("m_backupListController", &AppDelegate::m_backupListController)
                                        .outlet("m_fileBrowser", &AppDelegate::m_fileBrowser)
                                        .outlet("m_requestPassword", &AppDelegate::m_requestPassword)
                                        .outlet("m_requestPasswordDelegate", &AppDelegate::m_requestPasswordDelegate)
                                        .outlet("m_askAccessWindow", &AppDelegate::m_askAccessWindow)
                                        .outlet("m_askAccessDelegate", &AppDelegate::m_askAccessDelegate)
                                        .action("showLog:", &AppDelegate::showLog)
                                        .build();
  return info;
}

void registerMainWindowClasses() {
  ui::registerClass(AppDelegate::staticClassInfo());
  registerBackupListClasses();
  FileSystem::registerClasses();
  ui::registerClass(RequestPassword::staticClassInfo());
  AppCommands::registerClasses();
  ui::registerClass(AskAccess::staticClassInfo());
}

void AppDelegate::loadMainWindow() {
  if (m_mainLoaded) return;
  registerMainWindowClasses();
  EErrorCode status;
  m_mainLoaded = loadNibNamed("main", this, nullptr, status);
  if (!m_mainLoaded) logMessage(kTraceFailure, "cannot load the main window: %s", status.m_message.c_str());
  else connectPanes();
}

void AppDelegate::connectPanes() {
  CDPBackupList* list = m_pBackupList.get();
  // The browser first: attaching makes it the controller's window, which the list then takes over
  // and passes on.
  if (m_fileBrowser) m_fileBrowser->attach(list, &m_guiCommand);
  BackupList::setBackupList(list);
  // The storage set-up dialog, wherever it is shown from, registers what it adds with this controller.
  SetBackupFolderDelegate::registerDialog(list);
  if (!m_backupListController) return;
  list->m_pWindow = m_backupListController;
  m_backupListController->m_pFileBrowser = m_fileBrowser;
  m_backupListController->m_setRightPartMode = [this](int32_t mode) { setRightPartMode(mode); };
  BackupList* backupList = m_backupListController;
  if (m_fileBrowser) m_fileBrowser->m_onProgressShown = [backupList] { backupList->showProgress(); };
}

void AppDelegate::setRightPartMode(int32_t mode) {
  if (mode < 0 || mode > 3) return;
  if (m_outlineHolderView) m_outlineHolderView->setHidden(mode != 0);
  if (m_gettingInformation) m_gettingInformation->setHidden(mode != 1);
  if (m_notAvailable) m_notAvailable->setHidden(mode != 2);
  if (m_mainView) m_mainView->setHidden(mode == 3);
}

void AppDelegate::applicationWillFinishLaunching(platform::CInstanceBus* bus) {
  if (m_started) return;
  m_started = true;
  m_pBus = bus;
  // What a self-update moved aside goes first; nothing of it is reported.
  removeOldBundle(platform::mainBundle().path);
  ui::Application* app = ui::Application::shared();
  if (app) app->setDelegate(this);
  loadMainWindow();

  askOlderInstancesToQuit();

  // The settings first: the lists' report store reads them.
  m_appSettings.loadSettings(&m_port);
  if (app && app->isTerminating()) return;
  m_settingsLoaded = true;
  applyCpuThrottle(m_appSettings, nullptr, &m_port);
  applyIoThrottle(m_appSettings, nullptr, &m_port);
  setBandwidthLimits(m_appSettings.m_limitUpload, m_appSettings.m_limitDownload);

  // The job lists, with the windowed feedbacks attached before they load.
  CDPBackupList& list = *m_pBackupList;
  list.m_location = TString("%s/external_jobs.settings", kUserFolderPath);
  list.m_fileSystem = CLocalFileSystem::instance();
  list.m_pUiPort = &m_port;
  list.m_appSettings = &m_appSettings;
  list.m_applicationFeedback = m_applicationFeedback.get();
  list.m_pUserFeedback = &m_userFeedback;
  list.m_pTrayFeedback = &m_trayFeedback;
  SMakerSettings maker;
  readMakerSettings(maker);  // missing or not trusted: no host, nothing is sent
  list.m_submitReport.m_makerHost = maker.host;
  list.m_submitReport.m_makerTls = maker.tls;
  m_worker = std::make_unique<CGuiWorker>(&m_guiCommand);
  m_worker->start();
  // This computer's list loads with its boxes in the window: a damaged file kept aside is told there,
  // not only on the console.
  if (!list.m_pLocalList) {
    EErrorCode loaded;
    CBackupList::instance(loaded, &m_port);
  }
  CBackupList* local = list.localList();  // "cannot load backup list" itself
  if (!local || (app && app->isTerminating())) return;
  local->m_pUiPort = &m_port;
  list.loadBackupLists();
  // Loaded once, with or without the other computers' file (the load marks only a file it read): the
  // job list's first drawing must not load those lists again, which would rebuild their jobs, a running
  // one included, and attach every job's feedbacks anew.
  list.m_bloaded = true;
  if (app && app->isTerminating()) return;
  m_listsLoaded = true;

  // The window: hidden as a login item when the settings ask so.
  m_startedHidden = m_appSettings.m_startHidden && m_launchedAsLoginItem;
  // Without any job every row is a header: nothing can be selected (a row would be a fatal "cannot find
  // backup").
  bool anyJob = local->m_jobs.count() > 0;
  for (CExternalComputer& computer : list.m_externalComputers) anyJob = anyJob || computer.m_backupList.m_jobs.count() > 0;
  list.selectBackup(anyJob ? m_appSettings.m_indexSelected : -1, -1);
  if (m_logWindowDrawer && m_appSettings.m_logHeight != 0) {
    const ui::Size size = m_logWindowDrawer->contentSize();
    m_logWindowDrawer->setContentSize(ui::Size{size.width, m_appSettings.m_logHeight});
  }
  const CGuiRect& gui = m_appSettings.m_gui.m_mainWindow;
  if (m_mainWindow && (gui.m_x != -1 || gui.m_y != -1 || gui.m_wight != -1 || gui.m_height != -1))
    m_mainWindow->setFrame(ui::Rect{double(gui.m_x), double(gui.m_y), double(gui.m_wight), double(gui.m_height)},
                           false);
  // The menu-bar item: what runs, its progress, and the window's item (its actions come to this delegate).
  if (app) {
    m_menuBarItem = std::make_unique<Tray>(this);
    m_tray = m_menuBarItem.get();
    m_menuBarItem->updateHideStatus(m_startedHidden);
  }
  if (m_mainWindow && !m_startedHidden) m_mainWindow->makeKeyAndOrderFront();
  if (m_appSettings.m_bshowlog && !m_startedHidden) showLog(nullptr);

  // The timers run in the default mode only: no pass and no check starts under a modal sheet.
  if (app) {
    ui::RunLoop& loop = app->runLoop();
    m_scheduleTimer = loop.addTimer(kSchedulePeriodSeconds, true, ui::kDefaultRunLoopMode, [this] { schedule(); });
    m_firstUpdateTimer = loop.addTimer(kFirstUpdateCheckSeconds, false, ui::kDefaultRunLoopMode,
                                       [this] { checkSignificantTimer(); });
    m_updateTimer = loop.addTimer(kUpdateCheckPeriodSeconds, true, ui::kDefaultRunLoopMode,
                                  [this] { checkSignificantTimer(); });
  }
  schedule();
  list.runScheduledWork();
  // Joined at the end rather than left running detached.
  m_cleanupThread = startThread(cleanupLogsThread, nullptr);
}

// Only this account's instances are on the bus (its folder is the account's own), so another
// account's instance is neither asked nor signalled; processes whose real user is not ours are left
// alone all the same.
void AppDelegate::askOlderInstancesToQuit() {
  if (!m_pBus || !m_pBus->joined()) return;
  const std::string own = std::to_string(getpid());
  std::vector<pid_t> others = m_pBus->otherInstances();
  for (int32_t attempt = 0; attempt < kQuitRequests && !others.empty(); ++attempt) {
    m_pBus->post(kShutDownRequest, own);
    if (m_waitBetweenQuitRequests) m_waitBetweenQuitRequests();
    else platform::sleepSeconds(1);
    others = m_pBus->otherInstances();
  }
  for (pid_t pid : others) {
    if (pid == getpid()) continue;
    logMessage(kTraceFailure, "instance %d did not quit, it is ended", static_cast<int>(pid));
    // endProcess signals only a process of this account.
    platform::endProcess(pid, false);
    platform::endProcess(pid, true);
  }
}

void AppDelegate::shutDownRequest(const std::string& object) {
  if (object == std::to_string(getpid())) return;
  ui::Application* app = ui::Application::shared();
  if (!app || app->isTerminating()) return;
  app->abortModal();
  app->terminate(nullptr);
}

void AppDelegate::schedule() {
  if (m_terminating) return;
  logMessage(kTraceCall, "schedule backup timer");
  ++m_schedulePasses;
  if (CBackupList* local = m_pBackupList->localList()) local->m_scheduler.runPass();
}

void AppDelegate::checkSignificantTimer() {
  if (m_terminating || !m_appSettings.m_checkAutoUpdate) return;
  if (m_startUpdateCheck) m_startUpdateCheck(false);
}

void AppDelegate::stopTimers() {
  ui::Application* app = ui::Application::shared();
  if (!app) return;
  for (uint64_t* timer : {&m_scheduleTimer, &m_firstUpdateTimer, &m_updateTimer}) {
    if (*timer) app->runLoop().invalidateTimer(*timer);
    *timer = 0;
  }
}

void AppDelegate::applicationWillTerminate() {
  if (m_terminating) return;
  m_terminating = true;
  stopTimers();
  // Settings that could not be loaded are neither stored into nor written over.
  if (!m_started || !m_settingsLoaded) return;
  // The window's state into the settings, written at once.
  m_appSettings.m_bshowlog = m_logWindowDrawer && m_logWindowDrawer->isOpenOrOpening();
  if (m_logWindowDrawer) m_appSettings.m_logHeight = static_cast<float>(m_logWindowDrawer->contentSize().height);
  CDPBackupList& list = *m_pBackupList;
  m_appSettings.m_indexSelected = list.m_selectedBackup ? list.indexOfBackup(list.m_selectedBackup) : -1;
  CGuiRect& gui = m_appSettings.m_gui.m_mainWindow;
  const ui::Rect frame = m_mainWindow ? m_mainWindow->frame() : ui::Rect{};
  gui.m_x = static_cast<int32_t>(frame.x);
  gui.m_y = static_cast<int32_t>(frame.y);
  gui.m_wight = static_cast<int32_t>(frame.width);
  gui.m_height = static_cast<int32_t>(frame.height);
  m_appSettings.saveSettings(&m_port);
  if (!m_listsLoaded) return;
  list.selectBackup(-1, -1);
  list.saveBackupLists();
  // Every job of every list is told to stop and loses its scheduled work.
  m_applicationFeedback->stopAll();
}

void AppDelegate::finishTermination() {
  if (!m_terminating || m_finished) return;
  m_finished = true;
  ui::Application* app = ui::Application::shared();
  CDPBackupList& list = *m_pBackupList;
  if (m_worker) m_worker->stop();
  // No run log goes to the report store from here on; its threads end before any job list goes.
  m_applicationFeedback->setSubmitReport(nullptr);
  list.m_submitReport.stopSenders();
  // The runs end on their stop requests; their hand-backs (a password sheet among them) are served and
  // decline, so no run thread stays waiting for this thread.
  while (!m_applicationFeedback->allRunsEnded() || [this, &list] {
           CBackupList* local = m_listsLoaded ? list.localList() : nullptr;
           if (!local) return false;
           for (CBackupOutward& job : local->m_jobs)
             if (job.m_workState != work_nothing) return true;
           return false;
         }()) {
    if (app && app->isMainThread()) app->runLoop().runOnce(ui::kDefaultRunLoopMode, 0.05, nullptr);
    else m_applicationFeedback->waitForRunEnd(50);
  }
  if (m_listsLoaded) m_applicationFeedback->joinEndedRuns();
  if (m_cleanupThread) {
    joinThread(m_cleanupThread);
    m_cleanupThread = nullptr;
  }
  // The update check may wait for this thread to show its progress; serve it until it has ended.
  while (app && app->isMainThread() && m_appSettings.m_updateThread && isThreadRunning(m_appSettings.m_updateThread))
    app->runLoop().runOnce(ui::kDefaultRunLoopMode, 0.05, nullptr);
  if (m_appSettings.m_updateThread) {
    joinThread(m_appSettings.m_updateThread);
    m_appSettings.m_updateThread = nullptr;
  }
  m_port.stopProgress();
  m_tray = nullptr;
  m_menuBarItem.reset();
}

void AppDelegate::showLog(ui::Object*) {
  if (!m_logWindowDrawer) return;
  if (m_logWindowDrawer->isOpenOrOpening()) {
    m_pBackupList->m_submitReport.addUserAction("hidelog");
    if (m_showLog) {
      m_showLog->m_label = "Show log";
      m_showLog->changed();
    }
    m_logWindowDrawer->close();
  } else {
    m_pBackupList->m_submitReport.addUserAction("showlog");
    if (m_showLog) {
      m_showLog->m_label = "Hide log";
      m_showLog->changed();
    }
    ui::Application* app = ui::Application::shared();
    if (m_mainWindow && app)
      m_mainWindow->setFrame(frameForDrawer(m_mainWindow->frame(), app->screenVisibleFrame(),
                                            m_logWindowDrawer->contentSize().height),
                             true, true);
    m_logWindowDrawer->openOnEdge(ui::ERectEdge::minY);
  }
  validateOwnMenuItems();
}

void AppDelegate::windowWillClose(ui::Window& window) {
  // The hand-backs keep working without the window: they read the window outlets only when shown.
  (void)window;
}

// ---- hand-backs --------------------------------------------------------------------------------

void AppDelegate::runNext() {
  if (m_terminating || !m_listsLoaded) return;
  m_pBackupList->runScheduledWork();
  // A run has ended: the list shows its status, and its stop button goes.
  if (m_backupListController) {
    m_backupListController->updateInterface();
    m_backupListController->updateStatus();
  }
}

void AppDelegate::updateTrayInterface(const TString& text) {
  logMessage(kTraceNote, "Tray: %s", text.c_str());
  m_trayFeedback.allowProgress();
  int32_t state = 0;
  TString name;
  if (!m_terminating) {
    if (CBackupOutward* running = m_applicationFeedback->runningBackup()) {
      SBackupInterfaceState interfaceState;
      m_pBackupList->historyEntries(running, interfaceState);
      state = interfaceState.m_state;
      name = interfaceState.m_name;
    }
  }
  m_trayState = state;
  m_trayName = name;
  if (m_menuBarItem && !m_terminating) m_menuBarItem->showJob(*m_pBackupList, m_applicationFeedback->runningBackup());
  if (m_onTrayInterface) m_onTrayInterface(name, state);
}

void AppDelegate::updateTrayProgress() {
  m_trayFeedback.allowProgress();
  TString progress, time;
  if (!m_terminating) {
    if (CBackupOutward* running = m_applicationFeedback->runningBackup()) {
      SBackupInterfaceState interfaceState;
      m_pBackupList->progressStatus(running, interfaceState);
      if (interfaceState.m_lines.count() > 0) progress = interfaceState.m_lines[0];
      if (interfaceState.m_lines.count() > 1) time = interfaceState.m_lines[1];
    }
  }
  m_trayProgress = progress;
  m_trayTime = time;
  if (m_menuBarItem && !m_terminating && !progress.isEmpty()) m_menuBarItem->showProgress(progress, time);
}

void AppDelegate::requestPassword(PasswordRequest& request) {
  ui::Application* app = ui::Application::shared();
  if (!app || app->isTerminating() || m_terminating) return;
  EErrorCode status;
  if (!loadNibNamed("requestPassword", this, nullptr, status) || !m_requestPassword || !m_requestPasswordDelegate) {
    logMessage(kTraceFailure, "cannot load the password sheet: %s", status.m_message.c_str());
    return;
  }
  // The sheet's objects stay alive while it runs, whatever loads after it.
  std::shared_ptr<ui::Object> keep = m_requestPasswordDelegate->shared_from_this();
  std::shared_ptr<ui::Object> keepWindow = m_requestPassword->shared_from_this();
  ui::Window& sheet = *m_requestPassword;
  RequestPassword& controller = *m_requestPasswordDelegate;
  controller.setRequest(&request);
  controller.setupGui();
  // On the main window while it is on screen; alone otherwise (the window was closed or is hidden).
  const bool onWindow = m_mainWindow && m_mainWindow->isVisible() && !m_mainWindow->attachedSheet();
  if (onWindow) app->beginSheet(sheet, *m_mainWindow, nullptr);
  app->runModalForWindow(sheet);
  if (onWindow) app->endSheet(sheet, 0);
  sheet.orderOut();
  controller.setRequest(nullptr);
}

void AppDelegate::askAccess(AskAccessParam& param) {
  if (param.m_result) *param.m_result = false;
  ui::Application* app = ui::Application::shared();
  if (!app || app->isTerminating() || m_terminating) return;
  registerMainWindowClasses();
  EErrorCode status;
  if (!loadNibNamed("askaccess", this, nullptr, status) || !m_askAccessWindow || !m_askAccessDelegate) {
    logMessage(kTraceFailure, "cannot load the consent sheet: %s", status.m_message.c_str());
    return;
  }
  std::shared_ptr<ui::Object> keep = m_askAccessDelegate->shared_from_this();
  std::shared_ptr<ui::Object> keepWindow = m_askAccessWindow->shared_from_this();
  ui::Window& sheet = *m_askAccessWindow;
  AskAccess& controller = *m_askAccessDelegate;
  controller.askAccess(param.m_path, param.m_text);
  const bool onWindow = m_mainWindow && m_mainWindow->isVisible() && !m_mainWindow->attachedSheet();
  if (onWindow) app->beginSheet(sheet, *m_mainWindow, nullptr);
  app->runModalForWindow(sheet);
  if (onWindow) app->endSheet(sheet, 0);
  sheet.orderOut();
  TString user, password;
  const bool granted = controller.accessGranted(user, password);
  if (granted && param.m_puserName) *param.m_puserName = user;
  if (granted && param.m_puserPassword) *param.m_puserPassword = password;
  if (param.m_result) *param.m_result = granted;
}

void AppDelegate::updateRunningBackup(UpdateRunningBackupParam& param) {
  if (m_terminating || !param.m_pruningBackup || !param.m_pbackup) return;
  CBackup::copySettings(param.m_pruningBackup, const_cast<CBackupOutward*>(param.m_pbackup));
}
