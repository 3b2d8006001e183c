/*
 * Implements the cloud base's hooks over version 1 of Dropbox's web interface: sign-in, listing,
 * download, upload and item operations. Metadata and file operations run on the dialog the base
 * hands in, while file bodies travel over a second set of connections, m_contentConnections, to
 * the content host; the token for both comes from m_pool through bearer. A typical hook builds its
 * headers, sends one bounded request, lets checkAnswer judge the answer and then applies its own
 * rule for the code. Metadata answers end in parseDropboxItem, for listings and newly stored items
 * alike. A download lives on the content connection between its open, continue and close calls.
 */
#include "storage/cloud/dropbox/CDropboxFileSystem.h"

#include <string>

#include "filesystem/CAutoFolderHandle.h"
#include "filesystem/createFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "foundation/json.h"
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"
#include "foundation/timeutil.h"
#include "net/CSession.h"
#include "net/oauthredirect.h"
#include "net/urlcoding.h"
#include "storage/cloud/dropbox/dropboxsettings.h"

namespace {

const char* const kConfirmationPage =
    "<html>\n<head>\n<title>Confirmation</title>\n</head>\n<h1>\nTessaly have successfully retrived your Dropbox "
    "credential. Return to Tessaly to continue.\n</h1>\n</html>\n";

const char* const kFormType = "Content-Type: application/x-www-form-urlencoded";

TString answerText(int32_t code, const TString& body) {
  return TString("status %s - %i (%s)", httpStatusText(code).c_str(), code, dropboxErrorText(body).c_str());
}

// `what` has to end in its own separator, as "cannot open folder /a, " does, because the answer's
// text is appended directly.
void failAnswer(const TString& what, int32_t code, const TString& body, EErrorCode& status) {
  status.setFailure(what + answerText(code, body));
}

// The names of a folder, in listing order, read in batches of 1000.
void folderNames(CBaseFileSystem& fs, const TString& path, list<TString>& names, EErrorCode& status) {
  int32_t handle = -1;
  fs.openFolder(path, handle, status);
  if (status.isFailure()) return;
  CAutoFolderHandle closer(&fs, handle, &status);
  bool finished = false;
  while (!finished) {
    list<TString> batch;
    fs.listFolder(handle, 1000, batch, finished, status);
    if (status.isFailure()) return;
    for (const TString& name : batch) names.addTail(name);
  }
}

}  // namespace

CDropboxFileSystem::CDropboxFileSystem()
    : CGoogleDriveFileSystem(fstype_objectstore, 0x3005F8), m_pool(this), m_contentConnections(this) {
  m_bnormalize = true;
  // Content requests carry the token that bearer fetches from m_pool, so these connections do no
  // token check of their own.
  m_contentConnections.m_bchecksToken = false;
}

// The release has to run here: by the time the base's destructor runs, the members of this class,
// the content connections among them, are already gone. A background stat that was started is then
// waited for, since it must not outlive the object.
CDropboxFileSystem::~CDropboxFileSystem() {
  EErrorCode ignored;
  destroy(ignored);
  m_asyncStat.waitIfStarted(ignored);
}

// The content connections are a separate object that the base's setup does not reach, so user,
// password and location are copied by hand; a field left out here would keep the value of an
// earlier setup. Their port 443 and TLS are fixed, whatever the location says. m_btested is reset
// so that an earlier setup's result does not carry over.
void CDropboxFileSystem::setup(const CStorageLocation& location, const TString& user, const TString& password) {
  CGoogleDriveFileSystem::setup(location, user, password);
  m_contentConnections.m_user = user;
  m_contentConnections.m_password = password;
  m_contentConnections.m_location = location.text();
  m_contentConnections.m_storageLocation = location;
  m_contentConnections.m_locationPath = location.path();
  CTyLockGuard state(m_stateLock);
  m_btested = false;
  m_contentConnections.m_port = 443;
  m_contentConnections.m_btls = true;
}

// The pool's flag is the inverse of the argument: bad requests are not retried while probing, and
// are again once probing ends.
void CDropboxFileSystem::setProbing(bool probing) {
  CGoogleDriveFileSystem::setProbing(probing);
  m_pool.m_bretryBadRequest = !probing;
}

