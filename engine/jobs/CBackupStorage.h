// A storage entry of a job list: a storage URL with its credentials and retention rules. Jobs refer to
// their entry by their storage URL (equal byte for byte); several jobs may share one entry.
//
// Threads: the job list's, on the main thread, but for location(), which any thread may call (the
// jobs' runs read it on their threads). An entry owns the file system opened for it.
#pragma once

#include "engine/kit/CBackupOption.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/CStorageLocation.h"
#include "foundation/CTyCriticalSection.h"
#include "foundation/TString.h"
#include "foundation/list.h"

class CBackupStorage {
 public:
  CBackupStorage();
  // Destroys and frees m_pFileSystem when it is set.
  ~CBackupStorage();
  CBackupStorage(const CBackupStorage&) = delete;
  CBackupStorage& operator=(const CBackupStorage&) = delete;

  CBaseFileSystem* m_pFileSystem = nullptr;  // opened for the entry; owned
  TString m_url;                             // the storage URL, key of the entry
  TString m_user;
  TString m_password;
  // The retention rules; a value below 1 switches its rule off. New entries: 24, 6, 30, 0, 0.
  SDeleteAndCopyOption m_retention;

  // m_url parsed: once per text, again only after m_url is given another text. A stored text that
  // does not parse gives a value that is not valid (its file system then refuses it); the text itself
  // is kept as it was read and written back unchanged. Answers a copy (it shares the parsed texts), so
  // a later parse on another thread never changes a value already handed out.
  CStorageLocation location() const;

 private:
  // The parsed value and the lock that guards it: the entries' jobs ask for it on their threads.
  mutable CTyCriticalSection m_locationLock;
  mutable CStorageLocation m_location;
};

// The storage table of a job list.
class CBackupStorages {
 public:
  list<CBackupStorage> m_storages;
};

// Gives every entry with this URL and user (both byte for byte) the new password.
void updateStorageAccessParam(CBackupStorages& storages, const TString& url, const TString& user,
                              const TString& password);
