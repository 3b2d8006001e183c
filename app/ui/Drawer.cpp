/*
 * Moves a drawer between its states and keeps the content view's frame and window in step with the
 * parent. open() and close() both go through moveTo, which sets the passing state at once and
 * posts a closure to the main loop that sets the settled one; m_slide tells the closure whether it
 * is still current. Changes of size or parent run layout() before changed(), which passes the
 * stamp on to the parent window, if there is one.
 */
#include "app/ui/Drawer.h"

#include <algorithm>

#include "app/ui/Application.h"
#include "app/ui/Window.h"

namespace ui {

Drawer::Drawer(const Size& contentSize, ERectEdge preferredEdge)
    : m_edge(preferredEdge), m_preferredEdge(preferredEdge), m_contentView(std::make_shared<View>()) {
  m_contentSize = contentSize;
  layout();
}

Drawer::~Drawer() {
  // Takes this raw pointer out of the parent's m_drawers, which would otherwise go on listing a
  // destroyed drawer.
  setParentWindow(nullptr);
  if (m_contentView) m_contentView->m_window = nullptr;
}

const ClassInfo& Drawer::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<Drawer>("Drawer", &Object::staticClassInfo()).build();
  return info;
}

void Drawer::changed() {
  if (m_parent) m_parent->changed();
}

Size Drawer::clamped(const Size& size) const {
  Size out = size;
  // The maximum is applied after the minimum and so wins a conflict: minimum 200 with maximum 150
  // gives 150.
  out.width = std::max(out.width, m_minContentSize.width);
  out.height = std::max(out.height, m_minContentSize.height);
  if (m_maxContentSize.width > 0) out.width = std::min(out.width, m_maxContentSize.width);
  if (m_maxContentSize.height > 0) out.height = std::min(out.height, m_maxContentSize.height);
  return out;
}

Rect Drawer::contentFrame() const {
  Size size = m_contentSize;
  if (m_parent) {
    const Rect& parent = m_parent->frame();
    bool alongWidth = m_edge == ERectEdge::minY || m_edge == ERectEdge::maxY;
    // On the bottom edge of a parent 600 wide the span is 600 - 24 = 576; a parent narrower than
    // 24 gives 0, not a negative width.
    double span = (alongWidth ? parent.width : parent.height) - 2 * kDrawerOffset;
    (alongWidth ? size.width : size.height) = std::max(0.0, span);
  }
  return Rect{0, 0, size.width, size.height};
}

Size Drawer::contentSize() const {
  Rect frame = contentFrame();
  return Size{frame.width, frame.height};
}

void Drawer::layout() {
  if (m_contentView) m_contentView->setFrame(contentFrame());
}

void Drawer::setContentSize(const Size& size) {
  Size next = clamped(size);
  if (next.width == m_contentSize.width && next.height == m_contentSize.height) return;
  m_contentSize = next;
  layout();
  changed();
}

void Drawer::setMinContentSize(const Size& size) {
  m_minContentSize = size;
  m_contentSize = clamped(m_contentSize);
  layout();
  changed();
}

void Drawer::setMaxContentSize(const Size& size) {
  m_maxContentSize = size;
  m_contentSize = clamped(m_contentSize);
  layout();
  changed();
}

void Drawer::setPreferredEdge(ERectEdge edge) {
  m_preferredEdge = edge;
  changed();
}

void Drawer::setContentView(const std::shared_ptr<View>& view) {
  if (m_contentView) m_contentView->m_window = nullptr;
  m_contentView = view ? view : std::make_shared<View>();
  m_contentView->removeFromSuperview();
  m_contentView->m_window = m_parent;
  layout();
  changed();
}

void Drawer::setParentWindow(Window* window) {
  if (window == m_parent) return;
  if (m_parent) {
    auto& list = m_parent->m_drawers;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    m_parent->changed();
  }
  m_parent = window;
  if (m_contentView) m_contentView->m_window = window;
  if (!window) {
    // Nothing to slide out from: the drawer is simply gone from the screen.
    ++m_slide;
    m_state = kDrawerClosed;
    return;
  }
  window->m_drawers.push_back(this);
  layout();
  changed();
}

void Drawer::moveTo(int32_t state, int32_t settled) {
  m_state = state;
  uint64_t slide = ++m_slide;
  changed();
  Application* app = Application::shared();
  std::weak_ptr<Object> self = weak_from_this();
  if (!app || self.expired()) {
    m_state = settled;
    changed();
    return;
  }
  // The slide ends in the loop's next turn, whatever its mode; a later open or close starts a new one.
  app->performOnMain(
      [self, slide, settled] {
        auto held = std::static_pointer_cast<Drawer>(self.lock());
        // open() and then close() within one turn post slides 1 and 2. When the first closure
        // runs, m_slide is already 2, so it leaves the state alone and the second settles it at
        // closed.
        if (!held || held->m_slide != slide) return;
        held->m_state = settled;
        held->changed();
      },
      false, kCommonRunLoopModes);
}

void Drawer::open() {
  if (!m_parent || isOpenOrOpening()) return;
  // A new preferred edge takes effect here, at the next opening, so a drawer that is already out
  // stays on its edge.
  if (m_edge != m_preferredEdge) {
    m_edge = m_preferredEdge;
    layout();
  }
  moveTo(kDrawerOpening, kDrawerOpen);
}

void Drawer::openOnEdge(ERectEdge edge) {
  m_preferredEdge = edge;
  open();
}

void Drawer::close() {
  if (!isOpenOrOpening()) return;
  moveTo(kDrawerClosing, kDrawerClosed);
}

void Drawer::toggle() {
  if (isOpenOrOpening()) close();
  else open();
}

}  // namespace ui