namespace {

// Adds the content connections' release to `status`. A content connection that cannot be closed
// cleanly (the unread rest of an abandoned download on it) is gone all the same: not a failure of the
// release.
void addContentRelease(EErrorCode content, EErrorCode& status) {
  // Level 2 and above is a failure, so the cap turns a failed content release into a note. A
  // content level of 3 becomes 1 and is cleared when the base's release succeeded, while a failure
  // already in `status` survives.
  if (content.m_level > 1) content.m_level = 1;
  status.add(content);
  if (status.m_level < 2) status.clear();
}

}  // namespace

// A thread counts as prepared only with both connections open. If either one fails, both are
// released, so no half-prepared thread remains. The content release reports into `dropped`, which
// leaves the first failure in `status` as the reason.
void CDropboxFileSystem::prepareThread(EErrorCode& status) {
  CGoogleDriveFileSystem::prepareThread(status);
  if (status.isSuccess() && contentDialog(status) && status.isSuccess()) return;
  EErrorCode dropped;
  m_contentConnections.closeThreadSession(dropped);
  releaseConnection();
}

void CDropboxFileSystem::destroyThread(EErrorCode& status) {
  CGoogleDriveFileSystem::destroyThread(status);
  EErrorCode content;
  m_contentConnections.closeThreadSession(content);
  addContentRelease(content, status);
}

void CDropboxFileSystem::destroy(EErrorCode& status) {
  CGoogleDriveFileSystem::destroy(status);
  EErrorCode content;
  m_contentConnections.closeSessions(content);
  addContentRelease(content, status);
}

// The copy gets the location and the account but shares no connections or pool with this object,
// and the caller owns it. Flags set after setup, such as probing, are not carried over.
CBaseFileSystem* CDropboxFileSystem::clone() {
  auto* copy = new CDropboxFileSystem();
  copy->setup(m_storageLocation, m_user, m_password);
  return copy;
}

TString CDropboxFileSystem::apiHost() { return dropboxSettings().apiHost; }

// ---- sign-in ------------------------------------------------------------------------------------------

void CDropboxFileSystem::oauth2Request(TString& consentAddress, EErrorCode& status) {
  TString state;
  // The new state stays in m_signInState, where oauth2 reads it to match the redirect, so this
  // method must run before oauth2. Calling it again replaces the state, and an address handed out
  // earlier no longer fits.
  m_signInState.renew(state, status);
  if (status.isFailure()) return;
  const SDropboxSettings settings = dropboxSettings();
  consentAddress.format(
      "https://%s/1/oauth2/authorize?redirect_uri=%s&response_type=code&force_reapprove=true&client_id=%s&state=%s",
      settings.webHost.c_str(), settings.redirectUri.c_str(), settings.appKey.c_str(), state.c_str());
  status.clear();
}

// Runs in three steps: receive the one-time code through the redirect, trade it for a token, then
// ask for the account's e-mail address with that token. `accessToken` is filled before the last
// step, so it may be set although the call failed; callers must go by `status`.
void CDropboxFileSystem::oauth2(TString& account, TString& accessToken, EErrorCode& status) {
  TString state;
  m_signInState.current(state, status);
  if (status.isFailure()) return;
  TString code;
  receiveOAuthCode(state, kConfirmationPage, code, feedback(), status);
  if (status.isFailure()) return;

  const SDropboxSettings settings = dropboxSettings();
  // The sign-in uses a connection of its own, because the token that other requests take from
  // m_pool is what this call is about to obtain. The session is declared before the dialog and so
  // outlives it.
  CSession session;
  CHttpDialog dialog;
  openDropboxConnection(settings.apiHost, session, dialog, feedback(), -1, status);
  if (status.isFailure()) return;
  const TString form("code=%s&client_id=%s&client_secret=%s&redirect_uri=%s&grant_type=authorization_code",
                     urlEncodeComponent(code).c_str(), urlEncodeComponent(settings.appKey).c_str(),
                     urlEncodeComponent(settings.appSecret).c_str(), urlEncodeComponent(settings.redirectUri).c_str());
  // Both answers are judged alike: the answer check, then 200 or "cannot authorize Dropbox, ...".
  auto judge = [&](EErrorCode& status) {
    const int32_t answered = dialog.m_response.m_statusCode;
    const TString text = TString("cannot authorize Dropbox, ") + answerText(answered, dialog.m_response.m_body);
    checkDropboxResponse(m_pool, answered, dialog.m_response.m_body, status);
    if (status.isFailure()) {
      status.addPrefix((text + ", ").c_str());
      return false;
    }
    if (answered != 200) {
      status.setFailure(text);
      return false;
    }
    return true;
  };
  dropboxBoundedRequest(dialog, settings.apiHost, "POST", "/1/oauth2/token", kFormType, form, status);
  if (status.isFailure() || !judge(status)) return;
  map<TString, TString> values;
  jsonToStringMap(dialog.m_response.m_body.c_str(), values, status);
  if (status.isFailure()) return;
  const TString* token = values.lookup("access_token");
  if (token == nullptr || token->isEmpty()) {
    status.setFailure("cannot find access_token");
    return;
  }
  accessToken = *token;

  dropboxBoundedRequest(dialog, settings.apiHost, "GET", "/1/account/info",
                        TString("Authorization: Bearer %s", accessToken.c_str()), TString(), status);
  if (status.isFailure() || !judge(status)) return;
  SJsonRef document;
  parseJson(dialog.m_response.m_body.c_str(), document, status);
  if (status.isFailure()) return;
  jsonStringForKey(document.m_document, "email", account, status);
}

