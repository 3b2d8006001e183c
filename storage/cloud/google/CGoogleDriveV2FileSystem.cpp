/*
 * Serves the Drive hooks of the cloud base: listing, download, upload, folder creation, deletion
 * and move, over the Drive v2 REST API. The requests sent from here follow one path: a token from
 * m_pool, the request on the caller's dialog, checkGoogleResponse to classify the answer (it may
 * drop the token), then the JSON is read. Downloads and uploads go to the shared Google request
 * functions. Download addresses found in listings and upload answers are kept in m_pool, so a
 * later openDownload can skip its lookup. The sign-in keeps state in m_signIn, so oauth2Request
 * must run before oauth2.
 */
#include "storage/cloud/google/CGoogleDriveV2FileSystem.h"

#include <jansson.h>

#include <cstdlib>

#include "filesystem/createFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "foundation/json.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"
#include "foundation/timeutil.h"
#include "net/urlcoding.h"
#include "storage/cloud/google/googlerequests.h"
#include "storage/cloud/google/googlesettings.h"
#include "storage/cloud/google/googlesignin.h"

namespace {

// The type by which Drive marks a folder. readResource compares with it and createFolderItem sends
// it, so a folder made here is read back as one.
const char* const kFolderType = "application/vnd.google-apps.folder";

TString bearerBlock(const TString& token) {
  return TString("Content-Type: application/json\nAuthorization: Bearer %s", token.c_str());
}

// `classified` says that checkGoogleResponse has already failed `status`: its message then stays
// behind the prefix. Otherwise the status is still a success and the failure is made here. An
// empty 404 answer to a listing gives "cannot list folder, status ... - 404 (empty error
// response)".
void answerFailure(EErrorCode& status, const TString& prefix, int32_t code, const TString& body, bool classified) {
  const TString text("%sstatus %s - %i (%s)", prefix.c_str(), httpStatusText(code).c_str(), code,
                     errorResponseText(body).c_str());
  if (classified) {
    status.addPrefix(text.c_str());
  } else {
    status.setFailure(text);
  }
}

// Reads one resource's facts; `requireSize`: a file without "fileSize" fails.
void readResource(json_t* item, SNode& node, TString& id, TString& title, bool requireSize, EErrorCode& status) {
  TString mimeType, modified;
  jsonStringForKey(item, "id", id, status);
  if (status.isFailure()) return;
  jsonStringForKey(item, "title", title, status);
  if (status.isFailure()) return;
  jsonStringForKey(item, "mimeType", mimeType, status);
  if (status.isFailure()) return;
  jsonStringForKey(item, "modifiedDate", modified, status);
  if (status.isFailure()) return;
  // Reset only once the four required fields are read, so a malformed item leaves the caller's
  // node as it was; `id` and `title` may already be written by then.
  node = SNode();
  node.device = 0;
  node.mtime = parseHttpTime(modified, false);
  // A folder ends here, before "fileSize" is looked for, so the strict mode does not fail on
  // folders.
  if (mimeType.compare(kFolderType) == 0) {
    node.type = node_folder;
    node.size = 0;
    status.clear();
    return;
  }
  node.type = node_file;
  TString size;
  // One file without a size must not fail a whole listing, so it gets a fixed size there. With
  // `requireSize` the lookup below reports the missing field instead.
  if (json_object_get(item, "fileSize") == nullptr && !requireSize) {
    node.size = 1024;
    status.clear();
    return;
  }
  jsonStringForKey(item, "fileSize", size, status);
  if (status.isFailure()) return;
  // Drive sends the size as a JSON string, not a number, hence the conversion; a text without
  // digits gives 0.
  node.size = strtoll(size.c_str(), nullptr, 10);
  status.clear();
}

}  // namespace

// The pool gets this object as its owner, to hand it the new refresh token after renewed consent;
// `true` selects Drive in both members.
CGoogleDriveV2FileSystem::CGoogleDriveV2FileSystem() : m_pool(this, true), m_signIn(true) {}

