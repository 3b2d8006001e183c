#include "app/ui/Pasteboard.h"

#include "app/ui/View.h"

namespace ui {

const ClassInfo& Pasteboard::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<Pasteboard>("Pasteboard", &Object::staticClassInfo()).build();
  return info;
}

Pasteboard& Pasteboard::generalPasteboard() {
  static Pasteboard* board = new Pasteboard();  // never freed: copies may come until the process ends
  return *board;
}

int64_t Pasteboard::clearContents() {
  m_text.clear();
  ++m_changeCount;
  nextModelVersion();  // the page hears of it with the next turn's publication
  return m_changeCount;
}

void Pasteboard::setString(const std::string& text) {
  m_text = text;
  ++m_changeCount;
  nextModelVersion();
}

}  // namespace ui
