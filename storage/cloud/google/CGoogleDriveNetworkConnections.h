// CGoogleDriveNetworkConnections: the connection pool of a Google storage (Drive; Cloud Storage's pool
// derives from it with m_bdrive false). TLS to the API host of the Google settings; its authorize
// keeps the access token that every request carries, refreshing it with the storage's refresh token
// (the storage's password, kept as the pool's credential) and asking the user for renewed consent
// when the service refuses that token.
//
// The pools of one account (the same service, API host, client, user and refresh token) share their
// access token through the process's token store (CCloudTokenStore): a pool that needs a token takes the
// one another pool holds, and only a pool that finds none, or was refused it, fetches one.
//
// Threads: as the cloud pools' token check (CCloudNetworkConnections.h): one refresh runs per account
// (the store's entry is held through it). Tokens never reach a log line.
#pragma once

#include "foundation/CTyCriticalSection.h"
#include "foundation/map.h"
#include "storage/cloud/CCloudNetworkConnections.h"

class CGoogleDriveFileSystem;

class CGoogleDriveNetworkConnections : public CCloudNetworkConnections {
 public:
  // `owner` (not owned) gets the new refresh token after renewed consent.
  explicit CGoogleDriveNetworkConnections(CGoogleDriveFileSystem* owner, bool drive = true);

  // Empties the access token (logging "access token expired" at level 1 to the feedback), forgets it in
  // the token store unless another pool put a newer one there, and sets the ask-access flag as given.
  // Takes the lock; any thread.
  void dropAccessToken(bool askAccess);

  // The download addresses of items that a listing or an earlier lookup gave, kept for the run so that a
  // download sends no lookup of its own. `item` is a Drive file identifier, or "<bucket>/<object name>"
  // for Cloud Storage. keptDownloadAddress answers empty when none is kept. A kept address is a hint: a
  // download that fails with it forgets it and looks the address up. At most kMaxKeptAddresses are
  // kept; when full, the older ones are dropped together. Addresses are secrets: never logged. Any
  // thread (a lock of their own, taken alone).
  TString keptDownloadAddress(const TString& item);
  void keepDownloadAddress(const TString& item, const TString& address);
  void forgetDownloadAddress(const TString& item);
  static constexpr uint64_t kMaxKeptAddresses = 65536;

  bool m_bdrive;

 protected:
  // The token check (authorize runs it until it ends), under the store's entry of the account:
  //   - the entry holds a token and no renewed consent is asked: that token is kept, nothing is sent;
  //   - a new TLS connection to the API host, "POST /oauth2/v3/token" with the client
  //     identifier and secret and the credential (form-encoded); the answer is classified first (a
  //     failure gets "cannot authorize google, status %s - %i" in front);
  //   - 200 and no renewed consent asked: the answer's "access_token" is kept, in the store's entry too
  //     ("cannot find access_token"); after renewed consent in this call the owner's and the pool's password take the
  //     new refresh token and the feedback's updateAccessParam hears of it once; "access token
  //     updated" is logged (level 2) to the feedback;
  //   - another code, or renewed consent asked (403 "forbidden"): without a feedback, or when the user
  //     declines, "cannot authorize google drive, status %s - %i" ("... google cloud ..." for Cloud
  //     Storage); with consent for another account (Drive) "cannot authorize google drive, status %s -
  //     %i, access provided for %s account, the backup have done to %s account"; otherwise the
  //     refresh runs again with the new token.
  // A failure leaves the access token empty, so the next request tries again.
  bool checkCredential(bool& renewed, EErrorCode& status) override;

 private:
  CTyCriticalSection m_addressLock;       // guards m_addresses only
  map<TString, TString> m_addresses;     // item -> download address
  TString m_tokenKey;  // the store's key of the token held (CCloudTokenStore::grantKey); under the lock
};
