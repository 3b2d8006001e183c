#include "app/shell/CMonitorFileSystem.h"

#include "app/shell/CDPFileSystem.h"
#include "app/ui/Application.h"
#include "foundation/pathutil.h"

namespace {

constexpr double kPassDelaySeconds = 2.0;

// The node at `rest` below `node`, walked through the listed children by name, when it is a folder
// that has been listed; else null.
const CDPFileSystemNode* listedFolderBelow(CDPFileSystemNode& top, const TString& relativePath) {
  CDPFileSystemNode* node = &top;
  TString rest = relativePath;
  while (!rest.isEmpty() && rest.compare("/") != 0) {
    TString component, next;
    firstPathComponent(rest, component, next);
    if (!node->m_children) return nullptr;
    if (node->m_byName.empty() && !node->m_children->empty()) node->indexAllChildren();
    auto found = node->m_byName.find(nameKey(component));
    if (found == node->m_byName.end()) return nullptr;
    node = found->second;
    rest = next;
  }
  return node->isFolder() && node->m_children ? node : nullptr;
}


}  // namespace

bool topLevelNodeTakesPath(const TString& root, const TString& path, TString& rest) {
  const std::string name(root.c_str(), static_cast<size_t>(root.length()));
  const std::string changed(path.c_str(), static_cast<size_t>(path.length()));
  if (name.empty() || name == "/") {
    if (changed.empty() || changed[0] != '/') return false;
    rest = TString(changed.c_str());
    return true;
  }
  const std::string prefix = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
  if (changed.compare(0, prefix.size(), prefix) != 0) return false;
  // Only at a component boundary: "/Volumes/Data" is no parent of "/Volumes/Data2".
  if (changed.size() > prefix.size() && changed[prefix.size()] != '/') return false;
  rest = TString(changed.substr(prefix.size()).c_str());
  return true;
}

CMonitorFileSystem::~CMonitorFileSystem() { release(); }

void CMonitorFileSystem::start(CDPFileSystem* model, EErrorCode& status) {
  release();
  ui::Application* app = ui::Application::shared();
  if (!model || !app) {
    status.setFailure("cannot monitor folders");
    return;
  }
  if (m_watcher.open([this](const std::string& folder) { folderIsChanged(TString(folder.c_str())); }) != 0) {
    status.setFailure("cannot monitor folders");
    return;
  }
  m_model = model;
  m_loop = &app->runLoop();
  m_loop->addSource(&m_watcher, ui::kDefaultRunLoopMode);
  syncWatches();
}

void CMonitorFileSystem::release() {
  if (!m_model) return;
  m_loop->removeSource(&m_watcher);
  m_loop->cancelPerforms(this);
  m_watcher.close();
  m_folderChanges.clear();
  m_folderChangesSend = false;
  m_model = nullptr;
  m_loop = nullptr;
}

bool CMonitorFileSystem::showsPresent() const {
  return m_model && (!m_model->m_fileSystem.isEmpty() || m_model->m_backupList) && m_model->m_generation == -1;
}

void CMonitorFileSystem::collectListed(CDPFileSystemNode& node, std::set<std::string>& folders) const {
  if (node.m_message || !node.m_children) return;
  const TString path = node.path();
  if (path.startsWith("/")) folders.insert(std::string(path.c_str(), static_cast<size_t>(path.length())));
  for (CDPFileSystemNode& child : *node.m_children) collectListed(child, folders);
}

void CMonitorFileSystem::syncWatches() {
  if (!m_model) return;
  std::set<std::string> wanted;
  if (showsPresent() && m_model->m_roots)
    for (CDPFileSystemNode& node : *m_model->m_roots) collectListed(node, wanted);
  for (const std::string& folder : m_watcher.watched())
    if (!wanted.count(folder)) m_watcher.unwatch(folder);
  for (const std::string& folder : wanted) m_watcher.watch(folder);
}

void CMonitorFileSystem::folderIsChanged(const TString& path) {
  if (!m_model) return;
  m_folderChanges[withoutTrailingSlash(path)] = true;
  if (m_folderChangesSend) return;
  m_folderChangesSend = true;
  m_loop->performAfterDelay(this, kPassDelaySeconds, ui::kDefaultRunLoopMode, [this] { processFolderIsChanged(); });
}

void CMonitorFileSystem::processFolderIsChanged() {
  m_folderChangesSend = false;
  if (!m_model) return;
  // Taken out first: a listing posted below may come back while this pass still runs in a test's
  // loop, and must not see the paths being walked.
  std::map<TString, bool> changes;
  changes.swap(m_folderChanges);
  if (!showsPresent() || !m_model->m_roots) return;
  for (const auto& [path, unused] : changes) {
    (void)unused;
    for (CDPFileSystemNode& node : *m_model->m_roots) {
      if (node.m_message) continue;
      TString rest;
      if (!topLevelNodeTakesPath(node.m_name, path, rest)) continue;
      // Only a folder the model has listed is listed again: one it only shows (never opened) has
      // nothing to bring up to date.
      const CDPFileSystemNode* target = listedFolderBelow(node, rest);
      if (target) m_model->relistFolder(rest, &node);
    }
  }
}