// ---- answers ------------------------------------------------------------------------------------------

bool CDropboxFileSystem::bearer(bool form, TString& headers, EErrorCode& status) {
  // With `form`, the content type comes first on a line of its own, for requests whose parameters
  // travel in the body. The token is asked of the pool for each request, so a token dropped after
  // a 401 is not sent again from a kept copy.
  const TString token = m_pool.accessToken(status);
  if (status.isFailure()) return false;
  headers.format("%s%sAuthorization: Bearer %s", form ? kFormType : "", form ? "\n" : "", token.c_str());
  return true;
}

// True means only that the answer is no general failure: neither one that checkDropboxResponse
// reports nor a 401. The caller must still compare the code with those it accepts, or an error
// body could be parsed as an item. Codes with a special meaning for one operation, such as 406 for
// a delete, are tested by the caller before this call.
bool CDropboxFileSystem::checkAnswer(const TString& what, int32_t code, const TString& body, EErrorCode& status) {
  checkDropboxResponse(m_pool, code, body, status);
  if (status.isFailure()) {
    status.addPrefix((what + answerText(code, body) + ", ").c_str());
    return false;
  }
  if (code == 401) {
    // The token was revoked: the next attempt checks it again (and may ask the user for a new one).
    m_pool.dropAccessToken();
    failAnswer(what, code, body, status);
    status.m_bRelogin = true;
    return false;
  }
  return true;
}

// Null always comes with a failed `status`, so callers just return. The connection belongs to the
// calling thread, which is why repeated calls during a download reach the same response.
CHttpDialog* CDropboxFileSystem::contentDialog(EErrorCode& status) {
  CHttpDialog* content = m_contentConnections.dialog(dropboxSettings().contentHost, status);
  return status.isFailure() ? nullptr : content;
}

// Call this once a content answer has been read or has failed. The connection is kept only after a
// success on a connection the server keeps alive; otherwise leftover bytes could be taken for the
// start of the next answer. `status` is only read, and a failure to close is dropped.
void CDropboxFileSystem::afterContentRequest(CHttpDialog* content, const EErrorCode& status) {
  if (status.isSuccess() && content->m_response.m_keepAlive) return;
  EErrorCode ignored;
  m_contentConnections.closeThreadSession(ignored);
}

// "is_dir", "path" and "modified" are read before the deleted mark is looked at, so an entry where
// one of them cannot be read fails even if it is deleted. A skipped entry is a success whose name
// and node must not be used.
void CDropboxFileSystem::parseDropboxItem(json_t* item, bool normalize, TString& name, SNode& node, bool& skipped,
                                          EErrorCode& status) {
  skipped = false;
  node = SNode();
  node.device = 0;
  bool folder = false;
  TString path, modified;
  jsonBoolForKey(item, "is_dir", folder, status);
  if (status.isFailure()) return;
  jsonStringForKey(item, "path", path, status);
  if (status.isFailure()) return;
  jsonStringForKey(item, "modified", modified, status);
  if (status.isFailure()) return;
  if (json_is_true(json_object_get(item, "is_deleted"))) {
    skipped = true;
    status.clear();
    return;
  }
  // The entry carries its full path, and only the last component is wanted: in "/Photos/a.txt" the
  // last slash is at 7 and the length is 13, so mid(8, 5) gives "a.txt".
  const int32_t slash = path.reverseFind('/');
  const TString last = slash < 0 ? path : path.mid(slash + 1, path.length() - slash - 1);
  normalizedName(normalize, last, name, status);
  if (status.isFailure()) return;
  node.mtime = parseHttpTime(modified, true);
  if (folder) {
    node.type = node_folder;
    node.size = 0;
    status.clear();
    return;
  }
  node.type = node_file;
  int64_t bytes = 0;
  jsonIntegerForKey(item, "bytes", bytes, status);
  if (status.isFailure()) return;
  node.size = bytes;
  status.clear();
}

