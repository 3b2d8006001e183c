/*
 * Builds the picture of a folder at one generation and supplies the checks that decide what a
 * restore has to fetch. historyNodesWithGeneration rewrites a node map in place, one name at a
 * time, and calls itself for the children of small folders, which chooseZipFolderChildren picks
 * from the node's versions. markUnchangedInTarget then compares a current node with what the
 * target holds and turns the node's state into the download decision. The size and name helpers
 * are pure functions of their arguments.
 */
#include "engine/records/generationview.h"

#include <cstring>
#include <initializer_list>

#include "engine/format/storageformat.h"
#include "engine/tree/storagenaming.h"
#include "foundation/CCalculate.h"
#include "foundation/pathutil.h"
#include "foundation/tracelog.h"

namespace {

bool isSmallFolder(const CFileSystemNode& node) { return (node.m_file.flags & kFilePackedFolder) != 0; }

// The children of a small folder's valid version, chosen among its versions (oldest first, then
// the node itself). found: false ends with no children.
void chooseZipFolderChildren(const CFileSystemNode& node, const CFileSystemNode* valid, const TNodeMap*& chosen,
                             EErrorCode& status) {
  // The walk has two phases. Until the valid version is met, the others are passed over; from
  // there on, the first version with children supplies them. If versions A, B, C are stored, B is
  // valid but empty and C is a current small folder with children, C's children are chosen. A
  // later version that is not a current small folder ends the search with none.
  chosen = nullptr;
  bool metValid = false;
  auto visit = [&](const CFileSystemNode& version, bool isNode, bool& stop) {
    stop = false;
    if (!isNode && version.m_state.state == node_waitingfordelete) return;
    if (!metValid) {
      if (&version == valid) {
        metValid = true;
        if (version.m_children.count() > 0) {
          chosen = &version.m_children;
          stop = true;
        }
        return;
      }
      // The node itself comes last, so reaching it without having met the valid version means that
      // version is not among those walked.
      if (isNode) {
        status.setFailure("Tessaly internal error zipFolderChilds");
        stop = true;
      }
      return;
    }
    if (isNode && version.m_state.state == node_waitingfordelete) {
      stop = true;
      return;
    }
    if (version.m_state.state != node_current || version.m_node.type != node_folder || !isSmallFolder(version)) {
      stop = true;
      return;
    }
    if (version.m_children.count() > 0) {
      chosen = &version.m_children;
      stop = true;
    }
  };
  bool stop = false;
  for (const CFileSystemNode& version : node.m_history) {
    visit(version, false, stop);
    if (stop) return;
  }
  visit(node, true, stop);
}

}  // namespace

void historyNodesWithGeneration(TNodeMap& children, int64_t generation, EErrorCode& status) {
  // The names first: entries are replaced while the view is built.
  list<TString> names;
  for (const auto& entry : children) names.addTail(entry.m_key);
  for (const TString& name : names) {
    CFileSystemNode* node = children.lookup(name);
    if (!node) continue;
    const CFileSystemNode* valid = node->provideNodeWithGeneration(generation);
    if (!valid || valid->m_state.state != node_current) {
      children.removeKey(name);
      continue;
    }
    logMessage(kTraceInner, "historyNodesWithGeneration %s %lli - inzip = %i - child = %i", node->m_name.c_str(),
               static_cast<long long>(generation),
               (valid->m_file.flags & (kFileInPack | kFilePackedFolder)) ? 1 : 0,
               static_cast<int>(valid->m_children.count()));
    // The copy is completed before removeKey below, because valid and chosen point into the node
    // that the removal destroys.
    CFileSystemNode copy;
    copyNodeAttributes(copy, *valid);
    if (isSmallFolder(*valid)) {
      const TNodeMap* chosen = nullptr;
      status.clear();
      chooseZipFolderChildren(*node, valid, chosen, status);
      if (status.isFailure()) return;
      copy.m_children.removeAll();
      if (chosen) copy.copyChildren(*chosen);
      // The recursion works on the copy's own map, so the versions it was taken from are not
      // changed by it.
      historyNodesWithGeneration(copy.m_children, generation, status);
      if (status.isFailure()) return;
    }
    children.removeKey(name);
    copyNodeAttributes(children[copy.m_name.isEmpty() ? name : copy.m_name], copy);
  }
  status.clear();
}

void markUnchangedInTarget(const TString& targetFolder, CFileSystemNode& node, CBaseFileSystem* local,
                           EErrorCode& status) {
  status.clear();
  if (node.m_state.excluded || node.m_state.state != node_current) return;
  CFileSystemNode present;
  bool exists = false;
  statItemNode(present, appendPath(targetFolder, node.m_name), -1, exists, local, status);
  if (status.isFailure()) return;
  const bool folder = node.m_node.type == node_folder;
  // An item of equal size but another modification time counts as different, and so does a file
  // where a folder is expected. A missing item gives exists = false and is marked for download as
  // well.
  const bool same = exists && present.m_node.type == node.m_node.type &&
                    (folder || (present.m_node.mtime == node.m_node.mtime && present.m_node.size == node.m_node.size));
  if (!same) node.m_state.state = node_waitingforupload;
  status.clear();
}

int64_t plainSizeOfEncryptedBody(int64_t stored) {
  constexpr int64_t kStoredPiece = kSha256PieceSize + 16;
  if (stored <= 0) return 0;
  const int64_t n = stored / kStoredPiece;
  const int64_t r = stored - n * kStoredPiece;
  // A rest below 16 bytes cannot hold even the added bytes, so it contributes nothing. For stored
  // = 50,921,604, n is 1 and r is 116, giving 50,921,604 - 16 - 16 = 50,921,572, which is one full
  // piece and 100 bytes.
  if (r < 16) return n * kSha256PieceSize;
  return stored - 16 - 16 * n;
}

bool isSafeItemName(const TString& name) {
  if (name.isEmpty()) return false;
  // An embedded NUL makes strlen stop short of length(). This has to come before the search for
  // "/", which would not see anything behind the NUL.
  if (std::strlen(name.c_str()) != static_cast<size_t>(name.length())) return false;
  if (std::strchr(name.c_str(), '/')) return false;
  return !(name == ".") && !(name == "..");
}

bool isSafeBodyName(const TString& name) {
  TString rest = name;
  for (const TString& prefix : {TString(kHistoryFolderName) + "/", TString(kRollbackFolderName) + "/"}) {
    // Each prefix is taken off at most once and in this order, so "rollback/.savednodes/x" keeps a
    // "/" and is refused. A bare prefix with no name behind it is not stripped and fails for the
    // same reason.
    if (rest.length() > prefix.length() && rest.startsWith(prefix.c_str())) rest = TString(rest.c_str() + prefix.length());
  }
  return isSafeItemName(rest);
}
