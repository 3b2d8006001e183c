/*
 * Sends the requests that Drive and Cloud Storage have in common; the item's `drive` flag picks
 * addresses, field names and bodies. JSON answers come over the caller's dialog with a bounded
 * length, while file content comes over the pool's download channel of the calling thread. A
 * download is therefore opened, continued and closed on one thread, in that order. A resumable
 * upload starts with startResumableUpload, whose address the chunks and the progress query then
 * use. checkGoogleResponse turns an answer's code into retry flags and may drop the pool's token;
 * the next request asks the pool again and so gets a new one.
 */
#include "storage/cloud/google/googlerequests.h"

#include <jansson.h>
#include <string.h>

#include <cstdlib>

#include "foundation/COperationFeedback.h"
#include "foundation/CTyCriticalSection.h"
#include "foundation/crypto.h"
#include "foundation/json.h"
#include "foundation/storageurl.h"
#include "net/CConnectionInformation.h"
#include "net/urlcoding.h"
#include "net/CSession.h"
#include "net/CSocket.h"
#include "storage/cloud/google/CGoogleDriveNetworkConnections.h"
#include "storage/cloud/google/googlesettings.h"

namespace {

// One request whose answer is read whole, bounded as a JSON answer.
// A call to the API host of the settings, its answer read whole.
SHttpCall apiCall(const char* method, const TString& url, const TString& headers, const TString& body = TString()) {
  SHttpCall call;
  call.m_server = googleSettings().apiHost;
  call.m_method = method;
  // May be empty: several callers put the whole path or address in the dialog's m_urlSuffix
  // instead.
  call.m_url = url;
  call.m_extraHeaders = headers;
  call.m_body = body;
  return call;
}

// The dialog belongs to the caller and serves other requests too, so its own limit is put back
// afterwards, also when the request failed.
void boundedRequest(CHttpDialog* dialog, const SHttpCall& call, EErrorCode& status,
                    THttpHeaderMap* answerHeaders = nullptr) {
  const int64_t saved = dialog->m_maxBodyLength;
  dialog->m_maxBodyLength = kGoogleMaxJsonAnswer;
  dialog->request(call, status, answerHeaders);
  dialog->m_maxBodyLength = saved;
}

// The standard message of an answer: format with reason phrase, code and error text in that order,
// after any leading texts given in `format` already filled.
void failWithAnswer(EErrorCode& status, const TString& prefix, int32_t code, const TString& body) {
  status.setFailuref("%sstatus %s - %i (%s)", prefix.c_str(), httpStatusText(code).c_str(), code,
                     errorResponseText(body).c_str());
}

// Prefixes a classification failure with the operation's message.
void prefixAnswer(EErrorCode& status, const TString& prefix, int32_t code, const TString& body) {
  TString text("%sstatus %s - %i (%s)", prefix.c_str(), httpStatusText(code).c_str(), code,
               errorResponseText(body).c_str());
  status.addPrefix(text.c_str());
}

TString bearer(const TString& token) { return TString("Authorization: Bearer %s", token.c_str()); }

// The value of a header, compared without regard to case; null when absent.
const TString* header(const THttpHeaderMap& headers, const char* name) { return headers.lookup(TString(name)); }

}  // namespace

// Reads the form {"error": {"errors": [...]}}. With several entries the last one's values remain;
// an empty list succeeds and leaves the three texts as they were passed. An entry lacking one of
// the fields fails the call, though texts read before it are already written.
void parseErrorResponse(const TString& body, TString& domain, TString& reason, TString& message,
                        EErrorCode& status) {
  SJsonRef document;
  parseJson(body.c_str(), document, status);
  if (status.isFailure()) return;
  json_t* error = nullptr;
  jsonObjectForKey(document.m_document, "error", error, status);
  if (status.isFailure()) return;
  json_t* errors = nullptr;
  jsonObjectForKey(error, "errors", errors, status);
  if (status.isFailure()) return;
  if (!json_is_array(errors)) {
    status.setFailure("cannot parse json parseErrorResponse");
    return;
  }
  for (size_t i = 0; i < json_array_size(errors); ++i) {
    json_t* item = nullptr;
    jsonArrayItem(errors, static_cast<int32_t>(i), item, status);
    if (status.isFailure()) return;
    jsonStringForKey(item, "domain", domain, status);
    if (status.isFailure()) return;
    jsonStringForKey(item, "reason", reason, status);
    if (status.isFailure()) return;
    jsonStringForKey(item, "message", message, status);
    if (status.isFailure()) return;
  }
  status.clear();
}

