// CCloudNetworkConnections: what the token checks of the signed-in cloud pools (Google's, Dropbox's)
// share: the frame of authorize, which holds the pool's lock for its whole run and goes round the
// service's check until it keeps a token or fails, and the renewed consent the user is asked for when
// the service refused the storage's credential.
//
// Threads: authorize runs under the pool's lock for its whole run (network exchange and the user's answer
// included), so one check runs per pool and the threads waiting in accessToken find its token.
#pragma once

#include <cstdint>

#include "protocol/CHttpNetworkConnections.h"

class CGoogleDriveFileSystem;

class CCloudNetworkConnections : public CHttpNetworkConnections {
 public:
  // `owner` (not owned) gets a credential the user gave; null for a pool that never asks.
  explicit CCloudNetworkConnections(CGoogleDriveFileSystem* owner);

  // A token held: nothing sent, success. Otherwise checkCredential rounds, one after another, until a
  // round ends the check. A failure leaves the access token empty. A check that ends with a token after
  // the user gave a new credential in it publishes that credential (publishRenewedAccess).
  void authorize(EErrorCode& status) final;

 protected:
  // One round of the service's check of m_credential, under the lock, with no token held. Answers
  // true when the check is over (the token kept, or the failure in `status`), false for another round
  // (the user gave a new credential). `renewed` is the check's: askRenewedAccess sets it and authorize
  // reads it once the check ends.
  virtual bool checkCredential(bool& renewed, EErrorCode& status) = 0;

  // Asks the user for a new credential with `question` (the feedback's askAccess; the caller checked
  // there is a feedback). Declined: false, nothing changed. Given for another account than m_user
  // while `sameAccount`: false with "cannot authorize <service>, status %s - %i, access provided for %s
  // account, the backup have done to %s account" (`code` the refused answer's). Otherwise m_user (with
  // `sameAccount`), the credential and the password take the answer, `renewed` is set, and true.
  bool askRenewedAccess(const TString& question, const char* service, bool sameAccount, int32_t code,
                        bool& renewed, EErrorCode& status);

 private:
  // After a check kept a token with a credential the user gave in it (`renewed`): the feedback's
  // updateAccessParam hears of it and the owner's password becomes it, once.
  void publishRenewedAccess(bool& renewed);

  CGoogleDriveFileSystem* m_cloudOwner;
};
