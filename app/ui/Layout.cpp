/*
 * Builds windows, menus, toolbars, drawers and views from JSON layouts and wires them to each
 * other and to an owner. CLoader works in two passes: the make functions create the objects and
 * queue every reference by id as an SConnection, then connect() resolves the queue, so an object
 * may name one that comes later in the text. After that loadLayoutText calls awakeFromNib on the
 * objects and last on the owner. loadNibNamed finds the text, in the added folders first and then
 * among the embedded resources, and keeps the loaded instance in keptNibs under owner and name
 * until releaseNibsOfOwner drops it. The first error ends a load and leaves the caller's instance
 * empty.
 */
#include "app/ui/Layout.h"

#include <jansson.h>

#include <fstream>
#include <map>
#include <sstream>

#include "app/ui/Application.h"
#include "app/ui/Controls.h"
#include "app/ui/Drawer.h"
#include "app/ui/Menu.h"
#include "app/ui/TableView.h"
#include "app/ui/Window.h"
#include "app/ui/resources.h"
#include "foundation/tracelog.h"

namespace ui {

namespace {

// Searched in the order the folders were added. Being a local static, the list is constructed at
// first use, whatever the order of static initialisation.
std::vector<std::string>& layoutFolders() {
  static std::vector<std::string> folders;
  return folders;
}

// The version that loadNibNamed compares with 10.8; 10.12 holds until setSystemVersion is called.
int32_t g_systemMajor = 10;
int32_t g_systemMinor = 12;

// One pending connection, made once every object exists.
struct SConnection {
  enum class EKind { outlet, action, doubleAction, delegate, dataSource, ownerOutlet, parentWindow };
  EKind m_kind;
  // Not owned: the NibInstance, or a menu or toolbar in it, holds the object while the connections
  // are made; for an owner outlet it is the caller's owner.
  Object* m_from;         // the object whose outlet, action or delegate it is
  std::string m_fromName;  // for messages
  std::string m_name;      // outlet or action name
  std::string m_to;        // the id of the object it names ("" for an action without target)
};

// Loads one layout into one NibInstance. The raw pointers in m_ids, m_names and m_connections are
// valid because the instance holds the objects, so a loader must not be used after its instance is
// gone.
class CLoader {
 public:
  CLoader(const std::string& file, Object* owner, NibInstance& instance)
      : m_file(file), m_owner(owner), m_instance(instance) {}

  // Keeps the first message, which is closest to the cause, and ignores later ones. It returns
  // false so that a bool function can return the call itself; functions that return a pointer
  // write "return fail(...), nullptr". A message reads like "main.json: object okButton: unknown
  // class Foo".
  bool fail(const std::string& object, const std::string& what) {
    if (m_error.empty()) m_error = m_file + ": object " + (object.empty() ? "?" : object) + ": " + what;
    return false;
  }
  const std::string& error() const { return m_error; }

  // A missing key and a value of another type both give the empty string; callers that must tell a
  // missing key apart ask has() first.
  static std::string text(json_t* object, const char* key) {
    json_t* value = json_object_get(object, key);
    return json_is_string(value) ? std::string(json_string_value(value)) : std::string();
  }
  static bool has(json_t* object, const char* key) { return json_object_get(object, key) != nullptr; }
  static double number(json_t* object, const char* key, double fallback) {
    json_t* value = json_object_get(object, key);
    return json_is_number(value) ? json_number_value(value) : fallback;
  }
  static bool flag(json_t* object, const char* key, bool fallback) {
    json_t* value = json_object_get(object, key);
    return json_is_boolean(value) ? json_is_true(value) : fallback;
  }
  // Answers false and leaves out untouched unless the value is an array of exactly four. An
  // element that is not a number counts as 0, as json_number_value defines it.
  static bool rect(json_t* object, const char* key, Rect& out) {
    json_t* value = json_object_get(object, key);
    if (!json_is_array(value) || json_array_size(value) != 4) return false;
    double v[4];
    for (size_t i = 0; i < 4; ++i) v[i] = json_number_value(json_array_get(value, i));
    out = Rect{v[0], v[1], v[2], v[3]};
    return true;
  }

