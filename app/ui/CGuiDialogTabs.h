// The wrapper of a the window's toolbar used as dialog tabs (CGuiObject.h: null until connected, every operation on a
// null wrapper does nothing and answers the empty value; main thread only).
#pragma once

#include "app/ui/CGuiObject.h"
#include "app/ui/Window.h"
#include "foundation/TString.h"

class CGuiDialogTabs : public CGuiObject {
 public:
  ui::Object* object() const override;
  // The wrapped control, typed.
  ui::Toolbar* control() const { return m_dialogTabs; }

  void attach(ui::Window* window);
  void detach(ui::Window* window);
  void validate();

  ui::Toolbar* m_dialogTabs = nullptr;
};