// Stops at the first entry that cannot be read, leaving the earlier ones in `items` and a failure
// in `status`; fillCacheFolder relies on both. Deleted entries are left out without a failure.
void CDropboxFileSystem::readDropboxListing(const TString& body, bool normalize, list<SCBListItem>& items,
                                            EErrorCode& status) {
  items.removeAll();
  SJsonRef document;
  parseJson(body.c_str(), document, status);
  if (status.isFailure()) return;
  json_t* contents = nullptr;
  jsonObjectForKey(document.m_document, "contents", contents, status);
  if (status.isFailure()) return;
  if (!json_is_array(contents)) {
    status.setFailure("cannot parse json open folder Dropbox");
    return;
  }
  for (size_t i = 0; i < json_array_size(contents); ++i) {
    SCBListItem entry;
    bool skipped = false;
    parseDropboxItem(json_array_get(contents, i), normalize, entry.name, entry.node, skipped, status);
    if (status.isFailure()) return;
    if (!skipped) items.addTail(entry);
  }
  status.clear();
}

// The answer counts only when it has both an upload id and an offset: an offset of 4194304 gives
// `held` 4194304. Otherwise `held` stays -1, the count being unknown. That is a failure for the
// last chunk, while for an earlier one the status is cleared and the caller sees only the -1.
void CDropboxFileSystem::readResumeAnswer(const TString& body, bool last, int64_t& held, EErrorCode& status) {
  held = -1;
  SJsonRef document;
  TString uploadId;
  int64_t offset = -1;
  parseJson(body.c_str(), document, status);
  if (status.isSuccess()) jsonStringForKey(document.m_document, "upload_id", uploadId, status);
  if (status.isSuccess()) jsonIntegerForKey(document.m_document, "offset", offset, status);
  if (status.isSuccess()) {
    held = offset;
    return;
  }
  if (last) {
    status.setFailuref("cannot parse HTTP_BAD_REQUEST during reconnectUpload %s", body.c_str());
  } else {
    status.clear();
  }
}

void CDropboxFileSystem::checkStoredItem(const TString& path, const TString& body, SNode& node, TString& id,
                                         EErrorCode& status) {
  SJsonRef document;
  parseJson(body.c_str(), document, status);
  if (status.isFailure()) return;
  TString answered;
  bool skipped = false;
  parseDropboxItem(document.m_document, m_bnormalize, answered, node, skipped, status);
  if (status.isFailure()) return;
  if (skipped) {
    status.setFailure("item cannot be skipped, because it just uploaded");
    return;
  }
  id = TString();
  const TString requested = lastPathComponent(path);
  // The comparison is by bytes, so an item requested as "a.txt" but answered as "A.txt" fails: the
  // path asked for would not be the name that listings show. `node` is already filled at this
  // point, so callers must look at `status` before using it.
  if (!requested.equalBytes(answered)) {
    status.setFailuref("cannot upload item under the name %s, item appeared under %s", requested.c_str(),
                       answered.c_str());
    return;
  }
  status.clear();
}

// ---- listing ------------------------------------------------------------------------------------------

