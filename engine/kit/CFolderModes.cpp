#include "engine/kit/CFolderModes.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

void CFolderModes::owe(const TString& path, uint32_t mode) {
  CTyLockGuard guard(m_lock);
  m_modes[path] = mode & 07777;
}

void CFolderModes::apply(CBaseFileSystem* target, EErrorCode& status) {
  status.clear();
  std::vector<std::pair<std::string, uint32_t>> owed;
  {
    CTyLockGuard guard(m_lock);
    for (const auto& entry : m_modes)
      owed.emplace_back(std::string(entry.m_key.c_str(), static_cast<size_t>(entry.m_key.length())),
                        static_cast<uint32_t>(entry.m_value));
  }
  // A folder's path is a prefix of its subfolders' paths: the reverse byte order puts each subfolder
  // before the folder that holds it.
  std::sort(owed.begin(), owed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [text, mode] : owed) {
    const TString path = TString::fromBytes(text.data(), static_cast<int32_t>(text.size()));
    SNode node;
    bool exists = false;
    target->statNode(path, node, exists, status);
    if (status.isSuccess() && exists && node.type == node_folder) {
      SAttributes bits;
      bits.attributes[TString("attr_mode")] = TString("%u", mode);
      target->setAttr(path, bits, status);
    }
    if (status.isFailure()) {
      status.addPrefix(TString("cannot set the mode of folder %s, ", path.c_str()).c_str());
      return;
    }
    CTyLockGuard guard(m_lock);
    m_modes.removeKey(path);
  }
}

void CFolderModes::copy(CFolderModes& other) {
  if (this == &other) return;
  // One lock at a time: the run copies both ways (into its continue state and back), so holding both
  // would take them in opposite orders.
  std::vector<std::pair<TString, unsigned long long>> modes;
  {
    CTyLockGuard theirs(other.m_lock);
    for (const auto& entry : other.m_modes) modes.emplace_back(entry.m_key, entry.m_value);
  }
  CTyLockGuard ours(m_lock);
  m_modes.removeAll();
  for (const auto& [path, mode] : modes) m_modes[path] = mode;
}

void CFolderModes::clear() {
  CTyLockGuard guard(m_lock);
  m_modes.removeAll();
}
