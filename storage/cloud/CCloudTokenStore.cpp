/*
 * Lets callers with the same grant share one token per process. A caller builds a key with
 * `grantKey`, gets its entry with `entry` and works on it under the entry's own lock; the store's
 * lock covers only the map.
 */
#include "storage/cloud/CCloudTokenStore.h"

#include <vector>

#include "foundation/EErrorCode.h"
#include "foundation/crypto.h"

CCloudTokenStore& CCloudTokenStore::process() {
  // Left alive at exit: pools of static storage objects may still use it while the process ends.
  static auto* store = new CCloudTokenStore();
  return *store;
}

TString CCloudTokenStore::grantKey(const char* service, const TString& endpoint, const TString& client,
                                   const TString& account, const TString& credential) {
  TString digest;
  EErrorCode status;
  sha256Buffer(credential.data(), static_cast<uint32_t>(credential.length()), digest, status);
  if (status.isFailure()) return TString();
  TString key;
  // The length keeps neighbouring texts apart: an account "ab" adds "2:ab", so text shifted from
  // one part into the next gives another key.
  for (const TString* part : {&endpoint, &client, &account})
    key.appendFormat("%i:%s\n", part->length(), part->c_str());
  key.appendFormat("%s\n", service);
  for (int32_t i = 0; i < digest.length(); ++i)
    key.appendFormat("%02x", static_cast<unsigned>(static_cast<unsigned char>(digest.data()[i])));
  return key;
}

CCloudTokenStore::SEntry* CCloudTokenStore::entry(const TString& key) {
  if (key.isEmpty()) return nullptr;
  CTyLockGuard guard(m_lock);
  std::shared_ptr<SEntry>& held = m_entries[key];
  if (!held) held = std::make_shared<SEntry>();
  // The raw pointer outlives the guard because entries are emptied but not removed from the map.
  return held.get();
}

void CCloudTokenStore::forget(const TString& key, const TString& token) {
  SEntry* held = entry(key);
  if (held == nullptr || token.isEmpty()) return;
  CTyLockGuard guard(held->lock);
  if (held->token.equalBytes(token)) held->token = TString();
}

void CCloudTokenStore::forgetAll() {
  std::vector<SEntry*> entries;
  {
    // The store's lock is released before an entry's lock is taken: a thread that holds an entry's
    // lock may want the store's, and waiting both ways would deadlock.
    CTyLockGuard guard(m_lock);
    for (const auto& item : m_entries) entries.push_back(item.m_value.get());
  }
  for (SEntry* held : entries) {
    CTyLockGuard guard(held->lock);
    held->token = TString();
    held->storageAddress = TString();
    held->loginBase = TString();
    held->regions.removeAll();
    held->way = 0;
  }
}
