// What the preferences window decides (the controller Preferences only forwards to it): each control
// edits one application setting of local.settings (CAppSettings), and some changes take effect or are
// saved at once:
//   - start at login: checked registers the running bundle as the session's login item (older entries
//     of the application removed first), unchecked removes every entry of the application; then every
//     control is filled again, so start hidden follows (disabled and unchecked without a login item);
//   - start hidden: m_startHidden, saved at once;
//   - automatic update check, improvement programme: kept in memory until the next save;
//   - CPU and disk throttle: a level other than the stored one is stored, saved and applied at once
//     (applyCpuThrottle, applyIoThrottle); a lowering the system refuses shows the restart notice;
//     the stored level again does nothing at all;
//   - download and upload limit (KiB per second): the field's integer (a text that is no number, or a
//     negative one, gives 0: no limit; a number beyond the 32-bit range the largest one) becomes the
//     setting, and the process's bandwidth limits follow at once, both directions; kept in memory;
//   - log level: the pop-up's index becomes m_gui.m_logLevel and the interface's log filter
//     (interfaceLogLevel) at once; kept in memory.
// A save that fails shows the settings' own box on the port; the value stays changed in memory.
//
// Threads: main thread only. The settings and the port are not owned and outlive the window.
#pragma once

#include "app/ui/CGuiButton.h"
#include "app/ui/CGuiPopUpButton.h"
#include "app/ui/CGuiTextField.h"
#include "app/ui/CGuiWindow.h"

class CAppSettings;
class IUiPort;

class CPreferences {
 public:
  // Fills every control: start at login from the login items (findLoginItems), start hidden enabled
  // and showing m_startHidden only with a login item (else disabled and unchecked), the other boxes,
  // pop-ups and fields from the settings. Nothing without settings.
  void updateInterface();

  // The controls' actions, as the file's comment says.
  void launchOnStart();
  void launchHidden();
  void checkAutoUpdate();
  void checkImprovmentProgram();
  void throttleCpuUsage();
  void throttleIoUsage();
  // A limit field's text changed (another field: nothing).
  void limitChanged(const ui::TextField& field);
  void logLevel();

  // A limit field's value: its integer, 0 for a text that is no number or a negative one, at most
  // the largest 32-bit value.
  static int32_t limitValue(const ui::TextField& field);

  bool m_awaked = false;
  CGuiWindow m_window;
  CGuiButton m_launchOnStart;
  CGuiButton m_launchHidden;
  CGuiButton m_checkAutoUpdate;
  CGuiButton m_checkImprovmentProgram;
  CGuiPopUpButton m_throttleCpuUsage;
  CGuiTextField m_requestRestart;
  CGuiTextField m_limitDownload;
  CGuiTextField m_limitUpload;
  CGuiPopUpButton m_throttleIoUsage;
  CGuiPopUpButton m_logLevel;
  CAppSettings* m_pappSettings = nullptr;
  // Where boxes go (null: the console port).
  IUiPort* m_pUiPort = nullptr;
};
