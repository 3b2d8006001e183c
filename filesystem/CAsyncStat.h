// The background availability check of a network storage: `statNode` of one location on a thread of
// its own, so that a storage's `ready` answers at once ("still pending", level 0x20) while the check
// waits for the network. A network back-end embeds one and drives it from its `ready`.
//
// Threads: the owner's `ready` starts and collects it from one thread at a time; the check's worker
// thread is the only other thread that touches it.
#pragma once

#include "foundation/CAsyncOperation.h"
#include "foundation/TString.h"

class CBaseFileSystem;

class CAsyncStat : public CAsyncOperation {
 public:
  CAsyncStat();
  // Waits for a running check before its members go.
  ~CAsyncStat() override;

  // On the worker thread: `statNode` of m_path on the owner, then the owner's `destroyThread`, so the
  // connection the worker opened is given back; m_bresult = whether the location exists. A failure
  // of either ends the run with that status (m_bresult stays false). Without an owner: success.
  void run(EErrorCode& status) override;

  TString m_path;                       // the location to check; set before each start
  CBaseFileSystem* m_pOwner = nullptr;  // not owned; null until the first start
  bool m_bresult = false;               // the last completed check found the location
};

// The `ready` of a network storage on its check: state 0 starts a check of `path` on `owner` and
// answers level 0x20; state 1 answers 0x20; state 2 collects the check and answers success with
// `available` set to its result (false when the check failed: a storage that cannot be reached is
// not available, which is no failure of `ready`). Each finished check is delivered once.
void readyWithAsyncStat(CAsyncStat& check, CBaseFileSystem* owner, const TString& path, bool& available,
                        EErrorCode& status);
