#include "filesystem/CMacMonitor.h"

#include <string>

#include "filesystem/CBaseFileSystem.h"
#include "filesystem/mountpoints.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"
#include "foundation/timeutil.h"
#include "foundation/tracelog.h"
#include "platform/runloop.h"

namespace {

// Confirming the newest event number is given up after this many one-second steps in a row without
// stored history left to read (a large journal takes a step per bounded batch it reads).
constexpr int kMaxIdleSteps = 60;

// Journals and marks fetched through a file system are read up to this size.
constexpr int64_t kMaxFetchedJournal = 256ll << 20;

// Reads a whole file through a file system.
void readThrough(CBaseFileSystem* fileSystem, const std::string& path, std::string& bytes, EErrorCode& status) {
  bytes.clear();
  int32_t handle = -1;
  fileSystem->openFile(TString(path.c_str()), true, false, false, false, 0, handle, status);
  if (status.isFailure()) return;
  for (bool end = false; !end;) {
    TString data;
    fileSystem->readFile(handle, 1 << 20, data, end, status);
    if (status.isFailure()) break;
    bytes.append(data.data(), static_cast<size_t>(data.length()));
    if (static_cast<int64_t>(bytes.size()) > kMaxFetchedJournal) {
      status.setFailuref("%s is too large", path.c_str());
      break;
    }
  }
  EErrorCode closing;
  fileSystem->closeFile(handle, false, closing);
  if (status.isSuccess()) status = closing;
}

// The folder to read a device's journal from: the journal folder when this thread may open it there,
// else a private copy fetched through `fileSystem` (kept in `copy`). Fails when the journal cannot be
// fetched or its recorder is gone.
bool journalFolderFor(int64_t device, CBaseFileSystem* fileSystem, std::unique_ptr<platform::CEventJournalCopy>& copy,
                      std::string& folder, EErrorCode& status) {
  folder = platform::eventJournalFolder();
  copy.reset();
  if (!fileSystem || !platform::eventJournalRefused(folder, device)) return true;
  std::string mark;
  readThrough(fileSystem, platform::eventJournalLiveMarkPath(folder, device), mark, status);
  if (status.isSuccess() && !platform::eventJournalLiveMarkCurrent(mark))
    status.setFailure("its recorder is gone");
  if (status.isFailure()) {
    status.addPrefix(("event journal " + platform::eventJournalPath(folder, device) + " is not being recorded, ").c_str());
    return false;
  }
  std::string bytes;
  readThrough(fileSystem, platform::eventJournalPath(folder, device), bytes, status);
  if (status.isFailure()) return false;
  auto made = std::make_unique<platform::CEventJournalCopy>();
  std::string error;
  if (!made->create(device, bytes, error)) {
    status.setFailure(error.c_str());
    return false;
  }
  folder = made->folder();
  copy = std::move(made);
  return true;
}

}  // namespace

CMacMonitor::CMacMonitor() = default;

CMacMonitor::~CMacMonitor() {
  EErrorCode scratch;
  stopMonitor(scratch);
}

void CMacMonitor::streamCallback(platform::CEventStream*, void* context,
                                 const std::vector<platform::SEventRecord>& events) {
  CMacMonitor* monitor = static_cast<CMacMonitor*>(context);
  for (const platform::SEventRecord& event : events) {
    if (event.flags & platform::kEventHistoryDone) {
      monitor->m_doneEventId = event.id;
      monitor->m_historyDone = true;
      continue;
    }
    // The stored path begins with "/"; without it, it is relative to the volume's root.
    TString relative(event.path.size() > 1 ? event.path.c_str() + 1 : "");
    TString path = appendPath(monitor->m_root, relative);
    if (event.flags & (platform::kEventItemIsFile | platform::kEventItemIsSymlink)) path = parentFolder(path);
    if (path.length() > 0 && path[path.length() - 1] == '/') path = withoutTrailingSlash(path);
    bool recursively = (event.flags & platform::kEventMustScanSubDirs) ||
                       ((event.flags & platform::kEventItemIsDir) && (event.flags & platform::kEventItemRenamed));
    // Lost events stand for changes anywhere below the path: the job's rules must not drop them.
    bool forced =
        (event.flags & (platform::kEventUserDropped | platform::kEventKernelDropped | platform::kEventJournalLost)) != 0;
    if (forced && monitor->m_feedback)
      monitor->m_feedback->messagef(kLevelDetail, "full scan of %s: %s", path.isEmpty() ? "/" : path.c_str(),
                                    (event.flags & platform::kEventKernelDropped)
                                        ? "the recorder lost events (its queue overflowed)"
                                    : (event.flags & platform::kEventJournalLost)
                                        ? "events are missing from the journal or it can no longer be read"
                                        : "events went unrecorded (the recorder started again)");
    if (!monitor->m_collecter) continue;
    if (!monitor->m_collecter->collectChange(path, recursively, forced)) {
      monitor->m_doneEventId = event.id;
      monitor->m_historyDone = true;
      break;  // the collecter wants no more events
    }
  }
}

