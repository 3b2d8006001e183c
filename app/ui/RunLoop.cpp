/*
 * Runs timers, queued tasks and posted events on one thread, with timers, tasks and sources
 * filtered by mode bits. Other threads hand in work through perform and postEvent, which append
 * under m_lock and write the wake descriptor. A turn, in runOnce or nextEvent, fires due timers,
 * runs tasks and looks for an event, and sleeps in wait when there is nothing to do. The timer and
 * source lists have no lock, so they must be touched on the loop's thread only. shutDown ends the
 * intake of tasks and releases the senders still waiting.
 */
#include "app/ui/RunLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "foundation/CTyEvent.h"
#include "platform/clock.h"

namespace ui {

// Shared by the queue and a waiting sender. m_ran is written before m_done is set and read after
// the wait, and tells the sender whether the task ran or was dropped.
struct RunLoop::STask {
  std::function<void()> m_task;
  RunLoopModes m_modes = 0;
  uint64_t m_sequence = 0;
  bool m_waited = false;
  CTyEvent m_done;
  bool m_ran = false;
};

// The loop's own descriptor: written when work or an event arrives from any thread, so a wait ends.
class RunLoop::CWakeSource : public platform::IRunLoopSource {
 public:
  // Non-blocking, so the draining read in perform fails on an empty counter instead of hanging the
  // loop.
  CWakeSource() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~CWakeSource() override {
    if (m_fd >= 0) close(m_fd);
  }
  int waitDescriptor() const override { return m_fd; }
  bool hasPendingWork() const override { return false; }
  void perform() override {
    uint64_t value;
    // One read takes the whole counter and resets it to zero, so many wakes collapse into one.
    while (read(m_fd, &value, sizeof value) > 0) {
    }
  }
  void wake() {
    uint64_t one = 1;
    ssize_t written = write(m_fd, &one, sizeof one);
    (void)written;  // a full counter already wakes the loop
  }

