/*
 * Turns the bucket layer's file operations into HTTP requests to Swift, cutting each path level by
 * level into version, account, container and object name. A typical request takes a token from
 * m_pool, sends on the given dialog, shows the status code to m_pool.checkResponse and only then
 * judges the code itself. Listing answers pass through getListing to the two JSON readers, and
 * their entries become items in the caller's map. A chunked upload runs from startUpload through
 * uploadChunk, in file order, to the chunk marked last. Its connection waits between the calls in
 * m_uploads, which m_uploadsLock guards. setup must come first, as paths, hosts and transport
 * depend on the location.
 */
#include "storage/cloud/openstack/COpenStackFileSystem.h"

#include <jansson.h>

#include "filesystem/createFileSystem.h"
#include "foundation/json.h"
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"
#include "foundation/timeutil.h"
#include "net/CConnectionInformation.h"
#include "net/CSession.h"
#include "net/urlcoding.h"
#include "platform/threadid.h"

namespace {

constexpr uint32_t kCapabilities = 0x109DF8;
// The largest listing answer read (a page of 5,000 objects takes a few MiB).
constexpr int64_t kMaxListingLength = 64 * 1024 * 1024;

// The text from the first "/" after its first character on (empty when there is none).
TString dropComponent(const TString& text) {
  // The search below starts at index 1 to pass over the leading slash, so a shorter text has
  // nothing to cut. "/v1/acct/photos" gives "/acct/photos", and "/v1" gives the empty text.
  if (text.length() < 2) return TString();
  const int32_t slash = text.find('/', 1);
  if (slash < 0) return TString();
  return text.mid(slash, text.length() - slash);
}

// Both forms mean that no level is left: dropComponent turns "/v1" into "" but "/v1/" into "/".
bool isEmptyOrRoot(const TString& text) { return text.isEmpty() || text == "/"; }

TString encoded(const TString& text, const char* extra) {
  TString out;
  urlEncode(text, out, TString(), extra);
  return out;
}

void setFolder(SNode& node, int64_t now) { node = SNode{node_folder, now, 0, 0}; }

// Reads the rest of a 200 answer left on the connection, up to the listing bound.
void readBoundedBody(CHttpDialog* dialog, EErrorCode& status) {
  // A declared length above the bound is refused before any of the body is read into memory.
  if (dialog->m_response.m_contentLength > kMaxListingLength) {
    status.setFailure("can not list dir, answer too big");
    return;
  }
  TString body;
  bool finished = false;
  while (!finished) {
    TString piece;
    dialog->readBodyData(piece, 1024 * 1024, finished, status);
    if (status.isFailure()) return;
    body += piece;
    // The declared length cannot be relied on alone, since a chunked answer carries none, so the
    // running total is checked after each piece too.
    if (body.length() > kMaxListingLength) {
      status.setFailure("can not list dir, answer too big");
      return;
    }
  }
  // getListing picks the text up from the response, as if the request had read it itself.
  dialog->m_response.m_body = body;
}

// A listing answer as a JSON array (an empty body is an empty one).
bool listingArray(const TString& body, SJsonRef& document, EErrorCode& status) {
  // A 204 answer arrives here as empty text, which the parser would reject, so an empty array is
  // made instead. json_array returns a new reference, hence the owned mark.
  if (body.isEmpty()) {
    document.reset();
    document.m_document = json_array();
    document.m_bowned = true;
    status.clear();
    return true;
  }
  parseJson(body.c_str(), document, status);
  // json_is_array is also false for a null document, so the count and index calls of the readers
  // get a real array.
  if (status.isSuccess() && !json_is_array(document.m_document))
    status.setFailure("can not parse json, the listing is not an array");
  if (status.isFailure()) {
    status.addPrefix("can not list dir, ");
    return false;
  }
  return true;
}

// The element at `index`, which must be an object.
json_t* listingElement(json_t* array, size_t index, EErrorCode& status) {
  // json_array_get lends its reference: the element is valid only while the caller's document
  // lives. It gives null for an index out of range, which json_is_object rejects as well.
  json_t* element = json_array_get(array, index);
  if (!json_is_object(element)) {
    status.setFailuref("can not list dir, can not parse json, can not find %i index", static_cast<int>(index));
    return nullptr;
  }
  return element;
}

}  // namespace

