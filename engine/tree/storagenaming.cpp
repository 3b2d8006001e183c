/*
 * Makes the names under which bodies and node files are stored, and checks the result for
 * conflicts. A caller takes the run's rule from storageNaming, fills in what is special to one
 * name, and calls currentFileSystemName or historyFileSystemName. These build a candidate, shorten
 * and number it, and offer it to claim until the folder's index accepts one. The index is the
 * shared state that keeps names unique, so a name set without going through claim can be handed
 * out again. checkNodes builds indexes of its own and so tests the outcome independently.
 */
#include "engine/tree/storagenaming.h"

#include "engine/kit/CBackupOption.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/crypto.h"
#include "foundation/pathutil.h"
#include "foundation/storagenames.h"
#include "foundation/tracelog.h"

namespace {

// These limits apply before a generation is put in front, so history names get the smaller ones. A
// name part of 234 bytes with a 19-digit generation and a dash comes to 254, still within 255.
constexpr int kShortCurrentLimit = 20;
constexpr int kCurrentLimit = 255;
constexpr int kShortHistoryLimit = 9;
constexpr int kHistoryLimit = 234;
constexpr uint32_t kRandomNameAttempts = 100000000;

// Claims the candidate for the node when its folded form is free or already the node's. fold failures
// end the caller's search through status.
bool claim(TStorageNameIndex& index, const TString& candidate, const CFileSystemNode& node, EErrorCode& status) {
  TString folded;
  normalizeCasefoldPath(candidate, folded, status);
  if (status.isFailure()) return false;
  // A repeated claim by the same node succeeds, so naming a node twice in a pass does no harm. An
  // entry with a null node equals no node and refuses everyone.
  if (const CFileSystemNode* const* owner = index.lookup(folded)) return *owner == &node;
  index[folded] = &node;
  return true;
}

// The name the rules give a node before it is checked against the names already taken: the override
// (else the node's own name), made a pack's name for a pack, ".is" added for a service (else the
// Windows escape when the namespace asks for it), then the escapes of the storage's namespace.
TString ruledName(const CFileSystemNode& node, const SStorageNaming& naming, bool isService) {
  const uint32_t namespaceMode = naming.m_namespaceMode;
  TString name = naming.m_nameOverride.isEmpty() ? node.m_name : naming.m_nameOverride;
  // The pack form is built before the escapes so that they cover the finished name: generation 7,
  // name a.txt and count 3 give "7_a.txt_more_3.zip".
  if (naming.m_bpacked)
    name = packName(naming.m_generation, name, naming.m_packCount);
  if (isService) name += ".is";
  else if (namespaceMode & ns_windows) name = escapeWindowsCharacters(name);
  if (namespaceMode & ns_terminal) name = escapeTerminalCharacters(name);
  if (namespaceMode & ns_outerspaces) name = escapeOuterSpaces(name);
  if (namespaceMode & ns_linebreaks) name = escapeLineBreaks(name);
  if (namespaceMode & ns_trailingdot) name = escapeTrailingDots(name);
  if (namespaceMode & ns_dropbox) name = reservedDropboxName(name);
  if (namespaceMode & ns_webdav) name = reservedWebName(name);
  return name;
}

void randomStorageName(const CFileSystemNode& node, bool inSavedNodes, TStorageNameIndex& index, TString& result,
                       EErrorCode& status) {
  for (uint32_t attempt = 0; attempt < kRandomNameAttempts; ++attempt) {
    uint8_t bytes[kRandomNameLength];
    randomBytes(bytes, sizeof bytes, status);
    if (status.isFailure()) return;
    TString candidate = inSavedNodes ? TString(kHistoryFolderName) + "/" : TString();
    // The remainder brings each byte into the range 0 to 35, for example 200 to 20, as an index
    // into the alphabet.
    for (uint8_t b : bytes) candidate += kRandomNameAlphabet[b % 36];
    if (claim(index, candidate, node, status)) {
      result = candidate;
      status.clear();
      return;
    }
    // claim returns false both for a taken name and for a folding failure; only the status tells
    // them apart, and only a taken name is worth another attempt.
    if (status.isFailure()) return;
  }
  status.setFailure("cannot generate crypted name");
}

}  // namespace

