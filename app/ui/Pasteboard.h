// The application's general pasteboard: one text that a window's copy action leaves there. The page
// draws no pasteboard; it reads the text from the model (its "pasteboard" entry) whenever the change
// count rises and puts it on the browser's clipboard, which a page may only do in answer to a
// person's click, the very click that made the copy.
//
// Threads: main thread only. The general pasteboard lives as long as the process.
#pragma once

#include <cstdint>
#include <string>

#include "app/ui/Object.h"

namespace ui {

class Pasteboard : public Object {
 public:
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }
  const char* kind() const { return "pasteboard"; }

  // The one pasteboard every window copies to.
  static Pasteboard& generalPasteboard();

  // Empties the pasteboard and raises the change count; answers the new count.
  int64_t clearContents();
  // Puts the text there (replacing what was there) and raises the change count.
  void setString(const std::string& text);
  // The text on the pasteboard (empty after clearContents).
  const std::string& stringValue() const { return m_text; }
  // Raised by every clearContents and setString, so the page copies each new text once.
  int64_t changeCount() const { return m_changeCount; }

 private:
  std::string m_text;
  int64_t m_changeCount = 0;
};

}  // namespace ui