// Both calls run in the destructor's body because m_pool is destroyed right after it, and because
// virtual calls made from here still reach this class's overrides. The outcomes are dropped: a
// destructor has no caller to tell.
CGoogleDriveV2FileSystem::~CGoogleDriveV2FileSystem() {
  EErrorCode ignored;
  destroy(ignored);
  m_asyncStat.waitIfStarted(ignored);
}

// Only the location, user and password go over. The copy has its own pool and its own sign-in
// state, so an oauth2Request made on this object does not count for the copy.
CBaseFileSystem* CGoogleDriveV2FileSystem::clone() {
  auto* copy = new CGoogleDriveV2FileSystem();
  copy->setup(m_storageLocation, m_user, m_password);
  return copy;
}

TString CGoogleDriveV2FileSystem::apiHost() { return googleSettings().apiHost; }

void CGoogleDriveV2FileSystem::oauth2Request(TString& consentAddress, EErrorCode& status) {
  m_signIn.consentAddress(consentAddress, status);
}

void CGoogleDriveV2FileSystem::oauth2(TString& account, TString& refreshToken, EErrorCode& status) {
  m_signIn.run(feedback(), account, refreshToken, status);
}

// Reads the size strictly, unlike a listing: a file's answer must carry "fileSize", which is why
// the upload and folder requests name it in their "fields" list.
void CGoogleDriveV2FileSystem::parseFileResource(const TString& body, SNode& node, TString& id, TString& title,
                                                 EErrorCode& status) {
  SJsonRef document;
  parseJson(body.c_str(), document, status);
  if (status.isFailure()) return;
  readResource(document.m_document, node, id, title, true, status);
}

// Drive accepts the alias "root" wherever it takes a folder identifier, so no request is needed.
void CGoogleDriveV2FileSystem::rootFolderId(TString& id, EErrorCode& status) {
  id = "root";
  status.clear();
}

// Reads one page per call. `pageToken` is empty for the first page and afterwards holds the next
// page's whole address; the caller repeats the call while `complete` comes back false. `items`
// must be the same map for all pages of a folder, since same-titled items are found by looking
// them up in it.
void CGoogleDriveV2FileSystem::fillCacheFolder(CHttpDialog* dialog, const TString& path, const TString& id,
                                               map<TString, SCBItem>& items, bool* complete, TString& pageToken,
                                               EErrorCode& status) {
  *complete = true;
  const TString token = m_pool.accessToken(status);
  if (status.isFailure()) return;
  const TString host = apiHost();
  if (!pageToken.isEmpty()) {
    dialog->m_request.m_urlSuffix = pageToken;
  } else {
    // The text is a format, so "%%2C" goes out as "%2C", an encoded comma. "fields" must name what
    // readResource reads, else the items fail, and "nextLink", else the listing would end after
    // one page.
    dialog->m_request.m_urlSuffix.format(
        "https://%s/drive/v2/files?q='%s'+in+parents+and+trashed=false&maxResults=1000&fields=nextLink%%2Citems(id%%"
        "2CexportLinks%%2CalternateLink%%2Ctitle%%2CmimeType%%2CcreatedDate%%2CmodifiedDate%%2CfileSize%%2CdownloadUrl)",
        host.c_str(), urlEncodeComponent(id).c_str());
  }
  // The path is empty because the suffix set above is already the whole address.
  googleBoundedRequest(*dialog, "GET", TString(), bearerBlock(token), TString(), status);
  if (status.isFailure()) return;
  const int32_t code = dialog->m_response.m_statusCode;
  const TString body = dialog->m_response.m_body;
  checkGoogleResponse(m_pool, code, body, status);
  // Both tests are needed: checkGoogleResponse leaves codes it does not handle, such as 404, as a
  // success.
  if (status.isFailure() || code != 200) {
    answerFailure(status, "cannot list folder, ", code, body, status.isFailure());
    return;
  }
  // The page is read completely before `items` or the service is touched, so a malformed page
  // deletes nothing.
  std::vector<SListedResource> listed;
  TString next;
  readListingPage(body, listed, next, status);
  if (status.isFailure()) return;
  for (SListedResource& entry : listed) {
    // Identifiers are unique: a duplicate deleted below keeps an address no download will ask for.
    if (entry.node.type == node_file) m_pool.keepDownloadAddress(entry.id, entry.downloadAddress);
    const SNode& node = entry.node;
    const TString& itemId = entry.id;
    const TString& title = entry.title;
    SCBItem* held = items.lookup(title);
    if (held != nullptr) {
      if (COperationFeedback* told = feedback())
        told->messagef(kLevelFineDetail, "two item with same name have been detected %s - delete old item",
                       title.c_str());
      // With equal times the held item stays. If the held one has time 100 and the listed one 200,
      // the held one is older and its place is taken; if both have 100, the listed one counts as
      // the older.
      const bool newer = node.mtime > held->node.mtime;
      // One identifier listed twice is the same item, and deleting the "older" would remove the
      // only one.
      if (!held->id.equalBytes(itemId)) {
        // The older one goes, unless it is a folder: a folder holds backed-up data and is never deleted.
        const SNode& older = newer ? held->node : node;
        const TString olderId = newer ? held->id : itemId;
        if (older.type != node_folder) {
          // A failed deletion ends the call before the held entry or `pageToken` changes, so the
          // same page can be asked for again.
          deleteItemById(olderId, true, status);
          if (status.isFailure()) return;
        } else if (COperationFeedback* told = feedback()) {
          told->messagef(kLevelFineDetail,
                         "two folders with the same name %s: the newer is used, the other (%s) is kept", title.c_str(),
                         olderId.c_str());
        }
      }
      // Must follow the deletion: `older` may refer to held->node, which is overwritten here. This
      // also refreshes an item listed a second time with a newer time.
      if (newer) {
        held->node = node;
        held->id = itemId;
      }
      continue;
    }
    // No slot comes back for a title that cannot be a path component, and the item is then left
    // out.
    if (SCBItem* slot = listedItem(items, title, path)) {
      slot->node = node;
      slot->id = itemId;
    }
  }
  // Moved on only after the whole page is taken in.
  pageToken = next;
  *complete = next.isEmpty();
  status.clear();
}