// Gives a text for whatever body comes, so the message builders need no error path of their own; a
// body that is not in the service's error form is named as such.
TString errorResponseText(const TString& body) {
  TString domain, reason, message;
  EErrorCode status;
  parseErrorResponse(body, domain, reason, message, status);
  if (status.isSuccess())
    return TString("domain: %s, reason: %s, message: %s", domain.c_str(), reason.c_str(), message.c_str());
  return TString(body.isEmpty() ? "empty error response" : "cannot parse error response");
}

// Sorts an answer by its code. A success here does not mean that the request succeeded: 200, 308,
// 404 and an unreadable 403 all leave `status` clear, so callers must still test the code. Each
// failure made here sets m_bRelogin; the other flags tell a rate limit (m_bRetryLater) from a
// failing service (m_bServerError).
void checkGoogleResponse(CGoogleDriveNetworkConnections& pool, int32_t code, const TString& body, EErrorCode& status) {
  status.clear();
  bool dropToken = false;
  bool askAccess = false;
  // The token is dropped without asking the user: a refresh with the stored credential may be
  // enough.
  if (code == 401 || code == 408) {
    dropToken = true;
  } else if (code == 403) {
    TString domain, reason, message;
    EErrorCode parsed;
    parseErrorResponse(body, domain, reason, message, parsed);
    // Without a readable reason the 403 is left to the caller, who reports it as an ordinary
    // failure.
    if (parsed.isFailure()) return;
    // A limit says nothing against the token, so this returns before the token is dropped.
    if (reason.compare("userRateLimitExceeded") == 0 || reason.compare("quotaExceeded") == 0 ||
        reason.compare("rateLimitExceeded") == 0) {
      status.setFailuref("google drive retry %s", message.c_str());
      status.m_bRelogin = true;
      status.m_bRetryLater = true;
      return;
    }
    // Of the remaining reasons only "forbidden" leads to renewed consent; any other is left to the
    // caller and the token stays.
    if (reason.compare("forbidden") != 0) return;
    dropToken = true;
    // The fault lies with the service, so the token is kept here as well.
    askAccess = true;
  } else if (code == 410 || code == 500 || code == 502 || code == 503 || code == 504 || code == 429) {
    status.setFailure(code == 429 ? "google cloud - too many requests" : "google drive internal error");
    status.m_bRelogin = true;
    status.m_bServerError = true;
    return;
  } else {
    return;
  }
  // Reached only for 401, 408 and a "forbidden" 403. The failure exists to make the caller try
  // again, and that try fetches a new token, after the user's consent when `askAccess` is set.
  if (dropToken) pool.dropAccessToken(askAccess);
  status.setFailure("google drive update access token");
  status.m_bRelogin = true;
}

// The header names the last byte held, inclusive, so the next offset is one more: "bytes=0-524287"
// gives 524288. On false `next` is not touched.
bool parseGoogleRange(const TString& value, int64_t& next) {
  const int32_t dash = value.find('-');
  if (dash < 0) return false;
  const char* digits = value.c_str() + dash + 1;
  // strtoll would also take blanks or a sign; requiring a digit refuses a value such as "0--5".
  if (*digits < '0' || *digits > '9') return false;
  char* end = nullptr;
  const long long last = strtoll(digits, &end, 10);
  // An overflowing number comes back from strtoll as INT64_MAX. Refusing that value also keeps the
  // addition below from overflowing.
  if (last < 0 || last >= INT64_MAX) return false;
  next = last + 1;
  return true;
}