void CMacMonitor::lastEventId(const SNode& device, uint64_t& eventId, CBaseFileSystem* fileSystem,
                              COperationFeedback* feedback, EErrorCode& status) {
  status.clear();
  int64_t now = getTickFromEpoch(status);
  if (status.isFailure()) return;
  std::unique_ptr<platform::CEventJournalCopy> copy;
  std::string folder;
  if (!journalFolderFor(device.device, fileSystem, copy, folder, status)) {
    status.addPrefix(("cannot get last event for " + std::to_string(device.device) + ", ").c_str());
    return;
  }
  std::string error;
  uint64_t newest = 0;
  // The tick counts whole seconds and may trail the wall clock that stamps records by up to a second,
  // so the bound lies two seconds on: no record can come from the future.
  if (!platform::eventJournalLastIdBefore(folder, device.device, (now + 2) * 1000000, newest, error)) {
    status.setFailuref("cannot get last event for %li, %s", static_cast<long>(device.device), error.c_str());
    return;
  }
  eventId = newest;

  // Confirm the number with a stream from it: its history-done event names the newest number.
  struct SConfirm {
    uint64_t done = ~0ull;
    static void callback(platform::CEventStream*, void* context, const std::vector<platform::SEventRecord>& events) {
      for (const platform::SEventRecord& event : events)
        if (event.flags & platform::kEventHistoryDone) static_cast<SConfirm*>(context)->done = event.id;
    }
  } confirm;
  platform::CEventStream* stream = nullptr;
  createDeviceEventStream(device, {newest, SConfirm::callback, &confirm, true, &folder}, stream, status);
  if (status.isFailure()) return;
  for (int step = 0; confirm.done == ~0ull; ++step) {
    if (stream->hasPendingWork()) step = 0;
    if (step == kMaxIdleSteps) {
      releaseDeviceEventStream(stream, status);
      status.setFailuref("cannot get last event for %li, the event history did not end",
                         static_cast<long>(device.device));
      return;
    }
    platform::runRunLoopOnce(1.0);
    if (feedback && feedback->checkStop(status)) {
      EErrorCode closing;
      releaseDeviceEventStream(stream, closing);
      status.add(closing);
      return;
    }
  }
  eventId = confirm.done;
  releaseDeviceEventStream(stream, status);
  status.clear();
}

bool CMacMonitor::isHistoryDone(uint64_t& eventId) {
  eventId = m_doneEventId;
  return m_historyDone;
}

void CMacMonitor::startMonitor(const SNode& device, const TString& root, uint64_t start, CBaseFileSystem* fileSystem,
                               EErrorCode& status) {
  if (m_stream) {
    status.setFailuref("cannot startMonitor for %li, because it has already been started",
                       static_cast<long>(device.device));
    return;
  }
  m_root = root;
  m_historyDone = false;
  m_doneEventId = ~0ull;
  std::string folder;
  if (!journalFolderFor(device.device, fileSystem, m_copy, folder, status)) {
    status.addPrefix(("cannot create FSEventStreamCreate for " + std::to_string(device.device) + ", ").c_str());
    return;
  }
  createDeviceEventStream(device, {start, streamCallback, this, true, &folder}, m_stream, status);
  if (status.isSuccess())
    status.clear();
  else
    m_copy.reset();
}

void CMacMonitor::stopMonitor(EErrorCode& status) {
  if (!m_stream) {
    status.setFailure("cannot stopMonitor, because it has not been started");
    return;
  }
  releaseDeviceEventStream(m_stream, status);
  m_copy.reset();
}

void CMacMonitor::runMonitor(CBaseFileSystem*, EErrorCode& status) {
  platform::runRunLoopOnce(1.0);
  status.clear();
}

void CMacMonitor::clearState() {
  CChangeMonitor::clearState();
  CTyLockGuard guard(m_lock);
  m_doneEventId = 0;
}

void CMacMonitor::spareOperation1(CBaseFileSystem*, EErrorCode& status) { status.clear(); }
void CMacMonitor::spareOperation2(CBaseFileSystem*, EErrorCode& status) { status.clear(); }
void CMacMonitor::spareOperation3(CBaseFileSystem*, EErrorCode& status) { status.clear(); }

