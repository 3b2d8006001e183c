// The application object of the interface layer: the main thread's run loop, the windows on screen,
// modal runs and sheets, the path of user events, the beep, and termination.
//
// Modal runs. runModalForWindow shows the window and runs the loop in kModalPanelRunLoopMode until
// stopModal, stopModalWithCode or abortModal ends it; runs nest, and the innermost one is the current
// one. While a modal run is under way, events for any window other than its window (or a sheet
// attached to it) are refused and counted as a beep; a window with a sheet attached refuses its own
// events the same way. abortModal ends every run under way: each returns kModalResponseAbort as it
// unwinds.
//
// User events. The test driver (TestDriver.h) and the window page (WebFrontEnd.h) both post events into
// the run loop's queue (postEvent); the loop hands each to sendEvent in the turn that takes it, so a
// click from a browser and a click from a test take one path and meet the same modal rules.
//
// One application at a time: the constructor makes it the shared one (Application::shared) and the
// calling thread the main thread; the destructor undoes both. It is process-wide because control
// actions without a target and the help buttons of translated layouts reach the application's
// delegate from wherever they are.
//
// Threads: performOnMain, postEvent and shared may be called from any thread; everything else only on
// the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/ui/RunLoop.h"
#include "app/ui/StatusItem.h"
#include "app/ui/Window.h"

namespace ui {

constexpr int32_t kModalResponseStop = -1000;
constexpr int32_t kModalResponseAbort = -1001;

// Told about modal runs and termination; the test driver answers modal windows through it.
class IModalObserver {
 public:
  virtual ~IModalObserver() = default;
  // A modal run of the window has begun and its first turn has run (so modal-panel work queued for
  // it has fired). Called once per run, inside the run.
  virtual void modalSessionStarted(Window& window) = 0;
};

// Implemented by an application delegate that wants to hear of the end.
class IApplicationDelegate {
 public:
  virtual ~IApplicationDelegate() = default;
  virtual void applicationWillTerminate() {}
};

class Application {
 public:
  // `time` (not owned; null: the process's source) is what the run loop's timers count on.
  explicit Application(platform::CTimeSource* time = nullptr);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The application under way, or null. Any thread (the pointer; use the object on the main thread).
  static Application* shared();
  RunLoop& runLoop() { return m_runLoop; }
  bool isMainThread() const { return m_runLoop.isLoopThread(); }

  // The delegate (not owned): the receiver of actions that no window takes, and of the help buttons.
  Object* delegate() const { return m_delegate; }
  void setDelegate(Object* delegate) { m_delegate = delegate; }
  Menu* mainMenu() const { return m_mainMenu.get(); }
  void setMainMenu(const std::shared_ptr<Menu>& menu) { m_mainMenu = menu; }
  // The status item beside the main menu (null: none); its menu's items run like the main menu's.
  StatusItem* statusItem() const { return m_statusItem.get(); }
  void setStatusItem(const std::shared_ptr<StatusItem>& item);

  // The context menu a right click opened (menu null when none is open): shown until the next event,
  // which ends it, a click on one of its items included (the item's action runs after it closed).
  // `serial` rises with every menu opened, so the page tells a new one from the one it dismissed.
  struct SContextMenu {
    std::shared_ptr<Menu> m_menu;
    int64_t m_window = 0;
    int64_t m_view = 0;
    int32_t m_row = -1;
    uint64_t m_serial = 0;
  };
  const SContextMenu& contextMenu() const { return m_contextMenu; }
  void closeContextMenu();

  // --- the loop ---
  // Hands work to the main thread (RunLoop::perform); the modes default to the common modes.
  bool performOnMain(std::function<void()> task, bool wait, RunLoopModes modes = kCommonRunLoopModes);
  // Runs the loop in the default mode until stop() or terminate.
  void run();
  void stop();
  // Turns in the mode of the current run (default when none) without waiting, until a turn finds
  // nothing to do; for tests, after moving the clock.
  void runUntilIdle();
  // The mode a turn would run in now: modal panel inside a modal run, else default.
  RunLoopModes currentRunMode() const;
  // Called at the end of every turn of run, runModalForWindow and runUntilIdle (the window page
  // publishes what changed there). Answers a handle for removeTurnObserver.
  int addTurnObserver(std::function<void()> observer);
  void removeTurnObserver(int handle);
  // Tells the turn observers that a turn ended: a loop of a caller's own (the set-up's modal wait,
  // which takes its events with RunLoop::nextEvent) calls it after each of its turns, so the window
  // page shows what the turn changed.
  void turnEnded();

