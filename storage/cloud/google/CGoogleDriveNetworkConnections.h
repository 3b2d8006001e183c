// CGoogleDriveNetworkConnections: the connection pool of a Google storage (Drive; Cloud Storage's pool
// derives from it with m_bdrive false). TLS to the API host of the Google settings; its authorize
// keeps the access token that every request carries, refreshing it with the storage's refresh token
// (the storage's password, kept as the pool's credential) and asking the user for renewed consent
// when the service refuses that token.
//
// Threads: as the cloud pools' token check (CCloudNetworkConnections.h): one refresh runs per pool.
// Tokens never reach a log line.
#pragma once

#include "storage/cloud/CCloudNetworkConnections.h"

class CGoogleDriveFileSystem;

class CGoogleDriveNetworkConnections : public CCloudNetworkConnections {
 public:
  // `owner` (not owned) gets the new refresh token after renewed consent.
  explicit CGoogleDriveNetworkConnections(CGoogleDriveFileSystem* owner, bool drive = true);

  // Empties the access token (logging "access token expired" at level 1 to the feedback) and sets the
  // ask-access flag as given. Takes the lock; any thread.
  void dropAccessToken(bool askAccess);

  bool m_bdrive;

 protected:
  // The token check (authorize runs it until it ends):
  //   - a new TLS connection to the API host, "POST /oauth2/v3/token" with the client
  //     identifier and secret and the credential (form-encoded); the answer is classified first (a
  //     failure gets "cannot authorize google, status %s - %i" in front);
  //   - 200 and no renewed consent asked: the answer's "access_token" is kept ("cannot find
  //     access_token"); after renewed consent in this call the owner's and the pool's password take the
  //     new refresh token and the feedback's updateAccessParam hears of it once; "access token
  //     updated" is logged (level 2) to the feedback;
  //   - another code, or renewed consent asked (403 "forbidden"): without a feedback, or when the user
  //     declines, "cannot authorize google drive, status %s - %i" ("... google cloud ..." for Cloud
  //     Storage); with consent for another account (Drive) "cannot authorize google drive, status %s -
  //     %i, access provided for %s account, the backup have done to %s account"; otherwise the
  //     refresh runs again with the new token.
  // A failure leaves the access token empty, so the next request tries again.
  bool checkCredential(bool& renewed, EErrorCode& status) override;
};
