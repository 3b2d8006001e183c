// CCloudTokenStore: the access tokens a process holds for the signed-in cloud accounts (Google's
// fetched tokens, Dropbox's checked ones, Swift's sign-ins), shared by the pools of every storage object
// of one account. The engine makes several storage objects for one storage in a run (each with its own
// pool); without this each of them would fetch a token of its own.
// An entry is keyed by the account's grant (the service, its token endpoint, the client, the account
// and a digest of the refresh credential), so only pools that would fetch the very same token share one;
// a renewed credential is another key.
//
// Process-wide (process()): a token is valid for whoever holds the grant, whatever object asks, and a
// daemon and a client in one process that sign in to one account would fetch the same token anyway.
//
// Threads: any. Each entry has a lock that a pool holds while it takes the token or fetches a new one,
// so the pools of one account fetch once and the others wait and take that token. Lock order: a pool's
// own lock, then an entry's lock, then the store's lock (held only to find an entry). Nothing taken while
// an entry's lock is held may wait for another pool's lock.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/CTyCriticalSection.h"
#include "foundation/TString.h"
#include "foundation/list.h"
#include "foundation/map.h"

class CCloudTokenStore {
 public:
  // One account's token: `lock` guards every field. `token` is empty while none is held. A service
  // whose sign-in answers more than a token keeps the rest beside it (Swift: the storage address and
  // the login base, valid with the token; the regions; and the sign-in way that answered, which stays
  // when the token is forgotten, so the next sign-in asks that way alone).
  struct SEntry {
    CTyCriticalSection lock;
    TString token;
    TString storageAddress;
    TString loginBase;
    list<TString> regions;
    int32_t way = 0;
  };

  // Holds an entry's lock for a scope; nothing for a null entry.
  class CHold {
   public:
    explicit CHold(SEntry* entry) : m_entry(entry) {
      if (m_entry) m_entry->lock.lock();
    }
    ~CHold() {
      if (m_entry) m_entry->lock.unlock();
    }
    CHold(const CHold&) = delete;
    CHold& operator=(const CHold&) = delete;

   private:
    SEntry* m_entry;
  };

  // The process's store. Never destroyed.
  static CCloudTokenStore& process();

  // The key of a grant: each text with its length in front, the credential only as its SHA-256 digest.
  // Empty when the digest cannot be made (then nothing is shared). Pure.
  static TString grantKey(const char* service, const TString& endpoint, const TString& client, const TString& account,
                          const TString& credential);

  // The entry of `key`, made empty on first use; it lives as long as the store. Null for an empty key.
  SEntry* entry(const TString& key);

  // Empties the entry of `key` when it still holds `token` (a token the service refused); a newer token
  // another pool put there stays. Takes the entry's lock.
  void forget(const TString& key, const TString& token);

  // Empties every entry, its sign-in way and regions too (tests that start each case as a new process
  // would). Takes each entry's lock.
  void forgetAll();

 private:
  CTyCriticalSection m_lock;  // guards m_entries
  map<TString, std::shared_ptr<SEntry>> m_entries;
};
