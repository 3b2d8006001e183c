#include "app/shell/CDPFileSystem.h"

#include <strings.h>

#include <algorithm>

#include "app/shell/CGuiCommand.h"
#include "app/shell/CGuiWorker.h"
#include "app/shell/IOwnerView.h"
#include "engine/controller/CExpandState.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/pathutil.h"
#include "foundation/patterns.h"
#include "foundation/storageurl.h"
#include "foundation/textutil.h"

namespace {

TDPFileSystemNodeArray messageArray(const char* title, CDPFileSystemNode* parent) {
  auto nodes = std::make_shared<CDPFileSystemNodeArray>();
  CDPFileSystemNode& row = nodes->emplace_back();
  row.makeMessage(TString(title), true);
  row.m_parent = parent;
  return nodes;
}

bool titleBefore(const CDPFileSystemNode* a, const CDPFileSystemNode* b) {
  return strcasecmp(a->m_title.c_str(), b->m_title.c_str()) < 0;
}

TString lowerCase(const TString& text) {
  TString lower(text);
  lower.makeLower();
  return lower;
}

}  // namespace

CDPFileSystem::~CDPFileSystem() {
  if (m_worker) m_worker->cancel();
}

void CDPFileSystem::releaseRoots() {
  if (!m_roots) return;
  TDPFileSystemNodeArray roots = std::move(m_roots);
  m_roots.reset();
  m_rootView.clear();
  if (m_command && m_command->owner) m_command->owner->deleteDPFilesystemNodes(roots);
}

void CDPFileSystem::postListFolderCommand(const TString& path, const TString& rootName, bool topLevel) {
  ++m_pendingListings;
  if (m_worker) m_worker->post(new CListFolderCommand(*this, path, rootName, topLevel));
}

const std::vector<CDPFileSystemNode*>& CDPFileSystem::children(CDPFileSystemNode* node) {
  if (m_fileSystem.isEmpty() && !m_backupList) {
    const bool showsEmpty = m_roots && m_roots->size() == 1 && m_roots->front().m_placeholder &&
                            m_roots->front().m_title.compare("empty") == 0;
    if (!showsEmpty) {
      releaseRoots();
      m_roots = messageArray("empty", nullptr);
      m_rootView.assign(1, &m_roots->front());
    }
    return m_rootView;
  }
  if (!node) {
    if (!m_roots) {
      postListFolderCommand(m_rootPath, TString(), true);
      m_roots = messageArray("loading...", nullptr);
      m_rootView.assign(1, &m_roots->front());
    }
    return m_rootView;
  }
  // A message row has nothing below it.
  if (node->m_message) return node->m_view;
  if (!node->m_children) {
    postListFolderCommand(node->path(), node->topLevelNode()->m_name, false);
    node->m_children = messageArray("loading...", node);
    node->m_view.assign(1, &node->m_children->front());
    node->m_byName.clear();
    node->m_listed = true;
    return node->m_view;
  }
  if (!node->m_listed) rebuildView(*node);
  return node->m_view;
}

void CDPFileSystem::rebuildView(CDPFileSystemNode& node) {
  node.m_view.clear();
  node.m_byName.clear();
  CDPFileSystemNodeArray& children = *node.m_children;
  const bool anyMessage =
      std::any_of(children.begin(), children.end(), [](const CDPFileSystemNode& child) { return child.m_message; });
  if (anyMessage) {
    for (CDPFileSystemNode& child : children) {
      node.m_view.push_back(&child);
      node.m_byName.emplace(nameKey(child.m_name), &child);
    }
    node.m_listed = true;
    return;
  }
  node.m_view.reserve(children.size());
  for (CDPFileSystemNode& child : children) {
    if (child.m_hidden && !m_showHiddenFiles) continue;
    if (!m_filter.isEmpty() && child.m_stat.type != node_folder) {
      const bool byName = matchPattern(m_filter.c_str(), lowerCase(child.m_name).c_str()) == 0;
      const bool byTitle = byName || matchPattern(m_filter.c_str(), lowerCase(child.m_title).c_str()) == 0;
      if (!byTitle) continue;
    }
    node.m_view.push_back(&child);
    node.m_byName.emplace(nameKey(child.m_name), &child);
  }
  std::sort(node.m_view.begin(), node.m_view.end(), titleBefore);
  node.m_listed = true;
}