// Accepts two shapes of answer: a page with an "items" array, or a single resource without one.
// Both outputs are emptied first, so nothing of an earlier page remains.
void CGoogleDriveV2FileSystem::readListingPage(const TString& body, std::vector<SListedResource>& items,
                                               TString& nextLink, EErrorCode& status) {
  items.clear();
  nextLink = TString();
  SJsonRef document;
  parseJson(body.c_str(), document, status);
  if (status.isFailure()) return;
  json_t* list = json_object_get(document.m_document, "items");
  if (list != nullptr && !json_is_array(list)) {
    status.setFailure("cannot parse json fillCacheFolder");
    return;
  }
  if (list == nullptr) {
    // The answer itself is one item.
    EErrorCode lookup;
    // The failure for the missing "items" is made in advance in a status of its own. If the answer
    // is no resource either, that message is returned, as it names what a listing lacks.
    json_t* missing = nullptr;
    jsonObjectForKey(document.m_document, "items", missing, lookup);
    SListedResource entry;
    readResource(document.m_document, entry.node, entry.id, entry.title, false, status);
    if (status.isFailure()) {
      status = lookup;
      return;
    }
    items.push_back(entry);
    status.clear();
    return;
  }
  for (size_t i = 0; i < json_array_size(list); ++i) {
    SListedResource entry;
    // A borrowed reference: `document` owns it, so it is not released here.
    json_t* item = json_array_get(list, i);
    readResource(item, entry.node, entry.id, entry.title, false, status);
    if (status.isFailure()) return;
    // The address is optional: a missing or non-string "downloadUrl" gives null and the entry's
    // address stays empty.
    if (const char* address = json_string_value(json_object_get(item, "downloadUrl"))) entry.downloadAddress = address;
    items.push_back(entry);
  }
  // The last page has no "nextLink", so its absence means the end of the listing and not an error.
  EErrorCode ignored;
  jsonStringForKey(document.m_document, "nextLink", nextLink, ignored);
  if (ignored.isFailure()) nextLink = TString();
  status.clear();
}

// `dialog` serves only the address lookup. The content arrives on the pool's download channel of
// the calling thread, which is why continueDownload and closeDownload ignore their dialog and must
// run on the same thread.
void CGoogleDriveV2FileSystem::openDownload(CHttpDialog* dialog, const TString& path, const TString& id,
                                            EErrorCode& status) {
  openGoogleDownload(m_pool, feedback(), dialog, {.path = path, .fileId = id, .drive = true}, status);
}

