// The object model of the interface layer: every window, view, control, menu, controller and carrier
// is a ui::Object. A class describes itself once, in a ClassInfo: its name, its base, how a layout
// makes one, and the outlets and actions a layout may connect by name. Class names are what layout
// files say in "class"; the registry below turns them into objects.
//
// Ownership: objects live in std::shared_ptr. A layout's objects are owned by its NibInstance (see
// Layout.h), views by their superview, windows by the application while they are on screen. Outlets,
// targets and delegates are plain pointers that never own.
//
// Threads: objects are made, changed and read on the main thread only; the registry is filled on
// the main thread before the first layout loads and only read afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class Object;

// What a class tells the layout loader and the event path about itself.
struct ClassInfo {
  using FOutletSetter = std::function<bool(Object& self, Object* value)>;  // false: wrong kind of object
  using FAction = std::function<void(Object& self, Object* sender)>;

  std::string m_name;
  const ClassInfo* m_base = nullptr;
  std::function<std::shared_ptr<Object>()> m_factory;  // null for classes a layout cannot make
  std::map<std::string, FOutletSetter> m_outlets;
  std::map<std::string, FAction> m_actions;

  // The outlet or action of this class or its nearest base that has it; null when none has.
  const FOutletSetter* findOutlet(const std::string& name) const;
  const FAction* findAction(const std::string& name) const;
  // True when this class is `other` or derives from it.
  bool isKindOf(const ClassInfo& other) const;
};

// Builds a ClassInfo with typed outlets and actions, so a wrong member type fails to compile:
//   static const ClassInfo info = ClassBuilder<NewFolder>("NewFolder", &Object::staticClassInfo())
//       .outlet("m_newFolderName", &NewFolder::m_newFolderName)
//       .action("onOk:", &NewFolder::onOk)
//       .build();
template <class C>
class ClassBuilder {
 public:
  ClassBuilder(const char* name, const ClassInfo* base, bool creatable = true) {
    m_info.m_name = name;
    m_info.m_base = base;
    if constexpr (std::is_default_constructible_v<C>) {
      if (creatable) m_info.m_factory = [] { return std::static_pointer_cast<Object>(std::make_shared<C>()); };
    }
  }
  // An outlet: a pointer member that the loader fills with the named object when it is a T.
  template <class T>
  ClassBuilder& outlet(const char* name, T* C::*member) {
    m_info.m_outlets[name] = [member](Object& self, Object* value) {
      T* typed = value ? dynamic_cast<T*>(value) : nullptr;
      if (value && !typed) return false;
      static_cast<C&>(self).*member = typed;
      return true;
    };
    return *this;
  }
  // An action: a member function taking the sender.
  ClassBuilder& action(const char* name, void (C::*method)(Object* sender)) {
    m_info.m_actions[name] = [method](Object& self, Object* sender) { (static_cast<C&>(self).*method)(sender); };
    return *this;
  }
  ClassInfo build() { return m_info; }

 private:
  ClassInfo m_info;
};

class Object : public std::enable_shared_from_this<Object> {
 public:
  Object();
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // The class description of the object's own class (every registered class overrides it).
  virtual const ClassInfo& classInfo() const { return staticClassInfo(); }
  static const ClassInfo& staticClassInfo();
  const std::string& className() const { return classInfo().m_name; }
  bool isKindOf(const ClassInfo& other) const { return classInfo().isKindOf(other); }

  // Sent by the layout loader once every object of the layout is connected: first to each loaded
  // object in the order of the file, then to the owner. Translated classes put their texts in place here.
  virtual void awakeFromNib() {}

  // Runs the named action of this object's class with the sender; false (nothing done) when the class
  // has no such action.
  bool performAction(const std::string& action, Object* sender);

  // A number unique in the process, never reused: how the page and the event queue name an object.
  int64_t objectId() const { return m_objectId; }

 private:
  int64_t m_objectId;
};

// The class registry. registerClass adds (or replaces) a class under its name; the interface layer's
// own classes are registered by registerLayerClasses, which Application's constructor calls. A window
// controller's module registers its classes before it loads its layout. Main thread only.
void registerClass(const ClassInfo& info);
const ClassInfo* findClass(const std::string& name);
void registerLayerClasses();

}  // namespace ui
