/*
 * Frees a path by checking the failure, looking at what is there, then deleting or renaming it.
 * The stat, folder and rename calls report into a local status, so the caller's original failure
 * survives to be merged with theirs. A cleared status is the sign that the path is free for
 * another try.
 */
#include "filesystem/copyaside.h"

#include "filesystem/CBaseFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "foundation/pathutil.h"

void clearItemInTheWay(CBaseFileSystem* fileSystem, const TString& path, COperationFeedback* feedback,
                       EErrorCode& status) {
  if (status.m_bNetwork || status.m_bRelogin || status.m_bDiskFull || status.m_bAccessDenied || status.m_bBroken ||
      (status.m_level & (EErrorCode::levelStopped | 0x08)) != 0)
    return;
  if (feedback == nullptr) feedback = &g_defaultFeedback;
  EErrorCode fresh;
  SNode node;
  bool exists = false;
  fileSystem->statNode(path, node, exists, fresh);
  if (fresh.isFailure()) {
    fresh.addPrefix("cannot move to _files, ");
    status.add(fresh);
    return;
  }
  // An item reported as not existing but with a type other than node_node still counts as in the
  // way.
  if (!exists && node.type == node_node) return;

  uint32_t capabilities = fileSystem->capabilities();
  // Both flags must be set: a storage that renames just one of the two kinds goes on to the rename
  // below.
  if ((capabilities & fs_nofolderrename) != 0 && (capabilities & fs_nofilerename) != 0) {
    if (node.type == node_file) {
      fileSystem->deleteFile(path, false, status);
    } else {
      fileSystem->deleteNode(path, false, status);
    }
    if (status.isFailure()) return;
    feedback->messagef(0, "item %s already exists - remove", path.c_str());
    status.clear();
    return;
  }

  TString folder = appendPath(parentFolder(path), "_files");
  bool existed = false;
  fileSystem->createFolder(folder, existed, fresh);
  if (fresh.isFailure()) {
    fresh.addPrefix("cannot move to _files, ");
    status.add(fresh);
    return;
  }
  int32_t slash = path.reverseFind('/');
  TString name = slash >= 0 ? path.mid(slash + 1, path.length() - slash - 1) : path;
  // An item moved aside earlier under the same name is kept: the new one takes the first free name.
  TString target = appendPath(folder, name);
  // The number follows the original name, not the last candidate: for "/a/b.txt" the tries are
  // "b.txt", "b.txt_1", "b.txt_2". A failed look ends the search, so a lost connection cannot keep
  // it looping.
  for (int32_t i = 1;; ++i) {
    SNode taken;
    bool takenExists = false;
    fileSystem->statNode(target, taken, takenExists, fresh);
    if (fresh.isFailure()) {
      fresh.addPrefix("cannot move to _files, ");
      status.add(fresh);
      return;
    }
    if (!takenExists && taken.type == node_node) break;
    TString numbered;
    numbered.format("%s_%i", name.c_str(), i);
    target = appendPath(folder, numbered);
  }
  fileSystem->renameNode(path, target, fresh);
  if (fresh.isFailure()) {
    fresh.addPrefix("cannot move to _files, ");
    status.add(fresh);
    return;
  }
  feedback->messagef(0, "item %s already exists - move to _files", path.c_str());
  status.clear();
}