void CDPFileSystem::markUnlisted(CDPFileSystemNode& node) {
  node.m_listed = false;
  if (!node.m_children) return;
  for (CDPFileSystemNode& child : *node.m_children)
    if (child.m_children) markUnlisted(child);
}

void CDPFileSystem::setFilter(const TString& text, bool showHiddenFiles, bool showFinderFavorites) {
  TString pattern = lowerCase(text);
  if (!pattern.isEmpty() && pattern.find('*') < 0 && pattern.find('?') < 0 && pattern.find('[') < 0 &&
      pattern.find(']') < 0 && pattern.find('/') < 0)
    pattern = TString("*%s*", pattern.c_str());
  if (pattern.equalBytes(m_filter) && showHiddenFiles == m_showHiddenFiles &&
      showFinderFavorites == m_showFinderFavorites)
    return;
  m_filter = pattern;
  m_showHiddenFiles = showHiddenFiles;
  m_showFinderFavorites = showFinderFavorites;
  if (!m_roots) return;
  for (CDPFileSystemNode& root : *m_roots) markUnlisted(root);
}

void CDPFileSystem::reset() {
  releaseRoots();
  if (m_worker) m_worker->cancel();
  m_fileSystem.release();
  m_backupList = nullptr;
  m_backupName = TString();
  m_generation = -1;
  m_pendingListings = 0;
}

void CDPFileSystem::relistFolder(const TString& relativePath, CDPFileSystemNode* node) {
  if (!node) return;
  TString rest = relativePath;
  while (!rest.isEmpty() && rest.compare("/") != 0) {
    TString component, next;
    firstPathComponent(rest, component, next);
    if (node->m_byName.empty() && node->m_children && !node->m_children->empty()) node->indexAllChildren();
    auto found = node->m_byName.find(nameKey(component));
    if (found == node->m_byName.end()) return;
    node = found->second;
    rest = next;
  }
  if (node->m_stat.type != node_folder) return;
  postListFolderCommand(node->path(), node->topLevelNode()->m_name, false);
}

void CDPFileSystem::installListing(const TDPFileSystemNodeArray& result, const CAutoRefPtr<CBaseFileSystem>& fileSystem,
                                   const TString& path, const TString& rootName, bool topLevel) {
  IOwnerView* owner = m_command ? m_command->owner : nullptr;
  if (!fileSystem.isEmpty() && fileSystem.get() != m_fileSystem.get()) m_fileSystem = fileSystem;

  CDPFileSystemNode* target = nullptr;
  bool installed = false;
  if (topLevel) {
    releaseRoots();
    m_roots = result;
    m_rootView.clear();
    for (CDPFileSystemNode& node : *m_roots) {
      node.m_parent = nullptr;
      m_rootView.push_back(&node);
    }
    installed = true;
    if (owner) owner->updateTreeNode(nullptr, true);
    if (m_selectPending && !m_roots->empty() && m_roots->front().m_message) {
      m_selectPending = false;
      if (owner) owner->cannotSelect(m_roots->front().m_title);
    }
  } else {
    CDPFileSystemNode* top = nullptr;
    if (m_roots)
      for (CDPFileSystemNode& node : *m_roots)
        if (!node.m_message && node.m_name.equalBytes(rootName)) {
          top = &node;
          break;
        }
    if (top && path.startsWith(rootName.c_str())) {
      target = top;
      TString rest = path.mid(rootName.length(), path.length() - rootName.length());
      while (target && !rest.isEmpty() && rest.compare("/") != 0) {
        if (target->m_byName.empty() && target->m_children && !target->m_children->empty())
          target->indexAllChildren();
        TString component, next;
        firstPathComponent(rest, component, next);
        auto found = target->m_byName.find(nameKey(component));
        target = found == target->m_byName.end() ? nullptr : found->second;
        rest = next;
      }
    }
    if (target) {
      if (target->m_children) {
        TDPFileSystemNodeArray old = std::move(target->m_children);
        target->m_children.reset();
        for (CDPFileSystemNode& node : *result) {
          auto kept = target->m_byName.find(nameKey(node.m_name));
          if (kept == target->m_byName.end()) continue;
          CDPFileSystemNode& before = *kept->second;
          node.m_children = std::move(before.m_children);
          before.m_children.reset();
          node.m_item = std::move(before.m_item);
          before.m_item.reset();
          if (node.m_children)
            for (CDPFileSystemNode& child : *node.m_children) child.m_parent = &node;
          if (owner) owner->moveDPFileSystemNode(node.m_item, &node);
        }
        target->m_view.clear();
        target->m_byName.clear();
        target->m_message = false;
        // What is left there: the vanished children's items and the placeholder.
        if (owner) owner->deleteDPFilesystemNodes(old);
      }
      target->m_children = result;
      target->m_listed = false;
      target->m_view.clear();
      target->m_byName.clear();
      for (CDPFileSystemNode& node : *result) node.m_parent = target;
      installed = true;
      if (owner) owner->updateTreeNode(target, true);
      if (m_selectPending) selectAfterListing(target, result);
    }
  }
  restoreExpandState(installed ? target : nullptr, result);
  if (m_pendingListings > 0) --m_pendingListings;
}

