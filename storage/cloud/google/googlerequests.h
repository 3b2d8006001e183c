// The requests Google Drive and Google Cloud Storage share: the classification of every answer, the
// reading of the services' JSON error answers, and the file transfers (downloads on the pool's
// download channel, uploads in one multipart request or resumable in chunks).
//
// Common rules:
//   - `drive` true speaks Drive v2 (items named by identifier and title), false Cloud Storage JSON v1
//     (objects named by bucket and object name).
//   - Requests go over the dialog given (the calling thread's dialog of the storage's pool) to the API
//     host of the Google settings, with "Authorization: Bearer <access token>" from the pool's
//     accessToken; when that fails nothing is sent. Only the calling thread uses its dialog and channel.
//   - A failure is level 2 with the message named; a request that failed in the layers below keeps
//     their status. Nothing retries here: the flags steer the cloud base's retry discipline.
//   - Messages never hold the access token, the upload address or the download address.
//   - Answers read whole are bounded by kGoogleMaxJsonAnswer, except the download's content.
//   - `path` is the storage path of the file, for messages only.
#pragma once

#include <cstdint>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "storage/cloud/CGoogleDriveFileSystem.h"

class CHttpDialog;
class CGoogleDriveNetworkConnections;
class COperationFeedback;

// Classifies an answer before its code is judged: 401 and 408 empty the pool's access token (logging
// "access token expired" at level 1 to the pool's feedback) and fail "google drive update access
// token" with the new-login flag; 403 with the reason "forbidden" does the same and sets the pool's
// ask-access flag; 403 with "userRateLimitExceeded", "quotaExceeded" or "rateLimitExceeded" fails
// "google drive retry %s" (the error's message) with new-login and retry-later; 410, 500, 502, 503 and
// 504 fail "google drive internal error", 429 "google cloud - too many requests", both with new-login
// and server-error. Every other answer (another 403 or one whose body does not read as an error answer,
// 501 included) clears the status. Takes the pool's lock only to change the token and the flag.
void checkGoogleResponse(CGoogleDriveNetworkConnections& pool, int32_t code, const TString& body, EErrorCode& status);

// Reads a Google error answer ({"error": {"errors": [{"domain", "reason", "message"}]}}): the outputs
// get the last element's texts (empty for an empty array). Failures: the JSON reader's, and "cannot
// parse json parseErrorResponse" when "errors" is not an array.
void parseErrorResponse(const TString& body, TString& domain, TString& reason, TString& message,
                        EErrorCode& status);
// "domain: %s, reason: %s, message: %s" of a readable error answer, else "cannot parse error response"
// ("empty error response" for an empty body).
TString errorResponseText(const TString& body);

// A stored item a download reads: on Drive (`drive`) the file `fileId`, in Cloud Storage the object
// `objectName` of `bucket`. `path` is the item's storage path, for messages.
struct SGoogleStoredItem {
  TString path{};
  TString fileId{};
  bool drive = false;
  TString objectName{};
  TString bucket{};
};

// Starts a download: takes the item's download address the pool keeps (googleDownloadKey) or else asks the service for it and
// keeps it (Cloud Storage's without its generation, liveMediaAddress), then sends its GET on the
// thread's download channel to the address's host: port 80 without TLS for "http://", else 443 with
// TLS (an explicit port wins), with no "Connection:" and no "User-Agent:" line. The channel's
// connection is the one the thread's last download left open (closeGoogleDownload) when it goes to the
// same host the same way and is quiet, else a new one (also when the last download was never closed);
// a kept connection that fails before an answer is made again once. A kept address whose GET fails is forgotten and the address asked once more in
// the same call, unless the service asked to wait (a rate limit: 403 with a rate reason, 429; or 500,
// 502, 503, 504): then the failure returns at once with its flags and the address stays, so the
// caller's retries wait before they ask again. On success the content waits on the channel; a failure
// drops the channel. Failures: "cannot download file, status %s - %i (%s)" (address) and "cannot
// download file %s, status %s - %i (%s)" (content; 404 with new-login), "cannot open file, " in front
// of a failed request.
void openGoogleDownload(CGoogleDriveNetworkConnections& pool, COperationFeedback* feedback, CHttpDialog* dialog,
                        const SGoogleStoredItem& item, EErrorCode& status);
