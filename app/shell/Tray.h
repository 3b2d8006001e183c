// The application's item in the desktop's menu bar: its icon and a menu that starts or stops the
// backups, shows what the running job does with its progress and remaining time, and opens or closes
// the main window.
//
// Menu states: 0 idle ("Start backups"), 1 working ("Stop backups" and three activity lines), 2
// reduced (only the window item). Every state ends with the window item, "Open Configure Window…"
// while the window is hidden, else "Close Configure Window". The menu is rebuilt completely on every
// change of state or window visibility, so no item survives a rebuild. Its actions (stopAll:,
// backupAll:, showApp:, hideApp:) go to the target given at construction, or to the application's
// delegate when none was given; the activity lines have no action.
//
// The application refreshes the item from the running job (showJob) whenever the menu-bar feedback
// (CTrayFeedback) hands it updateTrayInterface or updateTrayProgress.
//
// Threads: the main thread only. Engine threads reach it only through those hand-backs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/Menu.h"
#include "app/ui/StatusItem.h"
#include "foundation/TString.h"

class CBackupList;
class CBackupOutward;
class CDPBackupList;

class Tray {
 public:
  // Builds the idle menu with the window shown, and puts a square status item with the icon's first
  // frame and that menu beside the main menu of the running application (when one runs). `target`
  // (not owned; null: the application's delegate) receives the menu's actions.
  explicit Tray(ui::Object* target = nullptr);
  // Takes the status item out of the application when it is still the application's.
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Stores the menu state (0, 1, 2) and the window's visibility and rebuilds the menu for them.
  void setState(int32_t state, bool windowHidden);
  // Chooses the menu state and the activity text from a job's state (0 to 9) and name, and rebuilds
  // the menu. A state outside 0 to 9 changes nothing.
  void updateInterface(const TString& name, int32_t jobState);
  // The progress and remaining-time lines become a tab followed by the texts; nothing when the menu
  // has no such lines (not working).
  void showProgress(const TString& progress, const TString& time);
  // Rebuilds the menu for the same state with the new window visibility.
  void updateHideStatus(bool hidden);

  // The icon's turning while work runs: startAnimation starts nothing, so the first frame stays;
  // stopAnimation ends a timer when one was set; animateNow shows the next frame, after the last
  // the first.
  void startAnimation();
  void stopAnimation();
  void animateNow();

  // Shows `job` (null: none runs) of the list: its name and state as updateInterface takes them, then
  // its first two activity lines as showProgress takes them.
  void showJob(CDPBackupList& list, CBackupOutward* job);
  // The first job of the list whose operation runs, or null.
  static CBackupOutward* runningJob(CBackupList& jobs);

  ui::Menu& menu() { return *m_menu; }
  ui::StatusItem& statusItem() { return *m_tray; }
  const std::shared_ptr<ui::Menu>& sharedMenu() const { return m_menu; }
  int32_t state() const { return m_state; }
  int32_t backupState() const { return m_backupState; }
  bool windowHidden() const { return m_windowHidden; }
  const TString& backupName() const { return m_backupName; }
  // The image name of the frame shown.
  const std::string& image() const { return m_animationImages[static_cast<size_t>(m_animationIndex)]; }
  int32_t animationIndex() const { return m_animationIndex; }

 private:
  ui::MenuItem* addItem(const std::string& title, const std::string& action);

  ui::Object* m_target;
  std::shared_ptr<ui::StatusItem> m_tray;
  bool m_highlited = false;
  int32_t m_state = 1;
  int32_t m_backupState = 0;
  std::shared_ptr<ui::Menu> m_menu;
  ui::MenuItem* m_backup = nullptr;         // owned by m_menu; working state only
  ui::MenuItem* m_progress = nullptr;
  ui::MenuItem* m_estimatedTime = nullptr;
  bool m_windowHidden = false;
  TString m_backupName;
  uint64_t m_animationTimer = 0;            // run-loop timer id; 0: none
  std::vector<std::string> m_animationImages;
  int32_t m_animationIndex = 0;
};
