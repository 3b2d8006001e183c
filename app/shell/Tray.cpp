/*
 * Turns the state of a job into a menu-bar menu. showJob asks the controller for the job's state
 * and lines, updateInterface maps that state through kJobStates to a menu state and an activity
 * text, and setState rebuilds the menu from them. showProgress then writes into the rebuilt lines,
 * so it has to come after the rebuild. The item pointers are valid only until the next rebuild.
 */
#include "app/shell/Tray.h"

#include "app/ui/Application.h"
#include "engine/controller/CDPBackupList.h"
#include "engine/jobs/CBackupList.h"

namespace {

// The activity text of each job state that works; null: the state keeps the text it had.
struct SJobStateRow {
  int32_t menuState;
  const char* activity;
};

// A row's position is the job state it stands for, so rows cannot be moved. The %s takes the job's
// name.
const SJobStateRow kJobStates[] = {
    {0, nullptr},                              // 0 idle
    {1, "\tPreparing to back up: %s"},         // 1
    {1, "\tBacking up: %s"},                   // 2
    {1, "\tPreparing for restore: %s"},        // 3
    {1, "\tDeleting: %s"},                     // 4
    {1, "\tPreparing to delete: %s"},          // 5
    {1, "\tRestoring : %s"},                   // 6
    {0, nullptr},                              // 7 collecting information: idle
    {2, nullptr},                              // 8 refused for lack of rights: only the window item
    {1, "\tVerifing: %s"},                     // 9
};

}  // namespace

Tray::Tray(ui::Object* target)
    : m_target(target),
      m_tray(std::make_shared<ui::StatusItem>(ui::kStatusBarThickness)),
      m_menu(std::make_shared<ui::Menu>()) {
  setState(0, false);
  // The icon's frames (one: it does not turn); the menu bar draws them as templates.
  m_animationImages = {"tray.icns"};
  m_animationIndex = 0;
  m_tray->setImage(m_animationImages.front());
  m_tray->setMenu(m_menu);
  if (ui::Application* app = ui::Application::shared()) app->setStatusItem(m_tray);
}

Tray::~Tray() {
  stopAnimation();
  ui::Application* app = ui::Application::shared();
  // Withdraws the status item only while it is still this one, so an item set later by someone
  // else stays.
  if (app && app->statusItem() == m_tray.get()) app->setStatusItem(nullptr);
}

ui::MenuItem* Tray::addItem(const std::string& title, const std::string& action) {
  ui::MenuItem* item = m_menu->addItem(title, action);
  item->m_target = m_target;
  return item;
}

void Tray::setState(int32_t state, bool windowHidden) {
  m_state = state;
  m_windowHidden = windowHidden;
  // These items belong to the menu and go with removeAllItems; clearing the pointers keeps
  // showProgress from writing to removed items.
  m_backup = m_progress = m_estimatedTime = nullptr;
  m_menu->removeAllItems();
  if (state == 1) {
    startAnimation();
    addItem("Stop backups", "stopAll:");
    m_menu->addSeparator();
    // The line is built from the stored m_backupName, which is why updateInterface sets that
    // before it calls setState.
    m_backup = addItem(std::string(m_backupName.c_str(), static_cast<size_t>(m_backupName.length())), "");
    m_progress = addItem("\tProgress: estimating", "");
    m_estimatedTime = addItem("\tTime to completion: estimating", "");
    m_menu->addSeparator();
  } else if (state == 0) {
    stopAnimation();
    addItem("Start backups", "backupAll:");
    m_menu->addSeparator();
  } else {
    stopAnimation();
  }
  if (windowHidden)
    addItem("Open Configure Window…", "showApp:");
  else
    addItem("Close Configure Window", "hideApp:");
  m_menu->update();
}

void Tray::updateInterface(const TString& name, int32_t jobState) {
  // The state indexes the ten rows of kJobStates, so anything outside 0 to 9 has to stop here.
  if (jobState < 0 || jobState > 9) return;
  m_backupState = jobState;
  const SJobStateRow& row = kJobStates[jobState];
  // State 2 with the name "Home" gives a tab and "Backing up: Home". A row without text leaves the
  // old name stored, but its menu state shows no activity line.
  if (row.activity) m_backupName = TString(row.activity, name.c_str());
  setState(row.menuState, m_windowHidden);
}

void Tray::showProgress(const TString& progress, const TString& time) {
  if (m_progress) {
    m_progress->m_title = std::string("\t") + progress.c_str();
    m_progress->changed();
  }
  if (m_estimatedTime) {
    m_estimatedTime->m_title = std::string("\t") + time.c_str();
    m_estimatedTime->changed();
  }
}

// The rebuild also puts the progress and time lines back to "estimating" until the next
// showProgress.
void Tray::updateHideStatus(bool hidden) { setState(m_state, hidden); }

void Tray::startAnimation() {
  // The first frame stays while work runs: no timer is started.
}

void Tray::stopAnimation() {
  if (!m_animationTimer) return;
  if (ui::Application* app = ui::Application::shared()) app->runLoop().invalidateTimer(m_animationTimer);
  m_animationTimer = 0;
}

void Tray::animateNow() {
  if (m_animationImages.empty()) return;
  // The remainder wraps the index to the first frame; with a single frame, (0 + 1) % 1 stays 0.
  m_animationIndex = (m_animationIndex + 1) % static_cast<int32_t>(m_animationImages.size());
  m_tray->setImage(m_animationImages[static_cast<size_t>(m_animationIndex)]);
}

CBackupOutward* Tray::runningJob(CBackupList& jobs) {
  // The result points into the list itself, so the caller does not own it.
  for (CBackupOutward& job : jobs.m_jobs)
    if (job.m_runningOperation.load() != schedule_nothing) return &job;
  return nullptr;
}

void Tray::showJob(CDPBackupList& list, CBackupOutward* job) {
  if (!job) {
    // Job state 0 maps to the idle menu, which offers to start the backups.
    updateInterface(TString(), 0);
    return;
  }
  SBackupInterfaceState state;
  list.progressStatus(job, state);
  updateInterface(job->m_name, state.m_state);
  // Both lines are needed; with fewer, the "estimating" texts from the rebuild stay.
  if (state.m_lines.count() >= 2) showProgress(state.m_lines[0], state.m_lines[1]);
}
