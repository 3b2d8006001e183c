// Making an AFP or SMB share available as a local folder: reusing a mount the system already has for
// the same server and share, or mounting it (platform/sharemount.h) and waiting for the result.
#pragma once

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class COperationFeedback;

// What mountDriveNow made available.
struct SMountedShare {
  TString m_mountPoint;           // the local folder of the share's root
  TString m_shareUrl;             // the scheme, the user part, the server, "/" and the share
  bool m_bFoundMounted = false;   // an existing mount was reused (the program must then never unmount it)
};

// `location`: "afp://" or "smb://", an optional user part ending in "@" before the server, then a path
// whose first component is the share. On success the status is cleared and `mounted` is filled.
// On failure `mounted` is not to be used. Failures: "cannot mount drive, " + the name lookup's
// message; "cannot mount driver, cannot get mng info" + the system text; "cannot create url from given
// string. Cannot mount drive."; "cannot mount network share (error %i) ..." when the mount cannot
// start; "cannot mount network share %s, timeout" when no volume came within 31 seconds (network
// flag); "cannot mount network share %s, error %i (%s)" when the mount ended without a volume (the
// access-denied flag for a refused login, else the network flag); "AFP shares cannot be mounted on
// this system" (no flag); a stop asked through `feedback` (may be null) ends the wait at once with the
// stop. Blocks the calling thread for the lookup plus up to about 31 seconds, measured and slept on
// platform::processTime(); any thread.
void mountDriveNow(const TString& location, const TString& user, const TString& password, SMountedShare& mounted,
                   COperationFeedback* feedback, EErrorCode& status);
