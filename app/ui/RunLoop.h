// The run loop of the interface's main thread: work handed over by other threads, timers, delayed
// performs that their target can cancel, descriptor sources, and the queue of user events (clicks and
// typing from the test driver or the window page).
//
// Modes. Every piece of work names the modes it may run in; a turn of the loop runs in one mode and
// serves only the work of that mode. The ordinary run serves kDefaultRunLoopMode, a modal run (a
// window, a sheet, a message box) kModalPanelRunLoopMode, so default-mode timers and performs wait
// while a modal window is up, work in kCommonRunLoopModes runs in both, and work in the modal-panel
// mode alone runs only inside a modal run.
//
// Time. Timers and delays count in monotonic milliseconds of the loop's time source
// (platform/timesource.h: the one given to the loop, else the process's at the moment of use), which
// tests replace with virtual time (tests/support/FakeClock.h) and move on, then run the due work
// (Application::runUntilIdle, TestDriver::advance). Waits for other threads, events and descriptors
// stay real waits: their end depends on another thread, not on the clock.
//
// Threads. The loop belongs to the thread that made it (the main thread). perform and postEvent may
// be called from any thread; everything else only on the loop's thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CTyCriticalSection.h"
#include "platform/runloop.h"
#include "platform/timesource.h"

namespace ui {

using RunLoopModes = uint32_t;
constexpr RunLoopModes kDefaultRunLoopMode = 1u << 0;
constexpr RunLoopModes kModalPanelRunLoopMode = 1u << 1;
constexpr RunLoopModes kEventTrackingRunLoopMode = 1u << 2;
// All modes: the common-modes array that every hand-back to the main thread passes, so the work also
// runs while a modal window, a sheet or a message box is up.
constexpr RunLoopModes kCommonRunLoopModes = kDefaultRunLoopMode | kModalPanelRunLoopMode | kEventTrackingRunLoopMode;

// A user event, aimed at a window or at one view of it (ids of ui::Object::objectId).
enum class EEventType : uint32_t {
  leftMouseDown = 1,   // a click on a view (buttons, check boxes, toolbar and menu items)
  rightMouseDown = 3,  // a right click on a view; for tables and outlines on row m_index (-1: below the rows)
  keyDown = 10,        // a key on the window's focused view; m_text holds the key ("\r", "\x1b")
  appKitDefined = 13,  // the loop's own wake-up, never queued by a user
  typeText = 30,       // the whole new text of a text field or text view
  selectItem = 31,     // a pop-up item, tab or table row: m_index
  doubleClick = 32,    // a double click on a table row: m_index
  closeWindow = 33,    // the window's close box
  expandItem = 34,     // an outline row expanded (m_index row, m_value 1) or collapsed (0); in a table
                       // the button cell of row m_index in column m_value pressed
  scrollRows = 35,     // a table or outline scrolled: its shown rows begin at row m_index
  dragDivider = 36,    // a split view's divider m_index dragged to position m_value
  viewKeyDown = 37,    // a key pressed in the focused view m_view; m_text holds the key (" ", "\r", "ArrowDown")
  editCell = 48,       // a table cell edited in place: row m_index, column m_value, the new text m_text
  clickCheckCell = 49, // the check box of a "check" cell clicked: row m_index, column m_value
};
constexpr uint32_t eventMask(EEventType type) { return 1u << (static_cast<uint32_t>(type) & 31u); }
constexpr uint32_t kAnyEventMask = 0xffffffffu;

struct Event {
  EEventType m_type = EEventType::leftMouseDown;
  int64_t m_window = 0;  // the window's object id (0: the view's window)
  int64_t m_view = 0;    // the view's object id (0: the window itself)
  std::string m_text;
  int32_t m_index = -1;
  int32_t m_value = 0;  // for a click on a menu item: the modifier keys held (kOptionKeyMask)
  int64_t m_rowKey = -1;  // an event on a table row: the row's key as the page drew it (-1: none sent)
};
// The Option key among the modifier keys of an event.
constexpr int32_t kOptionKeyMask = 0x80000;

class RunLoop {
 public:
  // The calling thread becomes the loop's thread. `time` (not owned; null: the process's source) is
  // what timers count on.
  explicit RunLoop(platform::CTimeSource* time = nullptr);
  // Releases every thread still waiting in perform (their work does not run). Loop thread only.
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  bool isLoopThread() const;
  // The monotonic milliseconds that timers count in. Any thread.
  int64_t now() const { return platform::timeOr(m_time).monotonicMilliseconds(); }

