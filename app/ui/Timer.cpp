/*
 * Wraps a run-loop timer in a shared object that stops it on destruction, so the caller must keep
 * the returned pointer for as long as the timer should fire.
 */
#include "app/ui/Timer.h"

#include "app/ui/Application.h"

namespace ui {

std::shared_ptr<Timer> Timer::scheduledTimer(double interval, bool repeats, RunLoopModes modes,
                                             std::function<void(Timer&)> fire) {
  Application* app = Application::shared();
  if (!app) return nullptr;
  auto timer = std::make_shared<Timer>();
  // The callback gets a weak pointer, since a strong one would let the loop's own entry keep the
  // timer alive.
  std::weak_ptr<Timer> weak = timer;
  timer->m_id = app->runLoop().addTimer(interval, repeats, modes, [weak, fire] {
    if (auto alive = weak.lock()) fire(*alive);
  });
  return timer;
}

Timer::~Timer() { invalidate(); }

void Timer::invalidate() {
  if (!m_id) return;
  if (Application* app = Application::shared()) app->runLoop().invalidateTimer(m_id);
  m_id = 0;
}

bool Timer::isValid() const {
  Application* app = Application::shared();
  return m_id && app && app->runLoop().isTimerValid(m_id);
}

}  // namespace ui
