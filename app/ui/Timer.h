// A timer as an object of the layer: a run-loop timer (RunLoop::addTimer) that a wrapper can hold and
// invalidate. Threads: main thread only.
#pragma once

#include <functional>
#include <memory>

#include "app/ui/Object.h"
#include "app/ui/RunLoop.h"

namespace ui {

class Timer : public Object {
 public:
  // Schedules a timer on the shared application's loop (null without an application).
  static std::shared_ptr<Timer> scheduledTimer(double interval, bool repeats, RunLoopModes modes,
                                               std::function<void(Timer&)> fire);
  ~Timer() override;
  // Stops it; nothing when it has stopped already. A timer may invalidate itself as it fires.
  void invalidate();
  bool isValid() const;

 private:
  uint64_t m_id = 0;
};

}  // namespace ui
