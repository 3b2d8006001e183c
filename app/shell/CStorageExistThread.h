// The set-up worker that looks at a place before it is added as a storage: is its URL registered in
// this computer's job list already, and does it hold a backup (encrypted or not, of this computer or
// another)? It writes nothing on the storage but the rollback of an unfinished computer transaction.
//
// Threads: inputs filled on the main thread before start; run on the worker's thread; outputs read on
// the main thread after the wait saw the run finished (CSetupThread.h).
#pragma once

#include <vector>

#include "app/shell/CSetupWorker.h"
#include "foundation/TString.h"

class CStorageExistThread : public CSetupWorker {
 public:
  // Inputs.
  TString m_url;
  TString m_user;
  TString m_password;
  // The storage URLs of this computer's job list, copied on the main thread before the start: the job
  // list belongs to the main thread and is never read from the worker's.
  std::vector<TString> m_registered;

  // Outputs besides m_error and m_ok (CSetupWorker.h). m_ok false: m_error says why; with m_alreadyAdded the URL is registered already; with
  // m_canBrowse the place answered but is no storage one can use as it is.
  bool m_exists = false;
  bool m_encrypted = false;
  bool m_sameComputer = false;
  bool m_canBrowse = false;
  bool m_alreadyAdded = false;

  void run() override;
};
