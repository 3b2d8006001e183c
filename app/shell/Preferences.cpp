/*
 * Describes the preferences controller to the layout loader and handles its start and end. The
 * class description maps action names to the controller's methods and outlet names to setters that
 * store each control in a wrapper inside m_delegate. On waking, the delegate receives the settings
 * and the port before it fills the controls, since the order decides what it has at hand while
 * filling. Closing the window cuts the link to the controller and then ends the modal run.
 */
#include "app/shell/Preferences.h"

#include "app/shell/AppCommands.h"
#include "app/ui/Application.h"

namespace {

// An outlet of the layout that lands in one of the state's control wrappers.
template <class T, class W>
void wrapperOutlet(ui::ClassInfo& info, const char* name, W CPreferences::*wrapper, T* W::*pointer) {
  // Two member pointers are followed in turn: the first picks the wrapper inside m_delegate, the
  // second the raw control pointer inside that wrapper. A null value clears the pointer; a control
  // of another type answers false and leaves the pointer as it was. The static_cast holds only
  // because these setters are registered for Preferences alone.
  info.m_outlets[name] = [wrapper, pointer](ui::Object& self, ui::Object* value) {
    T* typed = value ? dynamic_cast<T*>(value) : nullptr;
    if (value && !typed) return false;
    (static_cast<Preferences&>(self).m_delegate.*wrapper).*pointer = typed;
    return true;
  };
}

ui::ClassInfo makeClassInfo() {
  ui::ClassInfo info = ui::ClassBuilder<Preferences>("Preferences", &ui::Object::staticClassInfo())
                           .action("launchOnStart:", &Preferences::launchOnStart)
                           .action("launchHidden:", &Preferences::launchHidden)
                           .action("checkAutoUpdate:", &Preferences::checkAutoUpdate)
                           .action("checkImprovmentProgram:", &Preferences::checkImprovmentProgram)
                           .action("throttleCpuUsage:", &Preferences::throttleCpuUsage)
                           .action("throttleIoUsage:", &Preferences::throttleIoUsage)
                           .action("logLevel:", &Preferences::logLevel)
                           .build();
  // These outlets are added after build() because their targets lie inside m_delegate's wrappers,
  // not in pointer fields of Preferences itself.
  wrapperOutlet<ui::Window>(info, "m_window", &CPreferences::m_window, &CGuiWindow::m_pwindow);
  wrapperOutlet<ui::Button>(info, "m_launchOnStart", &CPreferences::m_launchOnStart, &CGuiButton::m_pbutton);
  wrapperOutlet<ui::Button>(info, "m_launchHidden", &CPreferences::m_launchHidden, &CGuiButton::m_pbutton);
  wrapperOutlet<ui::Button>(info, "m_checkAutoUpdate", &CPreferences::m_checkAutoUpdate, &CGuiButton::m_pbutton);
  wrapperOutlet<ui::Button>(info, "m_checkImprovmentProgram", &CPreferences::m_checkImprovmentProgram,
                            &CGuiButton::m_pbutton);
  wrapperOutlet<ui::PopUpButton>(info, "m_throttleCpuUsage", &CPreferences::m_throttleCpuUsage,
                                 &CGuiPopUpButton::m_pbutton);
  wrapperOutlet<ui::TextField>(info, "m_requestRestart", &CPreferences::m_requestRestart, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::TextField>(info, "m_limitDownload", &CPreferences::m_limitDownload, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::TextField>(info, "m_limitUpload", &CPreferences::m_limitUpload, &CGuiTextField::m_ptextfield);
  wrapperOutlet<ui::PopUpButton>(info, "m_throttleIoUsage", &CPreferences::m_throttleIoUsage,
                                 &CGuiPopUpButton::m_pbutton);
  wrapperOutlet<ui::PopUpButton>(info, "m_logLevel", &CPreferences::m_logLevel, &CGuiPopUpButton::m_pbutton);
  return info;
}

}  // namespace

const ui::ClassInfo& Preferences::staticClassInfo() {
  static const ui::ClassInfo info = makeClassInfo();
  return info;
}

void Preferences::awakeFromNib() {
  ui::Application* app = ui::Application::shared();
  if (auto* commands = dynamic_cast<AppCommands*>(app ? app->delegate() : nullptr)) {
    m_delegate.m_pappSettings = &commands->appSettings();
    m_delegate.m_pUiPort = &commands->uiPort();
  }
  // A repeated wake-up refreshes the two pointers above but does not fill the controls again.
  if (m_delegate.m_awaked) return;
  m_delegate.updateInterface();
  m_delegate.m_awaked = true;
}

void Preferences::windowWillClose(ui::Window& window) {
  window.setDelegate(nullptr);
  // Only this window's run: a closed window has ended it already, and no run around it may end.
  if (ui::Application* app = ui::Application::shared()) app->endModalRunOf(window, ui::kModalResponseStop);
}
