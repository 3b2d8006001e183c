// CDropboxNetworkConnections: a connection pool of a Dropbox storage. The storage keeps two: the API
// connections (listings and file operations, on the storage location's server) and the content
// connections (downloads and uploads, on the content host of the Dropbox settings). Both use TLS. The
// access token every request carries is the API pool's, which checks it once, on its first connection
// (authorize); the content pool sends no check of its own (m_bchecksToken false).
//
// A token the API pool checked is shared with the API pools of the account's other storage objects in
// the process (CCloudTokenStore, keyed by API host, application, user and token): they take it without a
// check of their own until the service refuses it.
//
// Threads: as the cloud pools' token check (CCloudNetworkConnections.h): one check runs per account
// (the store's entry is held through it). Tokens never reach a log line or a message.
#pragma once

#include <cstdint>

#include "storage/cloud/CCloudNetworkConnections.h"

class CGoogleDriveFileSystem;
class CSession;

class CDropboxNetworkConnections : public CCloudNetworkConnections {
 public:
  // `owner` (not owned) gets the new token after the user gave one.
  explicit CDropboxNetworkConnections(CGoogleDriveFileSystem* owner);

  // Empties the access token after the service refused it, and forgets it in the token store, so the
  // next request checks again. Takes the lock; any thread.
  void dropAccessToken();

  // An answer 400 counts as a passing service fault (the answer check waits and asks for a retry). Set
  // when the pool is built; the storage's setProbing clears it on the API connections.
  bool m_bretryBadRequest = true;
  // The pool checks the token with the service (the API pool). Cleared, the check sends nothing and
  // keeps the credential as it is: the content pool, whose requests carry the API pool's token.
  bool m_bchecksToken = true;

 protected:
  // The token check (authorize runs it until it ends), under the store's entry of the token:
  //   - the entry holds this very token, checked by another pool: it is kept, nothing is sent;
  //   - "GET /1/account/info" with the credential (the storage's token) on a new TLS connection
  //     of its own to the API host of the settings; the answer check first (a failure gets "cannot
  //     authorize dropbox, status %s - %i (%s), " in front); 200 keeps the credential, 401 empties it,
  //     any other code fails "cannot authorize dropbox, status %s - %i (%s)";
  //   - an emptied credential with a feedback: askAccess. A token given for another account fails
  //     "cannot authorize Dropbox, status %s - %i, access provided for %s account, the backup have
  //     done to %s account"; for the same account the new token is checked from the start; declined,
  //     the check goes on with the empty credential;
  //   - the access token takes the credential, possibly empty (then every request fails with the
  //     service's 401 and the next one checks again); one the service answered 200 for enters the
  //     store. A token given in this call reaches the feedback's updateAccessParam once and becomes the
  //     owner's password.
  // A failure leaves the access token empty. Without m_bchecksToken only the last step, nothing sent.
  bool checkCredential(bool& renewed, EErrorCode& status) override;

 private:
  TString m_tokenKey;  // the store's key of the token held (CCloudTokenStore::grantKey); under the lock
};

// The answer check of every Dropbox answer but those an operation judges itself. 500, 502, 503, 504:
// "Dropbox internal error" (new-login, server error); 429: "Dropbox retry too many requests and is being
// rate limited" (new-login, retry later); 400 while the pool's m_bretryBadRequest is set: "Dropbox
// internal error (HTTP_BAD_REQUEST)" (new-login, server error). Before each of these failures, when the
// pool has a feedback, ten rounds of [its checkStop (a stop ends the check at once with the stop's
// status); one second's sleep]. Any other code clears the status. Any thread.
void checkDropboxResponse(CDropboxNetworkConnections& pool, int32_t code, const TString& body, EErrorCode& status);
// The answer check's wait alone: true when the feedback reported a stop (its status in `status`).
bool waitAsDropboxCheck(COperationFeedback* feedback, EErrorCode& status);
// The "(%s)" of the messages: "message: %s" with the answer's string "error", else "cannot parse error
// response" ("empty error response" for an empty body). Pure.
TString dropboxErrorText(const TString& body);

// A new TLS connection to `host` ("host" or "host:port"; port 443 unless it names one), with `dialog`
// bound to it and marked connected; for the exchanges that run beside the pools (the token check and the
// sign-in). Failures: initiateConnection's.
void openDropboxConnection(const TString& host, CSession& session, CHttpDialog& dialog, COperationFeedback* feedback,
                           int timeout, EErrorCode& status);
// A request whose answer is read whole, bounded by kDropboxMaxJsonAnswer.
void dropboxBoundedRequest(CHttpDialog& dialog, const TString& server, const char* method, const TString& path,
                           const TString& headers, const TString& body, EErrorCode& status);
