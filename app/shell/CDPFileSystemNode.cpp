/*
 * Answers where a row stands by following m_parent afresh at each call, so parent pointers must
 * stay valid, and fills rows from a message or another row.
 */
#include "app/shell/CDPFileSystemNode.h"

#include "foundation/pathutil.h"

TString CDPFileSystemNode::path() const {
  TString result = m_parent ? appendPath(m_parent->path(), m_name) : m_name;
  // Checked at each level: under an unnamed top-level node, a child "etc" is joined to "/", not to
  // an empty string.
  if (result.isEmpty()) return TString("/");
  return result;
}

const CDPFileSystemNode* CDPFileSystemNode::topLevelNode() const {
  const CDPFileSystemNode* node = this;
  while (node->m_parent) node = node->m_parent;
  return node;
}

CDPFileSystemNode* CDPFileSystemNode::topLevelNode() {
  CDPFileSystemNode* node = this;
  while (node->m_parent) node = node->m_parent;
  return node;
}

int32_t CDPFileSystemNode::depth() const {
  int32_t count = 1;
  for (const CDPFileSystemNode* node = m_parent; node; node = node->m_parent) ++count;
  return count;
}

void CDPFileSystemNode::indexAllChildren() {
  m_byName.clear();
  if (!m_children) return;
  // emplace keeps the first of equally named children. Keys point into m_name, so a renamed or
  // removed child needs a new index.
  for (CDPFileSystemNode& child : *m_children) m_byName.emplace(nameKey(child.m_name), &child);
}

void CDPFileSystemNode::makeMessage(const TString& title, bool placeholder) {
  m_title = title;
  m_stat.type = node_notanode;
  m_message = true;
  m_placeholder = placeholder;
}

void CDPFileSystemNode::copyListed(const CDPFileSystemNode& from) {
  // This can invalidate the key the parent's m_byName holds for this node.
  m_name = from.m_name;
  m_title = from.m_title;
  m_applicationPath = from.m_applicationPath;
  m_stat = from.m_stat;
  m_message = from.m_message;
  m_placeholder = from.m_placeholder;
  m_status = from.m_status;
  m_linkToFolder = from.m_linkToFolder;
  m_linkTarget = from.m_linkTarget;
  m_hidden = from.m_hidden;
}