void CDPFileSystem::selectAfterListing(CDPFileSystemNode* target, const TDPFileSystemNodeArray& result) {
  IOwnerView* owner = m_command ? m_command->owner : nullptr;
  auto select = [&](CDPFileSystemNode* node) {
    m_selectPending = false;
    if (owner) owner->selectTreeNode(node);
  };
  if (target->path().equalBytes(m_selectPath)) {
    select(target);
    return;
  }
  // The walk goes along the part of the selection's path below its top-level node's path, both
  // taken as the path parts of their URLs, so a storage URL selects by its path.
  CDPFileSystemNode* node = target->topLevelNode();
  const TString topPath = withoutTrailingSlash(urlPath(node->m_name));
  TString rest = urlPath(m_selectPath);
  const bool below = rest.startsWith(topPath.c_str()) &&
                     (rest.length() == topPath.length() || rest[topPath.length()] == '/');
  rest = below ? rest.mid(topPath.length(), rest.length() - topPath.length()) : TString();
  if (!below) node = nullptr;
  while (node) {
    if (node->m_message || node->m_placeholder) break;
    if (rest.isEmpty() || rest.compare("/") == 0) {
      select(node);
      break;
    }
    TString component, next;
    firstPathComponent(rest, component, next);
    if (!node->m_children) break;
    CDPFileSystemNode* child = nullptr;
    for (CDPFileSystemNode& candidate : *node->m_children)
      if (!candidate.m_message && candidate.m_name.equalBytes(component)) {
        child = &candidate;
        break;
      }
    if (child && (child->m_stat.type == node_folder || (child->m_stat.type == node_link && child->m_linkToFolder))) {
      node = child;
      rest = next;
      continue;
    }
    select(node);
    break;
  }
  if (!m_selectPending) return;
  for (CDPFileSystemNode& node : *result)
    if (!node.m_message && node.path().equalBytes(m_selectPath)) {
      select(&node);
      return;
    }
}

void CDPFileSystem::restoreExpandState(CDPFileSystemNode* target, const TDPFileSystemNodeArray& result) {
  if (!m_expandState) return;
  IOwnerView* owner = m_command ? m_command->owner : nullptr;
  std::shared_ptr<CExpandState> state = m_expandState;  // an expansion may post and change the model
  const int32_t level = target ? target->depth() : 0;
  bool matched = false;
  const uint64_t rows = state->rowCount();
  for (uint64_t i = 0; i < rows; ++i) {
    if (state->m_levels[i] != level) continue;
    for (CDPFileSystemNode& node : *result) {
      if (node.m_message || !node.m_name.equalBytes(state->m_paths[i])) continue;
      matched = true;
      if (node.m_item && owner) owner->expandTreeNode(&node);
    }
  }
  if (!matched && m_pendingListings <= 1) m_expandState.reset();
}

void CDPFileSystem::loadExpandState(const TString& jobName, EErrorCode& status) {
  m_expandState = std::make_shared<CExpandState>(escapeNameHex(jobName));
  m_expandState->load(status);
  if (status.isFailure()) m_expandState.reset();
}

CDPFileSystemNode* CDPFileSystem::findBelow(CDPFileSystemNode& node, const TString& path) {
  if (!node.m_message && node.path().equalBytes(path)) return &node;
  if (!node.m_children) return nullptr;
  for (CDPFileSystemNode& child : *node.m_children)
    if (CDPFileSystemNode* found = findBelow(child, path)) return found;
  return nullptr;
}

CDPFileSystemNode* CDPFileSystem::findListedNode(const TString& path) {
  if (!m_roots) return nullptr;
  for (CDPFileSystemNode& root : *m_roots)
    if (CDPFileSystemNode* found = findBelow(root, path)) return found;
  return nullptr;
}
