/*
 * Maps storage paths onto Google Cloud Storage's JSON interface: the first path component is the
 * bucket, the rest the object name, and a folder is a common prefix of object names or an object
 * whose name ends in "/". Listings, deletions, copies and bucket creation go through send, which
 * adds the token and runs the shared answer check; the caller then judges the code. Downloads and
 * uploads go through the shared Google request functions with m_pool, which also keeps the media
 * addresses that listings and write answers bring. Items are found by path, so identifiers are
 * handed out empty.
 */
#include "storage/cloud/google/CGoogleCloudFileSystem.h"

#include <jansson.h>

#include <cstdlib>

#include "filesystem/createFileSystem.h"
#include "foundation/json.h"
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"
#include "foundation/timeutil.h"
#include "net/urlcoding.h"
#include "storage/cloud/google/googlerequests.h"
#include "storage/cloud/google/googlesettings.h"
#include "storage/cloud/google/googlesignin.h"

namespace {

constexpr uint32_t kCapabilities = 0x101DF8;

// A new object `objectName` of `bucket` (`name` and `parentId` as the cloud base gives them).
SGoogleNewItem bucketItem(const TString& path, const TString& name, const TString& parentId, const TString& objectName,
                          const TString& bucket) {
  return {.path = path, .title = name, .parentId = parentId, .objectName = objectName, .bucket = bucket};
}

// The URL path from the "/" that ends the bucket component on ("/" included), empty when there is none.
TString objectPart(const TString& path) {
  const TString p = urlPath(path);
  if (p.length() < 2) return TString();
  // Searching from index 1 skips the leading slash. "/photos/a/b.txt" finds 7 and gives
  // "/a/b.txt"; "/photos/" gives "/", and "/photos" gives an empty text, so isBucket has to accept
  // both of the last two.
  const int32_t slash = p.find('/', 1);
  if (slash < 0) return TString();
  return p.mid(slash, p.length() - slash);
}

TString encodedName(const TString& text, const char* extra) {
  TString out;
  urlEncode(text, out, TString(), extra);
  return out;
}

// Serves both kinds of failure: send puts it in front of the shared check's message, while the
// operations use it as the whole message for a code they do not accept.
TString statusText(const TString& prefix, int32_t code, const TString& answer) {
  return TString("%sstatus %s - %i (%s)", prefix.c_str(), httpStatusText(code).c_str(), code,
                 errorResponseText(answer).c_str());
}

SNode folderNode(int64_t mtime) { return SNode{node_folder, mtime, 0, 0}; }

// A document's "nextPageToken", empty when absent or not a text.
TString nextPageToken(json_t* document) {
  // The empty result is what ends the paging loops, so a last page needs no special case.
  json_t* token = json_object_get(document, "nextPageToken");
  return json_is_string(token) ? TString(json_string_value(token)) : TString();
}

// One bucket resource into the map.
void readBucket(json_t* bucket, map<TString, SCBItem>& items, EErrorCode& status) {
  // Both fields are read before the map is touched, so a bucket that fails leaves no entry. A name
  // that cannot be listed is left out without a failure.
  TString name, created;
  jsonStringForKey(bucket, "name", name, status);
  if (status.isFailure()) return;
  jsonStringForKey(bucket, "timeCreated", created, status);
  if (status.isFailure()) return;
  if (isListableName(name)) {
    SCBItem& item = items[name];
    item.node = folderNode(parseHttpTime(created, false));
    item.id = TString();
  }
  status.clear();
}

// A name relative to the folder whose object name is `folder` (without a trailing "/"): the name
// without the folder's prefix, empty when it does not lie under the folder.
TString relativeName(const TString& folder, const TString& fullName) {
  if (folder.isEmpty()) return fullName;
  const int32_t cut = folder.length() + 1;
  // The character after the prefix must be "/", or a sibling would count as a child. With folder
  // "a/b" the cut is 4: "a/b/c.txt" gives "c.txt", while "a/bc/d" has "c" at index 3 and gives an
  // empty text, as does "a/b" itself, which is too short.
  if (fullName.length() <= cut || !fullName.startsWith(folder.c_str()) || fullName.c_str()[folder.length()] != '/')
    return TString();
  return fullName.mid(cut, fullName.length() - cut);
}

// Puts `key` into a listing's map: a recursive listing keeps nested names, a one-level one only names a
// folder may hold. Null when the key is left out.
SCBItem* listedKey(map<TString, SCBItem>& items, const TString& key, bool recursive) {
  if (key.isEmpty()) return nullptr;
  if (!recursive && !isListableName(key)) return nullptr;
  // Creates the entry or returns the one already there, so a folder named twice, as a prefix and
  // as an object, ends up as one entry. The callers fill it at once.
  return &items[key];
}

}  // namespace