  // Hands `task` to the loop's thread, to run in a turn of one of `modes`. Tasks from one thread run
  // in the order they were handed over (a task whose modes do not include a turn's mode waits and
  // lets later tasks of that mode pass). With `wait`, the caller blocks until the task has run; on
  // the loop's own thread a waiting perform runs the task at once, inline. Answers true when the task
  // ran or was queued; false when the loop has shut down (the task then never runs, and a waiting
  // caller returns at once). The task and what it captures are released on the loop's thread.
  // Any thread.
  bool perform(std::function<void()> task, bool wait, RunLoopModes modes);

  // Queues a user event and wakes the loop. Any thread.
  void postEvent(const Event& event);
  // The number of queued events, and of handed-over tasks not yet run. Any thread.
  size_t pendingEventCount() const;
  size_t pendingTaskCount() const;

  // A timer firing `interval` seconds from now and, when `repeats`, every interval after that (a
  // late timer fires once and is rescheduled from the moment it fired). Answers its id (never 0).
  uint64_t addTimer(double interval, bool repeats, RunLoopModes modes, std::function<void()> fire);
  // Stops a timer; nothing for an unknown or finished id. A timer may invalidate itself as it fires.
  void invalidateTimer(uint64_t id);
  bool isTimerValid(uint64_t id) const;

  // Runs `task` once, `delay` seconds from now, in a turn of one of `modes`, unless the target
  // cancels it first (the target is only compared, never called). Answers its id.
  uint64_t performAfterDelay(const void* target, double delay, RunLoopModes modes, std::function<void()> task);
  // Cancels every delayed perform of the target that has not run yet.
  void cancelPerforms(const void* target);

  // Descriptor sources (platform/runloop.h): served only in turns of one of `modes`. The source must
  // stay alive until removed. Sources added to the thread's platform loop directly run in every mode.
  void addSource(platform::IRunLoopSource* source, RunLoopModes modes);
  void removeSource(platform::IRunLoopSource* source);

  // One turn in `mode`: fires the due timers and delayed performs of the mode, runs the tasks of the
  // mode queued before the turn began, then, when `dispatch` is given and an event is queued, hands
  // the first event to it. When none of that had anything to do it waits, at most `maxWait` seconds
  // and never past the next due timer of the mode, for a source, a task or an event, and serves what
  // came. Answers true when something was done.
  bool runOnce(RunLoopModes mode, double maxWait, const std::function<void(const Event&)>& dispatch);

  // Turns in `mode` (serving timers, tasks and sources, not dispatching events) until an event whose
  // type is in `mask` is queued, or `untilSeconds` (relative, on the timers' clock and in real time,
  // whichever comes first; 0 looks once) have passed. Answers true with the event in `event`, taken
  // off the queue when `dequeue`.
  bool nextEvent(uint32_t mask, double untilSeconds, RunLoopModes mode, bool dequeue, Event& event);

  // The mode of the turn under way (0 between turns).
  RunLoopModes currentMode() const { return m_currentMode; }

  // Marks the loop as shut down: perform refuses new work and waiting callers are released.
  void shutDown();

 private:
  struct STask;
  struct STimer {
    uint64_t m_id;
    int64_t m_due;       // monotonic ms
    int64_t m_interval;  // ms; 0 for a one-shot
    RunLoopModes m_modes;
    const void* m_target;  // delayed performs only
    std::function<void()> m_fire;
  };
  class CWakeSource;

  bool fireDueTimers(RunLoopModes mode);
  bool runTasks(RunLoopModes mode);
  int64_t nextDue(RunLoopModes mode) const;
  void wait(RunLoopModes mode, double maxWait);
  void syncSources(RunLoopModes mode);

  pthread_t m_thread;
  platform::CTimeSource* m_time;
  mutable CTyCriticalSection m_lock;  // guards m_tasks, m_events, m_shutDown
  std::deque<std::shared_ptr<STask>> m_tasks;
  std::deque<Event> m_events;
  bool m_shutDown = false;
  uint64_t m_taskSequence = 0;
  std::unique_ptr<CWakeSource> m_wake;

  std::vector<STimer> m_timers;
  uint64_t m_nextTimerId = 1;
  struct SSource {
    platform::IRunLoopSource* m_source;
    RunLoopModes m_modes;
    bool m_added;
  };
  std::vector<SSource> m_sources;
  RunLoopModes m_currentMode = 0;
};

}  // namespace ui
