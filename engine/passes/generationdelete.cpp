/*
 * Removes the versions of a node that none of the remaining generations needs and queues the
 * deletion of their bodies in the caller's transaction. removeGenerationsAfterDelete first treats
 * the contents of packed folders, then marks which versions are still valid, and then retires the
 * node and its history one by one. A body is deleted only when no valid version of the node names
 * it and, for packs, when filesInZip counts no further use. For a stored folder
 * deleteStoredFolderContents walks the tree below it to find its size. The transaction's list of
 * objects, shared by all levels of the recursion, keeps one body from being queued twice.
 */
#include "engine/kit/CBackupOption.h"
#include "engine/format/storageformat.h"
#include "engine/txn/CTransactionJournal.h"
#include "engine/txn/CTransactionStat.h"
#include "engine/tree/CFileSystemNode.h"
#include "engine/passes/generationdelete.h"
#include "engine/tree/packbookkeeping.h"
#include "engine/records/CFolderNode.h"
#include "engine/records/generationview.h"
#include "engine/passes/savednodes.h"
#include "engine/records/nodefile.h"
#include "filesystem/CBaseFileSystem.h"
#include "filesystem/nodequeries.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"
#include "foundation/tracelog.h"

namespace {

// A version of a folder stored as one pack: the mark on a folder (a version of another type with the
// mark is not one).
bool isPackedFolderVersion(const CFileSystemNode& version) {
  return version.m_node.type == node_folder && isPackedFolder(version);
}

// Versions in the other states are already retired or were not stored, so the removal passes over
// them.
bool isLive(const CFileSystemNode& version) {
  return version.m_state.state == node_current || version.m_state.state == node_deleted;
}

// The sets one call works with.
struct SDeleteCall {
  map<const CFileSystemNode*, int64_t> m_valid;   // valid versions and the generation they were found at
  map<TString, const CFileSystemNode*> m_inUse;   // body names of valid versions
  map<TString, bool> m_deleted;                   // bodies this call queued
};

// An item that stays in a shared pack no longer counts for the stored totals.
void correctStatistics(const CFileSystemNode& version, CTransactionStat* statistics) {
  // Statistics are optional. Files are taken off with their own size, folders and links with the
  // fixed entry size, and links are counted among the files.
  if (!statistics) return;
  switch (version.m_node.type) {
    case node_file: statistics->removeItem(version.m_node.size, stat_file); break;
    case node_folder: statistics->removeItem(kPackedEntrySize, stat_folder); break;
    case node_link: statistics->removeItem(kPackedEntrySize, stat_file); break;
    default: break;
  }
}

// The body deletion rule for a current version that is no longer valid.
void deleteBodyOf(const SGenerationDelete& context, const SDeletePlace& place, CFileSystemNode& version,
                  SDeleteCall& call, TString& transactionText, EErrorCode& status) {
  // Cleared when a packed folder's zip is still used by others: the version goes, but its body
  // stays.
  bool deleteMark = true;
  if (isPackedFolderVersion(version)) {
    const unsigned left = filesInZip(*context.m_folderNodes, version.m_fileSystemName, &version);
    logMessage(kTraceCall, "folder in zip %s left %i", version.m_fileSystemName.c_str(), static_cast<int>(left));
    if (left > 0) {
      correctStatistics(version, context.m_statistics);
      deleteMark = false;
    }
  }
  if (version.m_file.flags & kFileInPack) {
    const unsigned left = filesInZip(*context.m_folderNodes, version.m_fileSystemName, &version);
    logMessage(kTraceCall, "folder in zip %s left %i", version.m_fileSystemName.c_str(), static_cast<int>(left));
    // With 2 left the version merely leaves the totals and the pack stays; with 0 left the code
    // goes on to delete the pack.
    if (left > 0) {
      correctStatistics(version, context.m_statistics);
      status.clear();
      return;
    }
  }
  if (deleteMark) {
    deleteVersionBody(context, place, version, transactionText, status);
    if (status.isFailure()) return;
    // Recorded whenever deleteVersionBody succeeds, also when it had nothing to queue, so that
    // further versions naming this body are not processed again.
    call.m_deleted[version.m_fileSystemName] = true;
    if (isPackedFolderVersion(version)) {
      // Items inside the packed folder may lie in other packs, which can lose their last user
      // together with this folder. This needs the version's children, so they must not have been
      // handed over yet.
      TPackMap packs;
      collectZipFiles(version.m_children, packs, true);
      for (auto& entry : packs) {
        // Also skips the folder's own zip, whose name was recorded just above.
        if (call.m_deleted.contains(entry.m_key)) continue;
        // A pack that something else still uses stays on the storage.
        if (filesInZip(*context.m_folderNodes, entry.m_key, &version) != 0) continue;
        deleteVersionBody(context, place, *entry.m_value, transactionText, status);
        if (status.isFailure()) return;
        call.m_deleted[entry.m_key] = true;
      }
    }
  }
  status.clear();
}

void logVersion(const char* format, const CFileSystemNode& version) {
  logMessage(kTraceCall, format, version.m_fileSystemName.c_str(), nodeTypeName(version.m_node.type).c_str(),
             nodeStateName(version.m_state.state).c_str(), static_cast<long long>(version.m_state.generation));
}

}  // namespace