void CGoogleDriveV2FileSystem::continueDownload(CHttpDialog*, const TString&, int32_t size, TString& data, bool* end,
                                                EErrorCode& status) {
  continueGoogleDownload(m_pool, size, data, end, status);
}

void CGoogleDriveV2FileSystem::closeDownload(CHttpDialog*, bool finished, EErrorCode& status) {
  closeGoogleDownload(m_pool, finished, status);
}

// `dialog` still holds the upload's answer after uploadMultipart, and the new item's facts are
// read from it without another request.
void CGoogleDriveV2FileSystem::uploadFile(CHttpDialog* dialog, const SCBPlace& place, const TString& data,
                                          SCBItem& made, EErrorCode& status) {
  const TString& path = place.path;
  const TString& name = place.name;
  const TString& parentId = place.parentId;
  SNode& node = made.node;
  TString& id = made.id;
  uploadMultipart(m_pool, dialog, {.path = path, .title = name, .parentId = parentId, .drive = true}, data, status);
  if (status.isFailure()) return;
  TString title;
  parseFileResource(dialog->m_response.m_body, node, id, title, status);
  if (status.isSuccess()) keepAnsweredAddress(m_pool, dialog->m_response.m_body, id);
}

// Three outcomes without a failure: `finished` with `made` filled; `held` as the offset to go on
// from; or `held` -1 when the service reported no bytes. `finished` is possible only for the last
// chunk.
void CGoogleDriveV2FileSystem::reconnectUpload(CHttpDialog* dialog, const SCBChunk& chunk, int64_t& held,
                                               bool& finished, SCBItem& made, EErrorCode& status) {
  queryResumableUpload(m_pool, dialog, chunk.session, chunk.last, held, finished, status);
  if (status.isFailure() || !finished) return;
  TString title;
  parseFileResource(dialog->m_response.m_body, made.node, made.id, title, status);
  if (status.isSuccess()) keepAnsweredAddress(m_pool, dialog->m_response.m_body, made.id);
}

// `made` is filled only by the final chunk's answer; after an earlier chunk the call succeeds and
// leaves it untouched.
void CGoogleDriveV2FileSystem::uploadChunk(CHttpDialog* dialog, SCBChunk& chunk, SCBItem& made, EErrorCode& status) {
  bool finished = false;
  sendUploadChunk(m_pool, dialog, chunk, finished, status);
  if (status.isFailure() || !finished) return;
  TString title;
  parseFileResource(dialog->m_response.m_body, made.node, made.id, title, status);
  if (status.isSuccess()) keepAnsweredAddress(m_pool, dialog->m_response.m_body, made.id);
}

void CGoogleDriveV2FileSystem::startUpload(CHttpDialog* dialog, const TString& path, const TString& name,
                                           const TString& parentId, TString& session, EErrorCode& status) {
  startResumableUpload(m_pool, dialog, {.path = path, .title = name, .parentId = parentId, .drive = true}, session,
                       status);
}

// Drive allows equal titles, so a success makes a new folder even when the title is in use, and
// `alreadyExisted` stays false. Callers must look for an existing folder first if they want one.
void CGoogleDriveV2FileSystem::createFolderItem(CHttpDialog* dialog, const SCBPlace& place, SCBItem& made,
                                                bool& alreadyExisted, EErrorCode& status) {
  const TString& path = place.path;
  const TString& name = place.name;
  const TString& parentId = place.parentId;
  SNode& node = made.node;
  TString& id = made.id;
  alreadyExisted = false;
  const TString token = m_pool.accessToken(status);
  if (status.isFailure()) return;
  // Title and parent are escaped because a quote or backslash in them would break the JSON.
  const TString body("{\"title\": \"%s\",\"parents\": [{\"id\":\"%s\"}],\"mimeType\": \"%s\"}",
                     escapeJsonString(name).c_str(), escapeJsonString(parentId).c_str(), kFolderType);
  dialog->m_request.m_urlSuffix = "?fields=id,title,mimeType,modifiedDate,fileSize";
  googleBoundedRequest(*dialog, "POST", "/drive/v2/files", bearerBlock(token), body, status);
  if (status.isFailure()) return;
  const int32_t code = dialog->m_response.m_statusCode;
  const TString answer = dialog->m_response.m_body;
  checkGoogleResponse(m_pool, code, answer, status);
  if (status.isFailure() || code != 200) {
    answerFailure(status, TString("cannot create folder %s, ", path.c_str()), code, answer, status.isFailure());
    return;
  }
  TString title;
  parseFileResource(answer, node, id, title, status);
}