 private:
  int m_fd;
};

// The constructing thread becomes the loop's thread, which isLoopThread compares against.
RunLoop::RunLoop(platform::CTimeSource* time) : m_thread(pthread_self()), m_time(time), m_wake(std::make_unique<CWakeSource>()) {
  platform::addRunLoopSource(m_wake.get());
}

RunLoop::~RunLoop() {
  // Comes first, so waiting senders are released and later tasks refused before the wake source
  // goes away.
  shutDown();
  for (SSource& source : m_sources)
    if (source.m_added) platform::removeRunLoopSource(source.m_source);
  platform::removeRunLoopSource(m_wake.get());
}

bool RunLoop::isLoopThread() const { return pthread_equal(pthread_self(), m_thread) != 0; }

// The queue is emptied under the lock, but closures are destroyed outside it, since their
// destructors may call back into the loop. m_ran stays false, so a waiting perform answers false.
void RunLoop::shutDown() {
  std::deque<std::shared_ptr<STask>> dropped;
  {
    CTyLockGuard guard(m_lock);
    m_shutDown = true;
    dropped.swap(m_tasks);
  }
  for (auto& task : dropped) {
    task->m_task = nullptr;
    if (task->m_waited) task->m_done.set();
  }
}

// Without wait, true means only that the task was queued; with wait, that it has run. A waiting
// call on the loop's own thread skips the queue, so neither the modes nor earlier tasks hold it
// back.
bool RunLoop::perform(std::function<void()> task, bool wait, RunLoopModes modes) {
  if (wait && isLoopThread()) {
    // Waiting on the loop's own thread would never end: run it now, as the main thread does.
    task();
    return true;
  }
  auto entry = std::make_shared<STask>();
  entry->m_task = std::move(task);
  entry->m_modes = modes;
  entry->m_waited = wait;
  {
    CTyLockGuard guard(m_lock);
    if (m_shutDown) return false;
    // Numbered under the same lock as the append, so the queue stays in ascending order, which
    // runTasks relies on.
    entry->m_sequence = ++m_taskSequence;
    m_tasks.push_back(entry);
    // Woken under the lock: once the task is visible the loop may end at any moment, and its end
    // (shutDown takes this lock) must not free the wake source while this sender still uses it.
    m_wake->wake();
  }
  if (wait) entry->m_done.wait(-1);
  return !wait || entry->m_ran;
}

void RunLoop::postEvent(const Event& event) {
  {
    CTyLockGuard guard(m_lock);
    m_events.push_back(event);
    m_wake->wake();
  }
}

size_t RunLoop::pendingEventCount() const {
  CTyLockGuard guard(m_lock);
  return m_events.size();
}

size_t RunLoop::pendingTaskCount() const {
  CTyLockGuard guard(m_lock);
  return m_tasks.size();
}

uint64_t RunLoop::addTimer(double interval, bool repeats, RunLoopModes modes, std::function<void()> fire) {
  // Rounds to whole milliseconds and lifts negatives to 0: 0.0004 s gives 0 and is due at once,
  // 0.0006 s gives 1.
  int64_t ms = std::max<int64_t>(static_cast<int64_t>(interval * 1000.0 + 0.5), 0);
  uint64_t id = m_nextTimerId++;
  // An interval of 0 marks a one-shot timer, so a repeating one gets at least 1 ms.
  m_timers.push_back(STimer{id, now() + ms, repeats ? std::max<int64_t>(ms, 1) : 0, modes, nullptr,
                            std::move(fire)});
  return id;
}

void RunLoop::invalidateTimer(uint64_t id) {
  m_timers.erase(std::remove_if(m_timers.begin(), m_timers.end(), [id](const STimer& t) { return t.m_id == id; }),
                 m_timers.end());
}

// A one-shot timer is erased before its function runs, so inside that function it already counts
// as invalid.
bool RunLoop::isTimerValid(uint64_t id) const {
  return std::any_of(m_timers.begin(), m_timers.end(), [id](const STimer& t) { return t.m_id == id; });
}

uint64_t RunLoop::performAfterDelay(const void* target, double delay, RunLoopModes modes, std::function<void()> task) {
  uint64_t id = addTimer(delay, false, modes, std::move(task));
  // addTimer has just appended the timer, so the last element is the new one.
  m_timers.back().m_target = target;
  return id;
}

// Timers made by addTimer alone have a null target and never match, even when the argument is
// null.
void RunLoop::cancelPerforms(const void* target) {
  m_timers.erase(std::remove_if(m_timers.begin(), m_timers.end(),
                                [target](const STimer& t) { return t.m_target && t.m_target == target; }),
                 m_timers.end());
}

// Only records the source; syncSources hands it to the platform before the next sleep in a
// matching mode. Adding a known source again just changes its modes.
void RunLoop::addSource(platform::IRunLoopSource* source, RunLoopModes modes) {
  for (SSource& known : m_sources)
    if (known.m_source == source) {
      known.m_modes = modes;
      return;
    }
  m_sources.push_back(SSource{source, modes, false});
}

void RunLoop::removeSource(platform::IRunLoopSource* source) {
  for (auto it = m_sources.begin(); it != m_sources.end(); ++it)
    if (it->m_source == source) {
      if (it->m_added) platform::removeRunLoopSource(source);
      m_sources.erase(it);
      return;
    }
}

// Brings the platform's set of sources in line with the mode about to sleep; m_added remembers
// what is registered, so nothing is added or removed twice.
void RunLoop::syncSources(RunLoopModes mode) {
  for (SSource& source : m_sources) {
    bool wanted = (source.m_modes & mode) != 0;
    if (wanted && !source.m_added) platform::addRunLoopSource(source.m_source);
    if (!wanted && source.m_added) platform::removeRunLoopSource(source.m_source);
    source.m_added = wanted;
  }
}

bool RunLoop::fireDueTimers(RunLoopModes mode) {
  bool fired = false;
  // Bounded, so a timer that keeps rescheduling itself into the past cannot hold the loop.
  for (int round = 0; round < 1000; ++round) {
    const int64_t time = now();
    auto due = m_timers.end();
    // Searched afresh each round because the last function may have changed the list. The earliest
    // due timer wins, and among equals the one nearer the front.
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
      if ((it->m_modes & mode) && it->m_due <= time && (due == m_timers.end() || it->m_due < due->m_due)) due = it;
    if (due == m_timers.end()) break;
    // Copied because the function may invalidate its own timer or grow the vector while it runs.
    std::function<void()> fire = due->m_fire;
    // Counted from now, not from the missed time, so late beats are not made up: a 100 ms timer
    // due at 1000 and served at 1350 fires once and is next due at 1450.
    if (due->m_interval > 0) due->m_due = time + due->m_interval;
    else m_timers.erase(due);
    fired = true;
    fire();  // may add or invalidate timers, or run a nested loop
  }
  return fired;
}

// Runs only tasks queued before the call. If last is 5 and task 5 queues task 6, task 6 waits for
// the next call, so tasks that requeue themselves cannot starve timers and events.
bool RunLoop::runTasks(RunLoopModes mode) {
  uint64_t last;
  {
    CTyLockGuard guard(m_lock);
    last = m_taskSequence;
  }
  bool ran = false;
  for (;;) {
    std::shared_ptr<STask> task;
    {
      CTyLockGuard guard(m_lock);
      // The search restarts from the front for each task, since the lock is released while one
      // runs and the queue may change. Tasks for other modes keep their place.
      for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it) {
        if ((*it)->m_sequence > last) break;
        if ((*it)->m_modes & mode) {
          task = *it;
          m_tasks.erase(it);
          break;
        }
      }
    }
    if (!task) break;
    ran = true;
    task->m_task();
    // Cleared before the sender is signalled, so whatever the closure holds is released by the
    // time perform returns.
    task->m_task = nullptr;
    task->m_ran = true;
    if (task->m_waited) task->m_done.set();
  }
  return ran;
}

