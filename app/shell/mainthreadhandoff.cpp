/*
 * Passes work to the application's main thread and tells whether its results are still wanted;
 * both check for a missing application.
 */
#include "app/shell/mainthreadhandoff.h"

#include "app/ui/Application.h"

bool handToMainThread(std::function<void()> task, bool wait) {
  ui::Application* app = ui::Application::shared();
  if (!app) return false;
  return app->performOnMain(std::move(task), wait, ui::kCommonRunLoopModes);
}

bool handBacksAccepted() {
  ui::Application* app = ui::Application::shared();
  return app && !app->isTerminating();
}
