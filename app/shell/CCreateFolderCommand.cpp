/*
 * Creates one folder in two phases. execute works on the worker with copies of the parent's path
 * and the name, leaving its outcome in m_status and m_stat; ready then reads both on the main
 * thread and brings the model and the view up to date. The tree is touched in ready alone, and the
 * parent is looked up afresh there.
 */
#include "app/shell/CCreateFolderCommand.h"

#include "app/shell/CDPFileSystem.h"
#include "app/shell/CGuiCommand.h"
#include "app/shell/CGuiWorker.h"
#include "app/shell/IOwnerView.h"
#include "app/ui/messageboxes.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/pathutil.h"

namespace {

bool allowedFolderName(const TString& name) {
  if (name.isEmpty() || name.compare(".") == 0 || name.compare("..") == 0) return false;
  // The loop runs to length() and not to the first NUL, so a name with a NUL inside it is refused
  // as well.
  for (int32_t i = 0; i < name.length(); ++i)
    if (name[i] == '/' || name[i] == '\0') return false;
  return true;
}

// Clears the flag on the whole subtree; CDPFileSystem::children then builds each view again when
// it is next asked for.
void markUnlisted(CDPFileSystemNode& node) {
  node.m_listed = false;
  if (!node.m_children) return;
  for (CDPFileSystemNode& child : *node.m_children) markUnlisted(child);
}

}  // namespace

CCreateFolderCommand::CCreateFolderCommand(CDPFileSystem& model, CDPFileSystemNode& parent, const TString& name)
    : m_fileSystem(model.m_fileSystem), m_parentPath(parent.path()), m_name(name), m_model(&model) {}

void CCreateFolderCommand::execute(CGuiWorker& worker) {
  if (m_fileSystem.isEmpty()) return;
  if (!allowedFolderName(m_name)) {
    m_status.setFailuref("cannot create folder, the name %s is not allowed", m_name.c_str());
    return;
  }
  m_fileSystem->setFeedback(&worker);
  const TString path = appendPath(m_parentPath, m_name);
  bool alreadyExisted = false;
  // alreadyExisted does not steer anything: a folder that was there before is looked at and
  // selected like a new one.
  m_fileSystem->createFolder(path, alreadyExisted, m_status);
  if (m_status.isFailure()) return;
  bool exists = false;
  m_fileSystem->statNode(path, m_stat, exists, m_status);
}

void CCreateFolderCommand::ready() {
  CTyLockGuard guard(m_lock);
  if (m_stopped.load()) return;
  if (m_status.isFailure()) {
    showMessage(TString("Cannot create folder"), TString("%s", m_status.m_message.c_str()));
    return;
  }
  // The parent is found again by its path: the node it was may have been replaced by a listing since.
  CDPFileSystemNode* parent = m_model->findListedNode(m_parentPath);
  if (!parent) return;
  IOwnerView* owner = m_model->m_command ? m_model->m_command->owner : nullptr;
  markUnlisted(*parent);
  // A parent without rows gets no child here, because children() would take a lone row for the
  // finished listing. The selection is set first, and the expansion then starts the listing that
  // can fulfil it.
  if (!parent->m_children) {
    if (owner) {
      owner->selectPath(appendPath(m_parentPath, m_name));
      owner->expandTreeNode(parent);
    }
    return;
  }
  CDPFileSystemNode* child = nullptr;
  // Reuses a row of the same name, so creating an existing folder adds no second row.
  for (CDPFileSystemNode& candidate : *parent->m_children)
    if (!candidate.m_message && candidate.m_name.equalBytes(m_name)) {
      child = &candidate;
      break;
    }
  if (!child) {
    // Appending to the deque moves no other node, so no node needs announcing.
    child = &parent->m_children->emplace_back();
    child->m_name = m_name;
    child->m_title = m_name;
    child->m_parent = parent;
    child->m_stat = m_stat;
  }
  if (owner) {
    owner->expandTreeNode(parent);
    owner->updateTreeNode(parent, true);
    owner->selectTreeNode(child);
  }
}