void assignNodeFileName(CFileSystemNode& folderNode, CBackupOption& options, CBaseFileSystem* storage,
                        EErrorCode& status) {
  CCopyOption& copy = options.m_copyOption;
  int64_t number = 0;
  TString name;
  {
    // The lock covers only the counter and the prefix and is released before the storage is
    // called, so a slow folder creation does not hold up other threads drawing numbers.
    CTyLockGuard guard(copy.m_lock);
    number = copy.m_nodeFileNumber++;
    name = flatNodeFileName(copy.m_nodePrefix, number);
  }
  folderNode.m_nodeFileName = name;
  // Numbers 0, 4096, 8192 and so on open a new group. The node already carries its name at this
  // point, even if creating the folder then fails.
  if (number % kNodeFilesPerGroup == 0 && !options.m_bestimate) {
    bool alreadyExisted = false;
    const TString group = computerFolderPath(options.m_storageLocation) + "/" + parentFolder(name);
    storage->createFolder(group, alreadyExisted, status);
    if (status.isFailure()) return;
    // The group folder outlives a power cut with the records that go in it.
    if (!alreadyExisted) storage->flushFolder(parentFolder(group), status);
    if (status.isFailure()) return;
  }
  status.clear();
}

bool isMovedToHistory(const CFileSystemNode& node, bool moveFoldersToHistory, bool moveFilesToHistory) {
  // moveFoldersToHistory has no effect alone: without moveFilesToHistory the result is false for
  // every node.
  return moveFilesToHistory && (node.m_node.type != node_folder || (node.m_file.flags & kFilePackedFolder) != 0 ||
                                moveFoldersToHistory);
}

SStorageNaming storageNaming(const CCopyOption& copy) {
  // The override, the pack flag and the pack count keep their defaults here; a caller naming a
  // pack sets them on the returned copy.
  SStorageNaming naming;
  naming.m_namespaceMode = static_cast<uint32_t>(copy.m_namespaceMode);
  naming.m_generation = copy.m_generation;
  naming.m_bmoveFoldersToHistory = copy.m_bmoveFoldersToHistory;
  naming.m_bmoveFilesToHistory = copy.m_bmoveFilesToHistory;
  return naming;
}

void historyFileSystemName(const CFileSystemNode& node, const SStorageNaming& naming, TString& result,
                           TStorageNameIndex& index, bool inSavedNodes, EErrorCode& status) {
  const uint32_t namespaceMode = naming.m_namespaceMode;
  const int64_t generation = naming.m_generation;
  if (namespaceMode & ns_encrypted) {
    if (!inSavedNodes && !node.m_fileSystemName.isEmpty()) {
      TString folded;
      normalizeCasefoldPath(node.m_fileSystemName, folded, status);
      if (status.isFailure()) return;
      // The present random name is kept only if the index already gives it to this node. The
      // brackets also enter a name that was absent, and in that case a new random name is drawn
      // below.
      const CFileSystemNode*& owner = index[folded];
      if (owner == &node) {
        result = node.m_fileSystemName;
        status.clear();
        return;
      }
    }
    randomStorageName(node, inSavedNodes, index, result, status);
    return;
  }

  bool isService = false;
  isServiceFileName(node.m_name, isService, status);
  if (status.isFailure()) return;
  const TString name = ruledName(node, naming, isService);
  const int limit = (namespaceMode & ns_shortnames) ? kShortHistoryLimit : kHistoryLimit;
  // Ordinary folders are numbered without regard to an extension; files and small folders stored
  // as one pack keep theirs at the end.
  const uint8_t numbering = (node.m_node.type == node_folder && !(node.m_file.flags & kFilePackedFolder)) ? 2 : 0;
  // The loop has no bound of its own: it ends when a candidate is claimed or when
  // uniqueStorageName or the folding fails. For report.txt in generation 12 the first candidate is
  // "12-report.txt"; if another node owns it, the next round numbers the name part.
  for (unsigned int k = 0;; ++k) {
    TString base;
    uniqueStorageName(name, limit, k, base, status);
    if (status.isFailure()) {
      status.addPrefix("cannot get history for file system name, ");
      return;
    }
    TString candidate = numberedFileName(base, generation, numbering);
    // The folder goes in front before the claim, so the index key contains it and the name does
    // not compete with an equal one in the folder itself.
    if (inSavedNodes) candidate = TString(kHistoryFolderName) + "/" + candidate;
    if (claim(index, candidate, node, status)) {
      result = candidate;
      status.clear();
      return;
    }
    if (status.isFailure()) return;
  }
}