// Drive deletes a folder together with its contents, so one request is enough for files and
// folders: `finished` is true at once and `scratch` stays empty.
void CGoogleDriveV2FileSystem::deleteItem(CHttpDialog* dialog, const TString& path, const TString& id, bool,
                                          bool& finished, map<TString, SCBItem>& scratch, EErrorCode& status) {
  finished = true;
  scratch.removeAll();
  const TString token = m_pool.accessToken(status);
  if (status.isFailure()) return;
  const TString target("https://%s/drive/v2/files/%s", apiHost().c_str(), id.c_str());
  googleBoundedRequest(*dialog, "DELETE", target, TString("Authorization: Bearer %s", token.c_str()), TString(),
                       status);
  if (status.isFailure()) return;
  const int32_t code = dialog->m_response.m_statusCode;
  const TString answer = dialog->m_response.m_body;
  checkGoogleResponse(m_pool, code, answer, status);
  // 404 counts as done, since the item is gone either way; 204 is the usual answer without a body.
  if (status.isFailure() || (code != 200 && code != 204 && code != 404)) {
    answerFailure(status, TString("cannot delete node %s, ", path.c_str()), code, answer, status.isFailure());
    return;
  }
  status.clear();
}

// The item keeps its identifier; the PATCH names only what changes. Moving "/a/x" to "/b/x" sends
// only "parents", renaming "/a/x" to "/a/y" only "title", and equal paths send "{}". The new name
// comes from `destination`, not from the unnamed parameter.
void CGoogleDriveV2FileSystem::moveItem(CHttpDialog* dialog, const TString& source, const TString& destination,
                                        const TString& sourceId, const TString&, const TString& destinationParentId,
                                        EErrorCode& status) {
  const TString token = m_pool.accessToken(status);
  if (status.isFailure()) return;
  // For "/a/b.txt" the last slash is at 2 and the length is 8, so 5 characters from 3 are taken:
  // "b.txt". A path without a slash is its own name.
  auto lastName = [](const TString& path) {
    const int32_t slash = path.reverseFind('/');
    return slash < 0 ? path : path.mid(slash + 1, path.length() - slash - 1);
  };
  const TString oldName = lastName(source), newName = lastName(destination);
  TString body("{");
  const bool renamed = !oldName.equalBytes(newName);
  if (renamed) body.appendFormat("\"title\": \"%s\"", escapeJsonString(newName).c_str());
  if (!parentFolder(source).equalBytes(parentFolder(destination))) {
    if (renamed) body += ",";
    body.appendFormat("\"parents\": [{\"id\":\"%s\"}]", escapeJsonString(destinationParentId).c_str());
  }
  body += "}";
  const TString target("https://%s/drive/v2/files/%s", apiHost().c_str(), sourceId.c_str());
  dialog->m_request.m_urlSuffix = "?fields=id,title";
  googleBoundedRequest(*dialog, "PATCH", target, bearerBlock(token), body, status);
  if (status.isFailure()) return;
  const int32_t code = dialog->m_response.m_statusCode;
  const TString answer = dialog->m_response.m_body;
  checkGoogleResponse(m_pool, code, answer, status);
  if (status.isFailure() || code != 200) {
    answerFailure(status, TString("cannot rename node %s to %s, ", source.c_str(), destination.c_str()), code, answer,
                  status.isFailure());
    return;
  }
  status.clear();
}

void registerGoogleDriveFileSystem() {
  registerFileSystemFactory("gdr://", []() -> CBaseFileSystem* { return new CGoogleDriveV2FileSystem(); });
}
