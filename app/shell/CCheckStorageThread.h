// The set-up worker that reads the description of an existing backup and proves its encryption
// password: an unfinished computer transaction is rolled back first, then the description is loaded
// and the password checked (a wrong one fails with the record's own message). On success the
// password (also an empty one) is kept in the keychain under the description's path, and the owner
// computer's name and identifier are the outputs.
//
// Threads: inputs filled on the main thread before start; run on the worker's thread; outputs read on
// the main thread after the wait saw the run finished (CSetupThread.h).
#pragma once

#include "app/shell/CSetupWorker.h"
#include "foundation/TString.h"

class CDPBackupList;

class CCheckStorageThread : public CSetupWorker {
 public:
  TString m_url;
  TString m_user;
  TString m_password;
  TString m_encryptionPassword;
  CDPBackupList* m_pbackupList = nullptr;  // not owned; its report object gets a failed run's log; may be null

  // Outputs besides m_error and m_ok (CSetupWorker.h).
  bool m_sameComputer = false;
  TString m_computerName;
  TString m_computerId;

  void run() override;
};