// Stops at the first bad element, leaving in `names` those read before it, so the result is usable
// only when the status is a success.
void readSwiftContainerListing(const TString& body, std::vector<TString>& names, EErrorCode& status) {
  names.clear();
  SJsonRef document;
  if (!listingArray(body, document, status)) return;
  const size_t count = json_array_size(document.m_document);
  for (size_t i = 0; i < count; ++i) {
    json_t* element = listingElement(document.m_document, i, status);
    if (!element) return;
    TString name;
    jsonStringForKey(element, "name", name, status);
    if (status.isFailure()) {
      status.addPrefix("can not list buckets, ");
      return;
    }
    names.push_back(name);
  }
  status.clear();
}

void readSwiftObjectListing(const TString& body, std::vector<SSwiftObjectEntry>& entries, size_t& elements,
                            EErrorCode& status) {
  entries.clear();
  elements = 0;
  SJsonRef document;
  if (!listingArray(body, document, status)) return;
  // Taken before elements are left out, because listObjects compares this count with the page
  // limit. Counting `entries` instead could make a full page look like the last one.
  elements = json_array_size(document.m_document);
  for (size_t i = 0; i < elements; ++i) {
    json_t* element = listingElement(document.m_document, i, status);
    if (!element) return;
    SSwiftObjectEntry entry;
    // Keys that may be absent are read with a status of their own, so a missing "name" leads on to
    // "subdir" instead of failing the page.
    EErrorCode scratch;
    jsonStringForKey(element, "name", entry.name, scratch);
    if (scratch.isFailure()) {
      jsonStringForKey(element, "subdir", entry.name, scratch);
      if (scratch.isSuccess()) {
        entry.subdir = true;
        entry.folder = true;
        entries.push_back(entry);
      }
      continue;
    }
    TString contentType;
    jsonStringForKey(element, "content_type", contentType, scratch);
    // Parameters after the type are cut off before the comparison: "application/directory;
    // charset=utf-8" becomes "application/directory".
    const int32_t semicolon = contentType.find(';');
    if (semicolon >= 0) contentType = contentType.left(semicolon);
    entry.folder = contentType == "application/directory" || entry.name.endsWith("/");
    // The size is required of real files only. Folders and nameless entries keep 0, so a missing
    // "bytes" there does not fail the page.
    if (!entry.folder && !isEmptyOrRoot(entry.name)) {
      jsonIntegerForKey(element, "bytes", entry.size, status);
      if (status.isFailure()) return;
    }
    entries.push_back(entry);
  }
  status.clear();
}

// One chunked upload's connection and the HTTP exchange on it. The dialog works on the session's
// socket, so it is declared after the session and thereby destroyed before it. `thread` is the
// starting thread, by which destroyThread finds the upload.
struct COpenStackFileSystem::SUpload {
  CSession session;
  CHttpDialog dialog;
  int32_t thread = 0;
};

// m_pool receives `this` before m_uploadsLock and m_uploads, declared after it, are constructed,
// so the pool's constructor must not reach for them.
COpenStackFileSystem::COpenStackFileSystem() : CBucketFileSystem(kCapabilities), m_pool(this) {
  m_bresumable = false;
  m_bnormalize = false;
}

COpenStackFileSystem::~COpenStackFileSystem() {
  // The background check uses this object; it must end before the members go.
  EErrorCode ignored;
  m_asyncStat.waitIfStarted(ignored);
  // Inside a destructor the call resolves to this class's destroy, which empties m_uploads and
  // then runs the base's part while m_pool still exists. A failure has no one to go to and is
  // dropped.
  destroy(ignored);
}

void COpenStackFileSystem::setup(const CStorageLocation& location, const TString& user, const TString& password) {
  // The base must take over the location first, since the pool's transport is chosen from its
  // scheme.
  CGoogleDriveFileSystem::setup(location, user, password);
  m_pool.applyTransport();
}

