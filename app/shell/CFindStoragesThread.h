// The set-up worker that looks for backups on a server: it lists the folder at the typed address and
// keeps every sub-folder that holds a backup description (of this computer, or of any computer when
// other computers' backups are asked for), and builds the rows of the dialog's found-storages list,
// with "Add new storage" first when a new storage may be made.
//
// The searched location is the address less any login, with the port when one is asked for and
// without a path that is only "/" (composeStorageUrl's rule): "ssh://anna@host/" with port 2222 is
// "ssh://host:2222". A location that does not exist is no failure: there is simply nothing on it. A
// folder whose description cannot be loaded or whose ticket cannot be read is passed over (the run
// log "checkstorage" says so) and the search goes on.
//
// Threads: inputs filled on the main thread before start; run on the worker's thread; outputs read on
// the main thread after the wait saw the run finished (CSetupThread.h).
#pragma once

#include <cstdint>
#include <vector>

#include "app/shell/CSetupWorker.h"
#include "foundation/TString.h"

class CDPBackupList;

// One row of the found-storages list. The "Add new storage" row has an empty m_storageUrl.
struct SStorageListItem {
  TString m_title;
  TString m_details;
  TString m_storageUrl;
  bool m_encrypted = false;
  bool m_thisComputer = false;
};

class CFindStoragesThread : public CSetupWorker {
 public:
  // Inputs.
  TString m_url;         // the credentials address (scheme, server, path; a login in it is left out)
  bool m_usePort = false;
  int32_t m_port = -1;
  TString m_user;
  TString m_password;    // the server's password, or "usekey://" and a key file
  bool m_addNewStorage = false;            // "Add new storage" comes first
  bool m_anotherComputerIncluded = false;  // other computers' backups are listed too
  CDPBackupList* m_pbackupList = nullptr;  // not owned; its report object gets a failed run's log; may be null

  // Outputs: the rows (empty after a failure), besides m_ok and m_error (CSetupWorker.h).
  std::vector<SStorageListItem> m_storages;

  // The location searched for `url`, `usePort` and `port` (see above). Pure.
  static TString searchedLocation(const TString& url, bool usePort, int32_t port);

  void run() override;
  // Empties the rows as well.
  void startFailed(const TString& message) override;
};
