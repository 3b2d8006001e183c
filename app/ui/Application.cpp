/*
 * Drives the main thread: one run loop turns in the default mode for run and in the modal panel
 * mode for nested modal runs, with sendEvent as its event handler. sendEvent finds the target by
 * id, applies the sheet and modal rules and calls the view's user method. A modal run's state
 * lives in its caller's stack frame, with a pointer in m_sessions; ending a run only sets a flag,
 * which its loop reads after the turn. m_windows owns the windows on screen, so code that may take
 * one off the list holds its own reference first.
 */
#include "app/ui/Application.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "app/ui/Controls.h"
#include "app/ui/SplitView.h"
#include "app/ui/TableView.h"
#include "foundation/mainthreadwork.h"

namespace ui {

namespace {
// Atomic because shared() may be called from any thread while the main thread sets or clears it.
std::atomic<Application*> g_shared{nullptr};
}

Application::Application(platform::CTimeSource* time) : m_runLoop(time), m_exit([](int32_t status) { exit(status); }) {
  registerLayerClasses();
  g_shared.store(this);
  // Work other threads hand to the main thread (message boxes of background threads) runs in a turn
  // of this loop, in any mode, modal runs included.
  setMainThreadWaker([this] { m_runLoop.perform([] { runMainThreadWork(); }, false, kCommonRunLoopModes); });
}

Application::~Application() {
  Application* self = this;
  // The waker captures this application, so it goes before the loop shuts down. If a later
  // application has become the shared one, the waker is left alone, since it belongs to that one.
  if (g_shared.load() == self) setMainThreadWaker(nullptr);
  m_runLoop.shutDown();
  m_windows.clear();
  // Clears the pointer only if it still names this object. The call needs a local variable because
  // it overwrites its first argument when the comparison fails.
  g_shared.compare_exchange_strong(self, nullptr);
}

Application* Application::shared() { return g_shared.load(); }

bool Application::performOnMain(std::function<void()> task, bool wait, RunLoopModes modes) {
  return m_runLoop.perform(std::move(task), wait, modes);
}

std::function<void(const Event&)> Application::dispatcher() {
  return [this](const Event& event) { sendEvent(event); };
}

void Application::turnEnded() {
  // Copied: an observer may remove itself.
  auto observers = m_turnObservers;
  // Because the loop walks a copy, an observer removed by another one during this pass is still
  // called once more, and one added now is first called after the next turn.
  for (auto& observer : observers) observer.second();
}

// Handles count up from 1 and are not given out again after a removal, so an old handle cannot
// remove a newer observer.
int Application::addTurnObserver(std::function<void()> observer) {
  int handle = m_nextObserver++;
  m_turnObservers.emplace_back(handle, std::move(observer));
  return handle;
}

void Application::removeTurnObserver(int handle) {
  m_turnObservers.erase(std::remove_if(m_turnObservers.begin(), m_turnObservers.end(),
                                       [handle](const auto& entry) { return entry.first == handle; }),
                        m_turnObservers.end());
}

void Application::run() {
  // A stop() made before run() is forgotten here, while m_terminating is not reset: after
  // terminate, run returns without a turn.
  m_stopped = false;
  auto dispatch = dispatcher();
  while (!m_stopped && !m_terminating) {
    m_runLoop.runOnce(kDefaultRunLoopMode, 3600.0, dispatch);
    turnEnded();
  }
}

void Application::stop() {
  m_stopped = true;
  // Queued for the common modes, so that a loop waiting inside a modal run wakes as well.
  m_runLoop.perform([] {}, false, kCommonRunLoopModes);  // wakes a waiting turn
}

RunLoopModes Application::currentRunMode() const {
  // An ended run counts until its runModalForWindow call has returned, whereas modalWindow skips
  // it as soon as it is marked.
  return m_sessions.empty() ? kDefaultRunLoopMode : kModalPanelRunLoopMode;
}

void Application::runUntilIdle() {
  auto dispatch = dispatcher();
  // The mode is read anew before each turn. The limit of 10000 turns ends the loop even if work
  // keeps queuing more work.
  for (int turn = 0; turn < 10000 && m_runLoop.runOnce(currentRunMode(), 0.0, dispatch); ++turn) turnEnded();
  // The turn that finds nothing to do leaves the loop without telling the observers, so they are
  // told here, at least once per call.
  turnEnded();
}

// Each call runs its own nested loop, so an outer run returns only after the runs started inside
// it have returned, even when it was ended first. Under termination the loop body may not run at
// all, and the answer is then kModalResponseAbort.
int32_t Application::runModalForWindow(Window& window) {
  // The window may be closed and dropped from m_windows during the run; this reference keeps
  // session.m_window valid until the end.
  std::shared_ptr<Object> keep = window.shared_from_this();
  window.makeKeyAndOrderFront();
  SSession session{&window};
  m_sessions.push_back(&session);
  auto dispatch = dispatcher();
  bool told = false;
  while (!session.m_ended && !m_terminating) {
    // The first turn does not wait, so the observer is told promptly even when nothing is queued;
    // later turns may wait for work.
    m_runLoop.runOnce(kModalPanelRunLoopMode, told ? 3600.0 : 0.0, dispatch);
    turnEnded();
    if (!told) {
      told = true;
      if (m_observer && !session.m_ended) m_observer->modalSessionStarted(window);
    }
  }
  // The session is a local variable: its pointer must leave the list before this frame ends.
  m_sessions.erase(std::find(m_sessions.begin(), m_sessions.end(), &session));
  return session.m_ended ? session.m_response : kModalResponseAbort;
}

void Application::stopModalWithCode(int32_t code) {
  // Takes the innermost run that has not ended yet. With run B inside run A, a first call with
  // code 1 marks B; a second call before B has unwound marks A.
  for (auto it = m_sessions.rbegin(); it != m_sessions.rend(); ++it)
    if (!(*it)->m_ended) {
      (*it)->m_ended = true;
      (*it)->m_response = code;
      break;
    }
  m_runLoop.perform([] {}, false, kCommonRunLoopModes);
}

void Application::abortModal() {
  // Runs that have already ended keep their code: if B inside A was stopped with 1, B still
  // answers 1 and A answers kModalResponseAbort.
  for (SSession* session : m_sessions)
    if (!session->m_ended) {
      session->m_ended = true;
      session->m_response = kModalResponseAbort;
    }
  m_runLoop.perform([] {}, false, kCommonRunLoopModes);
}

// Only marks the run. If other runs are nested above it, it returns with this code once they have
// unwound.
void Application::endModalRunOf(Window& window, int32_t code) {
  for (SSession* session : m_sessions)
    if (session->m_window == &window && !session->m_ended) {
      session->m_ended = true;
      session->m_response = code;
    }
}

Window* Application::modalWindow() const {
  for (auto it = m_sessions.rbegin(); it != m_sessions.rend(); ++it)
    if (!(*it)->m_ended) return (*it)->m_window;
  return nullptr;
}

void Application::beginSheet(Window& sheet, Window& parent, std::function<void(int32_t)> didEnd) {
  // A parent carries one sheet at a time. A different sheet already there is ended first, and its
  // handler hears kModalResponseAbort before the new one is attached.
  if (parent.m_attachedSheet && parent.m_attachedSheet != &sheet) endSheet(*parent.m_attachedSheet, kModalResponseAbort);
  sheet.m_sheetParent = &parent;
  parent.m_attachedSheet = &sheet;
  parent.changed();
  m_sheets.push_back(SSheet{&sheet, std::move(didEnd)});
  // Placed over the parent's top edge, centred.
  Rect frame = sheet.frame();
  frame.x = parent.frame().x + (parent.frame().width - frame.width) / 2;
  // The origin is bottom left, so the top edges meet. A 400 x 200 sheet on an 800 x 600 parent at
  // 100, 200 goes to x = 100 + 400 / 2 = 300 and y = 200 + 600 - 200 = 600.
  frame.y = parent.frame().y + parent.frame().height - frame.height;
  sheet.setFrame(frame);
  sheet.makeKeyAndOrderFront();
}

void Application::endSheet(Window& sheet, int32_t returnCode) {
  auto found = std::find_if(m_sheets.begin(), m_sheets.end(), [&](const SSheet& s) { return s.m_sheet == &sheet; });
  if (found == m_sheets.end()) return;
  // The handler is taken out and the entry erased before anything else runs, so a second endSheet
  // for the same sheet finds nothing and the handler cannot run twice.
  std::function<void(int32_t)> didEnd = std::move(found->m_didEnd);
  m_sheets.erase(found);
  std::shared_ptr<Object> keep = sheet.shared_from_this();
  if (Window* parent = sheet.m_sheetParent) {
    parent->m_attachedSheet = nullptr;
    parent->changed();
  }
  sheet.m_sheetParent = nullptr;
  orderOut(sheet);
  // Runs last, when the parent is already free and the sheet off the list, so the handler can
  // begin another sheet on the same parent.
  if (didEnd) didEnd(returnCode);
}

void Application::orderFront(Window& window, bool key) {
  std::shared_ptr<Window> keep = std::static_pointer_cast<Window>(window.shared_from_this());
  // Removing and appending again moves a window already shown to the front, since the end of the
  // list is the front, and keeps it from being listed twice.
  m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), keep), m_windows.end());
  m_windows.push_back(keep);
  window.m_visible = true;
  // A window shown without asking for key status still becomes the key window when there is none.
  if (key || !m_keyWindow) m_keyWindow = &window;
  window.changed();
}

