/*
 * Keeps a tree of views and one global counter that orders their changes. A new frame, a hidden
 * flag, a tree edit or a fresh drawing goes through changed(), which takes the next version and
 * tells the window found at the root of the tree. Drawing is recorded, not shown: drawRect fills a
 * Graphics, and display() stores that list for replay. Parents hold children by shared pointer,
 * while the way up is a raw pointer that must be cleared on removal and on destruction.
 */
#include "app/ui/View.h"

#include <algorithm>

#include "app/ui/Window.h"

namespace ui {

namespace {
// Starts at 1, so that 0 can mean nothing has been seen yet; the first stamp handed out is 2.
uint64_t g_modelVersion = 1;
}

uint64_t modelVersion() { return g_modelVersion; }
uint64_t nextModelVersion() { return ++g_modelVersion; }

void Graphics::fillRect(const Rect& rect, const std::string& color) {
  DrawOperation op;
  op.m_kind = DrawOperation::EKind::fillRect;
  op.m_rect = rect;
  op.m_color = color;
  m_operations.push_back(op);
}

void Graphics::strokeRect(const Rect& rect, const std::string& color) {
  fillRect(rect, color);
  m_operations.back().m_kind = DrawOperation::EKind::strokeRect;
}

void Graphics::drawImage(const std::string& name, const Rect& rect, int32_t operation, double fraction) {
  DrawOperation op;
  op.m_kind = DrawOperation::EKind::image;
  op.m_rect = rect;
  op.m_text = name;
  op.m_operation = operation;
  op.m_size = fraction;
  m_operations.push_back(op);
}

void Graphics::drawImage(const std::string& name, const Rect& rect, int32_t operation, double fraction, double angle,
                         double shadowBlur, const std::string& shadowColor) {
  drawImage(name, rect, operation, fraction);
  m_operations.back().m_angle = angle;
  m_operations.back().m_shadowBlur = shadowBlur;
  m_operations.back().m_shadowColor = shadowColor;
}

void Graphics::drawText(const std::string& text, const Point& at, double size, const std::string& color) {
  DrawOperation op;
  op.m_kind = DrawOperation::EKind::text;
  op.m_rect = Rect{at.x, at.y, textWidth(text, size), lineHeight(size)};
  op.m_text = text;
  op.m_size = size;
  op.m_color = color;
  m_operations.push_back(op);
}

double Graphics::textWidth(const std::string& text, double size) {
  // Characters, not bytes: UTF-8 continuation bytes do not count.
  size_t characters = 0;
  // In "né" the second letter is the bytes C3 A9; A9 has the top bits 10 and is skipped. That
  // gives 2 characters, 14 points wide at size 13.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++characters;
  return static_cast<double>(characters) * size * 7.0 / 13.0;
}

View::View() { m_version = nextModelVersion(); }

View::~View() {
  // A child that someone else still holds outlives this view, and its raw superview pointer would
  // dangle.
  for (auto& child : m_subviews) child->m_superview = nullptr;
}

const ClassInfo& View::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<View>("View", &Object::staticClassInfo()).build();
  return info;
}

void View::changed() {
  m_version = nextModelVersion();
  if (Window* w = window()) w->viewChanged();
}

void View::setFrame(const Rect& frame) {
  if (m_frame == frame) return;
  const Size oldSize{m_frame.width, m_frame.height};
  m_frame = frame;
  changed();
  // Runs after m_frame is set, so an override finds the new size in frame() and the old one in its
  // argument.
  if (oldSize.width != frame.width || oldSize.height != frame.height) resizeSubviewsWithOldSize(oldSize);
}

void View::setHidden(bool hidden) {
  if (m_hidden == hidden) return;
  m_hidden = hidden;
  changed();
}

bool View::isHiddenOrHasHiddenAncestor() const {
  for (const View* v = this; v; v = v->m_superview)
    if (v->m_hidden) return true;
  return false;
}

Window* View::window() const {
  const View* v = this;
  while (v->m_superview) v = v->m_superview;
  return v->m_window;
}

void View::addSubview(const std::shared_ptr<View>& view) {
  if (!view || view.get() == this) return;
  // The argument may refer to the very element in the old parent's list that removeFromSuperview()
  // erases, so a copy is needed before that call.
  std::shared_ptr<View> keep = view;
  keep->removeFromSuperview();
  keep->m_superview = this;
  m_subviews.push_back(keep);
  // The page may never have seen the views inside (a tab's page made long ago): all go as changed.
  std::vector<View*> pending{keep.get()};
  // m_superview is set by now, so each changed() can climb to the new window. The explicit stack
  // replaces recursion.
  while (!pending.empty()) {
    View* next = pending.back();
    pending.pop_back();
    next->changed();
    for (auto& child : next->m_subviews) pending.push_back(child.get());
  }
  changed();
}

void View::removeFromSuperview() {
  View* parent = m_superview;
  if (!parent) return;
  m_superview = nullptr;
  auto& list = parent->m_subviews;
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->get() == this) {
      std::shared_ptr<View> keep = *it;  // this view may be freed only after the erase
      list.erase(it);
      // The parent is stamped because this view, with its superview cleared, no longer leads to
      // the window.
      parent->changed();
      return;
    }
}

View* View::findViewWithId(int64_t id) {
  if (objectId() == id) return this;
  for (auto& child : m_subviews)
    if (View* found = child->findViewWithId(id)) return found;
  return nullptr;
}

View* View::findViewWithIdentifier(const std::string& identifier) {
  if (m_identifier == identifier) return this;
  for (auto& child : m_subviews)
    if (View* found = child->findViewWithIdentifier(identifier)) return found;
  return nullptr;
}

void View::drawRect(Graphics& graphics) { (void)graphics; }

std::shared_ptr<Menu> View::menuForEvent(int32_t row) {
  (void)row;
  return m_menu;
}

bool View::keyDown(const std::string& key) {
  (void)key;
  return false;
}

void View::display() {
  Graphics graphics;
  drawRect(graphics);
  // Replaced only once drawRect has returned, so lastDrawing() gives the previous list until the
  // new one is complete.
  m_drawing = graphics;
  changed();
}

}  // namespace ui