  // Makes an object of the named class, registered under its id.
  std::shared_ptr<Object> make(json_t* entry, const ClassInfo& expected) {
    std::string className = text(entry, "class");
    std::string id = text(entry, "id");
    // The name used in error messages: the id, or the class name for an object without one.
    std::string label = id.empty() ? className : id;
    const ClassInfo* info = findClass(className);
    // A class can be registered without a factory; such a class cannot be made from a layout.
    if (!info || !info->m_factory) {
      fail(label, "unknown class " + className);
      return nullptr;
    }
    // The makers downcast the result with static_pointer_cast, which is valid only because of this
    // check.
    if (!info->isKindOf(expected)) {
      fail(label, "class " + className + " is not a " + expected.m_name);
      return nullptr;
    }
    std::shared_ptr<Object> object = info->m_factory();
    if (!id.empty()) {
      if (m_ids.count(id)) {
        fail(label, "id used twice");
        return nullptr;
      }
      m_ids[id] = object.get();
    }
    m_names[object.get()] = label;
    // From here the instance owns the object. Since make() runs before a maker descends to the
    // children, a parent stands before its subviews in m_allObjects and is woken before them.
    m_instance.m_allObjects.push_back(object);
    // Outlets are queued, not set, because the object they name may not have been made yet.
    if (json_t* outlets = json_object_get(entry, "outlets")) {
      const char* key;
      json_t* value;
      json_object_foreach(outlets, key, value) {
        if (!json_is_string(value)) return fail(label, std::string("outlet ") + key + " names no object"), nullptr;
        m_connections.push_back(
            SConnection{SConnection::EKind::outlet, object.get(), label, key, json_string_value(value)});
      }
    }
    return object;
  }

  void addAction(Object* from, const std::string& label, const std::string& action,
                 SConnection::EKind kind = SConnection::EKind::action) {
    // The text before the first dot is the target's id and the rest is the action: "owner.save"
    // gives target "owner" and name "save". Without a dot, "copy" gives an empty target, which
    // connect() turns into a null one. An empty action queues nothing.
    if (action.empty()) return;
    size_t dot = action.find('.');
    std::string target = dot == std::string::npos ? std::string() : action.substr(0, dot);
    std::string name = dot == std::string::npos ? action : action.substr(dot + 1);
    m_connections.push_back(SConnection{kind, from, label, name, target});
  }

