// A window of a layout: on load its translate walks every view below the content view
// (translateWithView on each, recursively) and translates no text itself, so the texts of such a window
// are translated only where its views are translated classes themselves. Main thread only.
#pragma once

#include "app/ui/Window.h"

class NSWindowTrans : public ui::Window {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  // Calls translate and nothing else.
  void awakeFromNib() override;
  void translate();
  // Walks the view's subviews, recursively; translates nothing.
  void translateWithView(ui::View* view);
};