CGoogleCloudFileSystem::CGoogleCloudFileSystem() : CBucketFileSystem(kCapabilities), m_pool(this), m_signIn(false) {
  m_bnormalize = true;
}

// The body runs while the members still exist, so the pool can be closed and a started
// asynchronous stat waited for before they go. Failures are dropped, as a destructor has no way to
// report them.
CGoogleCloudFileSystem::~CGoogleCloudFileSystem() {
  EErrorCode ignored;
  destroy(ignored);
  m_asyncStat.waitIfStarted(ignored);
}

// The copy gets the location, the user and the password, but a pool and a sign-in state of its
// own, so a consent asked for on this object cannot be finished on the copy. The caller takes over
// the new object.
CBaseFileSystem* CGoogleCloudFileSystem::clone() {
  auto* copy = new CGoogleCloudFileSystem();
  copy->setup(m_storageLocation, m_user, m_password);
  return copy;
}

// The consent address and the sign-in that follows share m_signIn, so both calls have to be made
// on the same object, this one first.
void CGoogleCloudFileSystem::oauth2Request(TString& consentAddress, EErrorCode& status) {
  m_signIn.consentAddress(consentAddress, status);
}

void CGoogleCloudFileSystem::oauth2(TString& account, TString& refreshToken, EErrorCode& status) {
  m_signIn.run(feedback(), account, refreshToken, status);
  // The user name of this storage is the project ID (see projectMissing), so the account that
  // signed in must not be handed back as one.
  if (status.isSuccess()) account = TString();
}

// ---- reading paths ----

TString CGoogleCloudFileSystem::bucketName(const TString& path) {
  // Already encoded for a URL. createBucket, which puts the name into JSON, takes the plain
  // component instead.
  return encodedName(firstPathComponent(m_storageLocation.itemPath(path)), "");
}

// The plain, unencoded name without its leading slash: "/photos/a/b.txt" gives "a/b.txt", and a
// bucket's own path gives an empty text. A trailing "/" of the path is kept, so callers that need
// one form or the other trim or add it.
TString CGoogleCloudFileSystem::objectName(const TString& path) {
  const TString part = objectPart(path);
  return part.isEmpty() ? part : part.mid(1, part.length() - 1);
}

TString CGoogleCloudFileSystem::folderPrefix(const TString& path) {
  TString prefix = objectName(path);
  // The closing slash keeps a listing of "a/b" from also matching "a/bc". At the top of a bucket
  // the prefix stays empty, which matches every object in it.
  if (!prefix.isEmpty() && !prefix.endsWith("/")) prefix += "/";
  return encodedName(prefix, "");
}

// objectPart is also empty for a path that names no bucket at all, so a true answer does not rule
// out the bucket list; isBucketList tells the two apart.
bool CGoogleCloudFileSystem::isBucket(const TString& path) {
  const TString part = objectPart(path);
  return part.isEmpty() || part == "/";
}

bool CGoogleCloudFileSystem::isBucketList(const TString& path) {
  const TString p = m_storageLocation.itemPath(path);
  return p.isEmpty() || p == "/";
}

// Expects the full object name as the service lists it, and gives an empty text for the folder
// itself and for names outside it.
TString CGoogleCloudFileSystem::childName(const TString& folderPath, const TString& fullName) {
  return relativeName(withoutTrailingSlash(objectName(folderPath)), fullName);
}

// ---- readers ----

