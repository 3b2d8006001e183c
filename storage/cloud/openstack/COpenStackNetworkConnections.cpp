/*
 * Turns the pool's user field and key into a token, a storage URL and a login base, the three
 * values later requests are built from. authorize calls updateServerPath when no token is held;
 * that takes the account's shared sign-in or runs signIn, and takeSignIn then installs the result
 * and sets the workers' transport. checkResponse closes the circle: it empties a refused token, so
 * the next authorize signs in again. These calls nest while each takes m_lock, so that lock has to
 * stay one which its owner can take again.
 */
#include "storage/cloud/openstack/COpenStackNetworkConnections.h"

#include <jansson.h>

#include "foundation/COperationFeedback.h"
#include "foundation/json.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"
#include "net/CConnectionInformation.h"
#include "net/CHttpDialog.h"
#include "net/CSession.h"
#include "net/urlcoding.h"
#include "storage/cloud/CCloudTokenStore.h"

namespace {

// The largest sign-in answer read; a service catalogue is a few KiB.
constexpr int64_t kMaxCatalogueLength = 4 * 1024 * 1024;

// signInV1 writes the user field and key unescaped into header lines, where a CR or LF would end
// the header and start another. updateServerPath therefore asks this before any connection is
// made.
bool hasLineBreak(const TString& text) { return text.find('\r') >= 0 || text.find('\n') >= 0; }

bool locationIsTls(const CStorageLocation& location) { return location.scheme() == "swts://"; }

}  // namespace

// "acme:bob:x" gives tenant "acme" and user "bob:x"; ":bob" gives an empty tenant, just as "bob"
// does. `tenant` is written before `user` is cut out of `field`, so it must not be the same object
// as `field`.
void splitOpenStackUser(const TString& field, TString& tenant, TString& user) {
  const int32_t colon = field.find(':');
  if (colon < 0) {
    tenant = TString();
    user = field;
    return;
  }
  tenant = field.left(colon);
  user = field.mid(colon + 1, field.length() - colon - 1);
}

bool keystoneBody(int32_t mode, const TString& field, const TString& key, TString& body) {
  TString tenant, user;
  splitOpenStackUser(field, tenant, user);
  const TString t = escapeJsonString(tenant);
  const TString u = escapeJsonString(user);
  const TString k = escapeJsonString(key);
  // The byte 0xFF never occurs in valid UTF-8, so this yields whatever escapeJsonString returns
  // for a value it can't take. Comparing with it finds bad values without knowing that form,
  // provided no valid value, the empty tenant included, escapes to the same text.
  const TString invalid = escapeJsonString(TString("\xff"));
  if (t == invalid || u == invalid || k == invalid) return false;
  // The access-key and API-key bodies have no place for a tenant, so `t` is left out there.
  // auth_none and auth_v1 have no v2.0 body and end in the default; signInV2 replaces auth_none
  // before it calls, and signIn skips v2.0 for auth_v1.
  switch (mode) {
    case COpenStackNetworkConnections::auth_tenantName:
      body.format(
          "{\"auth\": {\"tenantName\": \"%s\",\"passwordCredentials\": { \"username\": \"%s\",\"password\": "
          "\"%s\"}}}",
          t.c_str(), u.c_str(), k.c_str());
      return true;
    case COpenStackNetworkConnections::auth_tenantId:
      body.format("{\"auth\":{\"passwordCredentials\":{\"username\":\"%s\",\"password\":\"%s\"},\"tenantId\":\"%s\"}}",
                  u.c_str(), k.c_str(), t.c_str());
      return true;
    case COpenStackNetworkConnections::auth_accessKey:
      body.format("{\"auth\":{\"apiAccessKeyCredentials\":{\"accessKey\":\"%s\",\"secretKey\":\"%s\"}}}", u.c_str(),
                  k.c_str());
      return true;
    case COpenStackNetworkConnections::auth_apiKey:
      body.format("{\"auth\":{\"RAX-KSKEY:apiKeyCredentials\":{\"username\": \"%s\",\"apiKey\": \"%s\"}}}", u.c_str(),
                  k.c_str());
      return true;
    default:
      return false;
  }
}