void Application::orderOut(Window& window) {
  // The list may hold the last reference, and the window is still compared after the erase below.
  std::shared_ptr<Object> keep = window.shared_from_this();
  window.m_visible = false;
  window.changed();
  m_windows.erase(std::remove_if(m_windows.begin(), m_windows.end(),
                                 [&](const std::shared_ptr<Window>& w) { return w.get() == &window; }),
                  m_windows.end());
  // Key status passes to the front-most window left. The pointer is not owning, so it must not
  // keep naming a window that has gone off the list.
  if (m_keyWindow == &window) m_keyWindow = m_windows.empty() ? nullptr : m_windows.back().get();
}

void Application::windowClosing(Window& window) {
  std::shared_ptr<Object> keep = window.shared_from_this();
  // What depends on the window ends first: its sheet, then a modal run of its own.
  if (Window* sheet = window.m_attachedSheet) {
    // Marked before endSheet, so a modal run of the sheet is already over when the sheet's end
    // handler runs.
    endModalRunOf(*sheet, kModalResponseAbort);
    endSheet(*sheet, kModalResponseAbort);
  }
  endModalRunOf(window, kModalResponseAbort);
  if (window.m_sheetParent) endSheet(window, kModalResponseAbort);
}

Window* Application::mainWindow() const {
  for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it)
    if ((*it)->m_visible && !(*it)->m_panel && !(*it)->m_sheetParent) return it->get();
  return nullptr;
}