void CGoogleCloudFileSystem::readObjectResource(const TString& body, bool folder, SNode& node, EErrorCode& status) {
  SJsonRef document;
  parseJson(body.c_str(), document, status);
  if (status.isFailure()) return;
  TString name, time, size;
  jsonStringForKey(document.m_document, "name", name, status);
  if (status.isFailure()) return;
  // The creation time is preferred and "updated" is the fallback, required only when "timeCreated"
  // is absent.
  if (json_object_get(document.m_document, "timeCreated") != nullptr)
    jsonStringForKey(document.m_document, "timeCreated", time, status);
  else
    jsonStringForKey(document.m_document, "updated", time, status);
  if (status.isFailure()) return;
  // The service sends 64-bit sizes as JSON strings, so the size is read as text and converted
  // below.
  jsonStringForKey(document.m_document, "size", size, status);
  if (status.isFailure()) return;
  // Set only once every field has been read, so a failure leaves the caller's node as it was.
  node = SNode{folder ? node_folder : node_file, parseHttpTime(time, false), strtoll(size.c_str(), nullptr, 10), 0};
  status.clear();
}

void CGoogleCloudFileSystem::readBucketPage(const TString& body, map<TString, SCBItem>& items, TString& next,
                                            EErrorCode& status) {
  // Cleared before anything can fail, so the caller never sees the previous page's token again.
  next = TString();
  SJsonRef document;
  parseJson(body.c_str(), document, status);
  if (status.isFailure()) return;
  json_t* list = json_object_get(document.m_document, "items");
  if (list == nullptr) {
    // The answer itself may be the one bucket; else the missing "items" is the failure.
    EErrorCode missing;
    json_t* none = nullptr;
    // Called only for its failure text. It is kept aside and replaces readBucket's own message
    // when the answer turns out to be neither a list nor a bucket.
    jsonObjectForKey(document.m_document, "items", none, missing);
    readBucket(document.m_document, items, status);
    if (status.isFailure()) status = missing;
    return;
  }
  if (!json_is_array(list)) {
    status.setFailure("cannot parse json fillCacheFolder");
    return;
  }
  // A bucket that cannot be read ends the page with its failure; the buckets before it stay in the
  // map.
  for (size_t i = 0; i < json_array_size(list); ++i) {
    readBucket(json_array_get(list, i), items, status);
    if (status.isFailure()) return;
  }
  next = nextPageToken(document.m_document);
  status.clear();
}

void CGoogleCloudFileSystem::readObjectPage(const TString& body, const SObjectListing& listing,
                                            map<TString, SCBItem>& items, TString& next, EErrorCode& status,
                                            map<TString, TString>* addresses) {
  const TString& folderObject = listing.folderObject;
  const TString& listedPath = listing.listedPath;
  const bool recursive = listing.recursive;
  next = TString();
  // Trimmed because relativeName counts the separating slash itself: with "a/" or "a" as the
  // folder, the prefix "a/b/" becomes the key "b".
  const TString folder = withoutTrailingSlash(folderObject);
  SJsonRef document;
  parseJson(body.c_str(), document, status);
  if (status.isFailure()) return;
  json_t* prefixes = json_object_get(document.m_document, "prefixes");
  // "prefixes" is optional: an absent or unsuitable value makes the loop run zero times, and an
  // element that is no string is passed over.
  for (size_t i = 0; json_is_array(prefixes) && i < json_array_size(prefixes); ++i) {
    json_t* prefix = json_array_get(prefixes, i);
    if (!json_is_string(prefix)) continue;
    // A prefix carries no time, so the folder is entered with time 0.
    const TString key = relativeName(folder, withoutTrailingSlash(TString(json_string_value(prefix))));
    if (SCBItem* item = listedKey(items, key, recursive)) *item = SCBItem{folderNode(0), TString()};
  }
  json_t* list = json_object_get(document.m_document, "items");
  // Unlike in the bucket list, missing "items" is no failure: a folder that holds only subfolders
  // answers with prefixes alone.
  if (list != nullptr && !json_is_array(list)) {
    status.setFailure("cannot parse json fillCacheFolder");
    return;
  }
  for (size_t i = 0; list != nullptr && i < json_array_size(list); ++i) {
    json_t* element = json_array_get(list, i);
    TString name;
    jsonStringForKey(element, "name", name, status);
    if (status.isFailure()) return;
    if (name.isEmpty()) {
      status.setFailuref("empty title %s", listedPath.c_str());
      return;
    }
    const TString key = relativeName(folder, withoutTrailingSlash(name));
    if (key.isEmpty()) continue;  // the folder's own folder object, or a name outside the folder
    // An object whose name ends in "/" stands for a folder. A recursive listing asks for no
    // delimiter and so gets no prefixes, which leaves these objects as its explicit folder
    // entries.
    if (name.endsWith("/")) {
      if (SCBItem* item = listedKey(items, key, recursive)) *item = SCBItem{folderNode(0), TString()};
      continue;
    }
    TString updated, size;
    jsonStringForKey(element, "updated", updated, status);
    if (status.isFailure()) return;
    jsonStringForKey(element, "size", size, status);
    if (status.isFailure()) return;
    if (SCBItem* item = listedKey(items, key, recursive))
      *item = SCBItem{SNode{node_file, parseHttpTime(updated, false), strtoll(size.c_str(), nullptr, 10), 0}, TString()};
    // Kept under the full object name, not the key relative to the folder, because a download
    // looks the object up by its full name. It is recorded even when the key was left out of the
    // map.
    const char* link = json_string_value(json_object_get(element, "mediaLink"));
    if (addresses != nullptr && link != nullptr && *link != 0) (*addresses)[name] = TString(link);
  }
  next = nextPageToken(document.m_document);
  status.clear();
}

