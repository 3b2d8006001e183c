// A message box as a window of the layer: a bold caption, an informative text, and up to three
// buttons (default on the right, the alternate left of it, the other at the left edge), laid out from
// the built-in layout "alert". Texts are shown as they are: nothing is translated, formatted or read as
// markup.
//
// Button codes are those of the three-button alert: 1 the default button, 0 the alternate, -1 the
// other. A box that ends without a button (abortModal, a closed parent window) answers 0.
//
// Threads: main thread only. The box owns its window; runModal and the sheet path keep the box alive
// while it is up.
#pragma once

#include <memory>
#include <string>

#include "app/ui/Controls.h"
#include "app/ui/Window.h"

namespace ui {

class Alert : public Object {
 public:
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }

  // A new box (null when the built-in layout cannot be loaded, which the layout conformance test
  // rules out). Empty alternate or other titles leave those buttons out.
  static std::shared_ptr<Alert> alertWithMessageText(const std::string& caption, const std::string& defaultButton,
                                                     const std::string& alternateButton,
                                                     const std::string& otherButton, const std::string& text);

  // Runs the box application-modally and answers the button's code (0 when ended without one).
  int32_t runModal();
  // Shows the box as a sheet on the window; when a button ends it, the sheet ends with the button's
  // code, which reaches didEnd (Application::beginSheet).
  void beginSheetModalForWindow(Window& window, std::function<void(int32_t)> didEnd);

  Window* window() const { return m_window; }
  // The action of the three buttons (the button's tag is its code).
  void buttonPressed(Object* sender);

  Window* m_window = nullptr;
  TextField* m_caption = nullptr;
  TextField* m_text = nullptr;
  Button* m_defaultButton = nullptr;
  Button* m_alternateButton = nullptr;
  Button* m_otherButton = nullptr;

 private:
  std::vector<std::shared_ptr<Object>> m_objects;  // the layout's objects, kept while the box lives
};

}  // namespace ui
