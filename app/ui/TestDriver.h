// The scripted user of tests: it answers modal windows and message boxes as they come up, and clicks,
// types, selects and closes through the run loop's event queue, the same path as a person on the
// window page, so the modal rules (refusals counted as beeps) apply to it alike.
//
// Modal runs. Each modal run takes the next queued handler (onModal, expectAlert) after its first turn
// (so modal-panel work queued for it has fired). A modal run with no handler queued is a failure: it
// is recorded (failures()) and that run is ended with the abort answer, so an unexpected window never
// leaves a test waiting.
//
// Termination is recorded, not carried out: the driver replaces the application's exit function (and
// leaves termination without an exit when it goes, so a test's process never ends by it).
//
// Threads: main thread only. One driver per application at a time; it unhooks itself as it goes.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/ui/Application.h"
#include "app/ui/Controls.h"

namespace ui {

class TestDriver : public IModalObserver {
 public:
  // advanceClock moves the clock the run loop counts on (the test's fake clock) by seconds.
  explicit TestDriver(Application& app, std::function<void(double seconds)> advanceClock = nullptr);
  ~TestDriver() override;
  TestDriver(const TestDriver&) = delete;
  TestDriver& operator=(const TestDriver&) = delete;

  // The handler of the next modal run (queued in order).
  void onModal(std::function<void(Window& window)> handler);
  // The next modal run must be a message box with this caption; the driver presses the button with
  // the code (1 default, 0 alternate, -1 other). A different caption is a failure (the box is then
  // answered all the same). `seen`, when given, receives the box's caption and text.
  void expectAlert(const std::string& caption, int32_t code, std::vector<std::string>* seen = nullptr);
  size_t pendingHandlers() const { return m_handlers.size(); }

  // Events through the queue, answered as sendEvent answered them. A view is found in its window.
  bool click(View* view);
  bool type(View* view, const std::string& text);
  bool select(View* view, int32_t index);
  bool doubleClick(View* view, int32_t row);
  bool expand(View* view, int32_t row, bool expand);
  // Presses the button cell of a table's row in the column (index among the columns).
  bool pressCellButton(View* view, int32_t row, int32_t column);
  bool scroll(View* view, int32_t firstRow);
  // Drags divider `index` of a split view to the position (whole points).
  bool dragDivider(View* view, int32_t index, int32_t position);
  // Edits the cell of a table or outline in place (column: index among the columns).
  bool editCell(View* view, int32_t row, int32_t column, const std::string& text);
  // Clicks the check box of a "check" cell, as the page does.
  bool clickCheckCell(View* view, int32_t row, int32_t column);
  bool key(Window& window, const std::string& key);
  // A right click on the view (row: a table's or outline's row, -1 below the rows); true when it
  // opened a context menu (Application::contextMenu), whose items clickMenuItem then clicks.
  bool rightClick(View* view, int32_t row);
  // A key pressed in the focused view (" " for space); the window gets what the view leaves.
  bool key(View* view, const std::string& key);
  bool close(Window& window);
  // A menu item chosen with the modifier keys held (kOptionKeyMask).
  bool clickMenuItem(MenuItem& item, int32_t modifiers = 0);
  bool clickToolbarItem(Window& window, ToolbarItem& item);
  // The view with the layout identifier in the window (null when none).
  static View* find(Window& window, const std::string& identifier) { return window.findViewWithIdentifier(identifier); }

  // Moves the clock by seconds and runs what became due, in the mode of the current run.
  void advance(double seconds);

  // A message box's caption and text, and a press of its button with the code.
  static std::string alertCaption(Window& box);
  static std::string alertText(Window& box);
  bool pressAlertButton(Window& box, int32_t code);

  const std::vector<std::string>& failures() const { return m_failures; }
  int32_t terminations() const { return m_terminations; }

  void modalSessionStarted(Window& window) override;

 private:
  bool post(const Event& event);
  Application& m_app;
  std::function<void(double)> m_advance;
  std::deque<std::function<void(Window&)>> m_handlers;
  std::vector<std::string> m_failures;
  int32_t m_terminations = 0;
};

}  // namespace ui
