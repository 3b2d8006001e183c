/*
 * Holds what the menu bar shows for the item, raising the model version when the image, title or
 * tool tip differs from the stored one.
 */
#include "app/ui/StatusItem.h"

#include "app/ui/View.h"

namespace ui {

StatusItem::StatusItem(double length) : m_length(length) {}

const ClassInfo& StatusItem::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<StatusItem>("StatusItem", &Object::staticClassInfo()).build();
  return info;
}

void StatusItem::setImage(const std::string& name) {
  if (m_image == name) return;
  m_image = name;
  nextModelVersion();
}

void StatusItem::setTitle(const std::string& title) {
  if (m_title == title) return;
  m_title = title;
  nextModelVersion();
}

void StatusItem::setToolTip(const std::string& text) {
  if (m_toolTip == text) return;
  m_toolTip = text;
  nextModelVersion();
}

void StatusItem::setMenu(const std::shared_ptr<Menu>& menu) {
  // Not compared with the old menu, so setting the same one again still raises the version.
  m_menu = menu;
  nextModelVersion();
}

}  // namespace ui
