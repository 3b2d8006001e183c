// Menus and toolbars. A menu holds items (title, action, target, tag, check state, submenu, or a
// separator); a toolbar holds items (label, palette label, image, action, tag). Neither is a view:
// the application holds the main menu and the status item's menu, a window holds its toolbar, and the
// window page draws them as a menu bar and a row of buttons.
//
// Validation: before a menu or toolbar is shown, update() asks each item's target (or the application
// delegate) through IUserInterfaceValidation, when it implements it, whether the item is enabled.
//
// Threads: main thread only. Targets are not owned; a menu owns its items, an item its submenu.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/ui/Object.h"

namespace ui {

class Menu;
class MenuItem;
class ToolbarItem;

// Implemented by a target that decides whether an item is usable now.
class IUserInterfaceValidation {
 public:
  virtual ~IUserInterfaceValidation() = default;
  virtual bool validateMenuItem(MenuItem& item) { (void)item; return true; }
  virtual bool validateToolbarItem(ToolbarItem& item) { (void)item; return true; }
};

class MenuItem : public Object {
 public:
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }

  std::string m_title;
  std::string m_action;
  Object* m_target = nullptr;
  int32_t m_tag = 0;
  int32_t m_state = 0;  // 0 off, 1 checked
  bool m_separator = false;
  bool m_enabled = true;
  std::string m_keyEquivalent;
  std::shared_ptr<Menu> m_submenu;

  // A person chose the item: sends its action to the target (or the application delegate).
  bool userClick();
  void changed();
};

class Menu : public Object {
 public:
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }

  std::string m_title;
  std::vector<std::shared_ptr<MenuItem>> m_items;

  MenuItem* addItem(const std::string& title, const std::string& action, int32_t tag = 0);
  void addSeparator();
  void removeAllItems();
  // The first item with this tag (searching submenus too), or null.
  MenuItem* itemWithTag(int32_t tag);
  MenuItem* findItemWithId(int64_t id);
  // Runs the validation of every item (submenus included).
  void update();
  void changed();
};

class ToolbarItem : public Object {
 public:
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }

  std::string m_label;
  std::string m_paletteLabel;
  std::string m_image;
  std::string m_action;
  Object* m_target = nullptr;
  int32_t m_tag = 0;
  bool m_enabled = true;
  bool m_attention = false;  // drawn with a mark that asks for attention
  bool m_selected = false;   // drawn as the chosen one of items that turn a window's pages

  bool userClick();
  // A change a person could see: the window whose toolbar holds the item is drawn anew. Main thread.
  void changed();
};

class Toolbar : public Object {
 public:
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }

  std::vector<std::shared_ptr<ToolbarItem>> m_items;
  // Asks the targets whether their items are enabled (IUserInterfaceValidation).
  void validateVisibleItems();
  ToolbarItem* findItemWithId(int64_t id);
  // Items added, removed or changed: the window that shows the toolbar is drawn anew. Main thread.
  void changed();
};

}  // namespace ui