namespace {

// Asks the service for the item's download address (Drive: the file's "downloadUrl"; Cloud Storage: the
// object's "mediaLink").
void lookUpDownloadAddress(CGoogleDriveNetworkConnections& pool, CHttpDialog* dialog, const SGoogleStoredItem& item,
                           TString& address, EErrorCode& status) {
  // Taken anew for each request, because the request before it may have dropped the token.
  const TString token = pool.accessToken(status);
  if (status.isFailure()) return;
  const TString host = googleSettings().apiHost;
  TString target;
  // For Drive the target is the full address and the suffix only its query; for Cloud Storage the
  // target stays empty and the suffix carries the whole path.
  if (item.drive) {
    target.format("https://%s/drive/v2/files/%s", host.c_str(), item.fileId.c_str());
    dialog->m_request.m_urlSuffix = "?fields=downloadUrl,exportLinks";
  } else {
    TString encoded;
    urlEncode(item.objectName, encoded, TString(), "/");
    dialog->m_request.m_urlSuffix = TString("/storage/v1/b/%s/o/%s", item.bucket.c_str(), encoded.c_str());
  }
  boundedRequest(dialog, apiCall("GET", target, bearer(token)), status);
  if (status.isFailure()) return;
  const int32_t code = dialog->m_response.m_statusCode;
  const TString body = dialog->m_response.m_body;
  checkGoogleResponse(pool, code, body, status);
  // The service's code is classified first, so that a refused token or a rate limit keeps its own
  // message behind the prefix; only then is any other code than 200 reported.
  if (status.isFailure()) {
    prefixAnswer(status, "cannot download file, ", code, body);
    return;
  }
  if (code != 200) {
    failWithAnswer(status, "cannot download file, ", code, body);
    return;
  }
  SJsonRef document;
  parseJson(body.c_str(), document, status);
  if (status.isFailure()) return;
  // An answer without the field fails here, so openGoogleDownload does not go on to request
  // content.
  jsonStringForKey(document.m_document, item.drive ? "downloadUrl" : "mediaLink", address, status);
}

// The thread's download channel for `address`: the connection its last download left open when that
// one was closed at its end (closeGoogleDownload), goes to the same server with the same transport and
// holds no byte unread (`reused` set), else a new connection. A download still open owns its
// connection, and the rest of its content may not have arrived yet.
CCBDownload* downloadChannel(CGoogleDriveNetworkConnections& pool, COperationFeedback* feedback,
                             const TString& address, bool& reused, EErrorCode& status) {
  const bool plain = address.startsWith("http://");
  const TString server = urlServer(address);
  CCBDownload* channel = pool.download();
  CSocket* socket = channel->m_session.socket();
  reused = !channel->m_dialog.m_connected && channel->m_dialog.bufferedCount() == 0 && socket->isConnected() &&
           socket->isSslActive() == !plain && channel->m_dialog.m_server.compareNoCase(server) == 0 &&
           !socket->inputWaiting();
  if (reused) {
    status.clear();
    return channel;
  }
  // The old channel is given up first, and the pool asked again, so that nothing of its dialog or
  // session state reaches the new connection.
  pool.releaseDownload();
  channel = pool.download();
  CConnectionInformation information = makeConnectionInformation(server, plain ? 80 : 443);
  information.m_tls = !plain;
  initiateConnection(information, channel->m_session, feedback, status, pool.m_timeout);
  if (status.isFailure()) return channel;
  CHttpDialog& download = channel->m_dialog;
  download.setSocket(channel->m_session.socket());
  download.m_request.m_noConnectionLine = true;
  download.m_request.m_noUserAgentLine = true;
  return channel;
}

// Sends the content's GET to `address` on the thread's download channel, on a new connection when a
// kept one fails before an answer (the server may have closed it just then). `code` gets the answer's
// status code (0 without an answer). A failure drops the channel.
void requestContent(CGoogleDriveNetworkConnections& pool, COperationFeedback* feedback, const TString& path,
                    const TString& address, int32_t& code, EErrorCode& status) {
  // 0 tells the caller that no answer came; serviceAsksToWait then does not take the failure for a
  // busy service.
  code = 0;
  const TString token = pool.accessToken(status);
  if (status.isFailure()) return;
  bool reused = false;
  // Runs at most twice. A failure on a reused connection releases the channel, so the second round
  // has to connect anew, and a failure there ends the loop. Repeating is harmless because a GET
  // changes nothing.
  for (;;) {
    CCBDownload* channel = downloadChannel(pool, feedback, address, reused, status);
    if (status.isFailure()) {
      pool.releaseDownload();
      return;
    }
    CHttpDialog& download = channel->m_dialog;
    // From here the channel counts as in use: downloadChannel will not hand it to another
    // download, and continueGoogleDownload agrees to read from it.
    download.m_connected = true;
    download.m_request.m_urlSuffix = urlPath(address);
    download.request(urlServer(address), "GET", TString(), bearer(token), TString(), false, status);
    if (status.isSuccess() || !reused) break;
    pool.releaseDownload();
  }
  if (status.isFailure()) {
    pool.releaseDownload();
    status.addPrefix("cannot open file, ");
    return;
  }
  CHttpDialog& download = pool.download()->m_dialog;
  code = download.m_response.m_statusCode;
  const TString contentBody = download.m_response.m_body;
  checkGoogleResponse(pool, code, contentBody, status);
  const TString prefix("cannot download file %s, ", path.c_str());
  // Only a 200 leaves the channel open, with its content ready for continueGoogleDownload. Every
  // other answer releases it, so no error body is left on a connection that might be reused.
  if (status.isSuccess() && code == 200) return;
  pool.releaseDownload();
  if (status.isFailure()) {
    prefixAnswer(status, prefix, code, contentBody);
    return;
  }
  failWithAnswer(status, prefix, code, contentBody);
  // A 404 may come from an outdated address, so it is marked for another try; the other codes that
  // checkGoogleResponse leaves alone are not.
  status.m_bRelogin = code == 404;
}

// Whether a failed content request was the service asking to wait (a rate limit, or a service that is
// busy or failing for now): the address stays good and the caller's retries back off.
bool serviceAsksToWait(int32_t code, const EErrorCode& status) {
  // The codes are tested beside the flag because checkGoogleResponse sets m_bRetryLater only for a
  // 403 rate limit. 410 is left out on purpose of the address: it makes openGoogleDownload forget
  // the kept one and look it up again.
  return status.m_bRetryLater || code == 429 || code == 500 || code == 502 || code == 503 || code == 504;
}

}  // namespace

