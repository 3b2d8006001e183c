// The wrapper of a window or sheet (CGuiObject.h: null until connected, every operation on a
// null wrapper does nothing and answers the empty value; main thread only).
#pragma once

#include "app/ui/CGuiObject.h"
#include "app/ui/Application.h"
#include "app/ui/CGuiView.h"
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

  // Gives the window this size and keeps it there: the frame's origin stays, the size changes
  // (animated while the window is on screen), and minimum and maximum size both become the size, so
  // a person cannot resize the window.
  void setSize(const CGuiSize& size);
  // Takes the view (a strip at the bottom of the content view) out of the window: it leaves its
  // superview (it lives on while its layout holds it), the content view's other subviews move down by
  // its height, and the window shrinks by it (setSize). Answers that height; 0, and nothing changed,
  // for a wrapper without a window or view, or a view that is not in this window.
  float removeBottomView(CGuiView& view);

  ui::Window* m_pwindow = nullptr;
  bool m_property = false;
};