  // Makes a view with its whole subtree. The casts below are separate ifs rather than a chain, so
  // a search field gets the settings of a control and then those of a text field. Null means that
  // fail() has already recorded the reason.
  std::shared_ptr<View> makeView(json_t* entry) {
    std::shared_ptr<Object> object = make(entry, View::staticClassInfo());
    if (!object) return nullptr;
    auto view = std::static_pointer_cast<View>(object);
    // A reference into a std::map stays valid while the nested makeView calls below insert more
    // names.
    const std::string& label = m_names[object.get()];
    view->setIdentifier(text(entry, "id"));
    Rect frame;
    if (rect(entry, "frame", frame)) view->setFrame(frame);
    view->setHidden(flag(entry, "hidden", false));
    view->setTag(static_cast<int32_t>(number(entry, "tag", 0)));
    if (auto* control = dynamic_cast<Control*>(view.get())) {
      control->setEnabled(flag(entry, "enabled", true));
      if (has(entry, "text")) control->setStringValue(text(entry, "text"));
      addAction(control, label, text(entry, "action"));
    }
    if (auto* button = dynamic_cast<Button*>(view.get())) {
      std::string type = text(entry, "buttonType");
      // A missing type or "push" keeps the push button the constructor made; any other unlisted
      // word fails the load.
      if (type == "checkBox") button->setButtonType(Button::EType::checkBox);
      else if (type == "radio") button->setButtonType(Button::EType::radio);
      else if (!type.empty() && type != "push") return fail(label, "unknown button type " + type), nullptr;
      button->setBezelStyle(static_cast<int32_t>(number(entry, "bezel", 1)));
      button->setState(static_cast<int32_t>(number(entry, "state", 0)));
      button->setImage(text(entry, "image"));
      button->setKeyEquivalent(text(entry, "keyEquivalent"));
    }
    if (auto* field = dynamic_cast<TextField*>(view.get())) {
      field->setEditable(flag(entry, "editable", true));
      field->setSecure(flag(entry, "secure", false));
      field->setPlaceholder(text(entry, "placeholder"));
      // An empty name is queued as well and sets a null delegate, whereas an absent key leaves the
      // field as it is.
      if (has(entry, "delegate"))
        m_connections.push_back(SConnection{SConnection::EKind::delegate, field, label, "delegate", text(entry, "delegate")});
    }
    if (auto* popUp = dynamic_cast<PopUpButton*>(view.get())) {
      json_t* items = json_object_get(entry, "items");
      size_t i;
      json_t* item;
      // When "items" is absent the array is null, and jansson reports size 0 for it, so the loop
      // does not run. An item that is not a string still gets an empty title, which keeps the
      // later indexes in step with the file.
      json_array_foreach(items, i, item) popUp->addItemWithTitle(json_is_string(item) ? json_string_value(item) : "");
      // Comes after the items are added, since an index outside them selects nothing. The default
      // is the first item, or -1 for an empty pop-up.
      popUp->selectItemAtIndex(static_cast<int32_t>(number(entry, "selected", popUp->numberOfItems() ? 0 : -1)));
    }
    if (auto* stepper = dynamic_cast<Stepper*>(view.get())) {
      stepper->minValue = number(entry, "min", 0);
      stepper->maxValue = number(entry, "max", 100);
      stepper->increment = number(entry, "increment", 1);
      if (has(entry, "value")) stepper->setDoubleValue(number(entry, "value", 0));
    }
    if (auto* image = dynamic_cast<ImageView*>(view.get())) image->setImage(text(entry, "image"));
    if (auto* progress = dynamic_cast<ProgressIndicator*>(view.get())) {
      progress->setIndeterminate(flag(entry, "indeterminate", false));
      progress->setMinValue(number(entry, "min", 0));
      progress->setMaxValue(number(entry, "max", 100));
      progress->setDoubleValue(number(entry, "value", 0));
    }
    if (auto* textView = dynamic_cast<TextView*>(view.get())) {
      textView->setEditable(flag(entry, "editable", true));
      // TextView is no Control, so the "text" key was not handled by the control block above; the
      // same goes for Box below.
      if (has(entry, "text")) textView->setString(text(entry, "text"));
    }
    if (auto* box = dynamic_cast<Box*>(view.get())) box->setTitle(text(entry, "text"));
    if (auto* table = dynamic_cast<TableView*>(view.get())) {
      json_t* columns = json_object_get(entry, "columns");
      size_t i;
      json_t* columnEntry;
      json_array_foreach(columns, i, columnEntry) {
        json_t* withClass = json_object_get(columnEntry, "class");
        std::shared_ptr<TableColumn> column;
        // A column that names a class goes through make() and can have outlets and a class of its
        // own. One without is a plain TableColumn, added to m_allObjects by hand so that it too is
        // kept and woken.
        if (withClass) {
          std::shared_ptr<Object> made = make(columnEntry, TableColumn::staticClassInfo());
          if (!made) return nullptr;
          column = std::static_pointer_cast<TableColumn>(made);
        } else {
          column = std::make_shared<TableColumn>();
          m_instance.m_allObjects.push_back(column);
          if (!text(columnEntry, "id").empty()) m_ids[text(columnEntry, "id")] = column.get();
        }
        column->m_identifier = text(columnEntry, "identifier");
        column->m_headerTitle = text(columnEntry, "title");
        column->m_width = number(columnEntry, "width", 100);
        column->m_cellKind = text(columnEntry, "cell");
        column->m_hidden = flag(columnEntry, "hidden", false);
        column->m_editable = flag(columnEntry, "editable", false);
        table->addTableColumn(column);
      }
      table->setAllowsEmptySelection(flag(entry, "allowsEmptySelection", true));
      table->setRowHeight(number(entry, "rowHeight", 19));
      addAction(table, label, text(entry, "doubleAction"), SConnection::EKind::doubleAction);
      if (has(entry, "dataSource"))
        m_connections.push_back(
            SConnection{SConnection::EKind::dataSource, table, label, "dataSource", text(entry, "dataSource")});
      if (has(entry, "delegate"))
        m_connections.push_back(SConnection{SConnection::EKind::delegate, table, label, "delegate", text(entry, "delegate")});
    }
    if (auto* tabs = dynamic_cast<TabView*>(view.get())) {
      json_t* items = json_object_get(entry, "tabs");
      size_t i;
      json_t* item;
      json_array_foreach(items, i, item) {
        // A tab without a "view" gets an empty page, so tab indexes still match the file.
        std::shared_ptr<View> page = std::make_shared<View>();
        if (json_t* pageEntry = json_object_get(item, "view")) {
          page = makeView(pageEntry);
          if (!page) return nullptr;
        }
        tabs->addItem(text(item, "label"), page);
      }
      // Must follow the loop: an index outside the items changes nothing, so an earlier call would
      // be lost.
      if (has(entry, "selected")) tabs->selectTabViewItemAtIndex(static_cast<int32_t>(number(entry, "selected", 0)));
      tabs->setTabless(flag(entry, "tabless", false));
    }
    if (!addSubviews(*view, json_object_get(entry, "subviews"))) return nullptr;
    return view;
  }