// Removes the "generation" parameter, which ties a Cloud Storage address to one version of the
// object; without it the address gives the current content. "o/x?generation=12&alt=media" becomes
// "o/x?alt=media", and "o/x?generation=12" becomes "o/x".
TString liveMediaAddress(const TString& mediaLink) {
  const int32_t query = mediaLink.find('?');
  if (query < 0) return mediaLink;
  TString kept = mediaLink.left(query);
  // Belongs to the next part that is kept, not to the next part read, so the first survivor gets
  // "?" even when the parameter before it was removed.
  char separator = '?';
  TString rest = mediaLink.mid(query + 1, mediaLink.length() - query - 1);
  while (!rest.isEmpty()) {
    const int32_t amp = rest.find('&');
    const TString part = amp < 0 ? rest : rest.left(amp);
    rest = amp < 0 ? TString() : rest.mid(amp + 1, rest.length() - amp - 1);
    // The "=" is part of the test, so only the parameter of exactly this name goes; empty parts,
    // as in "a=1&&b=2", go too.
    if (part.startsWith("generation=") || part.isEmpty()) continue;
    kept.appendFormat("%c%s", separator, part.c_str());
    separator = '&';
  }
  return kept;
}

// Runs after an upload has already succeeded, so an unreadable answer or a missing address is
// passed over without an error: the first download then looks the address up.
void keepAnsweredAddress(CGoogleDriveNetworkConnections& pool, const TString& resource, const TString& item) {
  SJsonRef document;
  EErrorCode parsed;
  parseJson(resource.c_str(), document, parsed);
  if (parsed.isFailure()) return;
  const char* key = pool.m_bdrive ? "downloadUrl" : "mediaLink";
  const char* address = json_string_value(json_object_get(document.m_document, key));
  if (address == nullptr) return;
  pool.keepDownloadAddress(item, pool.m_bdrive ? TString(address) : liveMediaAddress(TString(address)));
}

// Keeping, finding and forgetting an address must use the same key. Bucket names hold no "/", so
// the first slash separates the two parts: bucket "b" with object "a/c.txt" gives "b/a/c.txt".
TString googleDownloadKey(bool drive, const TString& fileId, const TString& objectName, const TString& bucket) {
  return drive ? fileId : TString("%s/%s", bucket.c_str(), objectName.c_str());
}

