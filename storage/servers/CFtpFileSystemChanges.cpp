// The FTP file system's changes of folders and files: MKD, DELE, RMD, RNFR and RNTO.
#include "storage/servers/CFtpFileSystem.h"

void CFtpFileSystem::createFolder(const TString&, bool& alreadyExisted, EErrorCode& status) {
  alreadyExisted = false;
  status.setFailure("CFtpFileSystem::createFolder operation not supported");
}

void CFtpFileSystem::deleteFile(const TString&, bool, EErrorCode& status) {
  status.setFailure("CFtpFileSystem::deleteFile operation not supported");
}

void CFtpFileSystem::deleteNode(const TString&, bool, EErrorCode& status) {
  status.setFailure("CFtpFileSystem::deleteNode operation not supported");
}

void CFtpFileSystem::renameNode(const TString&, const TString&, EErrorCode& status) {
  status.setFailure("CFtpFileSystem::renameNode operation not supported");
}