  // Adds the children in file order, which matters for a ScrollView, whose first subview is its
  // document view. The first child that fails ends the loop, and the false travels up through each
  // enclosing makeView. A missing list is an empty one and succeeds.
  bool addSubviews(View& parent, json_t* list) {
    size_t i;
    json_t* entry;
    json_array_foreach(list, i, entry) {
      std::shared_ptr<View> child = makeView(entry);
      if (!child) return false;
      parent.addSubview(child);
    }
    return true;
  }

  // Makes a menu and, by recursion, its submenus. Items are created by the menu and not by make(),
  // so they have no class or outlets in the layout and get no awakeFromNib from the loader.
  std::shared_ptr<Menu> makeMenu(json_t* entry) {
    std::shared_ptr<Object> object = make(entry, Menu::staticClassInfo());
    if (!object) return nullptr;
    auto menu = std::static_pointer_cast<Menu>(object);
    menu->m_title = text(entry, "title");
    size_t i;
    json_t* itemEntry;
    json_array_foreach(json_object_get(entry, "items"), i, itemEntry) {
      if (flag(itemEntry, "separator", false)) {
        menu->addSeparator();
        continue;
      }
      // The action is left empty here; addAction queues it and connect() fills in target and
      // action together.
      MenuItem* item = menu->addItem(text(itemEntry, "title"), std::string(), static_cast<int32_t>(number(itemEntry, "tag", 0)));
      item->m_keyEquivalent = text(itemEntry, "keyEquivalent");
      if (!text(itemEntry, "id").empty()) m_ids[text(itemEntry, "id")] = item;
      // Items get a path as their label, so an error names for example "File/Open".
      addAction(item, menu->m_title + "/" + item->m_title, text(itemEntry, "action"));
      if (json_t* submenu = json_object_get(itemEntry, "submenu")) {
        // make() insists on a class, so a submenu without one gets "Menu" written into the parsed
        // tree. json_object_set_new takes over the reference to the new string, so there is
        // nothing to release here.
        if (!has(submenu, "class")) json_object_set_new(submenu, "class", json_string("Menu"));
        item->m_submenu = makeMenu(submenu);
        if (!item->m_submenu) return nullptr;
      }
    }
    return menu;
  }

  // Items are made directly, not through make(), so the loader does not wake them. The toolbar's
  // m_items keeps them alive, which the raw pointers in m_ids and in the queued actions depend on.
  std::shared_ptr<Toolbar> makeToolbar(json_t* entry) {
    std::shared_ptr<Object> object = make(entry, Toolbar::staticClassInfo());
    if (!object) return nullptr;
    auto toolbar = std::static_pointer_cast<Toolbar>(object);
    size_t i;
    json_t* itemEntry;
    json_array_foreach(json_object_get(entry, "items"), i, itemEntry) {
      auto item = std::make_shared<ToolbarItem>();
      item->m_label = text(itemEntry, "label");
      item->m_paletteLabel = item->m_label;
      item->m_image = text(itemEntry, "image");
      item->m_tag = static_cast<int32_t>(number(itemEntry, "tag", 0));
      item->m_attention = flag(itemEntry, "attention", false);
      if (!text(itemEntry, "id").empty()) m_ids[text(itemEntry, "id")] = item.get();
      addAction(item.get(), "toolbar/" + item->m_label, text(itemEntry, "action"));
      toolbar->m_items.push_back(item);
    }
    return toolbar;
  }