// Passes the list of a packed folder's contents to the next older version before this one is
// retired. With history A, B, C (oldest first), retiring the node offers the children to C, and
// retiring C offers them to B, or to A when B is waiting for deletion.
void handOverZipChildren(CFileSystemNode& version, CFileSystemNode& node) {
  if (version.m_children.isEmpty()) return;
  // Candidates: the node, then its history newest first; everything up to and including the version
  // is passed over.
  bool passed = &version == &node;
  // The search ends at the first candidate that is not waiting for deletion, even if that one
  // turns out unable to take the children.
  CFileSystemNode* receiver = nullptr;
  for (TNodeList::CNode* at = node.m_history.tail(); at && !receiver; at = at->m_pPrev) {
    CFileSystemNode& candidate = at->m_element;
    if (!passed) {
      passed = &candidate == &version;
      continue;
    }
    if (candidate.m_state.state == node_waitingfordelete) continue;
    receiver = &candidate;
  }
  // A receiver that has children of its own keeps them, and one that is not a current packed
  // folder takes none. In both cases the list is simply dropped.
  if (receiver && receiver->m_state.state == node_current && isPackedFolderVersion(*receiver) &&
      receiver->m_children.isEmpty()) {
    receiver->m_children.removeAll();
    receiver->copyChildren(version.m_children);
  }
  // Emptied in every case, so a retired version that stays in the history no longer holds
  // contents.
  version.m_children.removeAll();
}

void deleteVersionBody(const SGenerationDelete& context, const SDeletePlace& place, CFileSystemNode& version,
                       TString& transactionText, EErrorCode& status) {
  const TString typeName = nodeTypeName(version.m_node.type);
  const long long generation = static_cast<long long>(version.m_state.generation);
  // Nothing lies on the storage for such a version, so it is noted in the text and nothing is
  // queued.
  if (version.m_file.flags & kFileNoBody) {
    transactionText += TString("\n\tDelete %s %s with no body generation %lli", typeName.c_str(),
                               version.m_name.c_str(), generation);
    status.clear();
    return;
  }
  transactionText += TString("\n\tDelete %s %s with file system name %s generation %lli", typeName.c_str(),
                             version.m_name.c_str(), version.m_fileSystemName.c_str(), generation);
  if (!isSafeBodyName(version.m_fileSystemName)) {
    feedbackOr(context.m_run->m_feedback).messagef(kLevelAlways, "invalid stored name %s",
                                                   version.m_fileSystemName.c_str());
    // A refused name is reported but is not a failure, so the removal of the other versions
    // continues.
    status.clear();
    return;
  }
  // One body lies once on the storage: several versions (or a pack and its items) may name it.
  if (context.m_transaction->m_objects.contains(version.m_fileSystemName)) {
    status.clear();
    return;
  }
  // Only a folder stored as a real folder has contents to walk; a packed one is a single zip and
  // is deleted like a file.
  if (version.m_node.type == node_folder && !(version.m_file.flags & kFilePackedFolder)) {
    CFolderNode stored;
    stored.setupFolders(place.m_level + 1,
                        {appendPath(place.m_folderPath, version.m_name),
                         appendPath(place.m_storagePath, version.m_fileSystemName), TString()},
                        folder_shouldexist, version.m_nodeFileName, nullptr, status);
    if (status.isFailure()) return;
    int64_t size = 0;
    deleteStoredFolderContents(stored, context, size, status);
    if (status.isFailure()) return;
    // Set before addDelete, which is given this node. For a folder with records and files of 100
    // and 50, outside flat mode, the contents give 150 plus one entry size, and the folder itself
    // adds another.
    version.m_node.size = size + kPackedEntrySize;
  }
  context.m_transaction->addDelete(nullptr, version.m_fileSystemName, version.m_node, context.m_run->m_storage,
                                   context.m_listener, 0, status);
  if (status.isFailure()) return;
  status.clear();
}

