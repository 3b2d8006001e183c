// The controller of the consent sheet (layout "askaccess"): it connects the sheet's controls to its
// logic, CAskAccessDelegate, which it holds, and is the sheet window's delegate. The owner (the
// application delegate) loads the layout, calls askAccess, runs the sheet modally and then reads
// accessGranted.
//
// Threads: main thread only. Ownership: the layout's instance owns the controller.
#pragma once

#include "app/shell/CAskAccessDelegate.h"
#include "app/ui/Controls.h"
#include "app/ui/Object.h"
#include "app/ui/Window.h"
#include "foundation/TString.h"

class AskAccess : public ui::Object, public ui::IWindowDelegate {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }

  // Prepares the sheet for the storage URL with the request text (CAskAccessDelegate::askAccess).
  void askAccess(const TString& path, const TString& text);
  void grantAccess(ui::Object* sender) { (void)sender, m_delegate.grantAccess(); }
  void stopNow(ui::Object* sender) { (void)sender, m_delegate.stopNow(); }
  void updateTimer(ui::Object* sender) { (void)sender, m_delegate.updateTimer(); }
  void windowWillClose(ui::Window& window) override { (void)window, m_delegate.windowWillClose(); }
  // The account and credential received; true when access was granted.
  bool accessGranted(TString& userName, TString& password) const {
    return m_delegate.accessGranted(userName, password);
  }

  ui::ProgressIndicator* m_progress = nullptr;
  ui::TextField* m_askText = nullptr;
  ui::Window* m_window = nullptr;
  ui::Button* m_stop = nullptr;
  ui::Button* m_grantAccess = nullptr;
  CAskAccessDelegate m_delegate;
};