  std::shared_ptr<Window> makeWindow(json_t* entry) {
    std::shared_ptr<Object> object = make(entry, Window::staticClassInfo());
    if (!object) return nullptr;
    auto window = std::static_pointer_cast<Window>(object);
    const std::string& label = m_names[object.get()];
    window->setTitle(text(entry, "title"));
    window->setClosable(flag(entry, "closable", true));
    window->setPanel(flag(entry, "panel", false));
    json_t* minSize = json_object_get(entry, "minSize");
    // A missing or non-array value has size 0 in jansson, so this test also covers a window
    // without limits.
    if (json_array_size(minSize) == 2)
      window->setMinSize(Size{json_number_value(json_array_get(minSize, 0)), json_number_value(json_array_get(minSize, 1))});
    json_t* maxSize = json_object_get(entry, "maxSize");
    if (json_array_size(maxSize) == 2)
      window->setMaxSize(Size{json_number_value(json_array_get(maxSize, 0)), json_number_value(json_array_get(maxSize, 1))});
    Rect frame;
    if (rect(entry, "frame", frame)) window->setFrame(frame);
    if (json_t* content = json_object_get(entry, "contentView")) {
      std::shared_ptr<View> view = makeView(content);
      if (!view) return nullptr;
      window->setContentView(view);
      // The content view fills the window whatever frame its own entry gave, so this has to come
      // after both the window's setFrame and makeView.
      window->contentView()->setFrame(Rect{0, 0, window->frame().width, window->frame().height});
    }
    // Runs after any "contentView" has been put in place, so the "content" views land in that view
    // and not in the one it replaced.
    if (!addSubviews(*window->contentView(), json_object_get(entry, "content"))) return nullptr;
    if (json_t* toolbar = json_object_get(entry, "toolbar")) {
      if (!has(toolbar, "class")) json_object_set_new(toolbar, "class", json_string("Toolbar"));
      std::shared_ptr<Toolbar> made = makeToolbar(toolbar);
      if (!made) return nullptr;
      window->setToolbar(made);
    }
    if (has(entry, "delegate"))
      m_connections.push_back(SConnection{SConnection::EKind::delegate, window.get(), label, "delegate", text(entry, "delegate")});
    return window;
  }

  // Reads an array of two numbers as rect() reads four. On false, out keeps its former value;
  // makeDrawer uses one variable for three keys and so must check each answer.
  static bool size(json_t* object, const char* key, Size& out) {
    json_t* value = json_object_get(object, key);
    if (!json_is_array(value) || json_array_size(value) != 2) return false;
    out = Size{json_number_value(json_array_get(value, 0)), json_number_value(json_array_get(value, 1))};
    return true;
  }

  std::shared_ptr<Drawer> makeDrawer(json_t* entry) {
    std::shared_ptr<Object> object = make(entry, Drawer::staticClassInfo());
    if (!object) return nullptr;
    auto drawer = std::static_pointer_cast<Drawer>(object);
    const std::string& label = m_names[object.get()];
    // The limits first, so the content size is clamped by the file's own limits.
    Size value;
    if (size(entry, "minContentSize", value)) drawer->setMinContentSize(value);
    if (size(entry, "maxContentSize", value)) drawer->setMaxContentSize(value);
    if (size(entry, "contentSize", value)) drawer->setContentSize(value);
    if (has(entry, "edge")) {
      int32_t edge = static_cast<int32_t>(number(entry, "edge", 1));
      // The number is cast to ERectEdge, which names 0 to 3, so 4 fails with "unknown edge 4". A
      // value that is not a number falls back to 1, the bottom edge.
      if (edge < 0 || edge > 3) return fail(label, "unknown edge " + std::to_string(edge)), nullptr;
      drawer->setPreferredEdge(static_cast<ERectEdge>(edge));
    }
    if (json_t* content = json_object_get(entry, "contentView")) {
      std::shared_ptr<View> view = makeView(content);
      if (!view) return nullptr;
      drawer->setContentView(view);
    }
    // Queued because the window may stand after the drawer in the file.
    if (has(entry, "parentWindow"))
      m_connections.push_back(
          SConnection{SConnection::EKind::parentWindow, drawer.get(), label, "parentWindow", text(entry, "parentWindow")});
    if (has(entry, "delegate"))
      m_connections.push_back(SConnection{SConnection::EKind::delegate, drawer.get(), label, "delegate", text(entry, "delegate")});
    return drawer;
  }