Window* Application::findWindowWithId(int64_t id) const {
  for (auto& window : m_windows)
    if (window->objectId() == id) return window.get();
  return nullptr;
}

bool Application::eventAllowedFor(Window& window) const {
  // Tested before the modal rule, so it holds without any modal run and also for the modal window
  // itself.
  if (window.m_attachedSheet) return false;  // the sheet blocks its parent
  Window* modal = modalWindow();
  if (!modal) return true;
  // Climbs from a sheet to its parents: a sheet on the modal window reaches it and is allowed,
  // while an unrelated window climbs to null and is refused.
  for (Window* w = &window; w; w = w->m_sheetParent)
    if (w == modal) return true;
  return false;
}

void Application::dispatchPendingEvents() {
  Event event;
  while (m_runLoop.nextEvent(kAnyEventMask, 0.0, currentRunMode(), true, event)) sendEvent(event);
}

void Application::setStatusItem(const std::shared_ptr<StatusItem>& item) {
  m_statusItem = item;
  nextModelVersion();
}

void Application::closeContextMenu() {
  // sendEvent calls this for every event; without the early return the model version would rise
  // even when no menu was open.
  if (!m_contextMenu.m_menu) return;
  m_contextMenu.m_menu.reset();
  nextModelVersion();  // the page takes it down
}

MenuItem* Application::menuItemOfClick(const Event& event, Menu* context) const {
  // A menu click is a left press with window 0 and the item's id in m_view. The main menu is
  // searched first, then the context menu, then the status item's.
  if (event.m_type != EEventType::leftMouseDown || event.m_window != 0) return nullptr;
  MenuItem* item = m_mainMenu ? m_mainMenu->findItemWithId(event.m_view) : nullptr;
  if (!item && context) item = context->findItemWithId(event.m_view);
  if (!item && m_statusItem && m_statusItem->menu()) item = m_statusItem->menu()->findItemWithId(event.m_view);
  return item;
}