// Only location, user and password pass over. The copy has its own pool and upload table, so it
// shares no connection with this object and starts with no open upload. The caller owns it.
CBaseFileSystem* COpenStackFileSystem::clone() {
  auto* copy = new COpenStackFileSystem();
  copy->setup(m_storageLocation, m_user, m_password);
  return copy;
}

void COpenStackFileSystem::listRegions(list<TString>& regions, EErrorCode& status) {
  SNode node;
  bool exists = false;
  // Run for its side effect: the sign-in fills the pool's region list. The node and `exists` are
  // not looked at, so a missing location is no failure here.
  statNode(m_location, node, exists, status);
  if (status.isFailure()) return;
  regions = m_pool.regions();
  status.clear();
}

void COpenStackFileSystem::destroyThread(EErrorCode& status) {
  {
    const int32_t thread = platform::currentThreadId();
    // The lock ends with this block, before the base's cleanup, so that work never runs while
    // uploads are locked.
    std::lock_guard<std::mutex> guard(m_uploadsLock);
    // erase returns the iterator after the removed entry, so the loop never steps from an invalid
    // one. Uploads started by other threads stay.
    for (auto it = m_uploads.begin(); it != m_uploads.end();)
      it = it->second->thread == thread ? m_uploads.erase(it) : std::next(it);
  }
  CGoogleDriveFileSystem::destroyThread(status);
}

void COpenStackFileSystem::destroy(EErrorCode& status) {
  {
    std::lock_guard<std::mutex> guard(m_uploadsLock);
    // Gives up the table's references only: an uploadChunk still running holds its own and keeps
    // its connection until it returns.
    m_uploads.clear();
  }
  CGoogleDriveFileSystem::destroy(status);
}

// ---- reading Swift paths ----

bool COpenStackFileSystem::fixedFolder(const TString& path, TString& name) {
  // Answers which single child a fixed level holds: for "/" the storage URL's first component, for
  // "/v1" the second. "/v1/acct" still has a level after one cut, so it gives false and leaves
  // `name` alone.
  const TString p = m_storageLocation.itemPath(path);
  if (isEmptyOrRoot(p)) {
    name = m_pool.firstStorageComponent();
    return true;
  }
  if (isEmptyOrRoot(dropComponent(p))) {
    name = m_pool.secondStorageComponent();
    return true;
  }
  return false;
}

bool COpenStackFileSystem::isBucketList(const TString& path) {
  // Two cuts leave nothing of "/v1/acct", but nothing of "/v1" or "/" either. The fixed levels
  // therefore pass too, and have to be told apart with fixedFolder.
  return isEmptyOrRoot(dropComponent(dropComponent(m_storageLocation.itemPath(path))));
}

TString COpenStackFileSystem::bucketName(const TString& path) {
  // The raw name: the HTTP layer encodes the request path once.
  return firstPathComponent(dropComponent(dropComponent(m_storageLocation.itemPath(path))));
}

bool COpenStackFileSystem::isBucket(const TString& path) {
  // One cut more than isBucketList: "/v1/acct/photos" passes and "/v1/acct/photos/a.jpg" does not.
  // Shorter paths pass as well, so the levels above must be ruled out separately.
  return isEmptyOrRoot(dropComponent(dropComponent(dropComponent(m_storageLocation.itemPath(path)))));
}

TString COpenStackFileSystem::objectName(const TString& path) {
  // "/v1/acct/photos/2024/a.jpg" gives "2024/a.jpg". The container itself gives the empty name,
  // which folderPrefix and childName take as its top level.
  return withoutLeadingSlash(dropComponent(dropComponent(dropComponent(m_storageLocation.itemPath(path)))));
}

TString COpenStackFileSystem::folderPrefix(const TString& path) {
  TString prefix = objectName(path);
  // Without the closing slash the prefix "2024" would also match "2024-old/a.jpg". An empty name
  // stays empty, so a container's listing is not narrowed.
  if (!prefix.isEmpty() && !prefix.endsWith("/")) prefix = withTrailingSlash(prefix);
  return encoded(prefix, "");
}

