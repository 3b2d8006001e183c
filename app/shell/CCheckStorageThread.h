// The set-up worker that reads the description of an existing backup and proves its encryption
// password: an unfinished computer transaction is rolled back first, then the description is loaded
// and the password checked (a wrong one fails with the record's own message). On success the
// password (also an empty one) is kept in the keychain under the description's path, and the owner
// computer's name and identifier are the outputs.
//
// Threads: inputs filled on the main thread before start; run on the worker's thread; outputs read on
// the main thread after the wait saw the run finished (CSetupThread.h).
#pragma once

#include <functional>

#include "app/shell/CSetupThread.h"
#include "foundation/TString.h"

class CDPBackupList;

class CCheckStorageThread : public CSetupThread {
 public:
  TString m_url;
  TString m_user;
  TString m_password;
  TString m_encryptionPassword;
  CDPBackupList* m_pbackupList = nullptr;  // not owned; its report object gets a failed run's log; may be null
  std::function<void()> m_onRun;           // called first on the worker's thread (tests); may be empty

  TString m_error;
  bool m_ok = false;
  bool m_sameComputer = false;
  TString m_computerName;
  TString m_computerId;

  void run() override;
  void startFailed(const TString& message) override;
};
