/*
 * Keeps a folder's nodes in step with the upload, rename and serialize operations run for it. A
 * finished copy stores its digests and state in the node it carries and is compared with the
 * source as it is now. A failed copy is forgiven when the source item vanished or cannot be read,
 * and a failed rename when the stored item is gone under both names. Where a stored item is
 * missing, the node forgets the versions that rely on that name, so it can be uploaded again. A
 * cleared status accepts the outcome; a failing one goes back to the caller.
 */
#include "engine/passes/CUploadItemListener.h"
#include "engine/passes/sourcescan.h"

#include "engine/kit/CBackupOption.h"
#include "engine/records/CFolderNode.h"
#include "engine/passes/listenerutil.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/messagelevels.h"

using namespace listenerutil;

CUploadItemListener::CUploadItemListener(CFolderNode* folder, COperationFeedback* feedback, CBackupOption* options)
    : m_folder(folder), m_feedback(feedback), m_options(options) {}

void CUploadItemListener::operationDone(CTransOper* op, const STransStep& step, EErrorCode& status) {
  const bool estimateOnly = step.m_estimateOnly;
  const int64_t context0 = op->m_context[0];
  CBaseFileSystem* sourceFileSystem = step.m_source;
  status.clear();
  // Either way of writing the records leaves the folder's nodes marked as loaded.
  if (op->m_type == oper_serialize || op->m_type == oper_serialize_in_place) {
    m_folder->m_bnodesLoaded = true;
    return;
  }
  if (op->m_type != oper_upload && op->m_type != oper_upload_part) return;
  CFileSystemNode* node = nodeOf(context0);
  // Packed nodes are left alone; like operations without a node they count as done.
  if (!node || isPackedNode(*node)) return;
  if (node->m_node.type == node_folder) {
    node->m_state.state = node_current;
    return;
  }
  if (node->m_node.type == node_link) {
    node->m_state.state = node_current;
    // A link whose copy mode is 0 is marked as having no body of its own in the storage.
    if (op->m_copyLinks == 0) node->m_file.flags |= kFileNoBody;
    return;
  }

  SNode source;
  bool exists = false;
  // Reads the source again after the copy, for the change test at the end. A failed read makes the
  // finished operation fail, before any digest or state is stored.
  sourceFileSystem->statNode(op->m_sourcePath, source, exists, status);
  if (status.isFailure()) return;

  if (op->m_type == oper_upload_part) {
    if (!estimateOnly) {
      array<TString>* digests = nullptr;
      finishDigests(*op, digests, status);
      if (status.isFailure()) return;
      if (digests && digests->count() > 0) {
        const uint64_t index = pieceIndex(op->m_offset);
        // The list is cut or grown to end at this piece: for index 3 it holds 4 entries and slot 3
        // is written. Digests of later pieces from an earlier, longer body fall away, so parts
        // have to arrive in ascending order.
        node->m_file.pieceHashes.setCount(index + 1);
        node->m_file.pieceHashes[index] = (*digests)[digests->count() - 1];
      }
    }
    // Without an end flag the part counts as the last one.
    const bool finished = !op->m_endReached || *op->m_endReached;
    if (!finished) {
      // A negative offset means no part is stored yet. With parts of 100 bytes it goes from -1 to
      // 0 and then 100, next to 200.
      if (node->m_file.offset < 0) node->m_file.offset = 0;
      node->m_file.offset += partBytes(*op);
      // The node stays in the waiting state, with its offset marking where the next part begins.
      node->m_state.state = node_waitingforupload;
      status.clear();
      return;
    }
    // Back to -1, so that a later upload of this node starts from its beginning.
    node->m_file.offset = -1;
    node->m_state.state = node_current;
  } else {
    node->m_state.state = node_current;
    if (!estimateOnly) {
      array<TString>* digests = nullptr;
      finishDigests(*op, digests, status);
      if (status.isFailure()) return;
      // Without computed digests the node keeps those it already had.
      if (digests) node->m_file.setHashes(*digests);
    }
  }

  COperationFeedback& fb = feedbackOr(m_feedback);
  // The node must record the number of bytes really copied, or its size would not match the stored
  // body. A file listed with 500 bytes and copied with 620 is recorded with 620.
  if (node->m_node.type == node_file && op->m_size != node->m_node.size) {
    fb.messagef(kLevelDetail, "file changed during upload %s was %lli real %lli", op->m_sourcePath.c_str(),
                static_cast<long long>(node->m_node.size), static_cast<long long>(op->m_size));
    node->m_node.size = op->m_size;
  }
  // Runs after the size correction, so it compares the copied size with the source's present one.
  // A difference is only logged; the node keeps its recorded time.
  if (exists && (node->m_node.type != source.type || node->m_node.size != source.size ||
                 node->m_node.mtime != source.mtime)) {
    fb.messagef(kLevelDetail, "node changed during upload %s was %lli real %lli", op->m_sourcePath.c_str(),
                static_cast<long long>(node->m_node.size), static_cast<long long>(source.size));
  }
  status.clear();
}

