/*
 * Keeps one process-wide maker of archive file systems, which registration stores and creation
 * calls.
 */
#include "filesystem/CArchiveFileSystem.h"

#include <atomic>

namespace {

// Constant-initialised, so a maker registered by another file's start-up code is never overwritten.
std::atomic<TArchiveFileSystemMaker> g_archiveMaker{nullptr};

}  // namespace

void registerArchiveFileSystemFactory(TArchiveFileSystemMaker maker) { g_archiveMaker.store(maker); }

CArchiveFileSystem* createArchiveFileSystem(EErrorCode& status) {
  // Read once, so the null check and the call use the same pointer.
  const TArchiveFileSystemMaker maker = g_archiveMaker.load();
  if (!maker) {
    status.setFailure("cannot make an archive: no archive back-end is part of this program");
    return nullptr;
  }
  status.clear();
  return maker();
}

void setMtimeAttribute(map<TString, TString>& attributes, int64_t mtime) {
  // A time of 86400 is stored as the text "86400".
  attributes["attr_mtime"] = TString("%lli", static_cast<long long>(mtime));
}