void currentFileSystemName(TStorageNameIndex& index, CFileSystemNode& node, const SStorageNaming& naming,
                           EErrorCode& status) {
  const uint32_t namespaceMode = naming.m_namespaceMode;
  // With encrypted names, or for an item that stays in place when a new version comes, the current
  // body needs a name of its own for each version, so it gets the history form with inSavedNodes
  // false.
  const bool plain = !(namespaceMode & ns_encrypted) &&
                     isMovedToHistory(node, naming.m_bmoveFoldersToHistory, naming.m_bmoveFilesToHistory);
  if (!plain) {
    TString name;
    historyFileSystemName(node, naming, name, index, false, status);
    if (status.isFailure()) return;
    node.m_fileSystemName = name;
    return;
  }

  bool isService = false;
  isServiceFileName(node.m_name, isService, status);
  if (status.isFailure()) return;
  // With no namespace rules the node's name is used as it is, without the length cut. If another
  // node holds it, control falls through to the numbered search.
  if (namespaceMode == 0 && !isService && !naming.m_bpacked) {
    if (claim(index, node.m_name, node, status)) {
      node.m_fileSystemName = node.m_name;
      status.clear();
      return;
    }
    if (status.isFailure()) return;
  }
  const TString name = ruledName(node, naming, isService);
  const int limit = (namespaceMode & ns_shortnames) ? kShortCurrentLimit : kCurrentLimit;
  for (unsigned int k = 0;; ++k) {
    TString candidate;
    uniqueStorageName(name, limit, k, candidate, status);
    if (status.isFailure()) return;
    if (claim(index, candidate, node, status)) {
      node.m_fileSystemName = candidate;
      status.clear();
      return;
    }
    if (status.isFailure()) return;
  }
}

void statItemNode(CFileSystemNode& node, const TString& path, int64_t generation, bool& exists,
                  CBaseFileSystem* fileSystem, EErrorCode& status, SAttributes* rights) {
  // The name is set before the look and stays set if the look fails, while the generation is
  // written only on success. The value of exists is not examined here; that is left to the caller.
  node.m_name = lastPathComponent(path);
  if (rights)
    fileSystem->statNodeRights(path, node.m_node, exists, *rights, status);
  else
    fileSystem->statNode(path, node.m_node, exists, status);
  if (status.isFailure()) return;
  node.m_state.generation = generation;
  status.clear();
}

void markItemAbsent(CFileSystemNode& node, const TString& path, int64_t generation) {
  node.m_name = lastPathComponent(path);
  node.m_state.generation = generation;
  node.m_node.type = node_node;
}

void checkNodes(const TNodeMap& nodes, bool moveFoldersToHistory, bool moveFilesToHistory, bool withWaiting,
                EErrorCode& status) {
  // Moved versions lie in a different folder from the rest, so they are checked in an index of
  // their own: ".savednodes/5-a.txt" does not conflict with a current "5-a.txt". Children are not
  // descended into.
  TStorageNameIndex folderIndex;
  TStorageNameIndex historyIndex;
  for (const auto& entry : nodes) {
    const CFileSystemNode& node = entry.m_value;
    const ENodeState state = node.m_state.state;
    const bool checked = state == node_current || (withWaiting && state == node_waitingforupload && !node.m_state.excluded);
    if (checked && !(node.m_file.flags & kFileNoBody)) {
      TString folded;
      normalizeCasefoldPath(node.m_fileSystemName, folded, status);
      if (status.isFailure()) return;
      if (folderIndex.contains(folded) && !isPackedNode(node)) {
        logMessage(kTraceDetail, "checkNodes: conflict = %s %s", node.m_fileSystemName.c_str(), folded.c_str());
        status.setFailure("Tessaly internal error/name conflict");
        return;
      }
      logMessage(kTraceDetail, "checkNodes: node.m_fileSystemName = %s, normalized %s", node.m_fileSystemName.c_str(),
                 folded.c_str());
      // The owner recorded is the node, also for its versions below, so that a version sharing a
      // name with its own node is no conflict.
      folderIndex[folded] = &node;
    }
    for (const CFileSystemNode& version : node.m_history) {
      if (version.m_state.state != node_current || (version.m_file.flags & kFileNoBody)) continue;
      TString folded;
      normalizeCasefoldPath(lastPathComponent(version.m_fileSystemName), folded, status);
      if (status.isFailure()) return;
      const bool moved = isMovedToHistory(version, moveFoldersToHistory, moveFilesToHistory);
      TStorageNameIndex& index = moved ? historyIndex : folderIndex;
      const CFileSystemNode* const* owner = index.lookup(folded);
      // Any number of packed versions may share a name, because they name the same pack.
      if (owner && *owner != &node && !isPackedNode(version)) {
        status.setFailure(moved ? "Tessaly internal error/history name conflict"
                                : "Tessaly internal error/old name conflict");
        return;
      }
      if (!owner || isPackedNode(version)) index[folded] = &node;
    }
  }
  status.clear();
}
