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
  // The storage URL, key of the entry. Written on the main thread only, through setUrl() once the entry
  // is in a list that jobs read; other threads read it through hasUrl() or location().
  TString m_url;
  TString m_user;
  TString m_password;
  // The retention rules; a value below 1 switches its rule off. New entries: 24, 6, 30, 0, 0.
  SDeleteAndCopyOption m_retention;

  // m_url parsed: once per text, again only after m_url is given another text. A stored text that
  // does not parse gives a value that is not valid (its file system then refuses it); the text itself
  // is kept as it was read and written back unchanged. Answers a copy (it shares the parsed texts), so
  // a later parse on another thread never changes a value already handed out.
  CStorageLocation location() const;

  // Gives the entry another URL under the lock that location() and hasUrl() take: the main thread names
  // a new entry while jobs on their threads look for theirs in the same list. Main thread only.
  void setUrl(const TString& url);
  // Whether the entry's URL is `url`, byte for byte. Any thread.
  bool hasUrl(const TString& url) const;

 private:
  // The lock that guards m_url's changes and m_location, the parsed value: jobs ask on their threads.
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