void CDropboxFileSystem::fillCacheFolder(CHttpDialog* dialog, const TString& path, const TString&,
                                         map<TString, SCBItem>& items, bool* complete, TString& pageToken,
                                         EErrorCode& status) {
  // The service answers in one page.
  *complete = true;
  pageToken = TString();
  TString headers;
  if (!bearer(false, headers, status)) return;
  dialog->m_request.m_urlSuffix = "?file_limit=25000&list=true&include_deleted=false";
  dropboxBoundedRequest(*dialog, m_storageLocation.itemServer(path), "POST",
                        TString("/1/metadata/auto") + m_storageLocation.itemPath(path), headers, TString(), status);
  if (status.isFailure()) return;
  const int32_t code = dialog->m_response.m_statusCode;
  const TString body = dialog->m_response.m_body;
  const TString what("cannot open folder %s, ", path.c_str());
  if (!checkAnswer(what, code, body, status)) return;
  if (code != 200) {
    failAnswer(what, code, body, status);
    return;
  }
  list<SCBListItem> listed;
  EErrorCode read;
  readDropboxListing(body, m_bnormalize, listed, read);
  // What was read before a broken entry stays in the map.
  for (const SCBListItem& entry : listed) {
    // listedItem can give no slot for a name; such an entry is passed over and the rest of the
    // listing goes on.
    if (SCBItem* slot = listedItem(items, entry.name, path)) {
      slot->node = entry.node;
      slot->id = TString();
    }
  }
  // The failure is handed over only after the map was filled. If the third of five entries is
  // broken, the first two are in the map and `status` is failed, although `complete` is true; the
  // status has to be tested first.
  status = read;
}

void CDropboxFileSystem::rootFolderId(TString& id, EErrorCode& status) {
  id = TString();
  status.clear();
}

// ---- downloads ----------------------------------------------------------------------------------------

void CDropboxFileSystem::openDownload(CHttpDialog*, const TString& path, const TString&, EErrorCode& status) {
  CHttpDialog* content = contentDialog(status);
  if (!content) return;
  TString headers;
  if (!bearer(false, headers, status)) return;
  // The path begins with "/": two slashes after "auto".
  content->request(dropboxSettings().contentHost, "GET", TString("/1/files/auto/") + m_storageLocation.itemPath(path),
                   headers, TString(), false, status);
  if (status.isFailure()) {
    afterContentRequest(content, status);
    return;
  }
  const int32_t code = content->m_response.m_statusCode;
  // The body is still unread on this thread's content connection. continueDownload takes it from
  // there and closeDownload ends it, so the three calls belong on one thread, with no other
  // content request between them.
  if (code == 200) {
    status.clear();
    return;
  }
  // An error's answer is read (bounded) for its text, which keeps the connection usable.
  EErrorCode read;
  // The limit belongs to the dialog, which later requests use again, so it is changed only while
  // the error text is read and then put back.
  const int64_t saved = content->m_maxBodyLength;
  content->m_maxBodyLength = kDropboxMaxJsonAnswer;
  content->readResponseBody(true, read);
  content->m_maxBodyLength = saved;
  afterContentRequest(content, read);
  const TString body = content->m_response.m_body;
  const TString what("cannot download file %s, ", path.c_str());
  if (!checkAnswer(what, code, body, status)) return;
  failAnswer(what, code, body, status);
}

void CDropboxFileSystem::continueDownload(CHttpDialog*, const TString&, int32_t size, TString& data, bool* end,
                                          EErrorCode& status) {
  CHttpDialog* content = contentDialog(status);
  if (!content) return;
  bool finished = false;
  content->readBodyData(data, size, finished, status);
  *end = finished;
  // After a failed read the place in the body is lost, so the connection is given up; this
  // download cannot go on from here and has to be opened again.
  if (status.isFailure()) {
    afterContentRequest(content, status);
    return;
  }
  status.clear();
}

void CDropboxFileSystem::closeDownload(CHttpDialog*, bool finished, EErrorCode& status) {
  EErrorCode ignored;
  CHttpDialog* content = contentDialog(ignored);
  // The rest of an unread body stays on the connection: it goes with it.
  if (!finished || !content || !content->m_response.m_keepAlive) m_contentConnections.closeThreadSession(ignored);
  // Closing reports success whatever happened to the connection, because the data was already
  // delivered or given up.
  status.clear();
}

// ---- uploads ------------------------------------------------------------------------------------------

void CDropboxFileSystem::uploadFile(CHttpDialog*, const SCBPlace& place, const TString& data, SCBItem& made,
                                    EErrorCode& status) {
  const TString& path = place.path;
  SNode& node = made.node;
  TString& id = made.id;
  CHttpDialog* content = contentDialog(status);
  if (!content) return;
  TString headers;
  if (!bearer(false, headers, status)) return;
  // With both flags false the service is asked neither to replace an item at the path nor to store
  // the data under a changed name. checkStoredItem then confirms the name from the answer.
  content->m_request.m_urlSuffix = "?overwrite=false&autorename=false";
  dropboxBoundedRequest(*content, dropboxSettings().contentHost, "PUT",
                        TString("/1/files_put/auto") + m_storageLocation.itemPath(path), headers, data, status);
  afterContentRequest(content, status);
  if (status.isFailure()) return;
  const int32_t code = content->m_response.m_statusCode;
  const TString body = content->m_response.m_body;
  const TString what("cannot upload file %s, ", path.c_str());
  if (!checkAnswer(what, code, body, status)) return;
  if (code != 200) {
    failAnswer(what, code, body, status);
    return;
  }
  checkStoredItem(path, body, node, id, status);
}