  // --- modal runs and sheets ---
  // Shows the window and runs it modally; answers the code that ended the run.
  int32_t runModalForWindow(Window& window);
  // Ends the innermost run with kModalResponseStop, or the given code. Nothing when none runs.
  void stopModal() { stopModalWithCode(kModalResponseStop); }
  void stopModalWithCode(int32_t code);
  // Ends every run under way with kModalResponseAbort.
  void abortModal();
  // Ends the run of that window (nested runs above it keep going) with the code.
  void endModalRunOf(Window& window, int32_t code);
  // The window of the innermost run, or null.
  Window* modalWindow() const;
  int32_t modalDepth() const { return static_cast<int32_t>(m_sessions.size()); }
  void setModalObserver(IModalObserver* observer) { m_observer = observer; }

  // Attaches the sheet to the parent and shows it; didEnd runs with the code given to endSheet.
  void beginSheet(Window& sheet, Window& parent, std::function<void(int32_t)> didEnd);
  // Detaches the sheet, takes it off the screen and runs its end handler. Nothing for a window that
  // is not an attached sheet.
  void endSheet(Window& sheet, int32_t returnCode);

  // --- windows ---
  // The windows on screen, back to front.
  const std::vector<std::shared_ptr<Window>>& windows() const { return m_windows; }
  // The front-most visible window that is neither a panel nor a sheet, or null.
  Window* mainWindow() const;
  // The part of the main screen that windows may cover (origin bottom left): by default the page's
  // screen, 1280 x 800 at 0, 0; an empty rectangle when there is no screen. Tests set others.
  const Rect& screenVisibleFrame() const { return m_screenVisibleFrame; }
  void setScreenVisibleFrame(const Rect& frame) { m_screenVisibleFrame = frame; }
  Window* keyWindow() const { return m_keyWindow; }
  Window* findWindowWithId(int64_t id) const;

  // --- events ---
  void postEvent(const Event& event) { m_runLoop.postEvent(event); }
  // Hands every queued event to sendEvent now. Main thread.
  void dispatchPendingEvents();
  // Delivers one event under the modal rules; answers whether it was taken. Refusals for modal
  // reasons beep; events for windows or views that no longer exist are dropped silently.
  bool sendEvent(const Event& event);
  // The modifier keys of the menu click being handled (kOptionKeyMask); 0 outside one.
  int32_t currentModifierFlags() const { return m_modifierFlags; }
  void beep() { ++m_beeps; }
  int32_t beepCount() const { return m_beeps; }

  // --- termination ---
  // Tells the delegate (IApplicationDelegate) once, ends every modal run and the main run, then calls
  // the exit function (by default the process exits with status 0; tests record instead).
  void terminate(Object* sender);
  bool isTerminating() const { return m_terminating; }
  void setExitFunction(std::function<void(int32_t)> exitFunction) { m_exit = std::move(exitFunction); }

 private:
  friend class Window;
  struct SSession {
    Window* m_window;
    int32_t m_response = 0;
    bool m_ended = false;
  };
  struct SSheet {
    Window* m_sheet;
    std::function<void(int32_t)> m_didEnd;
  };
  void orderFront(Window& window, bool key);
  void orderOut(Window& window);
  void windowClosing(Window& window);
  bool eventAllowedFor(Window& window) const;
  // The menu item a click outside every window names: of the main menu, of `context` (the context
  // menu that was open; may be null) or of the status item's menu. Null when none does.
  MenuItem* menuItemOfClick(const Event& event, Menu* context) const;
  // The item's click with the modifier keys held, under the modal rule (a beep while a modal run is
  // under way).
  bool clickMenuItem(MenuItem& item, int32_t modifierFlags);
  std::function<void(const Event&)> dispatcher();

  RunLoop m_runLoop;
  Object* m_delegate = nullptr;
  std::shared_ptr<Menu> m_mainMenu;
  std::shared_ptr<StatusItem> m_statusItem;
  SContextMenu m_contextMenu;
  uint64_t m_menuSerial = 0;
  std::vector<std::shared_ptr<Window>> m_windows;
  Window* m_keyWindow = nullptr;
  std::vector<SSession*> m_sessions;
  std::vector<SSheet> m_sheets;
  IModalObserver* m_observer = nullptr;
  std::vector<std::pair<int, std::function<void()>>> m_turnObservers;
  int m_nextObserver = 1;
  bool m_stopped = false;
  bool m_terminating = false;
  int32_t m_beeps = 0;
  int32_t m_modifierFlags = 0;
  Rect m_screenVisibleFrame{0, 0, 1280, 800};
  std::function<void(int32_t)> m_exit;
};

}  // namespace ui