TString COpenStackFileSystem::childName(const TString& folderPath, const TString& fullName) {
  const TString object = objectName(folderPath);
  if (object.isEmpty()) return fullName;
  // The extra character is the slash after the folder: for folder "2024" the cut is 5, and
  // "2024/a.jpg" gives "a.jpg". `fullName` must lie below the folder, as the prefix is not
  // compared. A name no longer than the cut gives the empty text, which listObjects skips.
  const int32_t cut = object.length() + 1;
  if (fullName.length() <= cut) return TString();
  return fullName.mid(cut, fullName.length() - cut);
}

// ---- containers and objects ----

void COpenStackFileSystem::getListing(CHttpDialog* dialog, const TString& path, const TString& url,
                                      const TString& query, const char* message, TString& body, EErrorCode& status) {
  body = TString();
  const TString token = m_pool.accessToken(status);
  if (status.isFailure()) return;
  // The query travels apart from the path because its values are already percent-encoded, while
  // the HTTP layer still encodes the path. It must be set before the request is sent.
  dialog->m_request.m_urlSuffix = query;
  // The false argument leaves the body on the connection, so that readBoundedBody can apply its
  // limit. X-Newest makes Swift ask its replicas for the most recent state instead of taking the
  // first answer.
  dialog->request(m_storageLocation.itemServer(path), "GET", url,
                  "X-Auth-Token: " + token + "\r\nAccept: application/json\r\nX-Newest: True", TString(), false,
                  status);
  if (status.isFailure()) return;
  const int32_t code = dialog->m_response.m_statusCode;
  if (code == 200) {
    readBoundedBody(dialog, status);
    if (status.isFailure()) return;
  }
  // The pool judges the code first, so that a refusal it knows, such as an expired token, is
  // reported in its own way and not under the general message below.
  m_pool.checkResponse(code, status);
  if (status.isFailure()) return;
  if (code != 200 && code != 204) {
    status.setFailuref(message, path.c_str(), httpStatusText(code).c_str(), code);
    return;
  }
  if (code == 200) body = dialog->m_response.m_body;
  status.clear();
}

// Fetches the pages one after another within a single call, so the caller gets the whole list at
// once and no page token. If a later page fails, the items of earlier pages are still in the map.
void COpenStackFileSystem::listBuckets(CHttpDialog* dialog, const TString& path, const TString&,
                                       map<TString, SCBItem>& items, bool* complete, TString& pageToken,
                                       EErrorCode& status) {
  *complete = true;
  pageToken = TString();
  TString marker;
  for (;;) {
    TString query, body;
    query.format("?delimiter=/&format=json&limit=1000%s", marker.isEmpty() ? "" : ("&marker=" + marker).c_str());
    getListing(dialog, path, m_storageLocation.itemPath(path), query, "can not list bucket to %s, status %s - %i", body,
               status);
    if (status.isFailure()) return;
    std::vector<TString> names;
    readSwiftContainerListing(body, names, status);
    if (status.isFailure()) return;
    const int64_t now = getTickFromEpoch(status);
    if (status.isFailure()) return;
    const size_t count = names.size();
    for (const TString& name : names) {
      // The marker moves on before listedItem may turn the name down, so the next page starts
      // after the last name received, whether or not it was kept.
      marker = encoded(name, "");
      SCBItem* item = listedItem(items, name, path);
      if (item) setFolder(item->node, now);
    }
    // Must equal the limit in the query: a short page is the last. 2,300 containers take three
    // requests (1000, 1000, 300), while exactly 1000 take a second one that comes back empty.
    if (count != 1000) break;
  }
  status.clear();
}