bool Application::clickMenuItem(MenuItem& item, int32_t modifierFlags) {
  if (modalWindow()) {
    beep();
    return false;
  }
  // An action may rebuild the menu it came from (the status item's does): the item is held meanwhile.
  std::shared_ptr<Object> keep = item.weak_from_this().lock();
  // The action reads these through currentModifierFlags while userClick runs; they go back to 0
  // afterwards so that later work does not see them.
  m_modifierFlags = modifierFlags;
  const bool taken = item.userClick();
  m_modifierFlags = 0;
  return taken;
}

namespace {

// Text typed into a search field, a text field (each becomes the window's first responder) or a text
// view; false when the view takes no text or is not editable.
bool typeInto(Window& window, View* view, const std::string& text) {
  // Tried before the plain text field, so a view that is both takes the search field's path.
  if (auto* search = dynamic_cast<SearchField*>(view)) {
    if (!search->isEditable()) return false;
    window.makeFirstResponder(search);
    search->userType(text);
    return true;
  }
  if (auto* field = dynamic_cast<TextField*>(view)) {
    if (!field->isEditable()) return false;
    window.makeFirstResponder(field);
    field->userType(text);
    return true;
  }
  if (auto* textView = dynamic_cast<TextView*>(view)) {
    if (!textView->isEditable()) return false;
    textView->userType(text);
    return true;
  }
  return false;
}

}  // namespace

