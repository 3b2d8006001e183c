/*
 * Turns scripted user actions into events and sends them through the application's own queue, so a
 * test drives the same dispatch code as real input. The action methods pack the ids of a window
 * and a target into an Event, and post() queues it and drains the queue at once. Modal runs go the
 * other way: the application calls modalSessionStarted, which hands the window to the handler
 * queued first. Handlers must therefore be queued before the action that opens the window.
 * Mismatches are collected as strings and do not stop the test, so it has to read failures()
 * itself.
 */
#include "app/ui/TestDriver.h"

namespace ui {

TestDriver::TestDriver(Application& app, std::function<void(double)> advanceClock)
    : m_app(app), m_advance(std::move(advanceClock)) {
  m_app.setModalObserver(this);
  // The exit code is dropped and only the number of calls is kept.
  m_app.setExitFunction([this](int32_t) { ++m_terminations; });
}

TestDriver::~TestDriver() {
  m_app.setModalObserver(nullptr);
  // The constructor's function captures this driver, so it has to be replaced before the driver is
  // gone.
  m_app.setExitFunction([](int32_t) {});
}

void TestDriver::onModal(std::function<void(Window&)> handler) { m_handlers.push_back(std::move(handler)); }

void TestDriver::expectAlert(const std::string& caption, int32_t code, std::vector<std::string>* seen) {
  // The caption is copied into the handler, but seen is kept as a bare pointer, so the vector must
  // live until the handler has run.
  onModal([this, caption, code, seen](Window& box) {
    std::string shown = alertCaption(box);
    if (seen) {
      seen->push_back(shown);
      seen->push_back(alertText(box));
    }
    if (shown != caption) m_failures.push_back("expected the box \"" + caption + "\", got \"" + shown + "\"");
    if (!pressAlertButton(box, code)) m_failures.push_back("the box \"" + shown + "\" has no button " + std::to_string(code));
  });
}

void TestDriver::modalSessionStarted(Window& window) {
  if (m_handlers.empty()) {
    std::string name = alertCaption(window);
    // alertCaption gives an empty string for a window that is no panel or has no caption field;
    // the title then names it in the failure.
    if (name.empty()) name = window.title();
    m_failures.push_back("unexpected modal window \"" + name + "\"");
    m_app.endModalRunOf(window, kModalResponseAbort);
    return;
  }
  // The handler is taken off the queue before it runs, because it may open another modal run or
  // queue more handlers. A nested run then finds its own handler at the front, and the running
  // function is not destroyed under itself.
  std::function<void(Window&)> handler = std::move(m_handlers.front());
  m_handlers.pop_front();
  handler(window);
}

bool TestDriver::post(const Event& event) {
  m_app.postEvent(event);
  // Everything queued before goes first, as in a turn of the loop; the answer is for this event.
  bool answer = false;
  Event next;
  // Each pass overwrites the answer: with two events already waiting, the third pass gives the
  // result. It stays false when no event is delivered.
  while (m_app.runLoop().nextEvent(kAnyEventMask, 0.0, m_app.currentRunMode(), true, next))
    answer = m_app.sendEvent(next);
  return answer;
}

bool TestDriver::click(View* view) {
  if (!view) return false;
  Window* w = view->window();
  // A view outside a window sends window id 0. The last two fields are numbers whose meaning
  // depends on the event type; here they are unused.
  return post(Event{EEventType::leftMouseDown, w ? w->objectId() : 0, view->objectId(), std::string(), -1, 0});
}

bool TestDriver::type(View* view, const std::string& text) {
  if (!view) return false;
  Window* w = view->window();
  return post(Event{EEventType::typeText, w ? w->objectId() : 0, view->objectId(), text, -1, 0});
}

bool TestDriver::select(View* view, int32_t index) {
  if (!view) return false;
  Window* w = view->window();
  return post(Event{EEventType::selectItem, w ? w->objectId() : 0, view->objectId(), std::string(), index, 0});
}

bool TestDriver::doubleClick(View* view, int32_t row) {
  if (!view) return false;
  Window* w = view->window();
  return post(Event{EEventType::doubleClick, w ? w->objectId() : 0, view->objectId(), std::string(), row, 0});
}

bool TestDriver::editCell(View* view, int32_t row, int32_t column, const std::string& text) {
  if (!view) return false;
  Window* w = view->window();
  return post(Event{EEventType::editCell, w ? w->objectId() : 0, view->objectId(), text, row, column});
}

bool TestDriver::clickCheckCell(View* view, int32_t row, int32_t column) {
  if (!view) return false;
  Window* w = view->window();
  return post(Event{EEventType::clickCheckCell, w ? w->objectId() : 0, view->objectId(), std::string(), row, column});
}

bool TestDriver::scroll(View* view, int32_t firstRow) {
  if (!view) return false;
  Window* w = view->window();
  return post(Event{EEventType::scrollRows, w ? w->objectId() : 0, view->objectId(), std::string(), firstRow, 0});
}

bool TestDriver::dragDivider(View* view, int32_t index, int32_t position) {
  if (!view) return false;
  Window* w = view->window();
  return post(Event{EEventType::dragDivider, w ? w->objectId() : 0, view->objectId(), std::string(), index, position});
}

bool TestDriver::expand(View* view, int32_t row, bool expandIt) {
  if (!view) return false;
  Window* w = view->window();
  return post(Event{EEventType::expandItem, w ? w->objectId() : 0, view->objectId(), std::string(), row, expandIt ? 1 : 0});
}

bool TestDriver::pressCellButton(View* view, int32_t row, int32_t column) {
  if (!view) return false;
  Window* w = view->window();
  return post(Event{EEventType::expandItem, w ? w->objectId() : 0, view->objectId(), std::string(), row, column});
}

bool TestDriver::key(Window& window, const std::string& keyText) {
  return post(Event{EEventType::keyDown, window.objectId(), 0, keyText, -1, 0});
}

bool TestDriver::rightClick(View* view, int32_t row) {
  if (!view) return false;
  Window* w = view->window();
  return post(Event{EEventType::rightMouseDown, w ? w->objectId() : 0, view->objectId(), std::string(), row, 0});
}

bool TestDriver::key(View* view, const std::string& keyText) {
  if (!view) return false;
  Window* w = view->window();
  return post(Event{EEventType::viewKeyDown, w ? w->objectId() : 0, view->objectId(), keyText, -1, 0});
}

bool TestDriver::close(Window& window) { return post(Event{EEventType::closeWindow, window.objectId(), 0, std::string(), -1, 0}); }

bool TestDriver::clickMenuItem(MenuItem& item, int32_t modifiers) {
  // The window id is 0 because the item is found by its own id; the modifiers travel in the last
  // field.
  return post(Event{EEventType::leftMouseDown, 0, item.objectId(), std::string(), -1, modifiers});
}

bool TestDriver::clickToolbarItem(Window& window, ToolbarItem& item) {
  return post(Event{EEventType::leftMouseDown, window.objectId(), item.objectId(), std::string(), -1, 0});
}

void TestDriver::advance(double seconds) {
  // The clock moves first, so that work due within those seconds is ready when the loop runs.
  if (m_advance) m_advance(seconds);
  m_app.runUntilIdle();
}

std::string TestDriver::alertCaption(Window& box) {
  auto* caption = dynamic_cast<TextField*>(box.findViewWithIdentifier("caption"));
  return box.isPanel() && caption ? caption->stringValue() : std::string();
}

std::string TestDriver::alertText(Window& box) {
  auto* text = dynamic_cast<TextField*>(box.findViewWithIdentifier("text"));
  return box.isPanel() && text ? text->stringValue() : std::string();
}

bool TestDriver::pressAlertButton(Window& box, int32_t code) {
  for (const char* name : {"default", "alternate", "other"}) {
    auto* button = dynamic_cast<Button*>(box.findViewWithIdentifier(name));
    // The tag decides, not the name: with tags 1, 0 and -1, code 0 passes over the first button
    // and clicks the second. A hidden button never matches.
    if (button && button->tag() == code && !button->isHidden()) return click(button);
  }
  return false;
}

}  // namespace ui
