// The listener of the deletion of generations: a body that is already gone is not a failure.
// Threads and ownership as for CUploadItemListener.
#pragma once

#include "engine/txn/ITransOperListener.h"
#include "foundation/TString.h"

class COperationFeedback;

class CDeleteItemListener : public ITransOperListener {
 public:
  CDeleteItemListener(const TString* storagePath, COperationFeedback* feedback);

  void operationDone(CTransOper* operation, const STransStep& step, EErrorCode& status) override;
  // A deletion (not a network or login failure) of an item that does not exist: "node %s was already
  // deleted - skip" (level 0) and an event; handled (the operation and its chained operations are
  // then marked skipped by the transaction). A failing look-up or any other failure stays.
  void operationFailed(CTransOper* operation, const STransStep& step, EErrorCode& status) override;
  void nodeChecked(CTransOper* operation, EErrorCode& status) override;

 private:
  const TString* m_storagePath;
  COperationFeedback* m_feedback;
};
