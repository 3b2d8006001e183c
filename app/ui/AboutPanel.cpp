/*
 * Shows one shared About panel, built from its layout on first use and refilled on later calls. A
 * static pointer owns the panel while its window stands; closing the window empties that pointer
 * and hands the last reference to a task queued on the main thread.
 */
#include "app/ui/AboutPanel.h"

#include "app/ui/Application.h"
#include "app/ui/Layout.h"

namespace ui {

namespace {

// The panel while its window stands; nobody else holds it.
std::shared_ptr<AboutPanel>& standing() {
  // The holder is allocated and never deleted, so no destructor runs on the panel during program
  // exit.
  static std::shared_ptr<AboutPanel>* panel = new std::shared_ptr<AboutPanel>();
  return *panel;
}

}  // namespace

const ClassInfo& AboutPanel::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<AboutPanel>("AboutPanel", &Object::staticClassInfo())
                                    .outlet("m_window", &AboutPanel::m_window)
                                    .outlet("m_icon", &AboutPanel::m_icon)
                                    .outlet("m_name", &AboutPanel::m_name)
                                    .outlet("m_version", &AboutPanel::m_version)
                                    .outlet("m_copyright", &AboutPanel::m_copyright)
                                    .build();
  return info;
}

AboutPanel* AboutPanel::current() { return standing().get(); }

AboutPanel* AboutPanel::show(const SAboutOptions& options) {
  std::shared_ptr<AboutPanel>& panel = standing();
  if (!panel) {
    auto made = std::make_shared<AboutPanel>();
    NibInstance instance;
    EErrorCode status;
    loadLayoutText(layoutTextNamed("about"), "about.json", made.get(), instance, status);
    // The icon is not required, as nothing here uses it. On failure the static pointer stays
    // empty, so the next call tries again.
    if (status.isFailure() || !made->m_window || !made->m_name || !made->m_version || !made->m_copyright) return nullptr;
    // The outlets are plain pointers; this list keeps the layout's objects alive as long as the
    // panel.
    made->m_objects = instance.m_allObjects;
    made->m_window->setPanel(true);
    // A new panel stands in the upper middle of the screen, where a person looks first.
    if (Application* app = Application::shared()) {
      const Rect& screen = app->screenVisibleFrame();
      Rect frame = made->m_window->frame();
      if (screen.width > frame.width && screen.height > frame.height) {
        frame.x = screen.x + (screen.width - frame.width) / 2;
        // Two thirds of the free height go below the panel: 900 high with a 300 panel leaves 600,
        // so 400 below and 200 above.
        frame.y = screen.y + (screen.height - frame.height) * 2 / 3;
        made->m_window->setFrame(frame);
      }
    }
    panel = made;
  }
  panel->m_window->setTitle("About " + options.name);
  panel->m_name->setStringValue(options.name);
  panel->m_version->setStringValue(options.version);
  panel->m_copyright->setStringValue(options.copyright);
  panel->m_window->makeKeyAndOrderFront();
  return panel.get();
}

void AboutPanel::windowWillClose(Window& window) {
  if (&window != m_window || standing().get() != this) return;
  // The close is still running on this panel's window: the panel goes once it has.
  std::shared_ptr<AboutPanel> keep = std::move(standing());
  Application* app = Application::shared();
  // The empty task exists for its capture: the panel is released when the task is destroyed.
  if (app) app->performOnMain([keep] {}, false);
}

}  // namespace ui
