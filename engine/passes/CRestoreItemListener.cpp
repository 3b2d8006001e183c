/*
 * Follows a restore's copy operations and turns their outcome into the state of the node each one
 * carries. A finished copy is compared with the digests recorded in the node, and a part also
 * moves the node's offset on. A failed copy or a failed folder check is forgiven when the stored
 * item turns out to be unusable. Throughout, a cleared status accepts the outcome, while a status
 * left failing passes the failure to the caller.
 */
#include "engine/passes/CRestoreItemListener.h"

#include "engine/passes/listenerutil.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/messagelevels.h"

using namespace listenerutil;

CRestoreItemListener::CRestoreItemListener(const TString* storagePath, const TString* sourcePath,
                                           COperationFeedback* feedback)
    : m_storagePath(storagePath), m_sourcePath(sourcePath), m_feedback(feedback) {}

void CRestoreItemListener::operationDone(CTransOper* op, const STransStep& step, EErrorCode& status) {
  const bool estimateOnly = step.m_estimateOnly;
  const int64_t context0 = op->m_context[0];
  status.clear();
  if (op->m_type != oper_upload && op->m_type != oper_upload_part) return;
  CFileSystemNode* node = nodeOf(context0);
  // Operations without a node, and packed nodes, have no state to update here and count as done.
  if (!node || isPackedNode(*node)) return;
  // Folders and links carry no digests to compare, so they are finished at once.
  if (node->m_node.type == node_folder || node->m_node.type == node_link) {
    node->m_state.state = node_current;
    if (node->m_node.type == node_link && op->m_copyLinks == 0) node->m_file.flags |= kFileNoBody;
    return;
  }
  const TString storageItem = appendPath(*m_storagePath, node->m_fileSystemName);
  const TString sourceItem = appendPath(*m_sourcePath, node->m_name);
  // Reports a mismatch without touching status, so the restored file stays and the folder goes on.
  auto reportInvalid = [&]() {
    COperationFeedback& fb = feedbackOr(m_feedback);
    fb.messagef(kLevelAlways, "file %s(%s) restored but sha256 checksum is INVALID", storageItem.c_str(),
                sourceItem.c_str());
    fb.addEvent(*m_sourcePath,
                TString("file %s(%s) is broken, sha256 checksum is INVALID", storageItem.c_str(), sourceItem.c_str()));
  };
  const array<TString>& expected = node->m_file.pieceHashes;
  if (op->m_type == oper_upload_part) {
    if (!estimateOnly) {
      array<TString>* digests = nullptr;
      finishDigests(*op, digests, status);
      if (status.isFailure()) return;
      // Without recorded digests there is nothing to compare, and the part is accepted as it is.
      if (expected.count() > 0 && digests && digests->count() > 0) {
        const uint64_t index = pieceIndex(op->m_offset);
        const TString& got = (*digests)[0];
        // A piece index beyond the recorded list, or a digest that is not the 32 bytes of a
        // SHA-256, counts as a mismatch too. With 3 recorded pieces, index 3 is already invalid.
        if (index >= expected.count() || expected[index].length() != 32 || got.length() != 32 ||
            !expected[index].equalBytes(got))
          reportInvalid();
      }
    }
    // Without an end flag the part counts as the last one.
    const bool finished = !op->m_endReached || *op->m_endReached;
    if (!finished) {
      // A negative offset means no part is done yet. With parts of 100 bytes it goes from -1 to 0
      // and then 100, next to 200, and back to -1 after the last part.
      if (node->m_file.offset < 0) node->m_file.offset = 0;
      node->m_file.offset += partBytes(*op);
      node->m_state.state = node_waitingforupload;
      status.clear();
      return;
    }
    node->m_file.offset = -1;
  } else if (!estimateOnly) {
    array<TString>* digests = nullptr;
    finishDigests(*op, digests, status);
    if (status.isFailure()) return;
    // Recorded digests with none computed for the copy also count as a mismatch.
    if (expected.count() > 0 && (!digests || !sameDigests(expected, *digests))) reportInvalid();
  }
  // Reached after a reported mismatch as well, so a broken body is not queued again by its state.
  node->m_state.state = node_current;
  status.clear();
}

void CRestoreItemListener::operationFailed(CTransOper* op, const STransStep& step, EErrorCode& status) {
  const int64_t context0 = op->m_context[0];
  CBaseFileSystem* sourceFileSystem = step.m_source;
  if (op->m_type != oper_upload && op->m_type != oper_upload_part) return;
  // With the connection or login gone, the look-up below could not tell a missing item from an
  // unreachable one.
  if (isConnectionFailure(status)) return;
  // A restore copies from the storage: its source file system is the storage.
  bool exists = true;
  EErrorCode lookup;
  sourceFileSystem->isNodeExist(op->m_sourcePath, exists, lookup);
  // An item that is still there failed for another reason, and that failure must stay visible.
  if (lookup.isFailure() || exists) return;
  CFileSystemNode* node = nodeOf(context0);
  const TString sourceItem = node ? appendPath(*m_sourcePath, node->m_name) : *m_sourcePath;
  COperationFeedback& fb = feedbackOr(m_feedback);
  fb.messagef(kLevelAlways, "node %s(%s) does not exist in backup storage and will not be restored",
              op->m_sourcePath.c_str(),
              sourceItem.c_str());
  fb.addEvent(*m_sourcePath, TString("item %s(%s) is not found in backup storage - SKIP", op->m_sourcePath.c_str(),
                                     sourceItem.c_str()));
  // Takes the node out of the waiting items, since the storage has no body for it.
  if (node) node->m_state.state = node_deleted;
  status.clear();
}

void CRestoreItemListener::nodeChecked(CTransOper* op, EErrorCode& status) {
  const int64_t context0 = op->m_context[0];
  status.clear();
  // The check found the folder it expected, so nothing needs to be forgotten.
  if (op->m_nodeType == node_folder) return;
  CFileSystemNode* node = nodeOf(context0);
  if (node) {
    // A failure to forget the versions ends here, before anything is reported as skipped.
    node->deleteNodesWithFileSystemName(op->m_target, nullptr, status);
    if (status.isFailure()) return;
  }
  const TString storageItem = appendPath(*m_storagePath, op->m_target);
  const TString sourceItem = node ? appendPath(*m_sourcePath, node->m_name) : *m_sourcePath;
  COperationFeedback& fb = feedbackOr(m_feedback);
  fb.messagef(kLevelAlways, "Folder %s(%s) does not exist in backup storage and will not be restored",
              storageItem.c_str(),
              sourceItem.c_str());
  fb.addEvent(*m_sourcePath, TString("Folder %s(%s) is not found in backup storage - SKIP", storageItem.c_str(),
                                     sourceItem.c_str()));
  status.clear();
}