// ---- requests ----

bool CGoogleCloudFileSystem::projectMissing(EErrorCode& status) {
  if (!m_user.isEmpty()) return false;
  status.setFailure("Please enter Google Cloud Project ID.");
  return true;
}

// Success means that an answer came and passed the shared check, not that the service did what was
// asked: each caller still compares the code with the one it expects. Until an answer has arrived
// the code is 0 and the answer empty.
void CGoogleCloudFileSystem::send(CHttpDialog* dialog, const SCall& call, int32_t& code, TString& answer,
                                  EErrorCode& status) {
  code = 0;
  answer = TString();
  // Fetched first, so a failed token check returns before the dialog has been changed.
  const TString token = m_pool.accessToken(status);
  if (status.isFailure()) return;
  const int64_t saved = dialog->m_maxBodyLength;
  dialog->m_maxBodyLength = kGoogleMaxJsonAnswer;
  // Set for every call, even when empty, so a suffix left in the dialog by an earlier request is
  // not sent with this one.
  dialog->m_request.m_urlSuffix = call.suffix;
  dialog->request(m_storageLocation.itemServer(call.path), call.method, call.requestPath,
                  TString("Content-Type: application/json\nAuthorization: Bearer %s", token.c_str()), call.body, true,
                  status);
  // Restored before the status is looked at, so a failed request does not leave the JSON bound on
  // a dialog that later carries file data.
  dialog->m_maxBodyLength = saved;
  if (status.isFailure()) return;
  code = dialog->m_response.m_statusCode;
  answer = dialog->m_response.m_body;
  checkGoogleResponse(m_pool, code, answer, status);
  // The code and the service's text go in front of the check's message; the status's other marks
  // are left to the check.
  if (status.isFailure()) status.addPrefix(statusText(call.prefix, code, answer).c_str());
}

void CGoogleCloudFileSystem::listBuckets(CHttpDialog* dialog, const TString& path, const TString&,
                                         map<TString, SCBItem>& items, bool* complete, TString& pageToken,
                                         EErrorCode& status) {
  *complete = true;
  // All pages are read within this one call, so the listing is reported complete and no page token
  // is left for the caller to continue with.
  pageToken = TString();
  if (projectMissing(status)) return;
  const TString project = urlEncodeComponent(m_user);
  TString next;
  do {
    TString suffix("/storage/v1/b?project=%s", project.c_str());
    // The first round has no token and asks for the first page. The token is opaque text and may
    // hold characters that mean something in a query, so it is encoded.
    if (!next.isEmpty()) suffix.appendFormat("&pageToken=%s", urlEncodeComponent(next).c_str());
    int32_t code = 0;
    TString answer;
    send(dialog, {.path = path, .suffix = suffix, .prefix = "cannot list bucket, "}, code, answer, status);
    if (status.isFailure()) return;
    if (code != 200) {
      status.setFailure(statusText("cannot list bucket, ", code, answer));
      return;
    }
    readBucketPage(answer, items, next, status);
    if (status.isFailure()) return;
  } while (!next.isEmpty());
  status.clear();
}