void CUploadItemListener::operationFailed(CTransOper* op, const STransStep& step, EErrorCode& status) {
  const int64_t context0 = op->m_context[0];
  CBaseFileSystem* sourceFileSystem = step.m_source;
  CBaseFileSystem* storage = step.m_storage;
  CFileSystemNode* node = nodeOf(context0);
  COperationFeedback& fb = feedbackOr(m_feedback);
  if (op->m_type == oper_upload || op->m_type == oper_upload_part) {
    SNode source;
    bool exists = false;
    // The look-up has its own code, so if it fails the copy's original failure stays in status.
    EErrorCode lookup;
    sourceFileSystem->statNode(op->m_sourcePath, source, exists, lookup);
    // An item replaced by one of another type, such as a file by a folder, is treated like one
    // that vanished.
    if (lookup.isSuccess() && (!exists || source.type != op->m_nodeType)) {
      fb.messagef(kLevelDetail, "Source item %s disappear during upload - SKIP", op->m_sourcePath.c_str());
      if (node) {
        // The node is kept as not yet uploaded and excluded rather than current, so its record
        // does not claim a stored body.
        node->m_state.state = node_waitingforupload;
        node->m_state.excluded = true;
      }
      status.clear();
    } else if (lookup.isSuccess() && status.m_bAccessDenied) {
      // An item this account may not read is skipped, named and counted; the folder goes on.
      reportSkippedItem(parentFolder(op->m_sourcePath), lastPathComponent(op->m_sourcePath), "it cannot be read",
                        &fb, true);
      if (node) {
        node->m_state.state = node_waitingforupload;
        node->m_state.excluded = true;
      }
      status.clear();
    }
    return;
  }
  // From here on only renames in the storage are handled. Without a connection the look-ups below
  // would prove nothing.
  if (op->m_type != oper_rename || isConnectionFailure(status)) return;

  const TString oldPath = appendPath(m_folder->m_destinationPath, op->m_renameFrom);
  const TString newPath = appendPath(m_folder->m_destinationPath, op->m_target);
  bool oldExists = false, newExists = false;
  EErrorCode lookup;
  // Both names are looked up, because a rename may have taken effect even though it was reported
  // as failed.
  storage->isNodeExist(oldPath, oldExists, lookup);
  if (lookup.isSuccess()) storage->isNodeExist(newPath, newExists, lookup);
  if (lookup.isFailure()) {
    status.add(lookup);
    return;
  }
  // While the item exists under either name its body is not lost, so the rename's own failure
  // stands.
  if (oldExists || newExists) return;
  if (node) {
    EErrorCode forget;
    // The versions under the target name have no body any more. They must be forgotten before the
    // failure is cleared, or the records would point at a missing item.
    node->deleteNodesWithFileSystemName(op->m_target, m_folder, forget);
    if (forget.isFailure()) {
      status.add(forget);
      return;
    }
  }
  const TString sourcePath = node ? appendPath(m_folder->m_sourcePath, node->m_name) : m_folder->m_sourcePath;
  fb.messagef(kLevelAlways, "Item %s(%s) is not present in backup storage, will be reupload", oldPath.c_str(),
              sourcePath.c_str());
  fb.addEvent(m_folder->m_sourcePath,
              TString("item %s is not found in backup storage, will be reupload", newPath.c_str()));
  status.clear();
}

void CUploadItemListener::nodeChecked(CTransOper* op, EErrorCode& status) {
  const int64_t context0 = op->m_context[0];
  status.clear();
  // The check found a folder, so the stored copy can be used as it is.
  if (op->m_nodeType == node_folder) return;
  CFileSystemNode* node = nodeOf(context0);
  if (node) {
    // Forgets the versions that rely on this stored name; if that fails, the failure is returned
    // and no upload is announced.
    node->deleteNodesWithFileSystemName(op->m_target, m_folder, status);
    if (status.isFailure()) return;
  }
  const TString storagePath = appendPath(m_folder->m_destinationPath, op->m_target);
  const TString sourcePath = node ? appendPath(m_folder->m_sourcePath, node->m_name) : m_folder->m_sourcePath;
  feedbackOr(m_feedback).messagef(kLevelAlways, "Folder %s(%s) is not present in backup storage, will be reupload",
                                  storagePath.c_str(), sourcePath.c_str());
  feedbackOr(m_feedback).addEvent(m_folder->m_sourcePath,
                                  TString("folder %s(%s) is not found in backup storage, will be reupload",
                                          storagePath.c_str(), sourcePath.c_str()));
  status.clear();
}
