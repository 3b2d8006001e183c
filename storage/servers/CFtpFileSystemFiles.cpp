// The FTP file system's file transfers and the first-use probe.
#include "storage/servers/CFtpFileSystem.h"

void CFtpFileSystem::openFile(const TString&, bool, bool, bool, bool, int64_t, int32_t& handle, EErrorCode& status) {
  // Set along with the failure, so the caller is not left with an old handle number.
  handle = -1;
  status.setFailure("CFtpFileSystem::openFile operation not supported");
}

void CFtpFileSystem::closeFile(const int32_t&, bool, EErrorCode& status) {
  status.setFailure("CFtpFileSystem::closeFile operation not supported");
}

void CFtpFileSystem::readFile(const int32_t&, int32_t, TString&, bool& endOfFile, EErrorCode& status) {
  // Also ends a caller's loop that reads until the end of the file.
  endOfFile = true;
  status.setFailure("CFtpFileSystem::readFile operation not supported");
}

void CFtpFileSystem::writeFile(const int32_t&, const TString&, EErrorCode& status) {
  status.setFailure("CFtpFileSystem::writeFile operation not supported");
}

// Succeeds without sending anything, so it tells nothing about the server.
void CFtpFileSystem::probeRest(EErrorCode& status) { status.clear(); }
