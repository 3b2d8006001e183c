// COpenStackNetworkConnections: the connection pool of the OpenStack Swift back-end. Besides the
// worker threads' connections of every cloud pool it signs in to the provider and keeps what the
// sign-in yields: the access token every request carries (m_accessToken), the storage URL every
// request is made on (m_urlPath, "scheme://storage-host/version/account"), the login base that the
// storage URL replaces at the front of a file-system path (m_cutPath), the regions the provider
// offers, and the sign-in way that worked first (m_nAuthMode).
//
// The storage location reads "swts://" (TLS, port 443 by default) or "swt://" (plain, port 80), the
// identity host with an optional ":port" and an optional "'region", an optional identity path ending
// in "/v2.0/tokens" (any letter case; "/v2.0/tokens" at the host's root when absent), then
// "/container/folder...". The user field is "tenant:user" (split at the first colon) or the user name
// alone; the password field the password or key.
//
// The sign-in tries identity v2.0 with four kinds of credentials in turn (tenant name and password,
// tenant id and password, access and secret key, API key), moving on after a 400 or 401; after a 404
// or 405 on a pool that never signed in it asks the v1 "/auth" of the same host. It runs over a
// connection of its own to the identity host, closed before it returns, and with the pool's lock held
// throughout, so a pool signs in once at a time and waiting threads find the result. Worker
// connections to the storage host use TLS as the storage URL's scheme says.
//
// The pools of one account (the same identity address, region, user field and key) share their sign-in
// through the process's token store (CCloudTokenStore): a pool without a token takes the token, storage
// URL, login base and regions another pool holds, and only a pool that finds none signs in, holding the
// store's entry meanwhile so the others wait for its answer. The way that answered first is kept in the
// entry too, so a later sign-in of any pool of the account asks that way alone (no refused v2.0 request
// before each v1 sign-in). A refused token (401, 408) leaves the store unless another pool already put a
// newer one there. Lock order: the pool's lock, then the entry's.
//
// Credentials: JSON bodies carry them escaped; a user field or key holding CR or LF is refused ("invalid
// character in user name or key") before anything is sent. Neither the key nor a token is ever part of
// a message.
#pragma once

#include <cstdint>

#include "foundation/list.h"
#include "net/CConnectionInformation.h"
#include "net/CHttpDialog.h"
#include "protocol/CHttpNetworkConnections.h"

class COpenStackNetworkConnections : public CHttpNetworkConnections {
 public:
  // The sign-in ways (m_nAuthMode).
  enum EAuthMode : int32_t {
    auth_none = 0,
    auth_tenantName = 1,
    auth_v1 = 2,
    auth_tenantId = 3,
    auth_accessKey = 4,
    auth_apiKey = 5,
  };

  explicit COpenStackNetworkConnections(CBaseFileSystem* owner);
  ~COpenStackNetworkConnections() override;

  // The sign-in, or the account's shared one when the token store holds a token for it (then nothing is
  // sent). Fills the token, storage URL and login base (all three or none), the regions (once, from the
  // first object-store entry it meets) and the mode (the first way that got an answer, kept for the
  // pool's life and the account's entry, also when that answer had no storage URL). Failures: "can not
  // login to %s, status %s - %i"; "can not find object-store service"; "can not parse json,
  // serviceCatalog is not an array", "..., endpoints is not an array" and the JSON readers' messages; a
  // connection failure unchanged. A failure leaves token, storage URL and login base as they were.
  // Takes the pool lock, then the store entry's.
  void updateServerPath(EErrorCode& status) override;
  // Signs in when the pool holds no token. Takes the pool lock.
  void authorize(EErrorCode& status) override;
  // Classifies a Swift answer's status code: 401 and 408 drop the token ("access token expired" to the
  // feedback; the store forgets it unless it holds a newer one) and fail with "open stack forced relogin" (new-login flag); 500, 502 and 504 fail with
  // "open stack server internal error" (new-login and server-error flags); anything else succeeds and
  // the caller judges the code. Any thread.
  void checkResponse(int32_t code, EErrorCode& status);
  // The first and second path component of the storage URL (empty when there is none). Any thread.
  TString firstStorageComponent();
  TString secondStorageComponent();
  // A copy of the region list. Any thread.
  list<TString> regions();
  // Points the worker connections' transport (TLS and default port) at the storage URL's scheme, or
  // at the location's while there is none. Takes the pool lock.
  void applyTransport();
  // Where a connection of its own to the storage host `server` goes (TLS and default port as the
  // worker connections'). Takes the pool lock.
  CConnectionInformation storageConnection(const TString& server);

  // Guarded by the pool lock.
  list<TString> m_regions;
  int32_t m_nAuthMode = auth_none;

 private:
  // What one sign-in gives: all three, or none when it failed.
  struct SSignIn {
    TString token;
    TString storageUrl;
    TString loginBase;
  };

  TString storageComponent(int32_t index);
  // The identity v2.0 address of the location: its own path up to "/v2.0/tokens" when it names one,
  // else that path at the identity host's root. `loginBase` gets what a v2.0 storage URL replaces at
  // the front of a path (that same address, or the scheme and server with the region).
  TString identityAddress(TString& loginBase) const;
  // The sign-in over a new connection to the identity host: v2.0 (unless the kept mode is v1), then v1
  // when v2.0 was not there. Fills `answer` (its login base given as v2.0's) and the mode; failures as
  // updateServerPath's. Under the pool lock.
  void signIn(const TString& identity, SSignIn& answer, EErrorCode& status);
  // The v2.0 rounds, from the kept mode on: true with the answer (no storage URL when the service has
  // no v2.0 or no matching endpoint), false with the failure.
  bool signInV2(CHttpDialog& dialog, const TString& identity, SSignIn& answer, EErrorCode& status);
  // The v1 "/auth": the answer when it names storage URL and token, nothing when it does not.
  void signInV1(CHttpDialog& dialog, SSignIn& answer, EErrorCode& status);
  // Makes a sign-in's answer the pool's: login base, storage URL (without a trailing "/"), token, and the
  // workers' transport.
  void takeSignIn(const SSignIn& answer);

  TString m_tokenKey;  // the store's key of the account (CCloudTokenStore::grantKey); under the lock
};

// The Keystone v2.0 request body of a mode (1, 3, 4 or 5) for the user field and key: the values are
// JSON-escaped. False when a value is not valid UTF-8. Pure; any thread.
bool keystoneBody(int32_t mode, const TString& user, const TString& key, TString& body);
// Splits a user field at its first colon into tenant and user name (no colon: empty tenant). Pure.
void splitOpenStackUser(const TString& field, TString& tenant, TString& user);
// Reads a Keystone answer body: the token id and the publicURL of the object-store endpoint of
// `region` (any letter case; empty: the first endpoint); `regions` gets the region names of the first
// object-store entry when it comes in empty. A storage URL left empty with success means no
// matching endpoint. Failures: the catalogue's reading messages. Pure; any thread.
void readServiceCatalogue(const TString& answer, const TString& region, TString& token, TString& storageUrl,
                          list<TString>& regions, EErrorCode& status);
