/*
 * Keeps a window's title, size, views and drawers consistent, and stamps a new model version on
 * changes the page has to see. The content view and the drawers hold pointers back to the window,
 * so the content setter and the destructor keep both sides matched. Showing, hiding and closing go
 * through the shared Application; without one, those calls leave the screen state alone.
 */
#include "app/ui/Window.h"

#include <algorithm>

#include "app/ui/Application.h"
#include "app/ui/Drawer.h"

namespace ui {

Window::Window() : m_contentView(std::make_shared<View>()) {
  m_contentView->m_window = this;
  m_contentView->setFrame(Rect{0, 0, m_frame.width, m_frame.height});
  m_version = nextModelVersion();
}

Window::~Window() {
  // The view is shared and may outlive the window, so its pointer back is cleared.
  if (m_contentView) m_contentView->m_window = nullptr;
  // Copied: each drawer takes itself off the list as it leaves.
  std::vector<Drawer*> drawers = m_drawers;
  for (Drawer* drawer : drawers) drawer->setParentWindow(nullptr);
}

const ClassInfo& Window::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<Window>("Window", &Object::staticClassInfo()).build();
  return info;
}

void Window::changed() { m_version = nextModelVersion(); }

// The snapshot passes over the views of a window whose version is not newer, so a changed view has
// to raise its window's version too.
void Window::viewChanged() { m_version = nextModelVersion(); }

void Window::setTitle(const std::string& title) {
  if (m_title == title) return;
  m_title = title;
  changed();
}

void Window::setFrame(const Rect& frame, bool display, bool animate) {
  (void)display, (void)animate;
  Rect clamped = frame;
  // The maximum is applied last and wins over a larger minimum: asked for 150 with minimum 200 and
  // maximum 100, the width becomes 200, then 100.
  clamped.width = std::min(std::max(clamped.width, m_minSize.width), m_maxSize.width);
  clamped.height = std::min(std::max(clamped.height, m_minSize.height), m_maxSize.height);
  if (m_frame == clamped) return;
  m_frame = clamped;
  if (m_contentView) m_contentView->setFrame(Rect{0, 0, clamped.width, clamped.height});
  for (Drawer* drawer : m_drawers) drawer->parentResized();
  changed();
}

void Window::setClosable(bool closable) {
  m_closable = closable;
  changed();
}

void Window::setContentView(const std::shared_ptr<View>& view) {
  if (m_contentView) m_contentView->m_window = nullptr;
  // Null gets a new empty view, so contentView() can be used without a test, as the snapshot does.
  m_contentView = view ? view : std::make_shared<View>();
  m_contentView->removeFromSuperview();
  m_contentView->m_window = this;
  // Dropped because the old focus may point into the tree just replaced.
  m_firstResponder = nullptr;
  changed();
}

void Window::setToolbar(const std::shared_ptr<Toolbar>& toolbar) {
  m_toolbar = toolbar;
  changed();
}

void Window::makeKeyAndOrderFront() {
  if (Application* app = Application::shared()) app->orderFront(*this, true);
}

void Window::orderFront() {
  if (Application* app = Application::shared()) app->orderFront(*this, false);
}

void Window::orderOut() {
  if (Application* app = Application::shared()) app->orderOut(*this);
}

void Window::setIsVisible(bool visible) {
  if (visible) orderFront();
  else orderOut();
}

void Window::close() {
  if (Application* app = Application::shared()) app->windowClosing(*this);
  if (auto* listener = dynamic_cast<IWindowDelegate*>(m_delegate)) listener->windowWillClose(*this);
  // Comes last, since the application may hold the final reference to the window.
  orderOut();
}

void Window::userClose() {
  if (!m_closable) return;
  if (auto* listener = dynamic_cast<IWindowDelegate*>(m_delegate))
    if (!listener->windowShouldClose(*this)) return;
  close();
}

bool Window::makeFirstResponder(View* view) {
  if (view && view->window() != this) return false;
  m_firstResponder = view;
  changed();
  return true;
}

std::vector<View*> Window::allSubviews() const {
  std::vector<View*> list;
  if (m_contentView) collectSubView(m_contentView.get(), list);
  return list;
}

void Window::collectSubView(View* view, std::vector<View*>& list) const {
  if (!view) return;
  list.push_back(view);
  for (auto& child : view->subviews()) collectSubView(child.get(), list);
}

// A closed drawer's views are not found here, while findViewWithIdentifier searches every drawer.
View* Window::findViewWithId(int64_t id) const {
  if (View* found = m_contentView ? m_contentView->findViewWithId(id) : nullptr) return found;
  for (Drawer* drawer : m_drawers)
    if (drawer->isOpenOrOpening())
      if (View* found = drawer->contentView()->findViewWithId(id)) return found;
  return nullptr;
}

View* Window::findViewWithIdentifier(const std::string& identifier) const {
  if (View* found = m_contentView ? m_contentView->findViewWithIdentifier(identifier) : nullptr) return found;
  for (Drawer* drawer : m_drawers)
    if (View* found = drawer->contentView()->findViewWithIdentifier(identifier)) return found;
  return nullptr;
}

}  // namespace ui
