// A text cell that can paint a highlight under its text: with state 2 the whole frame is first filled
// pale green (device colour 0.9, 1.0, 0.9); the text is drawn in any case. Nothing in the application
// sets state 2 today; the cell keeps the rule for the layouts that use it.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/ui/TableView.h"

class StatusCell : public ui::Object {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }

  static constexpr const char* kHighlightColor = "#e6ffe6";

  // A copy with the same state.
  std::shared_ptr<StatusCell> copy() const;
  uint8_t state() const { return m_state; }
  void setState(uint8_t state) { m_state = state; }
  // Draws into the cell's drawing for a cell of `frame` (the cell's own coordinates).
  void drawWithFrame(ui::Cell& cell, const std::string& text, const ui::Rect& frame) const;

 private:
  uint8_t m_state = 0;
};
