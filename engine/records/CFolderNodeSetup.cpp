/*
 * Prepares a folder record for a pass, letting each path be set once and afterwards only repeated.
 */
#include "engine/records/CFolderNode.h"

namespace {

// Keeps `held` when given is empty; takes given when nothing (or the same) is held.
bool takePath(TString& held, const TString& given, const char* what, EErrorCode& status) {
  if (given.isEmpty()) return true;
  // With "/a" held, an empty path or "/a" passes, while "/b" is refused and "/a" stays.
  if (!held.isEmpty() && !held.equalBytes(given)) {
    status.setFailuref("cannot set up %s folder because it was previously set up to: %s", what, held.c_str());
    return false;
  }
  held = given;
  return true;
}

}  // namespace

void CFolderNode::setupFolders(int32_t level, const SFolderPaths& paths, int32_t mode, const TString& nodeFileName,
                               const SNode* node, EErrorCode& status) {
  m_depth = level;
  // A refusal returns at once, so the depth and paths accepted before it remain set.
  if (!takePath(m_sourcePath, paths.m_sourcePath, "source", status)) return;
  if (!takePath(m_destinationPath, paths.m_storagePath, "destination", status)) return;
  if (!takePath(m_restorePath, paths.m_restorePath, "restore", status)) return;
  m_folderExistence = static_cast<EFolderExistence>(mode);
  m_nodeFileName = nodeFileName;
  if (node) {
    m_folderNode = *node;
  } else {
    // Only the type changes; the other facts already held stay.
    m_folderNode.type = static_cast<ENodeType>(0);
  }
  status.clear();
}
