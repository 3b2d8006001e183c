// The background check of a share storage's `ready`: resolves the server of one location (no stop
// check) on a thread of its own.
//
// Threads: the owner's `ready` starts and collects it from one thread at a time; the worker thread is
// the only other thread that touches it.
#pragma once

#include "foundation/CAsyncOperation.h"
#include "foundation/TString.h"

class CMountOperation : public CAsyncOperation {
 public:
  CMountOperation() = default;
  // Waits for a running check before its members go.
  ~CMountOperation() override;
  // On the worker thread: the name lookup of m_location's server into m_address; succeeds or fails as
  // the lookup does.
  void run(EErrorCode& status) override;

  TString m_location;  // set before each start
  TString m_address;   // the resolved address of the last successful run
};
