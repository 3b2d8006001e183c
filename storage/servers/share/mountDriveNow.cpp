/*
 * Splits a share location into scheme, user part, server and share, resolves the server's name,
 * then searches the system's mount table before it starts a new mount and polls for its result. No
 * state outlives a call; results go out through `made` and `status`. The name lookup comes first,
 * so a name that does not resolve ends the call even when the share is already mounted. The user
 * part only ends up in m_shareUrl; the login reaches the mount as separate arguments.
 */
#include "storage/servers/share/mountDriveNow.h"

#include <errno.h>

#include <string>
#include <vector>

#include "foundation/COperationFeedback.h"
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"
#include "net/urlcoding.h"
#include "platform/sharemount.h"
#include "platform/timesource.h"
#include "storage/servers/share/CNetbiosLookupOperation.h"

namespace {

constexpr int64_t kMountSeconds = 31;
constexpr int64_t kPollMilliseconds = 200;

// The user part of a location: after the scheme, up to the first "/", through its first "@"; empty
// without an "@" or a known scheme.
TString userPart(const TString& location) {
  const TString scheme = urlScheme(location);
  if (scheme.length() == 0) return TString();
  TString rest = location.mid(scheme.length(), location.length());
  const int32_t slash = rest.find('/');
  if (slash >= 0) rest = rest.mid(0, slash);
  const int32_t at = rest.find('@');
  return at >= 0 ? rest.mid(0, at + 1) : TString();
}

bool isLoginRefusal(int error) { return error == EACCES || error == EPERM; }

}  // namespace

void mountDriveNow(const TString& location, const TString& user, const TString& password, SMountedShare& made,
                   COperationFeedback* feedback, EErrorCode& status) {
  // The password is never traced.
  made.m_bFoundMounted = false;
  const TString scheme = urlScheme(location);
  const TString server = urlServer(location);
  const TString share = firstPathComponent(urlPath(location));
  const TString user_part = userPart(location);

  TString address;
  shares::lookupNetbiosName(location, address, feedback, status);
  if (status.isFailure()) {
    // A stop keeps its own text; other lookup failures get the prefix.
    if (!status.isStopped()) status.addPrefix("cannot mount drive, ");
    return;
  }
  // The address is not used further: the share is mounted under its server's name.
  const TString mountUrl = scheme + server + "/" + share;

  std::vector<platform::SShareMount> mounts;
  if (const int error = platform::listShareMounts(mounts)) {
    status.setErrno(errnoMessage("cannot mount driver, cannot get mng info", error), error);
    return;
  }
  for (const platform::SShareMount& mounted : mounts) {
    std::string unescaped;
    // Names in the mount table are unescaped first, so "My%20Docs" there matches a share given as
    // "My Docs".
    platform::percentUnescape(mounted.fromName, unescaped);
    const TString from = unescaped.c_str();
    if (urlServer(from) == server && firstPathComponent(urlPath(from)) == share) {
      made.m_mountPoint = mounted.mountedOn.c_str();
      // Built from the requested location, not from the table's entry, so the caller's own scheme
      // and user part stay in it.
      made.m_shareUrl = scheme + user_part + server + "/" + share;
      made.m_bFoundMounted = true;
      status.clear();
      return;
    }
  }

  // Server and share are encoded one by one, so the "/" between them stays a separator.
  const TString escapedUrl = scheme + urlEncodeComponent(server) + "/" + urlEncodeComponent(share);
  std::string checkScheme, checkServer, checkShare;
  if (!platform::splitShareUrl(escapedUrl.c_str(), checkScheme, checkServer, checkShare)) {
    status.setFailure("cannot create url from given string. Cannot mount drive.");
    status.m_bNetwork = true;
    return;
  }

  std::unique_ptr<platform::IShareMountOperation> operation = platform::createShareMountOperation();
  if (const int error = operation->start(escapedUrl.c_str(), user.c_str(), password.c_str())) {
    status.setFailuref("cannot mount network share (error %i) (%s)", error,
                       platform::shareMountErrorText(error).c_str());
    // A mount that can never work here is not repeated as a network failure.
    if (error == platform::shareMountAfp) {
      status.setFailure(platform::shareMountErrorText(error).c_str());
      status.m_bNoRetry = true;
    } else if (error != platform::shareMountNoMounter && error != platform::shareMountBadText) {
      status.m_bNetwork = true;
    }
    return;
  }

  // The process's source: the wait paces itself by its own sleeps, so a virtual clock runs it through.
  platform::CTimeSource& time = platform::processTime();
  const int64_t started = time.monotonicMilliseconds() / 1000;
  platform::SShareMountStatus result;
  bool timedOut = false;
  for (;;) {
    if (operation->status(result) != 0) {
      operation->cancel();
      break;
    }
    // Tested before the stop and the time limit, so a result that has just arrived is still used.
    // State 2 only says that the operation ended; whether it succeeded is decided after the loop.
    if (result.state == 2) break;
    if (feedback && feedback->checkStop(status)) return;  // the operation is cancelled as it goes
    // Both times are cut to whole seconds: a start at 10.9 s counts as 10, so the limit is reached
    // at 41.0 s, after 30.1 s.
    if (time.monotonicMilliseconds() / 1000 - started >= kMountSeconds) {
      operation->cancel();
      timedOut = true;
      break;
    }
    time.sleepMilliseconds(kPollMilliseconds);
  }
  // Read once more after a cancel: if the mount finished at the last moment, the test below
  // accepts it even with `timedOut` set.
  operation->status(result);
  operation.reset();
  if (result.state != 2 || result.error != 0 || result.mountPoint.empty()) {
    // An end with error 0 but no mount point, or with ECANCELED, gets the timeout text too, so
    // that message does not prove that the 31 seconds passed.
    if (timedOut || result.error == 0 || result.error == ECANCELED) {
      status.setFailuref("cannot mount network share %s, timeout", mountUrl.c_str());
      status.m_bNetwork = true;
      return;
    }
    std::string text = platform::shareMountErrorText(result.error);
    if (!result.detail.empty()) text += ": " + result.detail;
    status.setFailuref("cannot mount network share %s, error %i (%s)", mountUrl.c_str(), result.error, text.c_str());
    if (isLoginRefusal(result.error))
      status.m_bAccessDenied = true;
    else
      status.m_bNetwork = true;
    return;
  }
  made.m_mountPoint = result.mountPoint.c_str();
  made.m_shareUrl = scheme + user_part + server + "/" + share;
  status.clear();
}
