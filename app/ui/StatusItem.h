// The status item: the program's own corner of the menu bar, beside the main menu (the menu-bar item
// that stays while no window is shown). It shows an image (drawn as a template: one colour on clear)
// or a short title, and opens its own menu when clicked; that menu's items run like the main menu's.
//
// The application holds at most one (Application::setStatusItem); every visible change raises the
// model's version, so the page redraws it.
//
// Threads: main thread only. Ownership: the item owns its menu.
#pragma once

#include <memory>
#include <string>

#include "app/ui/Menu.h"

namespace ui {

class StatusItem : public Object {
 public:
  // An item of this length in points (a square item is as long as the bar is thick, kStatusBarThickness).
  explicit StatusItem(double length = 22);
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }
  // The kind the page draws it as.
  const char* kind() const { return "statusitem"; }

  double length() const { return m_length; }
  const std::string& imageName() const { return m_image; }
  void setImage(const std::string& name);
  const std::string& title() const { return m_title; }
  void setTitle(const std::string& title);
  const std::string& toolTip() const { return m_toolTip; }
  void setToolTip(const std::string& text);
  // The menu a click opens (null: none).
  Menu* menu() const { return m_menu.get(); }
  void setMenu(const std::shared_ptr<Menu>& menu);

 private:
  double m_length;
  std::string m_image;
  std::string m_title;
  std::string m_toolTip;
  std::shared_ptr<Menu> m_menu;
};

// The thickness of the menu bar in points: the length of a square status item.
constexpr double kStatusBarThickness = 22;

}  // namespace ui