void COpenStackFileSystem::listObjects(CHttpDialog* dialog, const SListing& listing, map<TString, SCBItem>& items,
                                       bool* complete, TString& pageToken, EErrorCode& status) {
  const TString& path = listing.path;
  const bool recursive = listing.recursive;
  *complete = false;
  // An empty token means the first page, so leftovers of an earlier listing go. Later pages add to
  // the map.
  if (pageToken.isEmpty()) items.removeAll();
  TString url;
  // The request goes to the container, not to the folder's own path: Swift lists by container, and
  // the folder comes in as the prefix.
  url.format("/%s/%s/%s", m_pool.firstStorageComponent().c_str(), m_pool.secondStorageComponent().c_str(),
             bucketName(path).c_str());
  const TString prefix = folderPrefix(path);
  const TString markerPart = pageToken.isEmpty() ? TString() : "&marker=" + pageToken;
  TString query, body;
  // Without a delimiter Swift returns the names at every depth. With "/" it rolls deeper names up
  // into one "subdir" entry per direct subfolder.
  if (recursive)
    query.format("?prefix=%s&format=json&limit=5000%s", prefix.c_str(), markerPart.c_str());
  else
    query.format("?prefix=%s&delimiter=/&format=json&limit=5000%s", prefix.c_str(), markerPart.c_str());
  getListing(dialog, path, url, query, "can not list folder to %s, status %s - %i", body, status);
  if (status.isFailure()) return;
  std::vector<SSwiftObjectEntry> entries;
  size_t count = 0;
  readSwiftObjectListing(body, entries, count, status);
  if (status.isFailure()) return;
  const int64_t now = getTickFromEpoch(status);
  if (status.isFailure()) return;
  // The position is taken over only once the whole page is in the map.
  TString cursor = pageToken;
  for (const SSwiftObjectEntry& entry : entries) {
    const TString& name = entry.name;
    if (entry.subdir) {
      if (recursive) continue;
      // The cursor moves before the entry can be skipped, so a page ending in a skipped name still
      // hands on a position behind it.
      cursor = encoded(name, "/");
      const TString key = childName(path, name.endsWith("/") ? name.left(name.length() - 1) : name);
      SCBItem* item = isEmptyOrRoot(key) ? nullptr : listedItem(items, key, path);
      if (item) setFolder(item->node, now);
      continue;
    }
    cursor = encoded(name, "/");
    if (isEmptyOrRoot(name)) continue;
    // With the slash removed, a folder object "2024/may/" and a pseudo-folder of that name share
    // the key "may" and end up as one item. The listed folder's own object "2024/" becomes "2024",
    // for which childName gives the empty text, so a folder does not list itself.
    const TString key = childName(path, name.endsWith("/") ? name.left(name.length() - 1) : name);
    if (isEmptyOrRoot(key)) continue;
    SNode node;
    if (entry.folder)
      setFolder(node, now);
    else
      node = SNode{node_file, now, entry.size, 0};
    // A recursive listing (a folder's deletion) keys nested names; a folder listing keeps only what a
    // folder may hold.
    SCBItem* item = recursive ? &items[key] : listedItem(items, key, path);
    if (item) item->node = node;
  }
  // Compares the page's full element count, skipped ones included, with the limit in both queries.
  // A listing of exactly 5000 is reported as unfinished, and the next call then finds an empty
  // page and completes it.
  if (count == 5000) {
    pageToken = cursor;
  } else {
    *complete = true;
    pageToken = TString();
  }
  status.clear();
}

void COpenStackFileSystem::putEmpty(CHttpDialog* dialog, const TString& path, const TString& url, const char* message,
                                    SNode& node, TString& id, EErrorCode& status) {
  const TString token = m_pool.accessToken(status);
  if (status.isFailure()) return;
  dialog->request(m_storageLocation.itemServer(path), "PUT", url, "X-Auth-Token: " + token, TString(), true, status,
                  "application/octet-stream");
  if (status.isFailure()) return;
  const int32_t code = dialog->m_response.m_statusCode;
  m_pool.checkResponse(code, status);
  if (status.isFailure()) return;
  if (code != 200 && code != 201) {
    status.setFailuref(message, path.c_str(), code);
    return;
  }
  const int64_t now = getTickFromEpoch(status);
  if (status.isFailure()) return;
  // Swift addresses things by path, so there is no identifier to hand back, and an old one in the
  // caller's item is cleared.
  id = TString();
  setFolder(node, now);
  status.clear();
}

