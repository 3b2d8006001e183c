/*
 * Resolves names for the object model: outlets and actions are searched along a class's chain of
 * base pointers, and classes in one process-wide map. An action sent to an object goes from
 * performAction through the object's own ClassInfo to the stored function.
 */
#include "app/ui/Object.h"

#include <atomic>

namespace ui {

namespace {

std::atomic<int64_t> g_nextObjectId{1};

// Built on first use, so a registration cannot meet an unconstructed map, whatever the order of
// static initialisation.
std::map<std::string, ClassInfo>& registry() {
  static std::map<std::string, ClassInfo> classes;
  return classes;
}

}  // namespace

const ClassInfo::FOutletSetter* ClassInfo::findOutlet(const std::string& name) const {
  // Starts at the class itself, so an outlet of a derived class hides one of the same name in a
  // base.
  for (const ClassInfo* info = this; info; info = info->m_base) {
    auto found = info->m_outlets.find(name);
    if (found != info->m_outlets.end()) return &found->second;
  }
  return nullptr;
}

const ClassInfo::FAction* ClassInfo::findAction(const std::string& name) const {
  for (const ClassInfo* info = this; info; info = info->m_base) {
    auto found = info->m_actions.find(name);
    if (found != info->m_actions.end()) return &found->second;
  }
  return nullptr;
}

bool ClassInfo::isKindOf(const ClassInfo& other) const {
  // Names are compared besides addresses because the registry holds copies, whose addresses differ
  // from the static ClassInfo of the same class.
  for (const ClassInfo* info = this; info; info = info->m_base)
    if (info == &other || info->m_name == other.m_name) return true;
  return false;
}

Object::Object() : m_objectId(g_nextObjectId.fetch_add(1)) {}

Object::~Object() = default;

const ClassInfo& Object::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<Object>("Object", nullptr).build();
  return info;
}

bool Object::performAction(const std::string& action, Object* sender) {
  const ClassInfo::FAction* found = classInfo().findAction(action);
  if (!found) return false;
  (*found)(*this, sender);
  return true;
}

// Stores a copy whose m_base still points at the original base, so that base description must
// outlive the entry.
void registerClass(const ClassInfo& info) { registry()[info.m_name] = info; }

const ClassInfo* findClass(const std::string& name) {
  auto found = registry().find(name);
  return found == registry().end() ? nullptr : &found->second;
}

}  // namespace ui
