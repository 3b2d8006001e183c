// The set-up worker that asks an object store with regions (its file system has fs_regions) which
// regions it offers, so that the set-up dialog can let the person choose one.
//
// Threads: inputs filled on the main thread before start; run on the worker's thread; outputs read on
// the main thread after the wait saw the run finished (CSetupThread.h).
#pragma once

#include <vector>

#include "app/shell/CSetupWorker.h"
#include "foundation/TString.h"

class CListRegionsThread : public CSetupWorker {
 public:
  // Inputs: the store's address (no region in it), the user name and the password.
  TString m_url;
  TString m_user;
  TString m_password;

  // Outputs: m_ok with the regions in the store's order, else m_error (the file system's failure).
  std::vector<TString> m_regions;

  void run() override;
};