  // Turns an id into an object. "owner" and "app" are looked at before the ids of the file, so an
  // object with one of these ids cannot be reached by it. "app" means the application's delegate
  // and not the application; it is null when no application exists.
  Object* resolve(const std::string& id) {
    if (id == "owner") return m_owner;
    if (id == "app") return Application::shared() ? Application::shared()->delegate() : nullptr;
    auto found = m_ids.find(id);
    return found == m_ids.end() ? nullptr : found->second;
  }

  // Makes the queued connections in the order they were found and stops at the first that fails.
  // Those made before it stay made, but loadLayoutText then throws the objects away; an outlet
  // already set on the owner is not reset here.
  bool connect() {
    for (const SConnection& c : m_connections) {
      Object* to = c.m_to.empty() ? nullptr : resolve(c.m_to);
      // An empty name means null on purpose. "app" may also come out null, so a layout can be
      // loaded without an application or before its delegate is set; any other name must resolve.
      if (!c.m_to.empty() && !to && !(c.m_to == "app"))
        return fail(c.m_fromName, c.m_name + " names unknown object " + c.m_to);
      switch (c.m_kind) {
        case SConnection::EKind::outlet:
        case SConnection::EKind::ownerOutlet: {
          const ClassInfo::FOutletSetter* setter = c.m_from->classInfo().findOutlet(c.m_name);
          if (!setter) return fail(c.m_fromName, "unknown outlet " + c.m_name);
          // The setter decides whether the object fits the outlet's type; false from it becomes a
          // load error instead of a wrongly typed pointer.
          if (!(*setter)(*c.m_from, to)) return fail(c.m_fromName, "outlet " + c.m_name + " cannot hold " + c.m_to);
          break;
        }
        case SConnection::EKind::doubleAction:
        case SConnection::EKind::action: {
          // Checks the name against the target's class now, so a misspelt action fails the load
          // and not the first click. With no target there is no class to check, and the name is
          // taken as it stands.
          if (to && !to->classInfo().findAction(c.m_name)) return fail(c.m_fromName, "unknown action " + c.m_name);
          if (c.m_kind == SConnection::EKind::doubleAction) {
            // A table's single and double actions go to one target.
            auto* table = static_cast<TableView*>(c.m_from);
            table->setTarget(to);
            table->setDoubleAction(c.m_name);
          } else if (auto* control = dynamic_cast<Control*>(c.m_from)) {
            control->setTarget(to);
            control->setAction(c.m_name);
          } else if (auto* item = dynamic_cast<MenuItem*>(c.m_from)) {
            item->m_target = to;
            item->m_action = c.m_name;
          } else if (auto* toolbarItem = dynamic_cast<ToolbarItem*>(c.m_from)) {
            toolbarItem->m_target = to;
            toolbarItem->m_action = c.m_name;
          }
          break;
        }
        case SConnection::EKind::parentWindow: {
          auto* window = dynamic_cast<Window*>(to);
          // A null target is allowed and leaves the drawer without a window; an object of another
          // class is an error.
          if (to && !window) return fail(c.m_fromName, "parent window " + c.m_to + " is no window");
          static_cast<Drawer*>(c.m_from)->setParentWindow(window);
          break;
        }
        case SConnection::EKind::delegate:
          if (auto* window = dynamic_cast<Window*>(c.m_from)) {
            window->setDelegate(to);
          } else if (auto* drawer = dynamic_cast<Drawer*>(c.m_from)) {
            drawer->setDelegate(to);
          } else if (auto* field = dynamic_cast<TextField*>(c.m_from)) {
            // Windows and drawers take any Object as delegate, but a text field calls through an
            // interface, so the object is cast across to it. A null result is an error only when
            // an object was named; tables follow the same rule.
            auto* delegate = dynamic_cast<ITextFieldDelegate*>(to);
            if (to && !delegate) return fail(c.m_fromName, "delegate " + c.m_to + " is no text field delegate");
            field->setDelegate(delegate);
          } else if (auto* table = dynamic_cast<TableView*>(c.m_from)) {
            auto* delegate = dynamic_cast<ITableViewDelegate*>(to);
            if (to && !delegate) return fail(c.m_fromName, "delegate " + c.m_to + " is no table delegate");
            table->setDelegate(delegate);
          }
          break;
        case SConnection::EKind::dataSource:
          // Every data source connection starts from a TableView, so an outline that gets here is
          // a table too. It has to be tested first, or the table branch would take it and ask for
          // the wrong interface.
          if (auto* outline = dynamic_cast<OutlineView*>(c.m_from)) {
            auto* source = dynamic_cast<IOutlineViewDataSource*>(to);
            if (to && !source) return fail(c.m_fromName, "data source " + c.m_to + " is no outline data source");
            outline->setOutlineDataSource(source);
          } else if (auto* table = dynamic_cast<TableView*>(c.m_from)) {
            auto* source = dynamic_cast<ITableViewDataSource*>(to);
            if (to && !source) return fail(c.m_fromName, "data source " + c.m_to + " is no table data source");
            table->setDataSource(source);
          }
          break;
      }
    }
    return true;
  }

