// The set-up worker that asks an object store with regions (its file system has fs_regions) which
// regions it offers, so that the set-up dialog can let the person choose one.
//
// Threads: inputs filled on the main thread before start; run on the worker's thread; outputs read on
// the main thread after the wait saw the run finished (CSetupThread.h).
#pragma once

#include <functional>
#include <vector>

#include "app/shell/CSetupThread.h"
#include "foundation/TString.h"

class CListRegionsThread : public CSetupThread {
 public:
  // Inputs: the store's address (no region in it), the user name and the password.
  TString m_url;
  TString m_user;
  TString m_password;
  std::function<void()> m_onRun;  // called first on the worker's thread (tests); may be empty

  // Outputs: m_ok with the regions in the store's order, else m_error (the file system's failure).
  std::vector<TString> m_regions;
  TString m_error;
  bool m_ok = false;

  void run() override;
  void startFailed(const TString& message) override;
};