// Tries the kept address first and falls back to a lookup, so a download normally costs one
// request and at worst three steps: kept address, lookup, new address. After a success the
// thread's channel is open and must be ended with closeGoogleDownload.
void openGoogleDownload(CGoogleDriveNetworkConnections& pool, COperationFeedback* feedback, CHttpDialog* dialog,
                        const SGoogleStoredItem& stored, EErrorCode& status) {
  const TString item = googleDownloadKey(stored.drive, stored.fileId, stored.objectName, stored.bucket);
  const TString kept = pool.keptDownloadAddress(item);
  int32_t code = 0;
  if (!kept.isEmpty()) {
    requestContent(pool, feedback, stored.path, kept, code, status);
    // A service that asks to wait is asked again by the caller's retries, after their waits.
    if (status.isSuccess() || serviceAsksToWait(code, status)) return;
    // The kept address may have expired or name a replaced object: the service gives the current one.
    pool.forgetDownloadAddress(item);
  }
  TString address;
  // Also reached when the token was refused with the kept address: it has been dropped by then,
  // and the lookup gets a new one.
  lookUpDownloadAddress(pool, dialog, stored, address, status);
  if (status.isFailure()) return;
  // Only the kept copy loses its generation. This download uses the address as the service gave
  // it, later ones read whatever content the object has then.
  pool.keepDownloadAddress(item, stored.drive ? address : liveMediaAddress(address));
  requestContent(pool, feedback, stored.path, address, code, status);
  // A busy service says nothing about the address, so it is kept for the next try; after any other
  // failure that try starts with a lookup.
  if (status.isFailure() && !serviceAsksToWait(code, status)) pool.forgetDownloadAddress(item);
}

void continueGoogleDownload(CGoogleDriveNetworkConnections& pool, int32_t size, TString& data, bool* end,
                            EErrorCode& status) {
  CCBDownload* channel = pool.download();
  // The channel is not open after a failed read, a close or a release. A new connection could not
  // go on in the middle of the content, so the caller has to open the download again.
  if (!channel->m_dialog.m_connected) {
    status.setFailure("cannot continue download, download channel was reset");
    status.m_bRelogin = true;
    return;
  }
  bool finished = false;
  channel->m_dialog.readBodyData(data, size, finished, status);
  if (status.isFailure()) {
    // What is left of the answer is of no use, and releasing the channel makes the next call fail
    // above instead of reading on. `end` is not written in this case.
    pool.releaseDownload();
    return;
  }
  *end = finished;
  status.clear();
}

// Reports success in every case, as a connection that cannot be kept is simply dropped. `finished`
// must be true only when the content was read to its end.
void closeGoogleDownload(CGoogleDriveNetworkConnections& pool, bool finished, EErrorCode& status) {
  CCBDownload* channel = pool.download();
  // Kept only when nothing of the answer stands on it and the server keeps it open.
  if (finished && channel->m_dialog.m_connected && channel->m_dialog.m_response.m_keepAlive) {
    // The socket stays open; clearing the flag alone offers the channel to downloadChannel for the
    // next download.
    channel->m_dialog.m_connected = false;
  } else {
    pool.releaseDownload();
  }
  status.clear();
}

namespace {

// Drive needs the parent in the body, or the file would land in the root folder. For Cloud Storage
// the bucket is in the address and the name holds the whole object path.
TString metadataBody(const SGoogleNewItem& item) {
  if (item.drive)
    return TString("{  \"title\": \"%s\", \"parents\": [ { \"id\": \"%s\" } ] }",
                   escapeJsonString(item.title).c_str(), escapeJsonString(item.parentId).c_str());
  return TString("{  \"name\": \"%s\" }", escapeJsonString(item.objectName).c_str());
}

// An upload's first request: its kind ("multipart" or "resumable"), header lines and body.
struct SUploadStart {
  const char* uploadType;
  TString headers;
  TString body;
};

// Sends an upload's first request to Drive's file collection or the bucket's objects, and checks the
// answer as every Google answer is checked ("cannot upload file %s, " in front). False when the request
// or that check failed.
bool sendUploadStart(CGoogleDriveNetworkConnections& pool, CHttpDialog* dialog, const SGoogleNewItem& item,
                     const SUploadStart& start, EErrorCode& status, THttpHeaderMap* answerHeaders = nullptr) {
  // True means only that the answer passed checkGoogleResponse; both callers still test for 200,
  // since a 404 gets through.
  const char* uploadType = start.uploadType;
  TString target;
  if (item.drive) {
    target = "/upload/drive/v2/files";
    // "downloadUrl" is asked for so that keepAnsweredAddress finds it in the answer; the other
    // fields are those that the new item's facts are read from.
    dialog->m_request.m_urlSuffix =
        TString("?uploadType=%s&fields=id,title,mimeType,modifiedDate,fileSize,downloadUrl", uploadType);
  } else {
    dialog->m_request.m_urlSuffix =
        TString("/upload/storage/v1/b/%s/o?uploadType=%s", item.bucket.c_str(), uploadType);
  }
  boundedRequest(dialog, apiCall("POST", target, start.headers, start.body), status, answerHeaders);
  if (status.isFailure()) return false;
  const int32_t code = dialog->m_response.m_statusCode;
  checkGoogleResponse(pool, code, dialog->m_response.m_body, status);
  if (status.isFailure()) {
    prefixAnswer(status, TString("cannot upload file %s, ", item.path.c_str()), code, dialog->m_response.m_body);
    return false;
  }
  return true;
}

}  // namespace