void COpenStackFileSystem::createBucket(CHttpDialog* dialog, const SCBPlace& place, SCBItem& made, bool&,
                                        EErrorCode& status) {
  const TString& path = place.path;
  SNode& node = made.node;
  TString& id = made.id;
  putEmpty(dialog, path, m_storageLocation.itemPath(path), "cannot create open stack bucket %s %i", node, id, status);
}

void COpenStackFileSystem::createFolderObject(CHttpDialog* dialog, const SCBPlace& place, SCBItem& made, bool&,
                                              EErrorCode& status) {
  const TString& path = place.path;
  SNode& node = made.node;
  TString& id = made.id;
  // The closing slash is what marks the object as a folder when readSwiftObjectListing reads it
  // back. deleteObject adds the same slash to reach it again.
  putEmpty(dialog, path, m_storageLocation.itemPath(path) + "/", "cannot create open stack folder %s %i", node, id,
           status);
}

void COpenStackFileSystem::deleteBucket(CHttpDialog* dialog, const TString& path, const TString& id, bool,
                                        EErrorCode& status) {
  // The container goes as a "file" so that no slash is added to its path, and as strict so that a
  // container that is already gone counts as a failure.
  deleteObject(dialog, path, id, true, true, status);
  if (status.isSuccess()) status.clear();
}

void COpenStackFileSystem::deleteObject(CHttpDialog* dialog, const TString& path, const TString&, bool isFile,
                                        bool strict, EErrorCode& status) {
  const TString token = m_pool.accessToken(status);
  if (status.isFailure()) return;
  // "may" and "may/" are two different objects in Swift, so the kind of item decides which of them
  // is deleted.
  const TString url = isFile ? m_storageLocation.itemPath(path) : m_storageLocation.itemPath(path) + "/";
  dialog->request(m_storageLocation.itemServer(path), "DELETE", url, "X-Auth-Token: " + token, TString(), true, status);
  if (status.isFailure()) {
    status.addPrefix("cannot open file, ");
    return;
  }
  const int32_t code = dialog->m_response.m_statusCode;
  m_pool.checkResponse(code, status);
  if (status.isFailure()) return;
  // Unless the caller is strict, 404 counts as success: the object is gone, which is what the
  // deletion was for.
  if (code == 200 || code == 204 || (code == 404 && !strict)) {
    status.clear();
    return;
  }
  status.setFailuref("cannot delete object %s %s %i", path.c_str(), httpStatusText(code).c_str(), code);
}

// ---- transfers ----

void COpenStackFileSystem::openDownload(CHttpDialog* dialog, const TString& path, const TString&, EErrorCode& status) {
  const TString token = m_pool.accessToken(status);
  if (status.isFailure()) return;
  // Only the head of the answer is read here. The body stays on this dialog's connection for
  // continueDownload, and closeDownload must end the sequence before the thread's connection is
  // used again.
  dialog->request(m_storageLocation.itemServer(path), "GET", m_storageLocation.itemPath(path),
                  "X-Auth-Token: " + token + "\r\nX-Newest: True", TString(), false, status);
  if (status.isFailure()) {
    status.addPrefix("cannot open file, ");
    return;
  }
  const int32_t code = dialog->m_response.m_statusCode;
  m_pool.checkResponse(code, status);
  if (status.isFailure()) return;
  if (code != 200) {
    status.setFailuref("cannot download file %s %s %i", path.c_str(), httpStatusText(code).c_str(), code);
    return;
  }
  status.clear();
}

void COpenStackFileSystem::continueDownload(CHttpDialog* dialog, const TString&, int32_t size, TString& data, bool* end,
                                            EErrorCode& status) {
  bool finished = false;
  dialog->readBodyData(data, size, finished, status);
  *end = finished;
}

void COpenStackFileSystem::closeDownload(CHttpDialog*, bool finished, EErrorCode& status) {
  // The rest of an unread answer would stand in front of the next request.
  if (!finished) m_pool.closeThreadSession(status);
  // Also discards a failure of closing the session, so giving up a download early is not reported
  // as an error.
  status.clear();
}