void readServiceCatalogue(const TString& answer, const TString& region, TString& token, TString& storageUrl,
                          list<TString>& regions, EErrorCode& status) {
  // Emptied first because callers read an empty URL with success as "no matching endpoint". The
  // token has no such reset and may already be filled when a later step fails.
  storageUrl = TString();
  SJsonRef document;
  parseJson(answer.c_str(), document, status);
  if (status.isFailure()) return;
  json_t* access = nullptr;
  jsonObjectForKey(document.m_document, "access", access, status);
  if (status.isFailure()) return;
  json_t* tokenObject = nullptr;
  jsonObjectForKey(access, "token", tokenObject, status);
  if (status.isFailure()) return;
  jsonStringForKey(tokenObject, "id", token, status);
  if (status.isFailure()) return;
  json_t* catalogue = nullptr;
  jsonObjectForKey(access, "serviceCatalog", catalogue, status);
  if (status.isFailure()) return;
  if (!json_is_array(catalogue)) {
    status.setFailure("can not parse json, serviceCatalog is not an array");
    return;
  }
  for (size_t i = 0; i < json_array_size(catalogue); ++i) {
    json_t* entry = json_array_get(catalogue, i);
    TString type;
    jsonStringForKey(entry, "type", type, status);
    if (status.isFailure()) return;
    if (type != "object-store") continue;
    json_t* endpoints = nullptr;
    jsonObjectForKey(entry, "endpoints", endpoints, status);
    if (status.isFailure()) return;
    if (!json_is_array(endpoints)) {
      status.setFailure("can not parse json, endpoints is not an array");
      return;
    }
    // Names are gathered in a list of their own, so an endpoint without a readable region fails
    // the call and leaves `regions` empty rather than half filled. A list that came in filled is
    // kept.
    if (regions.count() == 0) {
      list<TString> names;
      for (size_t e = 0; e < json_array_size(endpoints); ++e) {
        TString name;
        jsonStringForKey(json_array_get(endpoints, e), "region", name, status);
        if (status.isFailure()) return;
        names.addTail(name);
      }
      regions = names;
    }
    // With region "ord" and endpoints DFW and ORD, DFW is skipped and ORD's publicURL is taken.
    // With no region the first endpoint wins, and its region name is not looked at here.
    for (size_t e = 0; e < json_array_size(endpoints); ++e) {
      json_t* endpoint = json_array_get(endpoints, e);
      if (!region.isEmpty()) {
        TString name;
        jsonStringForKey(endpoint, "region", name, status);
        if (status.isFailure()) return;
        if (name.compareNoCase(region) != 0) continue;
      }
      jsonStringForKey(endpoint, "publicURL", storageUrl, status);
      if (status.isFailure()) return;
      break;
    }
    // An object-store entry without a match does not end the search; a later entry of that type
    // may still hold the region.
    if (!storageUrl.isEmpty()) break;
  }
  status.clear();
}

COpenStackNetworkConnections::COpenStackNetworkConnections(CBaseFileSystem* owner) : CHttpNetworkConnections(owner) {
  m_brewritePaths = true;
}

COpenStackNetworkConnections::~COpenStackNetworkConnections() {
  CTyLockGuard guard(m_lock);
  m_regions.removeAll();
}

void COpenStackNetworkConnections::applyTransport() {
  CTyLockGuard guard(m_lock);
  if (!m_urlPath.isEmpty()) {
    m_btls = m_urlPath.startsWith("https://");
  } else {
    m_btls = locationIsTls(m_storageLocation);
  }
  m_port = m_btls ? 443 : 80;
}

// Port and TLS flag are read under one lock, so a sign-in on another thread can't change the pair
// halfway.
CConnectionInformation COpenStackNetworkConnections::storageConnection(const TString& server) {
  CTyLockGuard guard(m_lock);
  CConnectionInformation information = makeConnectionInformation(server, m_port);
  information.m_tls = m_btls;
  return information;
}

namespace {

// The answer's body, read whole but never beyond the catalogue's bound.
void readBoundedAnswer(CHttpDialog& dialog, EErrorCode& status) {
  if (dialog.m_response.m_statusCode != 200) return;  // read whole by the request already
  // An announced length over the limit is refused before any of the body is read. The loop below
  // counts as well, because the length actually received need not be the announced one.
  if (dialog.m_response.m_contentLength > kMaxCatalogueLength) {
    status.setFailure("can not parse json, answer too big");
    return;
  }
  TString body;
  bool finished = false;
  while (!finished) {
    TString piece;
    dialog.readBodyData(piece, 65536, finished, status);
    if (status.isFailure()) return;
    body += piece;
    if (body.length() > kMaxCatalogueLength) {
      status.setFailure("can not parse json, answer too big");
      return;
    }
  }
  // Stored where the request puts the bodies it reads itself, so signInV2 finds either kind in the
  // same place.
  dialog.m_response.m_body = body;
}

}  // namespace

// The address is searched in a lower-case copy but cut from the original, which keeps the user's
// spelling in the login base.
TString COpenStackNetworkConnections::identityAddress(TString& loginBase) const {
  TString lower = m_location;
  lower.makeLower();
  const int32_t at = lower.find("/v2.0/tokens");
  if (at >= 0) {
    loginBase = m_location.left(at + 12);
    return loginBase;
  }
  const TString& scheme = m_storageLocation.scheme();
  loginBase = scheme + m_storageLocation.server();
  return scheme + m_storageLocation.serverWithoutRegion() + "/v2.0/tokens";
}

