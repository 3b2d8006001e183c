// The set-up worker that makes a new, empty storage at a place: the computer folder ".computer", a
// description owned by this computer (a new encryption ticket from the encryption password, which the
// keychain keeps; the storage's name rules and abilities probed; a new key text) and the empty root
// node record "nodes.nds", which a first backup then fills. A failure leaves what was made so far; the
// description is written last, so a storage without one is never taken for a backup.
//
// Threads: inputs filled on the main thread before start; run on the worker's thread; outputs read on
// the main thread after the wait saw the run finished (CSetupThread.h).
#pragma once

#include "app/shell/CSetupWorker.h"
#include "foundation/TString.h"

class CDPBackupList;

class CCreateStorageThread : public CSetupWorker {
 public:
  TString m_url;
  TString m_user;
  TString m_password;
  TString m_encryptionPassword;            // empty: an unencrypted storage
  bool m_encryptFileNames = false;
  CDPBackupList* m_pbackupList = nullptr;  // not owned; its report object gets a failed run's log; may be null

  // The outputs are m_error and m_ok (CSetupWorker.h).
  void run() override;
};
