// Node attributes. Reading and applying them on this system is not built yet: both operations refuse
// for now, which the generic detailed listing copes with (it does not read attributes while the
// capability word has fs_noflags, which every volume here has).
#include "filesystem/CUnixFileSystem.h"

void CUnixFileSystem::getAttr(const TString&, SAttributes&, EErrorCode& status) {
  status.setFailure("getAttr, operation is not supported");
}

void CUnixFileSystem::setAttr(const TString&, const SAttributes&, EErrorCode& status) {
  status.setFailure("setAttr, operation is not supported");
}
