/*
 * Binds the sheet's window and check boxes by outlet name, ends the modal run on OK and lets the
 * opener read the choice. No choice is stored: excludeCache reads the live boxes, so they must
 * still exist when it is called.
 */
#include "app/shell/ExcludeFiles.h"

#include "app/ui/Application.h"
#include "app/ui/Window.h"

const ui::ClassInfo& ExcludeFiles::staticClassInfo() {
  static const ui::ClassInfo info = ui::ClassBuilder<ExcludeFiles>("ExcludeFiles", &ui::Object::staticClassInfo())
                                        .outlet("m_window", &ExcludeFiles::m_window)
                                        .outlet("m_excludeLog", &ExcludeFiles::m_excludeLog)
                                        .outlet("m_excludeCache", &ExcludeFiles::m_excludeCache)
                                        .outlet("m_excludeSystem", &ExcludeFiles::m_excludeSystem)
                                        .outlet("m_excludeTrash", &ExcludeFiles::m_excludeTrash)
                                        .action("ok:", &ExcludeFiles::ok)
                                        .build();
  return info;
}

void ExcludeFiles::ok(ui::Object*) {
  ui::Application* app = ui::Application::shared();
  if (!app) return;
  if (m_window) app->endModalRunOf(*m_window, ui::kModalResponseStop);
  else app->stopModal();
}

void ExcludeFiles::excludeCache(bool& cache, bool& logs, bool& system, bool& trash) const {
  // A state of 1 and a mixed state of -1 both answer true; the null test comes first, so an
  // unconnected box is not read.
  auto ticked = [](const ui::Button* box) { return box && box->state() != 0; };
  cache = ticked(m_excludeCache);
  logs = ticked(m_excludeLog);
  system = ticked(m_excludeSystem);
  trash = ticked(m_excludeTrash);
}