void uploadMultipart(CGoogleDriveNetworkConnections& pool, CHttpDialog* dialog, const SGoogleNewItem& item,
                     const TString& data, EErrorCode& status) {
  const TString token = pool.accessToken(status);
  if (status.isFailure()) return;
  // A boundary that occurs in the data would end the file's part too early, so new ones are drawn
  // until one does not.
  TString boundary;
  for (;;) {
    randomKeyText(boundary, status);
    if (status.isFailure()) return;
    // The whole data is searched, zero bytes included.
    if (memmem(data.data(), static_cast<size_t>(data.length()), boundary.data(),
               static_cast<size_t>(boundary.length())) == nullptr)
      break;
  }
  // Two parts: the item's metadata as JSON, then the content. The empty line after each part's
  // header lines is required, as it ends them.
  TString body("--%s\nContent-Type: application/json; charset=UTF-8\n\n%s\n\n--%s\nContent-Type: "
               "application/octet-stream\n\n",
               boundary.c_str(), metadataBody(item).c_str(), boundary.c_str());
  // Appended rather than formatted in, because "%s" would stop at the first zero byte of the data.
  body.append(data);
  body += "\n--";
  body += boundary;
  body += "--";
  const TString headers("Authorization: Bearer %s\nContent-Type: multipart/related; boundary=\"%s\"\nContent-Length: %i",
                        token.c_str(), boundary.c_str(), body.length());
  if (!sendUploadStart(pool, dialog, item, {"multipart", headers, body}, status)) return;
  const int32_t code = dialog->m_response.m_statusCode;
  const TString& answer = dialog->m_response.m_body;
  if (code == 200) return;
  // For Drive the likely missing thing is the parent folder, so the message names its identifier.
  if (code == 404 && item.drive) {
    status.setFailuref("cannot upload file %s, status %s - %i (parendId: %s) (%s)", item.path.c_str(),
                       httpStatusText(code).c_str(), code, item.parentId.c_str(), errorResponseText(answer).c_str());
  } else {
    failWithAnswer(status, TString("cannot upload file %s, ", item.path.c_str()), code, answer);
  }
  // Set after both branches, because making the failure comes first; a retry can then find the
  // parent again.
  status.m_bRelogin = code == 404;
}

// Sends only the metadata; the content follows with sendUploadChunk to the address returned here.
// `uploadAddress` is written only on success.
void startResumableUpload(CGoogleDriveNetworkConnections& pool, CHttpDialog* dialog, const SGoogleNewItem& item,
                          TString& uploadAddress, EErrorCode& status) {
  const TString token = pool.accessToken(status);
  if (status.isFailure()) return;
  const TString headers(
      "Authorization: Bearer %s\nContent-Type: application/json; charset=UTF-8\nX-Upload-Content-Type: "
      "application/octet-stream",
      token.c_str());
  THttpHeaderMap answerHeaders;
  if (!sendUploadStart(pool, dialog, item, {"resumable", headers, metadataBody(item)}, status, &answerHeaders)) return;
  const int32_t code = dialog->m_response.m_statusCode;
  if (code != 200) {
    failWithAnswer(status, TString("cannot upload file %s, ", item.path.c_str()), code, dialog->m_response.m_body);
    return;
  }
  const TString* location = header(answerHeaders, "location");
  // Without the address no chunk could be sent, so a 200 lacking this header is still a failure.
  if (location == nullptr || location->isEmpty()) {
    status.setFailure("cannot find location header during upload");
    return;
  }
  uploadAddress = *location;
  status.clear();
}

