/*
 * Passes an image name to the image view, null becoming empty text.
 */
#include "app/ui/CGuiImageView.h"

ui::Object* CGuiImageView::object() const { return m_pimageView; }

void CGuiImageView::setImage(const char* name) { if (m_pimageView) m_pimageView->setImage(name ? name : ""); }