// Adds to size instead of setting it, so the recursion sums the whole tree into one variable.
// Outside flat mode it queues no deletes of its own; in flat mode it queues one for each folder's
// node file.
void deleteStoredFolderContents(CFolderNode& folder, const SGenerationDelete& context, int64_t& size,
                                EErrorCode& status) {
  const SRunContext& run = *context.m_run;
  const CBackupOption& options = *run.m_option;
  SNode stat;
  bool exists = false;
  run.m_storage->statNode(folder.m_destinationPath, stat, exists, status);
  if (status.isFailure()) return;
  const bool flat = isFlatNodesMode(options.m_nodesMode);
  // In flat mode a missing folder does not end the walk, because the node records can still be
  // loaded and need deleting.
  if (!exists && !flat) {
    status.clear();
    return;
  }
  if (exists) {
    int32_t place = 0, compressed = 0;
    bool plainNodes = true;
    folderTransactionSettings(options.m_nodesMode, place, plainNodes, compressed);
    CTransactionJournal journal(place, plainNodes, compressed);
    // An unfinished transaction is rolled back before the records are loaded, so that the sizes
    // and names read below are those of a settled folder.
    rollbackFolderTransaction(run, folder, journal, status);
    if (status.isFailure()) return;
  }
  loadSavedNodes(run, folder, false, status);
  if (status.isFailure()) return;
  if (folder.m_bnodesLoaded) {
    // The record costs one entry either way: it is added to the size here, or queued as a delete
    // of its own in flat mode.
    if (!flat) {
      size += kPackedEntrySize;
    } else {
      context.m_transaction->addSerializeDelete(folder.m_nodeFileName, kPackedEntrySize, run.m_storage,
                                                context.m_listener, 0, status);
      if (status.isFailure()) return;
    }
  }
  auto walk = [&](const CFileSystemNode& version) {
    // A refused name skips this one folder and leaves the status alone, so the siblings are still
    // counted.
    if (!isSafeBodyName(version.m_fileSystemName)) {
      feedbackOr(run.m_feedback).messagef(kLevelAlways, "invalid stored name %s", version.m_fileSystemName.c_str());
      return;
    }
    CFolderNode child;
    child.setupFolders(folder.m_depth + 1,
                       {appendPath(folder.m_sourcePath, version.m_name),
                        appendPath(folder.m_destinationPath, version.m_fileSystemName), TString()},
                       folder_shouldexist, version.m_nodeFileName, nullptr, status);
    if (status.isFailure()) return;
    // The lambda returns nothing; a failure travels in the shared status, which each caller tests
    // after the call.
    deleteStoredFolderContents(child, context, size, status);
    if (status.isFailure()) return;
    // The entry for the subfolder itself, in the same way as deleteVersionBody adds one for the
    // top folder.
    size += kPackedEntrySize;
  };
  for (const auto& entry : folder.m_nodes) {
    const CFileSystemNode& node = entry.m_value;
    if (node.m_state.state == node_current) {
      // A packed folder's body is its zip, not a stored folder.
      if (node.m_node.type == node_folder && !isPackedFolderVersion(node)) {
        walk(node);
        if (status.isFailure()) return;
      } else if (node.m_node.type == node_folder) {
        size += kPackedEntrySize;
      } else {
        size += node.m_node.size;
      }
    }
    for (const TNodeList::CNode* at = node.m_history.tail(); at; at = at->m_pPrev) {
      const CFileSystemNode& version = at->m_element;
      if (version.m_state.state != node_current) continue;
      if (version.m_node.type != node_folder) {
        size += version.m_node.size;
        continue;
      }
      // A history version that names the same folder body as the node is left out, so that one
      // stored folder is not walked twice.
      if (version.m_fileSystemName == node.m_fileSystemName) continue;
      if (isPackedFolderVersion(version)) {
        size += kPackedEntrySize;
        continue;
      }
      walk(version);
      if (status.isFailure()) return;
    }
  }
  status.clear();
}