// Works in stages: menu items, then finding the target, then the modal rule, then hidden views and
// stale rows, and last the action by event type. False means that nothing took the event.
bool Application::sendEvent(const Event& event) {
  // Menu items of the main menu and of the open context menu: only while no modal run is under way.
  // Any event ends the context menu; its own item runs with the menu held until it is done.
  std::shared_ptr<Menu> context = m_contextMenu.m_menu;
  closeContextMenu();
  if (MenuItem* item = menuItemOfClick(event, context.get())) return clickMenuItem(*item, event.m_value);
  Window* window = event.m_window ? findWindowWithId(event.m_window) : nullptr;
  View* view = nullptr;
  if (event.m_view) {
    // With a window id the view must be in that window. Without one, the windows are searched from
    // back to front and the first that has the view becomes the target.
    if (window) view = window->findViewWithId(event.m_view);
    else
      for (auto& w : m_windows)
        if ((view = w->findViewWithId(event.m_view))) {
          window = w.get();
          break;
        }
  }
  ToolbarItem* toolbarItem = nullptr;
  if (window && event.m_view && !view && window->toolbar()) toolbarItem = window->toolbar()->findItemWithId(event.m_view);
  // An event without a view id, such as closing a window or a key press, needs only its window.
  if (!window || (event.m_view && !view && !toolbarItem)) return false;  // gone since the event was made
  // The action may close the window and drop the list's reference while its views are still in use
  // here.
  std::shared_ptr<Object> keep = window->shared_from_this();
  if (!eventAllowedFor(*window)) {
    beep();
    return false;
  }
  if (toolbarItem) return toolbarItem->userClick();
  if (view && (view->isHiddenOrHasHiddenAncestor() || !view->acceptsEvents())) return false;
  // An event on a table row carries the key of the row the page drew. When the rows changed since (a
  // listing arrived, a version was picked, a run added rows) the same number may name another row:
  // such an event is dropped rather than acted on another row, and the page draws the rows anew.
  const bool rowEvent = event.m_type == EEventType::selectItem || event.m_type == EEventType::doubleClick ||
                        event.m_type == EEventType::expandItem || event.m_type == EEventType::editCell ||
                        event.m_type == EEventType::clickCheckCell ||
                        (event.m_type == EEventType::rightMouseDown && event.m_index >= 0);
  auto* rows = dynamic_cast<TableView*>(view);
  // A right click with a negative m_index names no row and skips this check, as do events on views
  // that are not tables.
  if (rows && rowEvent && !rows->acceptsRowEvent(event.m_index, event.m_rowKey)) {
    nextModelVersion();
    return false;
  }

  // A dynamic_cast of a null view gives null, so the cases that need a view answer false when the
  // event named none.
  switch (event.m_type) {
    case EEventType::closeWindow:
      if (!window->isClosable()) return false;
      window->userClose();
      return true;
    case EEventType::leftMouseDown:
      // Comes before the general control case, which would turn the step into a plain click and
      // lose its direction. An m_index of 1 passes true, other values false.
      if (auto* stepper = dynamic_cast<Stepper*>(view)) {
        stepper->userStep(event.m_index == 1);
        return true;
      }
      if (auto* control = dynamic_cast<Control*>(view)) {
        control->userClick();
        return true;
      }
      return false;
    case EEventType::rightMouseDown: {
      std::shared_ptr<Menu> menu = view ? view->menuForEvent(event.m_index) : nullptr;
      if (!menu) return false;
      menu->update();
      // The serial is raised before it is stored, so the first menu gets 1 and 0 means that none
      // has been opened. The ids and the row record where the menu was opened.
      m_contextMenu = SContextMenu{menu, window->objectId(), view->objectId(), event.m_index, ++m_menuSerial};
      nextModelVersion();
      return true;
    }
    case EEventType::viewKeyDown:
      // The focused view first; what it leaves goes to the window as any key does.
      if (view && view->keyDown(event.m_text)) return true;
      [[fallthrough]];
    case EEventType::keyDown: {
      // Return presses the default button, Escape the cancel button.
      for (View* candidate : window->allSubviews()) {
        auto* button = dynamic_cast<Button*>(candidate);
        // The first enabled, visible button in subview order whose key equivalent equals the
        // event's text is clicked, whichever key that is.
        if (button && button->keyEquivalent() == event.m_text && button->isEnabled() &&
            !button->isHiddenOrHasHiddenAncestor()) {
          button->userClick();
          return true;
        }
      }
      return false;
    }
    case EEventType::typeText:
      return typeInto(*window, view, event.m_text);
    case EEventType::selectItem:
      if (auto* popUp = dynamic_cast<PopUpButton*>(view)) {
        popUp->userSelect(event.m_index);
        return true;
      }
      if (auto* tabs = dynamic_cast<TabView*>(view)) {
        tabs->userSelect(event.m_index);
        return true;
      }
      if (auto* table = dynamic_cast<TableView*>(view)) {
        table->userSelectRow(event.m_index);
        return true;
      }
      return false;
    case EEventType::doubleClick:
      if (auto* table = dynamic_cast<TableView*>(view)) {
        table->userDoubleClick(event.m_index);
        return true;
      }
      return false;
    case EEventType::expandItem:
      // Tried before the general table because m_value differs: here nonzero expands and 0
      // collapses, while a table gets the number itself along with the row for a cell button.
      if (auto* outline = dynamic_cast<OutlineView*>(view)) {
        outline->userExpandRow(event.m_index, event.m_value != 0);
        return true;
      }
      if (auto* table = dynamic_cast<TableView*>(view)) return table->userPressCellButton(event.m_index, event.m_value);
      return false;
    case EEventType::scrollRows:
      if (auto* table = dynamic_cast<TableView*>(view)) {
        table->userScrollToRow(event.m_index);
        return true;
      }
      return false;
    case EEventType::editCell:
      // Here the table's own answer is returned, so an edit it refuses counts as not taken.
      if (auto* table = dynamic_cast<TableView*>(view)) return table->userEditCell(event.m_index, event.m_value, event.m_text);
      return false;
    case EEventType::clickCheckCell:
      if (auto* table = dynamic_cast<TableView*>(view)) return table->userClickCheckCell(event.m_index, event.m_value);
      return false;
    case EEventType::dragDivider:
      if (auto* split = dynamic_cast<SplitView*>(view)) return split->userDragDivider(event.m_index, event.m_value);
      return false;
    case EEventType::appKitDefined:
      return false;
  }
  return false;
}

void Application::terminate(Object* sender) {
  (void)sender;
  if (m_terminating) return;
  // Set before the delegate is told, so a terminate called from its handler returns at once and
  // the delegate hears only one call.
  m_terminating = true;
  if (auto* listener = dynamic_cast<IApplicationDelegate*>(m_delegate)) listener->applicationWillTerminate();
  abortModal();
  m_stopped = true;
  // Comes last because the default function ends the process and does not return. With a function
  // that does return, the flags set above let the loops unwind.
  if (m_exit) m_exit(0);
}

}  // namespace ui
