// The wrapper of a window or sheet (CGuiObject.h: null until connected, every operation on a
// null wrapper does nothing and answers the empty value; main thread only).
#pragma once

#include "app/ui/CGuiObject.h"
#include "app/ui/Application.h"
#include "foundation/TString.h"

class CGuiWindow : public CGuiObject {
 public:
  ui::Object* object() const override;
  // The wrapped control, typed.
  ui::Window* control() const { return m_pwindow; }

  void show(bool visible);
  bool isVisible() const;
  void focus(ui::View* view);
  ui::Rect frame() const;
  void setFrame(const ui::Rect& frame, bool animate);
  void setMinSize(const ui::Size& size);
  void setMaxSize(const ui::Size& size);
  void endModal();

  ui::Window* m_pwindow = nullptr;
  bool m_property = false;
};