// Call it once per top node; it recurses into packed folders by itself. The node stays in its map
// and only changes state, while its history entries may be destroyed, so pointers to them must not
// be kept across the call. changed is set but never reset here.
void removeGenerationsAfterDelete(const SGenerationDelete& context, const SDeletePlace& place, CFileSystemNode& node,
                                  bool& changed, TString& transactionText, EErrorCode& status) {
  const array<int64_t>& valid = *context.m_validGenerations;
  // With no valid generation every version would count as outdated and all bodies would be
  // deleted, so the call is refused.
  if (valid.count() == 0) {
    status.setFailure("cannot delete last backup");
    return;
  }
  COperationFeedback* feedback = context.m_run->m_feedback;
  if (feedback && feedback->checkStop(status)) return;

  // Contents of packed folders first.
  auto processChildren = [&](CFileSystemNode& version) {
    // The contents go first because retiring the folder version later hands its children over or
    // empties them.
    if (version.m_state.state != node_current || !isPackedFolderVersion(version) || version.m_children.isEmpty()) return;
    const SDeletePlace inside{place.m_level + 1, appendPath(place.m_folderPath, version.m_name), TString()};
    for (auto& entry : version.m_children) {
      removeGenerationsAfterDelete(context, inside, entry.m_value, changed, transactionText, status);
      if (status.isFailure()) return;
    }
  };
  for (CFileSystemNode& version : node.m_history) {
    processChildren(version);
    if (status.isFailure()) return;
  }
  processChildren(node);
  if (status.isFailure()) return;

  // Each node gets its own sets, also inside the recursion. A body queued for a child is therefore
  // unknown here, and the transaction's object list catches the repetition.
  SDeleteCall call;
  for (const int64_t generation : valid) {
    const CFileSystemNode* version = node.provideNodeWithGeneration(generation);
    if (!version) continue;
    // One version can serve several generations; the last one overwrites the number, but only the
    // presence of the key is tested.
    call.m_valid[version] = generation;
    // Names matter as well as versions: an outdated version may share its body with a valid one,
    // and that body must survive.
    call.m_inUse[version->m_fileSystemName] = version;
    logMessage(kTraceCall, "\t%s %s %s reqGen-%lli real-Gen-%lli", version->m_fileSystemName.c_str(),
               nodeTypeName(version->m_node.type).c_str(), nodeStateName(version->m_state.state).c_str(),
               static_cast<long long>(generation), static_cast<long long>(version->m_state.generation));
  }
  logMessage(kTraceCall, "analyzeDeleteState %s/%s %s", place.m_folderPath.c_str(), node.m_name.c_str(),
             nodeStateName(node.m_state.state).c_str());

  // The node itself.
  if (!call.m_valid.contains(&node) && isLive(node)) {
    logVersion("\tdelete generation %s %s %s real-Gen-%lli", node);
    changed = true;
    // The body is still needed by a valid version, so only the node's state changes and nothing is
    // queued.
    if (call.m_inUse.contains(node.m_fileSystemName)) {
      logMessage(kTraceCall, "analyzeDeleteState %s = node_waitingforupload/remove filesystemname = %s", node.m_name.c_str(),
                 node.m_fileSystemName.c_str());
      handOverZipChildren(node, node);
      // A folder is kept as waiting for deletion while its body is in use; other types go straight
      // back to waiting for upload.
      node.m_state.state = node.m_node.type == node_folder ? node_waitingfordelete : node_waitingforupload;
    } else {
      // A deleted version has no body of its own to remove, so only a current one gets here.
      if (node.m_state.state == node_current) {
        deleteBodyOf(context, place, node, call, transactionText, status);
        if (status.isFailure()) return;
      }
      logMessage(kTraceCall, "analyzeDeleteState %s = node_waitingforupload, filesystemname = %s", node.m_name.c_str(),
                 node.m_fileSystemName.c_str());
      // Must follow deleteBodyOf, which still reads the children to find the packs they use.
      handOverZipChildren(node, node);
      node.m_state.state = node_waitingforupload;
    }
  }

  // The history, oldest first.
  for (TNodeList::CNode* at = node.m_history.head(); at;) {
    // Taken first, because the entry may be removed below and its link would be gone.
    TNodeList::CNode* next = at->m_pNext;
    CFileSystemNode& version = at->m_element;
    logMessage(kTraceGenerations, " del %s %s %s real-Gen-%lli", version.m_fileSystemName.c_str(),
               nodeTypeName(version.m_node.type).c_str(), nodeStateName(version.m_state.state).c_str(),
               static_cast<long long>(version.m_state.generation));
    if (call.m_valid.contains(&version) || !isLive(version)) {
      at = next;
      continue;
    }
    changed = true;
    if (call.m_inUse.contains(version.m_fileSystemName)) {
      logMessage(kTraceCall, "analyzeDeleteState %s = remove/node_waitingfordelete filesystemname = %s",
                 version.m_name.c_str(), version.m_fileSystemName.c_str());
      // Comes before the removal, since the version and its children no longer exist afterwards.
      handOverZipChildren(version, node);
      // A folder version whose body is in use stays in the history with a mark; other types can be
      // dropped at once.
      if (version.m_node.type == node_folder) {
        version.m_state.state = node_waitingfordelete;
      } else {
        node.m_history.removeAt(at);
      }
    } else {
      // If two outdated versions name the same body, the first one deletes it and the second is
      // only removed from the history.
      if (version.m_state.state == node_current && !call.m_deleted.contains(version.m_fileSystemName)) {
        deleteBodyOf(context, place, version, call, transactionText, status);
        if (status.isFailure()) return;
      }
      logMessage(kTraceCall, "analyzeDeleteState %s = remove filesystemname = %s", version.m_name.c_str(),
                 version.m_fileSystemName.c_str());
      handOverZipChildren(version, node);
      node.m_history.removeAt(at);
    }
    at = next;
  }

  // The body the node was waiting on is now deleted. This happens, for example, when an earlier
  // call left the node waiting and the last history version that used the body has just been
  // retired.
  if (call.m_deleted.contains(node.m_fileSystemName) && node.m_state.state == node_waitingfordelete) {
    logMessage(kTraceInner, "CFileSystemNode::removeGenerationsAfterDelete %s = node_waitingforupload", node.m_name.c_str());
    node.m_state.state = node_waitingforupload;
  }
  // While the node itself still waits, history entries kept only as marks are dropped once their
  // body has been deleted in this call.
  if (node.m_state.state == node_waitingfordelete) {
    for (TNodeList::CNode* at = node.m_history.head(); at;) {
      TNodeList::CNode* next = at->m_pNext;
      if (call.m_deleted.contains(at->m_element.m_fileSystemName)) node.m_history.removeAt(at);
      at = next;
    }
  }
  status.clear();
}
