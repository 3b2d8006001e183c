/*
 * Routes clicks on menu and toolbar items to their targets as named actions, and works out which
 * items are enabled. Clicks and validation resolve the target in the same way, falling back to the
 * application delegate, so the object asked about an item is the one that would receive its
 * action. Changes advance the global model version; toolbar changes also mark the windows that
 * show the toolbar.
 */
#include "app/ui/Menu.h"

#include "app/ui/Application.h"
#include "app/ui/View.h"
#include "app/ui/Window.h"

namespace ui {

namespace {

// Null when the item has no target and there is no application or delegate; callers must handle
// that.
Object* effectiveTarget(Object* target) {
  if (target) return target;
  Application* app = Application::shared();
  return app ? app->delegate() : nullptr;
}

// The page redraws a window's toolbar only with the window, so a change of a toolbar or of one of its
// items (a label, the enabled state) marks the window that shows it; the global stamp alone reaches the
// page's menus, not its windows.
void markWindowOf(const Toolbar* toolbar, const ToolbarItem* item) {
  Application* app = Application::shared();
  if (!app) return;
  for (const auto& window : app->windows()) {
    Toolbar* shown = window->toolbar();
    if (!shown) continue;
    // Callers pass either the toolbar or the item and null for the other. Since shown is not null
    // here, a null toolbar cannot match, and the item search decides.
    bool holds = shown == toolbar;
    for (const auto& each : shown->m_items) holds = holds || each.get() == item;
    if (holds) window->changed();
  }
}

// False when no receiver is found, the action is empty, or performAction declines it.
bool send(Object* target, const std::string& action, Object* sender) {
  Object* to = effectiveTarget(target);
  return to && !action.empty() && to->performAction(action, sender);
}

}  // namespace

const ClassInfo& MenuItem::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<MenuItem>("MenuItem", &Object::staticClassInfo()).build();
  return info;
}

bool MenuItem::userClick() {
  if (!m_enabled || m_separator) return false;
  return send(m_target, m_action, this);
}

void MenuItem::changed() { nextModelVersion(); }

const ClassInfo& Menu::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<Menu>("Menu", &Object::staticClassInfo()).build();
  return info;
}

// The menu keeps ownership; the returned pointer is for setting further fields, such as target or
// submenu.
MenuItem* Menu::addItem(const std::string& title, const std::string& action, int32_t tag) {
  auto item = std::make_shared<MenuItem>();
  item->m_title = title;
  item->m_action = action;
  item->m_tag = tag;
  m_items.push_back(item);
  changed();
  return item.get();
}

void Menu::addSeparator() {
  auto item = std::make_shared<MenuItem>();
  item->m_separator = true;
  m_items.push_back(item);
  changed();
}

// Pointers from addItem dangle after this unless something else shares the items.
void Menu::removeAllItems() {
  m_items.clear();
  changed();
}

MenuItem* Menu::itemWithTag(int32_t tag) {
  for (auto& item : m_items) {
    // Separators keep the default tag 0, so without this check a search for tag 0 could return
    // one. An item is tested before its submenu, depth first.
    if (item->m_tag == tag && !item->m_separator) return item.get();
    if (item->m_submenu)
      if (MenuItem* found = item->m_submenu->itemWithTag(tag)) return found;
  }
  return nullptr;
}

MenuItem* Menu::findItemWithId(int64_t id) {
  for (auto& item : m_items) {
    if (item->objectId() == id) return item.get();
    if (item->m_submenu)
      if (MenuItem* found = item->m_submenu->findItemWithId(id)) return found;
  }
  return nullptr;
}

void Menu::update() {
  for (auto& item : m_items) {
    if (item->m_separator) continue;
    if (item->m_submenu) item->m_submenu->update();
    // The cast gives null both for a missing target and for one without the interface; either way
    // the item becomes enabled, overriding an m_enabled set to false by hand.
    auto* validator = dynamic_cast<IUserInterfaceValidation*>(effectiveTarget(item->m_target));
    bool enabled = validator ? validator->validateMenuItem(*item) : true;
    // Only a flip counts as a change, so repeated validation with the same answers leaves the
    // model version alone.
    if (enabled != item->m_enabled) {
      item->m_enabled = enabled;
      changed();
    }
  }
}

void Menu::changed() { nextModelVersion(); }

const ClassInfo& ToolbarItem::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<ToolbarItem>("ToolbarItem", &Object::staticClassInfo()).build();
  return info;
}

bool ToolbarItem::userClick() {
  if (!m_enabled) return false;
  return send(m_target, m_action, this);
}

void ToolbarItem::changed() {
  nextModelVersion();
  markWindowOf(nullptr, this);
}

const ClassInfo& Toolbar::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<Toolbar>("Toolbar", &Object::staticClassInfo()).build();
  return info;
}

void Toolbar::validateVisibleItems() {
  for (auto& item : m_items) {
    auto* validator = dynamic_cast<IUserInterfaceValidation*>(effectiveTarget(item->m_target));
    bool enabled = validator ? validator->validateToolbarItem(*item) : true;
    if (enabled != item->m_enabled) {
      item->m_enabled = enabled;
      // Runs once per flipped item, and marks the window through the toolbar rather than the item.
      changed();
    }
  }
}

ToolbarItem* Toolbar::findItemWithId(int64_t id) {
  for (auto& item : m_items)
    if (item->objectId() == id) return item.get();
  return nullptr;
}

void Toolbar::changed() {
  nextModelVersion();
  markWindowOf(this, nullptr);
}

}  // namespace ui