void CDropboxFileSystem::startUpload(CHttpDialog*, const TString&, const TString&, const TString&, TString& session,
                                     EErrorCode& status) {
  // The first chunk opens the session.
  session = TString();
  status.clear();
}

// For a file of 10 MiB in chunks of 4 MiB, offset 0 goes out without a session and its answer
// names one. Offset 4194304 is sent with that session. The last call, at 8388608, sends the
// remaining 2 MiB and then commits. The session is written through `chunk`, so the caller has it
// for the next chunk or for reconnectUpload even if a later step fails.
void CDropboxFileSystem::uploadChunk(CHttpDialog*, SCBChunk& chunk, SCBItem& made, EErrorCode& status) {
  const TString& path = chunk.path;
  TString& session = chunk.session;
  const int64_t offset = chunk.offset;
  const TString& data = chunk.data;
  const bool last = chunk.last;
  // Bytes the server holds belong to a session: without one nothing may be appended or committed.
  if (session.isEmpty() && offset != 0) {
    status.setFailure("cannot upload with offset with empty upload id");
    return;
  }
  CHttpDialog* content = contentDialog(status);
  if (!content) return;
  const TString host = dropboxSettings().contentHost;
  const TString what("cannot upload file %s, ", path.c_str());
  TString headers;
  // A last call without data skips the sending and only commits, which completes an upload whose
  // bytes the service already holds.
  if (!data.isEmpty()) {
    if (!bearer(false, headers, status)) return;
    if (!session.isEmpty())
      content->m_request.m_urlSuffix.format("?offset=%lli&upload_id=%s", static_cast<long long>(offset),
                                            urlEncodeComponent(session).c_str());
    dropboxBoundedRequest(*content, host, "PUT", "/1/chunked_upload", headers, data, status);
    afterContentRequest(content, status);
    if (status.isFailure()) return;
    const int32_t code = content->m_response.m_statusCode;
    const TString body = content->m_response.m_body;
    if (!checkAnswer(what, code, body, status)) return;
    if (code != 200 && code != 201) {
      failAnswer(what, code, body, status);
      return;
    }
    // The answer to offset 0 decides the session even when one was passed in, so an upload that
    // starts over goes on under the id just given.
    if (offset == 0) {
      SJsonRef document;
      parseJson(body.c_str(), document, status);
      if (status.isFailure()) return;
      TString uploadId;
      jsonStringForKey(document.m_document, "upload_id", uploadId, status);
      if (status.isFailure()) return;
      session = uploadId;
    }
  }
  if (!last) {
    status.clear();
    return;
  }
  if (session.isEmpty()) {
    // An upload whose chunks never reached the service: a commit would store an empty file.
    status.setFailure("cannot upload with offset with empty upload id");
    return;
  }
  // The headers are built again because the block above is skipped when there is no data, which
  // would leave them empty.
  if (!bearer(false, headers, status)) return;
  content->m_request.m_urlSuffix.format("?overwrite=false&autorename=false&upload_id=%s",
                                        urlEncodeComponent(session).c_str());
  dropboxBoundedRequest(*content, host, "POST",
                        TString("/1/commit_chunked_upload/auto") + m_storageLocation.itemPath(path), headers, TString(),
                        status);
  afterContentRequest(content, status);
  if (status.isFailure()) return;
  const int32_t code = content->m_response.m_statusCode;
  const TString body = content->m_response.m_body;
  if (!checkAnswer(what, code, body, status)) return;
  if (code != 200) {
    failAnswer(what, code, body, status);
    return;
  }
  checkStoredItem(path, body, made.node, made.id, status);
}