// A Cloud Storage media link without its "generation" parameter: the address of the object's current
// content, which a later write through any storage object of the process cannot make stale. Pure.
TString liveMediaAddress(const TString& mediaLink);
// Keeps for `item` (googleDownloadKey) the download address a new item's resource names: Drive's
// "downloadUrl", Cloud Storage's "mediaLink" made live (by the pool's m_bdrive). A resource without one,
// or that does not read, keeps nothing.
void keepAnsweredAddress(CGoogleDriveNetworkConnections& pool, const TString& resource, const TString& item);
// The pool's key of an item's download address: the Drive file identifier, or "<bucket>/<object name>".
TString googleDownloadKey(bool drive, const TString& fileId, const TString& objectName, const TString& bucket);
// The next part of the content on the thread's channel, at most `size` bytes, into `data`; *end at
// its end. A channel with no download open fails "cannot continue download, download channel was
// reset" with new-login; a failed read drops the channel.
void continueGoogleDownload(CGoogleDriveNetworkConnections& pool, int32_t size, TString& data, bool* end,
                            EErrorCode& status);
// Ends the thread's download; succeeds. A download read to its end (`finished`) whose answer kept the
// connection alive leaves the connection open for the thread's next download; otherwise the channel
// is dropped, with what is left of the content.
void closeGoogleDownload(CGoogleDriveNetworkConnections& pool, bool finished, EErrorCode& status);

// The new item an upload makes: on Drive (`drive`) a file titled `title` in the folder `parentId`, in
// Cloud Storage the object `objectName` of `bucket`. `path` is the item's storage path, for messages.
struct SGoogleNewItem {
  TString path{};
  TString title{};
  TString parentId{};
  bool drive = false;
  TString objectName{};
  TString bucket{};
};

// Stores `data` as a new file in one multipart request (boundary: 44 random Base64 characters, drawn
// again while the data holds it; LF line breaks; Content-Length twice). On success the dialog's
// answer body holds the new item's resource. Failures: "cannot upload file %s, status %s - %i (%s)";
// 404 with new-login, for Drive "cannot upload file %s, status %s - %i (parendId: %s) (%s)".
void uploadMultipart(CGoogleDriveNetworkConnections& pool, CHttpDialog* dialog, const SGoogleNewItem& item,
                     const TString& data, EErrorCode& status);
// Opens a resumable upload; `uploadAddress` gets the answer's Location (a secret: never logged).
// Failures: "cannot upload file %s, status %s - %i (%s)", "cannot find location header during upload".
void startResumableUpload(CGoogleDriveNetworkConnections& pool, CHttpDialog* dialog, const SGoogleNewItem& item,
                          TString& uploadAddress, EErrorCode& status);
// Sends the chunk's data as the bytes at its offset to its session, the upload address ("Content-Range:
// bytes A-B/*", the last chunk "/TOTAL"). A middle chunk needs 308; the last 200 or 201, which sets
// `finished` and leaves the resource in the dialog's answer body. An empty chunk sends nothing.
// Failures: "cannot upload file %s, status %s - %i (%s)", "cannot upload file %s (final chunk), status
// %s - %i (%s)".
void sendUploadChunk(CGoogleDriveNetworkConnections& pool, CHttpDialog* dialog, const SCBChunk& chunk, bool& finished,
                     EErrorCode& status);
// Asks how much of the upload the service holds: 308 with "Range: bytes=0-N" gives N + 1, without a
// Range -1; 200 or 201 while `last` sets `finished` (the resource in the dialog's answer body).
// Failures: "cannot upload file, status %s - %i (%s)", "cannot parse range header during file resume
// request %s" (the header's value).
void queryResumableUpload(CGoogleDriveNetworkConnections& pool, CHttpDialog* dialog, const TString& uploadAddress, bool last,
                          int64_t& nextOffset, bool& finished, EErrorCode& status);

// Reads a Content-Range/Range value "bytes=0-N" (or "bytes 0-N") into N + 1. False when it has no "-"
// followed by a number. Pure.
bool parseGoogleRange(const TString& value, int64_t& next);

class CSession;

// A new TLS connection to the API host of the settings (port 443 unless the host names one), with
// `dialog` bound to it and marked connected; `timeout` as initiateConnection's. For the requests that
// run beside the pool (the sign-in's and the refresh's). Failures: initiateConnection's.
void openGoogleApiConnection(CSession& session, CHttpDialog& dialog, COperationFeedback* feedback, int timeout,
                             EErrorCode& status);
// A request over such a connection (or any dialog) whose answer is read whole, bounded by
// kGoogleMaxJsonAnswer.
void googleBoundedRequest(CHttpDialog& dialog, const char* method, const TString& path, const TString& headers,
                          const TString& body, EErrorCode& status);