bool COpenStackNetworkConnections::signInV2(CHttpDialog& dialog, const TString& identity, SSignIn& answer,
                                            EErrorCode& status) {
  // A pool that knows its way starts there; otherwise the rounds begin with tenant name and
  // password. They only move forward, so there are at most four requests.
  int32_t mode = m_nAuthMode == auth_none ? auth_tenantName : m_nAuthMode;
  for (;;) {
    TString body;
    if (!keystoneBody(mode, m_user, m_password, body)) {
      status.setFailure("invalid character in user name or key");
      return false;
    }
    // All rounds use the same connection, so each answer has to be read to its end before the next
    // request. The body of a 200 is left for readBoundedAnswer, which limits its size.
    dialog.request(m_storageLocation.serverWithoutRegion(), "POST", urlPath(identity),
                   "Content-Type: application/json\r\nAccept: application/json", body, false, status);
    if (status.isFailure()) return false;
    readBoundedAnswer(dialog, status);
    if (status.isFailure()) return false;
    const int32_t code = dialog.m_response.m_statusCode;
    // Each kind of credential in turn, while the service refuses the one before.
    if ((code == 400 || code == 401) && mode != auth_apiKey) {
      // Once the API key is refused too, no kind is left and the 400 or 401 is reported as the
      // login failure below.
      mode = mode == auth_tenantName ? auth_tenantId : mode == auth_tenantId ? auth_accessKey : auth_apiKey;
      continue;
    }
    // No v2.0 service here. Success with an empty storage URL and an unchanged mode is what lets
    // signIn go on to v1.
    if (code == 404 || code == 405) return true;
    if (code != 200) {
      status.setFailuref("can not login to %s, status %s - %i", identity.c_str(), httpStatusText(code).c_str(), code);
      return false;
    }
    list<TString> regions = m_regions;
    readServiceCatalogue(dialog.m_response.m_body, m_storageLocation.region(), answer.token, answer.storageUrl,
                         regions, status);
    // Stored before the status is looked at, so region names survive an answer that failed later,
    // for example for want of a publicURL.
    if (m_regions.count() == 0) m_regions = regions;
    if (status.isFailure()) return false;
    // Set even when no endpoint matched. signIn then sees a v2.0 mode, does not ask v1 and reports
    // the missing object-store service.
    if (m_nAuthMode == auth_none) m_nAuthMode = mode;
    return true;
  }
}

void COpenStackNetworkConnections::signInV1(CHttpDialog& dialog, SSignIn& answer, EErrorCode& status) {
  const TString& server = m_storageLocation.server();
  THttpHeaderMap headers;
  TString extra;
  extra.format("X-Auth-User: %s\r\nX-Auth-Key: %s\r\nContent-Type: application/json\r\nAccept: application/json",
               m_user.c_str(), m_password.c_str());
  dialog.request(m_storageLocation.serverWithoutRegion(), "GET", "/auth", extra, TString(), true, status, TString(),
                 &headers);
  if (status.isFailure()) return;
  const int32_t code = dialog.m_response.m_statusCode;
  if (code != 200 && code != 204) {
    status.setFailuref("can not login to %s, status %s - %i", server.c_str(), httpStatusText(code).c_str(), code);
    return;
  }
  const TString* url = headers.lookup("X-Storage-Url");
  const TString* v1Token = headers.lookup("X-Storage-Token");
  // Taken only as a pair; with one header missing, `answer` stays as it was and signIn fails on
  // the empty storage URL. The v1 login base replaces the one identityAddress gave, which may end
  // in the tokens path.
  if (url && v1Token) {
    answer.storageUrl = *url;
    answer.token = *v1Token;
    answer.loginBase = m_storageLocation.scheme() + server;
  }
  // From here on signIn goes straight to v1, even if this answer lacked the headers.
  if (m_nAuthMode == auth_none) m_nAuthMode = auth_v1;
  status.clear();
}

void COpenStackNetworkConnections::signIn(const TString& identity, SSignIn& answer, EErrorCode& status) {
  // Taken from the location, not from m_btls: after an earlier sign-in that flag describes the
  // storage host, while this connection goes to the identity host.
  const bool tls = locationIsTls(m_storageLocation);
  CSession session;
  CConnectionInformation information = makeConnectionInformation(m_storageLocation.serverWithoutRegion(), tls ? 443 : 80);
  information.m_tls = tls;
  initiateConnection(information, session, m_feedback, status, -1);
  if (status.isFailure()) return;
  // Declared after the session whose socket it uses, so it is destroyed before it.
  CHttpDialog dialog;
  dialog.setSocket(session.socket());
  if (m_nAuthMode != auth_v1 && !signInV2(dialog, identity, answer, status)) return;
  // v1 is asked only if nothing has answered so far or v1 is the known way. A pool with a kept
  // v2.0 mode that now gets a 404 fails below instead.
  if (answer.storageUrl.isEmpty() && (m_nAuthMode == auth_none || m_nAuthMode == auth_v1)) {
    signInV1(dialog, answer, status);
    if (status.isFailure()) return;
  }
  if (answer.storageUrl.isEmpty()) {
    status.setFailure("can not find object-store service");
    return;
  }
  status.clear();
}

