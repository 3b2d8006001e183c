#include "app/ui/CGuiWindow.h"

ui::Object* CGuiWindow::object() const { return m_pwindow; }

void CGuiWindow::show(bool visible) { if (m_pwindow) m_pwindow->setIsVisible(visible); }

bool CGuiWindow::isVisible() const { return m_pwindow ? m_pwindow->isVisible() : false; }

void CGuiWindow::focus(ui::View* view) { if (m_pwindow) m_pwindow->makeFirstResponder(view); }

ui::Rect CGuiWindow::frame() const { return m_pwindow ? m_pwindow->frame() : ui::Rect(); }

void CGuiWindow::setFrame(const ui::Rect& frame, bool animate) { if (m_pwindow) m_pwindow->setFrame(frame, true, animate && m_pwindow->isVisible()); }

void CGuiWindow::setMinSize(const ui::Size& size) { if (m_pwindow) m_pwindow->setMinSize(size); }

void CGuiWindow::setMaxSize(const ui::Size& size) { if (m_pwindow) m_pwindow->setMaxSize(size); }

void CGuiWindow::endModal() { if (m_pwindow && ui::Application::shared()) ui::Application::shared()->stopModal(); }
