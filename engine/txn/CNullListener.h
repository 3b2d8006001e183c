// A listener of transaction operations that does nothing: the serialize operations of the delete,
// backup and verify runs' record writes, where nothing is to be reported, carry it.
#pragma once

#include "engine/txn/ITransOperListener.h"

class CNullListener : public ITransOperListener {
 public:
  // Success.
  void operationDone(CTransOper*, const STransStep&, EErrorCode& status) override { status.clear(); }
  // The failure stays as it was given.
  void operationFailed(CTransOper*, const STransStep&, EErrorCode&) override {}
  // Success.
  void nodeChecked(CTransOper*, EErrorCode& status) override { status.clear(); }
};