  // Parses the text and frees the tree in one place, whichever way loadRoot returns. Names are
  // copied into std::string along the way, so no object refers to the tree afterwards.
  bool load(const std::string& text) {
    json_error_t error;
    json_t* root = json_loads(text.c_str(), 0, &error);
    if (!root) return fail("", std::string("cannot parse layout: ") + error.text + " (line " + std::to_string(error.line) + ")");
    bool ok = loadRoot(root);
    json_decref(root);
    return ok;
  }

  // Makes the objects in file order, queues the owner's outlets and connects last, when all ids
  // are known.
  bool loadRoot(json_t* root) {
    json_t* objects = json_object_get(root, "objects");
    if (!json_is_array(objects)) return fail("", "no objects");
    m_instance.m_name = text(root, "nib");
    size_t i;
    json_t* entry;
    json_array_foreach(objects, i, entry) {
      std::string className = text(entry, "class");
      const ClassInfo* info = findClass(className);
      if (!info) return fail(text(entry, "id").empty() ? className : text(entry, "id"), "unknown class " + className);
      std::shared_ptr<Object> made;
      // The class picks the maker, because each reads different keys. An object that is none of
      // these kinds, such as a controller, gets its id and outlets from make() and nothing more.
      if (info->isKindOf(Window::staticClassInfo())) made = makeWindow(entry);
      else if (info->isKindOf(Menu::staticClassInfo())) made = makeMenu(entry);
      else if (info->isKindOf(Toolbar::staticClassInfo())) made = makeToolbar(entry);
      else if (info->isKindOf(Drawer::staticClassInfo())) made = makeDrawer(entry);
      else if (info->isKindOf(View::staticClassInfo())) made = makeView(entry);
      else made = make(entry, Object::staticClassInfo());
      if (!made) return false;
      // Holds the entries of "objects" themselves; nested views, pages and submenus are in
      // m_allObjects alone.
      m_instance.m_topLevelObjects.push_back(made);
    }
    if (json_t* ownerOutlets = json_object_get(root, "ownerOutlets")) {
      if (!m_owner) return fail("owner", "owner outlets without an owner");
      const char* key;
      json_t* value;
      json_object_foreach(ownerOutlets, key, value) {
        // A value that is not a string becomes an empty name and so sets the owner's outlet to
        // null, unlike in an object's own outlets, where it is an error.
        m_connections.push_back(SConnection{SConnection::EKind::ownerOutlet, m_owner, "owner", key,
                                            json_is_string(value) ? json_string_value(value) : ""});
      }
    }
    if (!connect()) return false;
    return true;
  }