// Sends one piece of a resumable upload. `finished` becomes true only when the service confirms
// the last piece; success with `finished` false means that more is expected.
void sendUploadChunk(CGoogleDriveNetworkConnections& pool, CHttpDialog* dialog, const SCBChunk& chunk, bool& finished,
                     EErrorCode& status) {
  finished = false;
  status.clear();
  // An empty chunk has no valid range: at offset 0 it would read "0--1". It succeeds without a
  // request and without finishing the upload.
  if (chunk.data.isEmpty()) return;
  const TString token = pool.accessToken(status);
  if (status.isFailure()) return;
  const TString& path = chunk.path;
  const bool last = chunk.last;
  const long long end = static_cast<long long>(chunk.offset) + chunk.data.length();
  const TString total = last ? TString("%lli", end) : TString("*");
  const TString headers("Authorization: Bearer %s\nContent-Type: application/octet-stream\nContent-Range: bytes %lli-%lli/%s",
                        token.c_str(), static_cast<long long>(chunk.offset), end - 1, total.c_str());
  dialog->m_request.m_urlSuffix = chunk.session;
  boundedRequest(dialog, apiCall("PUT", TString(), headers, chunk.data), status);
  if (status.isFailure()) return;
  const int32_t code = dialog->m_response.m_statusCode;
  const TString answer = dialog->m_response.m_body;
  checkGoogleResponse(pool, code, answer, status);
  if (status.isFailure()) {
    prefixAnswer(status, TString("cannot upload file %s, ", path.c_str()), code, answer);
    return;
  }
  // On the last chunk 308 would mean that the service still waits for bytes, so only 200 and 201
  // finish the upload.
  if (last) {
    if (code == 200 || code == 201) {
      finished = true;
      return;
    }
    failWithAnswer(status, TString("cannot upload file %s (final chunk), ", path.c_str()), code, answer);
    return;
  }
  // Before the last chunk 308 is the expected answer. Even a 200 is a failure here, as the service
  // would have closed the file too early.
  if (code != 308) failWithAnswer(status, TString("cannot upload file %s, ", path.c_str()), code, answer);
}

// Asks how much of an interrupted upload the service holds. Without a failure the result is
// `finished`, an offset to go on from, or -1 when the answer names no range.
void queryResumableUpload(CGoogleDriveNetworkConnections& pool, CHttpDialog* dialog, const TString& uploadAddress, bool last,
                          int64_t& nextOffset, bool& finished, EErrorCode& status) {
  nextOffset = -1;
  finished = false;
  const TString token = pool.accessToken(status);
  if (status.isFailure()) return;
  const TString headers("Authorization: Bearer %s\nContent-Range: bytes */*", token.c_str());
  dialog->m_request.m_urlSuffix = uploadAddress;
  THttpHeaderMap answerHeaders;
  boundedRequest(dialog, apiCall("PUT", TString(), headers), status, &answerHeaders);
  if (status.isFailure()) return;
  const int32_t code = dialog->m_response.m_statusCode;
  const TString answer = dialog->m_response.m_body;
  checkGoogleResponse(pool, code, answer, status);
  if (status.isFailure()) {
    prefixAnswer(status, "cannot upload file, ", code, answer);
    return;
  }
  // A complete upload is accepted only if the caller was at its last chunk; otherwise the 200
  // falls through to the failure below.
  if ((code == 200 || code == 201) && last) {
    finished = true;
    return;
  }
  if (code != 308) {
    failWithAnswer(status, "cannot upload file, ", code, answer);
    return;
  }
  const TString* range = header(answerHeaders, "range");
  // A 308 without a range means that nothing has been stored yet: a success with `nextOffset` left
  // at -1.
  if (range == nullptr) return;
  if (!parseGoogleRange(*range, nextOffset)) {
    nextOffset = -1;
    status.setFailuref("cannot parse range header during file resume request %s", range->c_str());
  }
}

// The dialog works on the session's socket, so the session must outlive its use. m_connected is
// set last, and a failed connection leaves the dialog as it was.
void openGoogleApiConnection(CSession& session, CHttpDialog& dialog, COperationFeedback* feedback, int timeout,
                             EErrorCode& status) {
  CConnectionInformation information = makeConnectionInformation(googleSettings().apiHost, 443);
  information.m_tls = true;
  initiateConnection(information, session, feedback, status, timeout);
  if (status.isFailure()) return;
  dialog.setSocket(session.socket());
  dialog.m_connected = true;
}

// Neither takes a token nor classifies the answer: the caller puts the Authorization line in
// `headers` and passes the answer to checkGoogleResponse.
void googleBoundedRequest(CHttpDialog& dialog, const char* method, const TString& path, const TString& headers,
                          const TString& body, EErrorCode& status) {
  boundedRequest(&dialog, apiCall(method, path, headers, body), status);
}
