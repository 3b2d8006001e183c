// The listener of a verification: read-back digests are compared with the node's, and a stored item
// of the wrong type (or missing) marks the node broken, with every item of its pack when it is packed.
// Context word 1 of a look-up is the TNodeMap that holds the node. Threads and ownership as for
// CUploadItemListener.
#pragma once

#include "engine/txn/ITransOperListener.h"
#include "foundation/TString.h"

class COperationFeedback;

class CVerifyItemListener : public ITransOperListener {
 public:
  CVerifyItemListener(const TString* sourcePath, const TString* storagePath, COperationFeedback* feedback);

  // A mismatch writes "FAILED: file %s(%s) checksum is INVALID" (level 0) and an event; the node's
  // state is not changed. Nothing for estimates, missing or packed nodes.
  void operationDone(CTransOper* operation, const STransStep& step, EErrorCode& status) override;
  // Leaves the failure as it is.
  void operationFailed(CTransOper* operation, const STransStep& step, EErrorCode& status) override;
  // A found type other than the node's (node_file for a packed node, whose pack is looked up): the
  // node, and for a packed node every node of the pack, becomes node_broken; "FAILED: %s %s is NOT
  // present in the %s folder, original path %s" (level 0) and an event. Never fails.
  void nodeChecked(CTransOper* operation, EErrorCode& status) override;

 private:
  const TString* m_sourcePath;
  const TString* m_storagePath;
  COperationFeedback* m_feedback;
};
