// The application's About panel (the built-in layout "about"): its sign, name, version and copyright
// in a small panel of its own, beside the other windows and never modal. There is at most one: showing
// it again while it stands fills in the texts anew and brings it to the front. Its close box closes it,
// and the panel is freed once the close has run.
//
// Threads: main thread only. Ownership: the panel keeps itself while its window stands.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/ui/Controls.h"
#include "app/ui/Window.h"

namespace ui {

// What the panel shows; an empty text leaves its line blank.
struct SAboutOptions {
  std::string name;       // "Tessaly"; the window's title is "About <name>"
  std::string version;    // "Version 2.5.3"
  std::string copyright;  // one or two lines
};

class AboutPanel : public Object, public IWindowDelegate {
 public:
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }

  // Shows the panel with the texts (made first when none stands) in front of the other windows and
  // answers it; null when the built-in layout cannot be loaded.
  static AboutPanel* show(const SAboutOptions& options);
  // The panel on screen, or null.
  static AboutPanel* current();

  void windowWillClose(Window& window) override;

  // Layout outlets.
  Window* m_window = nullptr;
  ImageView* m_icon = nullptr;
  TextField* m_name = nullptr;
  TextField* m_version = nullptr;
  TextField* m_copyright = nullptr;

 private:
  std::vector<std::shared_ptr<Object>> m_objects;
};

}  // namespace ui