int64_t RunLoop::nextDue(RunLoopModes mode) const {
  int64_t due = INT64_MAX;
  for (const STimer& timer : m_timers)
    if (timer.m_modes & mode) due = std::min(due, timer.m_due);
  return due;
}

// Sleeps until a source has work, the next timer of this mode is due or maxWait has passed. A
// runnable task cancels the sleep; one queued after this check writes the wake descriptor.
void RunLoop::wait(RunLoopModes mode, double maxWait) {
  {
    CTyLockGuard guard(m_lock);
    for (auto& task : m_tasks)
      if (task->m_modes & mode) return;
  }
  double seconds = std::max(maxWait, 0.0);
  int64_t due = nextDue(mode);
  // A timer due in 40 ms cuts a maxWait of 1 s to 0.04 s; an overdue one gives 0.
  if (due != INT64_MAX) seconds = std::min(seconds, std::max<int64_t>(due - now(), 0) / 1000.0);
  syncSources(mode);
  platform::runRunLoopOnce(seconds);
}

// Makes one pass and, only if that did nothing, sleeps once and makes a second. Each pass
// dispatches at most one event; the result tells whether a timer, task or event was handled.
bool RunLoop::runOnce(RunLoopModes mode, double maxWait, const std::function<void(const Event&)>& dispatch) {
  RunLoopModes outer = m_currentMode;
  m_currentMode = mode;
  // The event leaves the queue and the lock is released before dispatch, so the handler may post
  // events or run a nested loop.
  auto dispatchOne = [&]() {
    if (!dispatch) return false;
    Event event;
    {
      CTyLockGuard guard(m_lock);
      if (m_events.empty()) return false;
      event = m_events.front();
      m_events.pop_front();
    }
    dispatch(event);
    return true;
  };
  bool did = fireDueTimers(mode);
  // The call stands left of the "or" so that it happens even when a timer has fired.
  did = runTasks(mode) || did;
  did = dispatchOne() || did;
  if (!did) {
    // Another thread may have posted an event since the first pass looked; then the sleep is
    // skipped.
    bool eventWaiting = dispatch && pendingEventCount() > 0;
    if (!eventWaiting) wait(mode, maxWait);
    m_currentMode = mode;
    did = fireDueTimers(mode);
    did = runTasks(mode) || did;
    did = dispatchOne() || did;
  }
  // Gives a surrounding run its own mode back after a nested one.
  m_currentMode = outer;
  return did;
}

// Finds the first event whose type is in the mask, serving timers and tasks while it waits. Others
// stay queued in order, and without dequeue so does the match. A limit of 0 still makes one full
// pass.
bool RunLoop::nextEvent(uint32_t mask, double untilSeconds, RunLoopModes mode, bool dequeue, Event& event) {
  const int64_t startVirtual = now();
  const int64_t startReal = platform::monotonicNanoseconds();
  const int64_t limit = static_cast<int64_t>(std::max(untilSeconds, 0.0) * 1000.0);
  RunLoopModes outer = m_currentMode;
  bool found = false;
  for (;;) {
    m_currentMode = mode;
    fireDueTimers(mode);
    runTasks(mode);
    {
      CTyLockGuard guard(m_lock);
      for (auto it = m_events.begin(); it != m_events.end(); ++it)
        if (eventMask(it->m_type) & mask) {
          event = *it;
          if (dequeue) m_events.erase(it);
          found = true;
          break;
        }
    }
    if (found) break;
    // Takes the larger of the loop's clock and real time, so a loop clock that stands still cannot
    // stretch the wait beyond its limit.
    int64_t elapsed = std::max(now() - startVirtual,
                               (platform::monotonicNanoseconds() - startReal) / 1000000);
    if (elapsed >= limit) break;
    wait(mode, (limit - elapsed) / 1000.0);
  }
  m_currentMode = outer;
  return found;
}

}  // namespace ui
