// The preferences window (layout "preferences"): the application delegate loads it as the layout's
// owner and runs it modally (AppCommands::showPreferences). This controller only connects the
// controls to its CPreferences, which decides what each change does, and ends the modal run when the
// window closes.
//
// Threads: main thread only. Ownership: the layout's instance owns the controller and the controls.
#pragma once

#include "app/shell/CPreferences.h"
#include "app/ui/Controls.h"
#include "app/ui/Object.h"
#include "app/ui/Window.h"

class Preferences : public ui::Object, public ui::ITextFieldDelegate, public ui::IWindowDelegate {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }

  // Takes the settings and the port of the application's delegate (an AppCommands) and, the first
  // time only, fills the controls (CPreferences::updateInterface).
  void awakeFromNib() override;
  void updateInterface() { m_delegate.updateInterface(); }

  // Actions of the layout's controls.
  void launchOnStart(ui::Object* sender) { (void)sender, m_delegate.launchOnStart(); }
  void launchHidden(ui::Object* sender) { (void)sender, m_delegate.launchHidden(); }
  void checkAutoUpdate(ui::Object* sender) { (void)sender, m_delegate.checkAutoUpdate(); }
  void checkImprovmentProgram(ui::Object* sender) { (void)sender, m_delegate.checkImprovmentProgram(); }
  void throttleCpuUsage(ui::Object* sender) { (void)sender, m_delegate.throttleCpuUsage(); }
  void throttleIoUsage(ui::Object* sender) { (void)sender, m_delegate.throttleIoUsage(); }
  void logLevel(ui::Object* sender) { (void)sender, m_delegate.logLevel(); }
  // The two limit fields' delegate.
  void controlTextDidChange(ui::TextField& field) override { m_delegate.limitChanged(field); }
  // The window goes: it forgets this delegate and its modal run ends (also when nothing changed).
  void windowWillClose(ui::Window& window) override;

  CPreferences m_delegate;
};
