/*
 * Compares what a verification reads back from the storage with the saved node records and reports
 * each difference it finds. The transaction calls in with an operation whose context words lead to
 * the node. Digests are checked in operationDone, the type of a stored item in nodeChecked.
 * Findings go out as a message and an event while the status is cleared, so a damaged item does
 * not by itself fail the operation.
 */
#include "engine/passes/CVerifyItemListener.h"

#include "engine/passes/listenerutil.h"
#include "foundation/messagelevels.h"

using namespace listenerutil;

namespace {

const char* typeText(uint8_t type) {
  switch (type) {
    case node_file: return "file";
    case node_folder: return "folder";
    case node_link: return "link";
    default: return "node";
  }
}

}  // namespace

CVerifyItemListener::CVerifyItemListener(const TString* sourcePath, const TString* storagePath,
                                         COperationFeedback* feedback)
    : m_sourcePath(sourcePath), m_storagePath(storagePath), m_feedback(feedback) {}

void CVerifyItemListener::operationDone(CTransOper* op, const STransStep& step, EErrorCode& status) {
  const bool estimateOnly = step.m_estimateOnly;
  const int64_t context0 = op->m_context[0];
  status.clear();
  CFileSystemNode* node = nodeOf(context0);
  if (estimateOnly || !node || isPackedNode(*node)) return;
  const array<TString>& expected = node->m_file.pieceHashes;
  bool valid = true;
  if (op->m_type == oper_upload_part) {
    array<TString>* digests = nullptr;
    finishDigests(*op, digests, status);
    if (status.isFailure()) return;
    // A node without saved digests has nothing to compare with and is accepted.
    if (expected.count() > 0 && digests && digests->count() > 0) {
      const uint64_t index = pieceIndex(op->m_offset);
      // A part operation covers one piece, so its first digest is matched with the saved one at
      // the piece's index. An index past the saved list, or a saved digest that is not 32 bytes
      // long, counts as a mismatch.
      valid = index < expected.count() && expected[index].length() == 32 && expected[index].equalBytes((*digests)[0]);
    }
  } else if (node->m_node.type == node_file) {
    array<TString>* digests = nullptr;
    finishDigests(*op, digests, status);
    if (status.isFailure()) return;
    // For a whole file, saved digests with no read-back digests also count as a mismatch.
    if (expected.count() > 0) valid = digests && sameDigests(expected, *digests);
  }
  if (!valid) {
    const TString storageItem = appendPath(*m_storagePath, node->m_fileSystemName);
    const TString sourceItem = appendPath(*m_sourcePath, node->m_name);
    COperationFeedback& fb = feedbackOr(m_feedback);
    fb.messagef(kLevelAlways, "FAILED: file %s(%s) checksum is INVALID", storageItem.c_str(), sourceItem.c_str());
    fb.addEvent(*m_sourcePath,
                TString("file %s(%s) is broken, sha256 checksum is INVALID", storageItem.c_str(), sourceItem.c_str()));
  }
  status.clear();
}

void CVerifyItemListener::operationFailed(CTransOper*, const STransStep&, EErrorCode&) {}

void CVerifyItemListener::nodeChecked(CTransOper* op, EErrorCode& status) {
  const int64_t context0 = op->m_context[0];
  const int64_t context1 = op->m_context[1];
  status.clear();
  CFileSystemNode* node = nodeOf(context0);
  if (!node) return;
  const bool packed = isPackedNode(*node);
  const uint8_t expectedType = packed ? static_cast<uint8_t>(node_file) : static_cast<uint8_t>(node->m_node.type);
  if (op->m_nodeType == expectedType) return;
  auto* children = reinterpret_cast<TNodeMap*>(static_cast<intptr_t>(context1));
  // One look-up of the pack stands for all its items, so they are marked through the map, and the
  // looked-up node itself is marked below even when no map was given.
  if (packed && children) markPackBroken(*children, node->m_fileSystemName);
  node->m_state.state = node_broken;
  const TString storageItem = appendPath(*m_storagePath, node->m_fileSystemName);
  const TString sourceItem = appendPath(*m_sourcePath, node->m_name);
  COperationFeedback& fb = feedbackOr(m_feedback);
  fb.messagef(kLevelAlways, "FAILED: %s %s is NOT present in the %s folder, original path %s", typeText(expectedType),
              node->m_fileSystemName.c_str(), m_storagePath->c_str(), sourceItem.c_str());
  fb.addEvent(*m_sourcePath,
              TString("cannot find item %s(%s) in backup storage", storageItem.c_str(), sourceItem.c_str()));
  status.clear();
}
