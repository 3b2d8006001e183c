// The listener of a restore's folder transactions (operations copy from the storage to the target):
// it checks restored bodies against the node's piece digests, follows part downloads, and skips items
// missing on the storage instead of failing the folder. Operations carry their node in context word 0.
// Threads and ownership as for CUploadItemListener.
#pragma once

#include "engine/txn/ITransOperListener.h"
#include "foundation/TString.h"

class COperationFeedback;

class CRestoreItemListener : public ITransOperListener {
 public:
  // storagePath: the folder's stored copy; sourcePath: the folder's original path (for messages).
  CRestoreItemListener(const TString* storagePath, const TString* sourcePath, COperationFeedback* feedback);

  // Unpacked nodes of uploads and parts: folders and links current; a digest that differs from the
  // node's is reported ("file %s(%s) restored but sha256 checksum is INVALID", level 0, and an event)
  // without failing; parts advance the offset until the last one. Never fails on a mismatch.
  void operationDone(CTransOper* operation, const STransStep& step, EErrorCode& status) override;
  // A copy that failed (not for network or login reasons) because the stored item does not exist:
  // "node %s(%s) does not exist in backup storage and will not be restored" (level 0), an event, the
  // node node_deleted; handled. Any other failure stays.
  void operationFailed(CTransOper* operation, const STransStep& step, EErrorCode& status) override;
  // A stored subfolder that is not a folder: its versions are forgotten, "Folder %s(%s) does not exist
  // in backup storage and will not be restored" (level 0) with an event.
  void nodeChecked(CTransOper* operation, EErrorCode& status) override;

 private:
  const TString* m_storagePath;
  const TString* m_sourcePath;
  COperationFeedback* m_feedback;
};
