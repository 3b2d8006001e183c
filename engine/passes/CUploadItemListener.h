// The listener of a backup's folder transactions: it keeps the folder's nodes in step with what the
// operations did on the storage (states, part offsets, piece digests, sizes), and turns the failures
// a folder pass can live with into handled items: a source item that vanished during its upload is
// skipped, a body or stored subfolder missing on the storage is forgotten so the item is uploaded
// again. Operations carry their node in context word 0.
//
// Threads: a transaction may run its operations on several workers, but each operation touches only
// its own node; the folder record belongs to the folder's worker. Owns nothing.
#pragma once

#include "engine/txn/ITransOperListener.h"
#include "foundation/TString.h"

class CBackupOption;
class CFolderNode;
class COperationFeedback;

class CUploadItemListener : public ITransOperListener {
 public:
  // Every pointer must outlive the transactions the listener is given to; feedback may be null.
  CUploadItemListener(CFolderNode* folder, COperationFeedback* feedback, CBackupOption* options);

  // Serialize: the node file now exists (later saves overwrite it). Upload and part upload of an
  // unpacked node: folders and links become current (a link stored without body gets flag 0x1);
  // files follow the parts (offset, one digest per part, waiting until the part that reached the end)
  // or become current with the upload's digests; a size that changed during the upload is taken
  // from the transfer ("file changed during upload %s was %lli real %lli", level 1) and a source that
  // differs from the node is noted ("node changed during upload ...", level 1). An estimate never
  // touches the digests. The source's look-up failure is returned.
  void operationDone(CTransOper* operation, const STransStep& step, EErrorCode& status) override;
  // An upload whose source is gone or changed type: "Source item %s disappear during upload - SKIP"
  // (level 1), the node waits for upload, excluded; handled. A rename (not a network or login
  // failure) whose old and new names are both absent: the node's versions with that body are
  // forgotten, "Item %s(%s) is not present in backup storage, will be reupload" (level 0) and an
  // event; handled. Look-up failures are merged into the status; anything else stays.
  void operationFailed(CTransOper* operation, const STransStep& step, EErrorCode& status) override;
  // A stored subfolder that is not a folder: its versions are forgotten and "Folder %s(%s) is not
  // present in backup storage, will be reupload" (level 0) with an event.
  void nodeChecked(CTransOper* operation, EErrorCode& status) override;

 private:
  CFolderNode* m_folder;
  COperationFeedback* m_feedback;
  CBackupOption* m_options;
};