// Asks how much the service holds by sending an empty chunk at offset 0; the expected answer is a
// 400 that states the real offset. Without a session nothing is sent, and the call succeeds with
// `held` at -1. `finished` is set, with `made` filled, only when the file turns out to be
// committed already.
void CDropboxFileSystem::reconnectUpload(CHttpDialog* dialog, const SCBChunk& chunk, int64_t& held, bool& finished,
                                         SCBItem& made, EErrorCode& status) {
  const TString& path = chunk.path;
  const TString& session = chunk.session;
  const bool last = chunk.last;
  held = -1;
  CHttpDialog* content = contentDialog(status);
  if (!content) return;
  if (session.isEmpty()) {
    status.clear();
    return;
  }
  TString headers;
  if (!bearer(false, headers, status)) return;
  content->m_request.m_urlSuffix.format("?offset=0&upload_id=%s", urlEncodeComponent(session).c_str());
  dropboxBoundedRequest(*content, dropboxSettings().contentHost, "PUT", "/1/chunked_upload", headers, TString(),
                        status);
  afterContentRequest(content, status);
  if (status.isFailure()) return;
  const int32_t code = content->m_response.m_statusCode;
  const TString body = content->m_response.m_body;
  // The service answers the query with 400 and what it holds: not a fault, so no answer check.
  if (code == 400) {
    readResumeAnswer(body, last, held, status);
    if (status.isFailure()) {
      // The answer's text stands in the message; the session's name does not (messages reach the log).
      std::string text = status.m_message.c_str();
      const std::string name = session.c_str();
      // The marker is eight characters long, so the search resumes just behind it. Starting again
      // at `at` could loop forever with a name that occurs inside the marker, such as "upload".
      // The name is never empty here, since an empty session returned earlier.
      for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 8))
        text.replace(at, name.size(), "<upload>");
      status.m_message = TString(text.c_str());
    }
    return;
  }
  const TString what("cannot reconnectUpload file %s (during upload), ", path.c_str());
  if (code == 404 && last && dialog != nullptr) {
    // The service forgets a session once it is committed: when the commit's answer was lost, the file
    // stands at its path (the base removed any older one before the upload began).
    TString headers;
    if (!bearer(false, headers, status)) return;
    // The lookup has its own status: if it fails, or finds a folder or another name, the 404 of
    // the resume query is still what gets reported below.
    EErrorCode looked;
    dropboxBoundedRequest(*dialog, m_storageLocation.itemServer(path), "POST",
                          TString("/1/metadata/auto") + m_storageLocation.itemPath(path), headers, TString(), looked);
    if (looked.isSuccess() && dialog->m_response.m_statusCode == 200) {
      checkStoredItem(path, dialog->m_response.m_body, made.node, made.id, looked);
      if (looked.isSuccess() && made.node.type == node_file) {
        finished = true;
        status.clear();
        return;
      }
    }
  }
  failAnswer(what, code, body, status);
  // A revoked token is handled by hand, as checkAnswer is not used on this path: the token is
  // dropped, and the flag tells the base to sign in again.
  if (code == 401) {
    m_pool.dropAccessToken();
    status.m_bRelogin = true;
  }
}

// ---- item operations ----------------------------------------------------------------------------------

bool CDropboxFileSystem::postPathOperation(CHttpDialog* dialog, const TString& path, const char* operation,
                                           EErrorCode& status) {
  TString headers;
  if (!bearer(true, headers, status)) return false;
  const TString form("root=auto&path=%s", urlEncodeComponent(m_storageLocation.itemPath(path)).c_str());
  dropboxBoundedRequest(*dialog, m_storageLocation.itemServer(path), "POST", TString("/1/fileops/") + operation,
                        headers, form, status);
  // True says only that an answer arrived. Its code is left to the caller, because 403 and 406
  // have meanings of their own for the single operations.
  return status.isSuccess();
}

void CDropboxFileSystem::createFolderItem(CHttpDialog* dialog, const SCBPlace& place, SCBItem& made,
                                          bool& alreadyExisted, EErrorCode& status) {
  const TString& path = place.path;
  SNode& node = made.node;
  TString& id = made.id;
  alreadyExisted = false;
  if (!postPathOperation(dialog, path, "create_folder", status)) return;
  const int32_t code = dialog->m_response.m_statusCode;
  const TString body = dialog->m_response.m_body;
  // Tested ahead of checkAnswer, which might report this code as a failure.
  if (code == 403) {
    // Already there (another client made it): a folder whose listing is not known yet.
    alreadyExisted = true;
    node = SNode();
    node.type = node_folder;
    id = TString();
    status.clear();
    return;
  }
  const TString what("cannot create folder %s, ", path.c_str());
  if (!checkAnswer(what, code, body, status)) return;
  if (code != 200) {
    failAnswer(what, code, body, status);
    return;
  }
  checkStoredItem(path, body, node, id, status);
}