 private:
  std::string m_file;
  Object* m_owner;
  NibInstance& m_instance;
  std::string m_error;
  std::map<std::string, Object*> m_ids;
  std::map<Object*, std::string> m_names;
  std::vector<SConnection> m_connections;
};

// Holds the loaded instances, and with them their objects, by owner address and layout name.
// Layouts loaded without an owner share the null address.
std::map<std::pair<const Object*, std::string>, std::shared_ptr<NibInstance>>& keptNibs() {
  static std::map<std::pair<const Object*, std::string>, std::shared_ptr<NibInstance>> kept;
  return kept;
}

}  // namespace

void loadLayoutText(const std::string& text, const std::string& fileName, Object* owner, NibInstance& instance,
                    EErrorCode& status) {
  // Loads into a local instance, so the caller never sees a half-built one: it gets the complete
  // result or, on failure, an empty instance and a failed status.
  NibInstance loaded;
  CLoader loader(fileName, owner, loaded);
  if (!loader.load(text)) {
    status.setFailure(TString(loader.error().c_str()));
    instance = NibInstance();
    return;
  }
  // Everything is connected: now the objects may act on their outlets.
  for (auto& object : loaded.m_allObjects) object->awakeFromNib();
  // The owner comes last, so in its awakeFromNib it finds the loaded objects already awake.
  if (owner) owner->awakeFromNib();
  instance = std::move(loaded);
  status.clear();
}

void addLayoutFolder(const std::string& folder) { layoutFolders().push_back(folder); }

// The first folder that has the file wins, so a file on disk stands in for a built-in layout of
// the same name. The result is empty when there is none; an empty file gives the same answer, and
// the search does not go on past it.
std::string layoutTextNamed(const std::string& name) {
  for (const std::string& folder : layoutFolders()) {
    std::ifstream file(folder + "/" + name + ".json", std::ios::binary);
    if (!file) continue;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  const std::string* builtIn = embeddedResource("layouts/" + name + ".json");
  return builtIn ? *builtIn : std::string();
}

std::vector<std::string> builtInLayoutNames() {
  std::vector<std::string> names;
  for (const std::string& path : embeddedResourceNames()) {
    // "layouts/" has 8 characters and ".json" has 5, hence 13. "layouts/main.json" has 17, so
    // substr(8, 4) gives "main". The length test also keeps the unsigned subtractions from
    // wrapping on short paths.
    if (path.rfind("layouts/", 0) != 0 || path.size() < 13 || path.substr(path.size() - 5) != ".json") continue;
    names.push_back(path.substr(8, path.size() - 13));
  }
  return names;
}

void setSystemVersion(int32_t major, int32_t minor) {
  g_systemMajor = major;
  g_systemMinor = minor;
}

void systemVersion(int32_t& major, int32_t& minor) {
  major = g_systemMajor;
  minor = g_systemMinor;
}

}  // namespace ui

// Loads a layout by name and keeps it for the owner. On failure nothing is kept and
// topLevelObjects is left untouched.
bool loadNibNamed(const char* name, ui::Object* owner, std::vector<std::shared_ptr<ui::Object>>* topLevelObjects,
                  EErrorCode& status) {
  std::string text = ui::layoutTextNamed(name);
  if (text.empty()) {
    status.setFailuref("cannot load layout %s, no such layout", name);
    return false;
  }
  auto instance = std::make_shared<ui::NibInstance>();
  ui::loadLayoutText(text, std::string(name) + ".json", owner, *instance, status);
  if (status.isFailure()) return false;
  // The older loader of systems before 10.8 hands out no top-level objects.
  bool modern = ui::g_systemMajor > 10 || (ui::g_systemMajor == 10 && ui::g_systemMinor >= 8);
  if (topLevelObjects && modern) *topLevelObjects = instance->m_topLevelObjects;
  // Loading the same name again for the same owner replaces the entry; the earlier objects then
  // live on only where someone else holds them.
  ui::keptNibs()[{owner, name}] = instance;
  return true;
}

// For callers that need no error details: the reason for a failure goes to the log.
bool loadNibNamed(const char* name, ui::Object* owner, std::vector<std::shared_ptr<ui::Object>>* topLevelObjects) {
  EErrorCode status;
  bool loaded = loadNibNamed(name, owner, topLevelObjects, status);
  if (!loaded) logMessage(kTraceAlways, "%s", status.m_message.c_str());
  return loaded;
}

// Drops the instances kept for this owner. The pointer is only compared, not followed. An entry
// left behind after its owner is destroyed would be taken for that of a new object at the same
// address, so call this while the owner still exists.
void releaseNibsOfOwner(const ui::Object* owner) {
  auto& kept = ui::keptNibs();
  for (auto it = kept.begin(); it != kept.end();)
    if (it->first.first == owner) it = kept.erase(it);
    else ++it;
}