void COpenStackFileSystem::uploadFile(CHttpDialog* dialog, const SCBPlace& place, const TString& data, SCBItem& made,
                                      EErrorCode& status) {
  const TString& path = place.path;
  SNode& node = made.node;
  TString& id = made.id;
  const TString token = m_pool.accessToken(status);
  if (status.isFailure()) return;
  dialog->request(m_storageLocation.itemServer(path), "PUT", m_storageLocation.itemPath(path), "X-Auth-Token: " + token,
                  data, true, status, "application/octet-stream");
  if (status.isFailure()) return;
  // The size recorded is that of the data sent, as the answer is not asked for it.
  acceptUpload(dialog->m_response.m_statusCode, "cannot upload file %s %i", path, data.length(), node, id, status);
}

void COpenStackFileSystem::acceptUpload(int32_t code, const char* failure, const TString& path, int64_t size,
                                        SNode& node, TString& id, EErrorCode& status) {
  m_pool.checkResponse(code, status);
  if (status.isFailure()) return;
  if (code != 200 && code != 201) {
    status.setFailuref(failure, path.c_str(), code);
    return;
  }
  const int64_t now = getTickFromEpoch(status);
  if (status.isFailure()) return;
  id = TString();
  node = SNode{node_file, now, size, 0};
  status.clear();
}

std::shared_ptr<COpenStackFileSystem::SUpload> COpenStackFileSystem::takeUpload(const TString& session) {
  // The lock covers the lookup alone. The shared pointer handed out keeps the connection alive
  // during slow network writes, even if another call removes the entry meanwhile. Despite the
  // name, the entry stays in the table.
  std::lock_guard<std::mutex> guard(m_uploadsLock);
  auto it = m_uploads.find(session.c_str());
  return it == m_uploads.end() ? nullptr : it->second;
}

void COpenStackFileSystem::dropUpload(const TString& session) {
  std::lock_guard<std::mutex> guard(m_uploadsLock);
  // Erasing an unknown key does nothing, so reconnectUpload may drop an upload that uploadChunk
  // has already dropped.
  m_uploads.erase(session.c_str());
}

void COpenStackFileSystem::startUpload(CHttpDialog*, const TString& path, const TString&, const TString&,
                                       TString& session, EErrorCode& status) {
  const TString token = m_pool.accessToken(status);
  if (status.isFailure()) return;
  // Until it enters the table below, this local pointer is the only owner, so each early return
  // also closes the half-made connection.
  auto upload = std::make_shared<SUpload>();
  upload->thread = platform::currentThreadId();
  const CConnectionInformation information = m_pool.storageConnection(m_storageLocation.itemServer(path));
  initiateConnection(information, upload->session, m_pool.m_feedback, status, m_pool.m_timeout);
  if (status.isFailure()) return;
  upload->dialog.setSocket(upload->session.socket());
  // The head goes out before the total size is given, so the body is sent in chunks without a
  // content length. This has to be set before sendRequestHead writes the headers.
  upload->dialog.m_request.m_chunked = true;
  upload->dialog.m_request.m_contentType = "application/octet-stream";
  upload->dialog.sendRequestHead(m_storageLocation.itemServer(path), "PUT", m_storageLocation.itemPath(path),
                                 "X-Auth-Token: " + token, status);
  if (status.isFailure()) return;
  {
    // The counter is read and raised under the same lock as the table, so two threads starting
    // uploads get different names, such as "upload-1" and "upload-2".
    std::lock_guard<std::mutex> guard(m_uploadsLock);
    session.format("upload-%lli", static_cast<long long>(m_nextUpload++));
    m_uploads[session.c_str()] = upload;
  }
  status.clear();
}