void CGoogleCloudFileSystem::listObjects(CHttpDialog* dialog, const SListing& listing, map<TString, SCBItem>& items,
                                         bool* complete, TString& pageToken, EErrorCode& status) {
  const TString& path = listing.path;
  const bool recursive = listing.recursive;
  *complete = true;
  pageToken = TString();
  // Entries left by an earlier attempt go first, as this call reads the folder from its first
  // page.
  items.removeAll();
  // With the delimiter "/" the service folds deeper names into "prefixes", which gives one level.
  // With an empty one it lists every object below the prefix, which is the recursive listing.
  const TString base("/storage/v1/b/%s/o?delimiter=%s&prefix=%s", bucketName(path).c_str(), recursive ? "" : "/",
                     folderPrefix(path).c_str());
  // Left unencoded, because it is compared with the names in the answer; only the request uses the
  // encoded prefix.
  const TString folder = objectName(path);
  TString next;
  do {
    TString suffix = base;
    if (!next.isEmpty()) suffix.appendFormat("&pageToken=%s", urlEncodeComponent(next).c_str());
    int32_t code = 0;
    TString answer;
    send(dialog, {.path = path, .suffix = suffix, .prefix = "cannot list objects, "}, code, answer, status);
    if (status.isFailure()) return;
    if (code != 200) {
      status.setFailure(statusText("cannot list objects, ", code, answer));
      return;
    }
    map<TString, TString> addresses;
    readObjectPage(answer, {folder, path, recursive}, items, next, status, &addresses);
    if (status.isFailure()) return;
    // The key has the same form as in keepObjectAddress, so an address learned from a listing and
    // one learned from an upload of the same object share one place in the pool.
    for (const auto& listed : addresses)
      m_pool.keepDownloadAddress(googleDownloadKey(false, TString(), listed.m_key, bucketName(path)),
                                 liveMediaAddress(listed.m_value));
  } while (!next.isEmpty());
  status.clear();
}

void CGoogleCloudFileSystem::createBucket(CHttpDialog* dialog, const SCBPlace& place, SCBItem& made,
                                          bool& alreadyExisted, EErrorCode& status) {
  const TString& path = place.path;
  SNode& node = made.node;
  TString& id = made.id;
  // Stays false in this method: a bucket name that is already taken gives an answer other than 200
  // and so ends as a failure.
  alreadyExisted = false;
  if (projectMissing(status)) return;
  // The name travels inside JSON here, so it is escaped for JSON and not encoded for a URL.
  const TString body("{\"name\": \"%s\"}",
                     escapeJsonString(firstPathComponent(m_storageLocation.itemPath(path))).c_str());
  const TString prefix("cannot create bucket %s, ", path.c_str());
  int32_t code = 0;
  TString answer;
  send(dialog,
       {.path = path,
        .method = "POST",
        .requestPath = "/storage/v1/b",
        .suffix = TString("?project=%s", urlEncodeComponent(m_user).c_str()),
        .body = body,
        .prefix = prefix},
       code, answer, status);
  if (status.isFailure()) return;
  if (code != 200) {
    status.setFailure(statusText(prefix, code, answer));
    return;
  }
  SJsonRef document;
  parseJson(answer.c_str(), document, status);
  if (status.isFailure()) return;
  TString name, created;
  jsonStringForKey(document.m_document, "name", name, status);
  if (status.isFailure()) return;
  jsonStringForKey(document.m_document, "timeCreated", created, status);
  if (status.isFailure()) return;
  // The item is filled only after both required fields were found, so a failure leaves it
  // unchanged.
  id = TString();
  node = folderNode(parseHttpTime(created, false));
  status.clear();
}

