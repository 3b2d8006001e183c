/*
 * Forwards window calls to the control and adds two layout operations of its own.
 * removeBottomView() takes a strip out, shifts the remaining views and then relies on setSize() to
 * shrink the window. setSize() also pins the size, so a later resize has to go through it or
 * change the limits first.
 */
#include "app/ui/CGuiWindow.h"

ui::Object* CGuiWindow::object() const { return m_pwindow; }

void CGuiWindow::show(bool visible) { if (m_pwindow) m_pwindow->setIsVisible(visible); }

bool CGuiWindow::isVisible() const { return m_pwindow ? m_pwindow->isVisible() : false; }

void CGuiWindow::focus(ui::View* view) { if (m_pwindow) m_pwindow->makeFirstResponder(view); }

ui::Rect CGuiWindow::frame() const { return m_pwindow ? m_pwindow->frame() : ui::Rect(); }

// Animation is dropped while the window is off screen.
void CGuiWindow::setFrame(const ui::Rect& frame, bool animate) { if (m_pwindow) m_pwindow->setFrame(frame, true, animate && m_pwindow->isVisible()); }

void CGuiWindow::setMinSize(const ui::Size& size) { if (m_pwindow) m_pwindow->setMinSize(size); }

void CGuiWindow::setMaxSize(const ui::Size& size) { if (m_pwindow) m_pwindow->setMaxSize(size); }

void CGuiWindow::endModal() { if (m_pwindow && ui::Application::shared()) ui::Application::shared()->stopModal(); }

void CGuiWindow::setSize(const CGuiSize& size) {
  if (!m_pwindow) return;
  const ui::Size wanted{size.width, size.height};
  // The bounds are opened first: the window clamps every frame to them.
  m_pwindow->setMinSize(wanted);
  m_pwindow->setMaxSize(ui::Size{3.4028235e38, 3.4028235e38});
  // Starting from the current frame keeps the origin; only width and height are replaced.
  ui::Rect frame = m_pwindow->frame();
  frame.width = wanted.width;
  frame.height = wanted.height;
  m_pwindow->setFrame(frame, true, m_pwindow->isVisible());
  m_pwindow->setMinSize(wanted);
  m_pwindow->setMaxSize(wanted);
}

float CGuiWindow::removeBottomView(CGuiView& view) {
  ui::View* panel = view.control();
  if (!m_pwindow || !panel || panel->window() != m_pwindow) return 0;
  // Read before the panel leaves the window, since the shifts and the new window height below
  // depend on it.
  const double height = panel->frame().height;
  ui::View* content = m_pwindow->contentView();
  // Removed before the loop, so a panel directly in the content view is not shifted with the
  // others.
  panel->removeFromSuperview();
  // The layer lays out nothing by itself, so the remaining views are moved by hand; the content
  // view's own frame follows the window's.
  for (const auto& subview : content->subviews()) {
    ui::Rect frame = subview->frame();
    // With a strip 40 high, a view at y 60 moves to 20 and a window 300 high ends at 260.
    frame.y -= height;
    subview->setFrame(frame);
  }
  const ui::Rect frame = m_pwindow->frame();
  setSize(CGuiSize{static_cast<float>(frame.width), static_cast<float>(frame.height - height)});
  return static_cast<float>(height);
}
