// A listener of transaction operations that does nothing: the serialize operations of the delete,
// backup and verify runs' record writes, where nothing is to be reported, carry it.
#pragma once

#include "engine/txn/ITransOperListener.h"

class CNullListener : public ITransOperListener {
 public:
  // Success.
  void operationDone(CTransOper*, bool, int64_t, int64_t, CBaseFileSystem*, CBaseFileSystem*,
                     EErrorCode& status) override {
    status.clear();
  }
  // The failure stays as it was given.
  void operationFailed(CTransOper*, bool, int64_t, int64_t, CBaseFileSystem*, CBaseFileSystem*, CTransactionStat*,
                       CCalculate*, EErrorCode&) override {}
  // Success.
  void nodeChecked(CTransOper*, int64_t, int64_t, EErrorCode& status) override { status.clear(); }
};