void CGoogleCloudFileSystem::createFolderObject(CHttpDialog* dialog, const SCBPlace& place, SCBItem& made,
                                                bool& alreadyExisted, EErrorCode& status) {
  const TString& path = place.path;
  const TString& name = place.name;
  const TString& parentId = place.parentId;
  SNode& node = made.node;
  TString& id = made.id;
  alreadyExisted = false;
  // Trimming before adding leaves exactly one closing slash: "/photos/a" and "/photos/a/" both
  // give the object "a/". It is uploaded with empty content, and its name alone marks it as a
  // folder.
  const TString folderObject = withoutTrailingSlash(objectName(path)) + "/";
  uploadMultipart(m_pool, dialog, bucketItem(path, name, parentId, folderObject, bucketName(path)), TString(), status);
  if (status.isFailure()) return;
  id = TString();
  readObjectResource(dialog->m_response.m_body, true, node, status);
}

// The service refuses to delete a bucket that still holds objects, so its content has to be
// deleted first. Success is 204, an answer without a body, and nothing is parsed.
void CGoogleCloudFileSystem::deleteBucket(CHttpDialog* dialog, const TString& path, const TString&, bool,
                                          EErrorCode& status) {
  const TString prefix("cannot delete bucket %s, ", path.c_str());
  int32_t code = 0;
  TString answer;
  send(dialog,
       {.path = path,
        .method = "DELETE",
        .requestPath = "/storage/v1/b/" + firstPathComponent(m_storageLocation.itemPath(path)),
        .prefix = prefix},
       code, answer, status);
  if (status.isFailure()) return;
  if (code != 204) {
    status.setFailure(statusText(prefix, code, answer));
    return;
  }
  status.clear();
}

void CGoogleCloudFileSystem::deleteObject(CHttpDialog* dialog, const TString& path, const TString&, bool isFile,
                                          bool strict, EErrorCode& status) {
  TString name = objectName(path);
  // "a" and "a/" are two different objects; the slash makes sure that deleting a folder does not
  // hit a file of the same name.
  if (!isFile) name = withoutTrailingSlash(name) + "/";
  const TString prefix("cannot delete bucket %s, ", path.c_str());
  int32_t code = 0;
  TString answer;
  // The object name has to fit into one segment of the URL path, so its own slashes matter here
  // and "/" is passed to the encoding as an extra character.
  send(dialog,
       {.path = path,
        .method = "DELETE",
        .suffix = TString("/storage/v1/b/%s/o/%s", bucketName(path).c_str(), encodedName(name, "/").c_str()),
        .prefix = prefix},
       code, answer, status);
  if (status.isFailure()) return;
  // A folder may exist only as a prefix of other names, without an object of its own, and then its
  // deletion answers 404. That counts as done unless the caller asked for strictness.
  if (code != 204 && !(code == 404 && !strict)) {
    status.setFailure(statusText(prefix, code, answer));
    return;
  }
  status.clear();
}

// The service copies the object itself, so no file data passes through this program. Source and
// destination may lie in different buckets.
void CGoogleCloudFileSystem::copyItem(CHttpDialog* dialog, const TString& source, const TString& destination,
                                      const TString&, const TString&, const TString&, EErrorCode& status) {
  const TString suffix("/storage/v1/b/%s/o/%s/copyTo/b/%s/o/%s", bucketName(source).c_str(),
                       encodedName(objectName(source), "/").c_str(), bucketName(destination).c_str(),
                       encodedName(objectName(destination), "/").c_str());
  const TString prefix("cannot copy object %s, ", destination.c_str());
  int32_t code = 0;
  TString answer;
  send(dialog, {.path = destination, .method = "POST", .suffix = suffix, .prefix = prefix}, code, answer, status);
  if (status.isFailure()) return;
  if (code != 200) {
    status.setFailure(statusText(prefix, code, answer));
    return;
  }
  // The node is thrown away: reading it only proves that the answer describes an object before its
  // media address is kept for the destination.
  SNode checked;
  readObjectResource(answer, false, checked, status);
  if (status.isSuccess()) keepObjectAddress(answer, destination);
}

