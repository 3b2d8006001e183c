// Mount points, bootable copies and volume ownership. Not built yet: the operations refuse for now,
// with the interface's own refusals where it has them.
#include "filesystem/CUnixFileSystem.h"

void CUnixFileSystem::getMountPoints(const TString&, list<TString>&, list<int32_t>&, EErrorCode& status) {
  status.setFailure("getMountPoints, operation is not supported");
}

void CUnixFileSystem::statMountPoint(const TString&, map<TString, TString>&, EErrorCode& status) {
  status.setFailure("statMountPoint, operation is not supported");
}

void CUnixFileSystem::makeBootable(const TString& volume, const TString& sourceRoot, EErrorCode& status) {
  CBaseFileSystem::makeBootable(volume, sourceRoot, status);
}

void CUnixFileSystem::respectOwnership(const TString& volume, EErrorCode& status) {
  CBaseFileSystem::respectOwnership(volume, status);
}