void COpenStackFileSystem::uploadChunk(CHttpDialog*, SCBChunk& chunk, SCBItem& made, EErrorCode& status) {
  const TString& session = chunk.session;
  std::shared_ptr<SUpload> upload = takeUpload(session);
  if (!upload) {
    status.setFailure("cannot write file, the upload is not open");
    return;
  }
  CHttpDialog& dialog = upload->dialog;
  dialog.sendChunk(chunk.data, status);
  // Pushes the chunk out now, so that a broken connection can show up with this chunk and not
  // first with a later one.
  if (status.isSuccess()) dialog.flush(status);
  if (status.isFailure()) {
    // The server may have refused the upload (an expired token) and closed: its answer says why.
    EErrorCode answer;
    // Read with a separate status: if no answer can be had, the original write error stands. It is
    // replaced only when the pool recognises the code as a failure.
    dialog.readResponse(true, answer);
    if (answer.isSuccess()) {
      m_pool.checkResponse(dialog.m_response.m_statusCode, answer);
      if (answer.isFailure()) status = answer;
    }
    dropUpload(session);
    // A status that asks for a new login keeps its message as it is; other failures get the
    // prefix.
    if (!status.m_bRelogin) status.addPrefix("cannot write file, ");
    return;
  }
  // The entry stays in the table, so the next call finds the connection with the request body
  // still open.
  if (!chunk.last) {
    status.clear();
    return;
  }
  // In chunked transfer a chunk of length zero ends the body. Without it the server would go on
  // waiting and send no final answer.
  dialog.sendChunk(TString(), status);
  if (status.isSuccess()) dialog.flush(status);
  if (status.isSuccess()) dialog.readResponse(true, status);
  // The upload is over whether or not the answer could be read. `dialog` stays valid below because
  // the local `upload` pointer still holds the object.
  dropUpload(session);
  if (status.isFailure()) return;
  // The last chunk's end is the file's size: for 2.5 MiB the third chunk has offset 2097152 and
  // length 524288, which makes 2621440 bytes.
  acceptUpload(dialog.m_response.m_statusCode, "cannot upload open stack final chunk %s %i", chunk.path,
               chunk.offset + chunk.data.length(), made.node, made.id, status);
}

void COpenStackFileSystem::reconnectUpload(CHttpDialog*, const SCBChunk& chunk, int64_t&, bool&, SCBItem&,
                                           EErrorCode& status) {
  // A half-sent PUT body cannot be carried on over another connection, so nothing of the old one
  // is worth keeping.
  dropUpload(chunk.session);
  status.setFailure("open stack does not support reconnect upload");
  status.m_bRelogin = true;
}

void COpenStackFileSystem::copyItem(CHttpDialog* dialog, const TString& source, const TString& destination,
                                    const TString&, const TString&, const TString&, EErrorCode& status) {
  // Swift's Destination header names container and object without version and account, so
  // "/v1/acct/photos/a.jpg" becomes "/photos/a.jpg". It is encoded here because the HTTP layer
  // encodes the request path, not header values.
  const TString target = encoded(dropComponent(dropComponent(m_storageLocation.itemPath(destination))), "");
  const TString token = m_pool.accessToken(status);
  if (status.isFailure()) return;
  dialog->request(m_storageLocation.itemServer(source), "COPY", m_storageLocation.itemPath(source),
                  "X-Auth-Token: " + token + "\r\nDestination: " + target, TString(), true, status);
  if (status.isFailure()) return;
  const int32_t code = dialog->m_response.m_statusCode;
  m_pool.checkResponse(code, status);
  if (status.isFailure()) return;
  if (code != 200 && code != 201) {
    status.setFailuref("cannot copy file %s %s %i", destination.c_str(), httpStatusText(code).c_str(), code);
    return;
  }
  status.clear();
}

namespace {

// The object is not usable yet: setup has to give it the location and the login before any
// request.
CBaseFileSystem* makeOpenStackFileSystem() { return new COpenStackFileSystem(); }

}  // namespace

void registerOpenStackFileSystem() {
  // Both schemes share one factory, since the choice between TLS and plain HTTP is made later,
  // when setup applies the location's scheme to the pool.
  registerFileSystemFactory("swt://", &makeOpenStackFileSystem);
  registerFileSystemFactory("swts://", &makeOpenStackFileSystem);
}