// ---- transfers ----

void CGoogleCloudFileSystem::keepObjectAddress(const TString& body, const TString& path) {
  keepAnsweredAddress(m_pool, body, googleDownloadKey(false, TString(), objectName(path), bucketName(path)));
}

void CGoogleCloudFileSystem::openDownload(CHttpDialog* dialog, const TString& path, const TString&,
                                          EErrorCode& status) {
  openGoogleDownload(m_pool, feedback(), dialog,
                     {.path = path, .objectName = objectName(path), .bucket = bucketName(path)}, status);
}

// The running download is reached through m_pool alone, so the dialog and the identifier go
// unused. openDownload has to come first and closeDownload last.
void CGoogleCloudFileSystem::continueDownload(CHttpDialog*, const TString&, int32_t size, TString& data, bool* end,
                                              EErrorCode& status) {
  continueGoogleDownload(m_pool, size, data, end, status);
}

void CGoogleCloudFileSystem::closeDownload(CHttpDialog*, bool finished, EErrorCode& status) {
  closeGoogleDownload(m_pool, finished, status);
}

void CGoogleCloudFileSystem::uploadFile(CHttpDialog* dialog, const SCBPlace& place, const TString& data, SCBItem& made,
                                        EErrorCode& status) {
  const TString& path = place.path;
  const TString& name = place.name;
  const TString& parentId = place.parentId;
  SNode& node = made.node;
  TString& id = made.id;
  // Sends the whole content in one request. The answer stays in the dialog, which must not carry
  // another request before the resource is read from it below.
  uploadMultipart(m_pool, dialog, bucketItem(path, name, parentId, objectName(path), bucketName(path)), data,
                  status);
  if (status.isFailure()) return;
  id = TString();
  readObjectResource(dialog->m_response.m_body, false, node, status);
  if (status.isSuccess()) keepObjectAddress(dialog->m_response.m_body, path);
}

void CGoogleCloudFileSystem::reconnectUpload(CHttpDialog* dialog, const SCBChunk& chunk, int64_t& held, bool& finished,
                                             SCBItem& made, EErrorCode& status) {
  queryResumableUpload(m_pool, dialog, chunk.session, chunk.last, held, finished, status);
  // An unfinished upload returns here with success and only the held offset to go by. When the
  // service already has the whole file, its answer is the object's resource, and the item is
  // filled as after a normal upload.
  if (status.isFailure() || !finished) return;
  made.id = TString();
  readObjectResource(dialog->m_response.m_body, false, made.node, status);
  if (status.isSuccess()) keepObjectAddress(dialog->m_response.m_body, chunk.path);
}

void CGoogleCloudFileSystem::uploadChunk(CHttpDialog* dialog, SCBChunk& chunk, SCBItem& made, EErrorCode& status) {
  bool finished = false;
  sendUploadChunk(m_pool, dialog, chunk, finished, status);
  // A chunk accepted in the middle of a file returns with success and leaves the item untouched;
  // only the answer that completes the object carries a resource to read.
  if (status.isFailure() || !finished) return;
  made.id = TString();
  readObjectResource(dialog->m_response.m_body, false, made.node, status);
  if (status.isSuccess()) keepObjectAddress(dialog->m_response.m_body, chunk.path);
}

// Opens the session only and sends no file data; the session text is what a later query needs to
// ask how much the service holds.
void CGoogleCloudFileSystem::startUpload(CHttpDialog* dialog, const TString& path, const TString& name,
                                         const TString& parentId, TString& session, EErrorCode& status) {
  startResumableUpload(m_pool, dialog, bucketItem(path, name, parentId, objectName(path), bucketName(path)), session,
                       status);
}

void registerGoogleCloudFileSystem() {
  // The factory makes a bare object, which needs setup with a location, a user and a password
  // before its first request.
  registerFileSystemFactory("gcl://", []() -> CBaseFileSystem* { return new CGoogleCloudFileSystem(); });
}