// The service deletes a folder together with its content in one request, so there is nothing to
// carry over between calls and `scratch` is emptied. `finished` is true on each way out except the
// one where the children had to be deleted singly.
void CDropboxFileSystem::deleteItem(CHttpDialog* dialog, const TString& path, const TString&, bool, bool& finished,
                                    map<TString, SCBItem>& scratch, EErrorCode& status) {
  finished = true;
  scratch.removeAll();
  if (!postPathOperation(dialog, path, "delete", status)) return;
  const int32_t code = dialog->m_response.m_statusCode;
  const TString body = dialog->m_response.m_body;
  if (code == 406) {
    // Too large to delete at once: the children one by one, then the base calls again for the folder.
    list<TString> names;
    folderNames(*this, path, names, status);
    // The names were all read before the first child goes, so deleting cannot disturb the listing.
    // The test at the head of the loop also catches a failed listing, in which case no child is
    // touched.
    for (const TString& name : names) {
      if (status.isFailure()) break;
      deleteNode(appendPath(path, name), false, status);
    }
    if (status.isFailure()) {
      status.addPrefix("cannot delete node, ");
      return;
    }
    finished = false;
    status.clear();
    return;
  }
  if (code == 404) {
    status.setFailuref("cannot delete node %s, file does not exist", path.c_str());
    return;
  }
  const TString what("cannot delete node %s, ", path.c_str());
  if (!checkAnswer(what, code, body, status)) return;
  if (code != 200 && code != 204) {
    failAnswer(what, code, body, status);
    return;
  }
  status.clear();
}

// Identifiers and the new parent are not needed, as the service addresses both ends by path. The
// request goes to the destination's server.
void CDropboxFileSystem::moveItem(CHttpDialog* dialog, const TString& source, const TString& destination,
                                  const TString&, const TString&, const TString&, EErrorCode& status) {
  TString headers;
  if (!bearer(true, headers, status)) return;
  const TString form("root=auto&from_path=%s&to_path=%s",
                     urlEncodeComponent(m_storageLocation.itemPath(source)).c_str(),
                     urlEncodeComponent(m_storageLocation.itemPath(destination)).c_str());
  dropboxBoundedRequest(*dialog, m_storageLocation.itemServer(destination), "POST", "/1/fileops/move", headers, form,
                        status);
  if (status.isFailure()) return;
  const int32_t code = dialog->m_response.m_statusCode;
  const TString body = dialog->m_response.m_body;
  if (code == 406) {
    // Too large to move at once: a new folder, the children one by one, then the old folder goes.
    list<TString> names;
    folderNames(*this, source, names, status);
    bool existed = false;
    // `existed` is not looked at, so a destination folder reported as already there does not stop
    // the move.
    if (status.isSuccess()) createFolder(destination, existed, status);
    // The steps cannot be undone. With children a, b and c and a failure at b, a already stands in
    // the new folder while c was not tried. The old folder is deleted only after the loop ended
    // without a failure, since deleting it earlier would take the unmoved children with it.
    for (const TString& name : names) {
      if (status.isFailure()) break;
      renameNode(appendPath(source, name), appendPath(destination, name), status);
    }
    if (status.isSuccess()) deleteNode(source, true, status);
    if (status.isFailure()) {
      status.addPrefix("cannot move node, ");
      return;
    }
    status.clear();
    return;
  }
  if (code == 404) {
    // When waitAsDropboxCheck returns true, the call ends with the status it left. Otherwise the
    // 404 becomes a failure that carries both the relogin and the server error flag for the base's
    // decisions.
    if (waitAsDropboxCheck(m_pool.m_feedback, status)) return;
    status.setFailuref("cannot find node %s, status %i (%s)", source.c_str(), code, dropboxErrorText(body).c_str());
    status.m_bRelogin = true;
    status.m_bServerError = true;
    return;
  }
  const TString what("cannot move node %s, ", destination.c_str());
  if (!checkAnswer(what, code, body, status)) return;
  if (code != 200) {
    failAnswer(what, code, body, status);
    return;
  }
  status.clear();
}

// The factory returns a new object that has no location or account yet, so setup has to follow
// before other use.
void registerDropboxFileSystem() {
  registerFileSystemFactory("drp://", []() -> CBaseFileSystem* { return new CDropboxFileSystem(); });
}