void COpenStackNetworkConnections::takeSignIn(const SSignIn& answer) {
  m_cutPath = answer.loginBase;
  m_urlPath = withoutTrailingSlash(answer.storageUrl);
  m_accessToken = answer.token;
  // Comes after m_urlPath is set, because applyTransport reads the scheme from it.
  applyTransport();
}

void COpenStackNetworkConnections::updateServerPath(EErrorCode& status) {
  CTyLockGuard guard(m_lock);
  if (hasLineBreak(m_user) || hasLineBreak(m_password)) {
    status.setFailure("invalid character in user name or key");
    return;
  }
  SSignIn answer;
  const TString identity = identityAddress(answer.loginBase);
  m_tokenKey = CCloudTokenStore::grantKey("swift", identity, m_storageLocation.region(), m_user, m_password);
  CCloudTokenStore::SEntry* shared = CCloudTokenStore::process().entry(m_tokenKey);
  // Held through the sign-in, so the account's other pools wait for its answer instead of signing in too.
  const CCloudTokenStore::CHold hold(shared);
  // Without an entry the pool signs in for itself and shares nothing. With one, the way and
  // regions are taken over even if no token is there, which spares signInV2 the rounds already
  // known to be refused.
  if (shared != nullptr) {
    if (m_nAuthMode == auth_none) m_nAuthMode = shared->way;
    if (m_regions.count() == 0) m_regions = shared->regions;
    if (!shared->token.isEmpty()) {
      takeSignIn(SSignIn{shared->token, shared->storageAddress, shared->loginBase});
      status.clear();
      return;
    }
  }
  signIn(identity, answer, status);
  // The way that answered is kept for the account, also when its answer held no storage URL.
  if (shared != nullptr) {
    shared->way = m_nAuthMode;
    shared->regions = m_regions;
  }
  // Leaves before takeSignIn, so a failed sign-in changes neither the pool's token and addresses
  // nor the entry's.
  if (status.isFailure()) return;
  takeSignIn(answer);
  if (shared != nullptr) {
    shared->token = m_accessToken;
    shared->storageAddress = m_urlPath;
    shared->loginBase = m_cutPath;
  }
}

void COpenStackNetworkConnections::authorize(EErrorCode& status) {
  CTyLockGuard guard(m_lock);
  // Checked under the lock that also covers the sign-in, so a thread that waited finds the token
  // and sends nothing.
  if (m_accessToken.isEmpty()) {
    updateServerPath(status);
    if (status.isFailure()) return;
  }
  status.clear();
}

void COpenStackNetworkConnections::checkResponse(int32_t code, EErrorCode& status) {
  if (code == 401 || code == 408) {
    {
      CTyLockGuard guard(m_lock);
      if (m_feedback) m_feedback->messagef(kLevelDetail, "%s", "access token expired");
      // The account's other pools must not take the refused token again; a newer one stays.
      CCloudTokenStore::process().forget(m_tokenKey, m_accessToken);
      m_accessToken = TString();
    }
    status.setFailure("open stack forced relogin");
    status.m_bRelogin = true;
    return;
  }
  // The token is kept here, as the server's trouble says nothing about it. A 503 is not in this
  // group and reaches the caller as success.
  if (code == 500 || code == 502 || code == 504) {
    status.setFailure("open stack server internal error");
    status.m_bRelogin = true;
    status.m_bServerError = true;
    return;
  }
  status.clear();
}

TString COpenStackNetworkConnections::storageComponent(int32_t index) {
  CTyLockGuard guard(m_lock);
  TString rest = withoutLeadingSlash(urlPath(m_urlPath));
  for (int32_t i = 0; i < index; ++i) {
    const int32_t slash = rest.find('/');
    if (slash < 0) return TString();
    rest = rest.mid(slash + 1, rest.length() - slash - 1);
  }
  return firstPathComponent(rest);
}

TString COpenStackNetworkConnections::firstStorageComponent() { return storageComponent(0); }

TString COpenStackNetworkConnections::secondStorageComponent() { return storageComponent(1); }

list<TString> COpenStackNetworkConnections::regions() {
  CTyLockGuard guard(m_lock);
  return m_regions;
}
