#include "filesystem/flushfiles.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "filesystem/CBaseFileSystem.h"
#include "foundation/threads.h"

namespace {

constexpr uint64_t kFlushThreads = 8;
constexpr uint64_t kPathsPerThread = 4;

struct SFlushWork {
  CBaseFileSystem* fileSystem = nullptr;
  const array<TString>* paths = nullptr;
  bool folders = false;
  array<EErrorCode>* each = nullptr;  // one slot per path, each written by one thread only
  std::atomic<uint64_t> next{0};
  std::mutex lock;
  EErrorCode failure;  // the first one, under lock
};

void flushOne(SFlushWork& work, uint64_t at) {
  const TString& path = (*work.paths)[at];
  EErrorCode status;
  if (work.folders)
    work.fileSystem->flushFolder(path, status);
  else
    flushClosedFile(work.fileSystem, path, status);
  if (work.each) (*work.each)[at] = status;
  if (status.isSuccess()) return;
  std::lock_guard<std::mutex> guard(work.lock);
  if (work.failure.isSuccess()) work.failure = status;
}

void drain(SFlushWork& work) {
  for (uint64_t at = work.next++; at < work.paths->count(); at = work.next++) flushOne(work, at);
}

void* flushThread(void* argument) {
  SFlushWork& work = *static_cast<SFlushWork*>(argument);
  drain(work);
  EErrorCode ignored;
  work.fileSystem->destroyThread(ignored);
  return nullptr;
}

}  // namespace

void flushClosedFile(CBaseFileSystem* fileSystem, const TString& path, EErrorCode& status) {
  int32_t handle = -1;
  fileSystem->openFile(path, true, false, false, false, -1, handle, status);
  if (status.isSuccess()) {
    fileSystem->closeFile(handle, true, status);
    if (status.isFailure()) {
      EErrorCode closing;
      fileSystem->closeFile(handle, false, closing);
    }
  }
  if (status.isFailure()) status.addPrefix(TString("cannot flush file %s, ", path.c_str()).c_str());
}

void flushTogether(CBaseFileSystem* fileSystem, const array<TString>& paths, bool folders, EErrorCode& status,
                   array<EErrorCode>* each) {
  SFlushWork work;
  work.fileSystem = fileSystem;
  work.paths = &paths;
  work.folders = folders;
  if (each) {
    each->removeAll();
    for (uint64_t i = 0; i < paths.count(); ++i) each->add(EErrorCode());
  }
  work.each = each;
  // A thread of its own for every few paths: starting and ending threads costs too, and a few
  // flushes at once already share most of their waits for the device.
  const uint64_t helpers = std::min<uint64_t>(kFlushThreads, (paths.count() + kPathsPerThread - 1) / kPathsPerThread) -
                           (paths.count() > 0 ? 1 : 0);
  std::vector<SThreadHandle*> threads;
  for (uint64_t i = 0; i < helpers; ++i) {
    SThreadHandle* thread = startThread(flushThread, &work);
    if (!thread) break;  // the calling thread does the rest
    threads.push_back(thread);
  }
  drain(work);
  for (SThreadHandle* thread : threads) joinThread(thread);
  status = work.failure;
  if (status.isSuccess()) status.clear();
}
