#include "app/ui/CGuiImageView.h"

ui::Object* CGuiImageView::object() const { return m_pimageView; }

void CGuiImageView::show(bool visible) { if (m_pimageView) m_pimageView->setHidden(!visible); }

bool CGuiImageView::isHidden() const { return m_pimageView ? m_pimageView->isHidden() : true; }

void CGuiImageView::setImage(const char* name) { if (m_pimageView) m_pimageView->setImage(name ? name : ""); }
