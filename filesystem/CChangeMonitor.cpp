#include "filesystem/CChangeMonitor.h"

#include <string>

#include "filesystem/CBaseFileSystem.h"
#include "filesystem/mountpoints.h"
#include "foundation/COperationFeedback.h"
#include "foundation/pathutil.h"
#include "foundation/timeutil.h"
#include "foundation/tracelog.h"
#include "platform/runloop.h"

namespace {

// Confirming the newest event number is given up after this many one-second steps without an answer.
constexpr int kMaxIdleSteps = 60;

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// CChangeMonitor

CChangeMonitor::CChangeMonitor() = default;

CChangeMonitor::~CChangeMonitor() = default;

void CChangeMonitor::clearState() {
  CTyLockGuard guard(m_lock);
  m_startEvents.removeAll();
  m_lastEvents.removeAll();
  m_handledDevices.removeAll();
  m_collectedChanges.clear();
  m_matchList = nullptr;
}

bool CChangeMonitor::collectChange(const TString& path, bool recursively, bool forced) {
  CTyLockGuard guard(m_lock);
  if (!forced) {
    SNode folder;
    folder.type = node_folder;
    folder.mtime = 0;
    folder.size = 0x7FFFFFFFFFFFFFFFll;
    folder.device = -1;
    TString reason;
    int32_t rule = -1;
    if (!m_matchList || !m_matchList->isPathIncluded(path, folder, reason, rule)) return true;
  }
  logMessage(4, "monitor change: %s recursively=%i included", path.c_str(), recursively ? 1 : 0);
  CTyCriticalSection* held = nullptr;
  SChangesNode* record = m_collectedChanges.lockParentFolder(path, held);
  if (record && recursively) record->m_recursively = true;
  if (held) held->unlock();
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// Streams

void createDeviceEventStream(const SNode& device, uint64_t since, platform::CEventStream::Callback callback,
                             platform::CEventStream*& stream, void* context, EErrorCode& status, bool fileEvents) {
  stream = nullptr;
  std::string error;
  platform::CEventStream* made =
      platform::CEventStream::create(platform::eventJournalFolder(), device.device, since, callback, context,
                                     fileEvents, error);
  if (!made) {
    status.setFailuref("cannot create FSEventStreamCreate for %li, %s", static_cast<long>(device.device),
                       error.c_str());
    return;
  }
  if (!made->start(error)) {
    delete made;
    status.setFailuref("cannot create FSEventStreamStart for %li, %s", static_cast<long>(device.device),
                       error.c_str());
    return;
  }
  stream = made;
  status.clear();
}

void releaseDeviceEventStream(platform::CEventStream*& stream, EErrorCode& status) {
  if (stream) {
    stream->stop();
    delete stream;
  }
  stream = nullptr;
  status.clear();
}

// ---------------------------------------------------------------------------------------------------------
// CMacMonitor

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
    bool forced = (event.flags & (platform::kEventUserDropped | platform::kEventKernelDropped)) != 0;
    if (!monitor->m_collecter) continue;
    if (!monitor->m_collecter->collectChange(path, recursively, forced)) {
      monitor->m_doneEventId = event.id;
      monitor->m_historyDone = true;
      break;  // the collecter wants no more events
    }
  }
}

void CMacMonitor::lastEventId(const SNode& device, uint64_t& eventId, CBaseFileSystem*, COperationFeedback* feedback,
                              EErrorCode& status) {
  status.clear();
  int64_t now = getTickFromEpoch(status);
  if (status.isFailure()) return;
  std::string error;
  uint64_t newest = 0;
  // The tick counts whole seconds and may trail the wall clock that stamps records by up to a second,
  // so the bound lies two seconds on: no record can come from the future.
  if (!platform::eventJournalLastIdBefore(platform::eventJournalFolder(), device.device, (now + 2) * 1000000, newest,
                                          error)) {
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
  createDeviceEventStream(device, newest, SConfirm::callback, stream, &confirm, status, true);
  if (status.isFailure()) return;
  for (int step = 0; confirm.done == ~0ull; ++step) {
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

void CMacMonitor::startMonitor(const SNode& device, const TString& root, uint64_t start, CBaseFileSystem*,
                               EErrorCode& status) {
  if (m_stream) {
    status.setFailuref("cannot startMonitor for %li, because it has already been started",
                       static_cast<long>(device.device));
    return;
  }
  m_root = root;
  m_historyDone = false;
  m_doneEventId = ~0ull;
  createDeviceEventStream(device, start, streamCallback, m_stream, this, status, true);
  if (status.isSuccess()) status.clear();
}

void CMacMonitor::stopMonitor(EErrorCode& status) {
  if (!m_stream) {
    status.setFailure("cannot stopMonitor, because it has not been started");
    return;
  }
  releaseDeviceEventStream(m_stream, status);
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

// ---------------------------------------------------------------------------------------------------------
// The per-volume driver

void collectFolderChanges(CChangeMonitor* monitor, const TString& folderPath, const SNode& folderNode,
                          CMonitorCollecter* collecter, CBaseFileSystem* fileSystem, COperationFeedback* feedback,
                          bool collect, CCalculate* calculator, EErrorCode& status) {
  CTyLockGuard guard(monitor->m_lock);
  monitor->m_feedback = feedback;
  monitor->m_calculator = calculator;
  monitor->m_collecter = collecter;
  const int64_t device = folderNode.device;
  if (monitor->m_handledDevices.contains(device)) {
    status.clear();
    return;
  }

  TString mountPoint;
  mountPointWithPath(fileSystem, folderPath, mountPoint, status);
  if (status.isFailure()) {
    status.addPrefix("is folder changed, ");
    return;
  }

  uint64_t lastEvent = 0;
  monitor->lastEventId(folderNode, lastEvent, fileSystem, feedback, status);
  if (status.isFailure()) {
    // A stop is passed on; any other failure costs a full scan of the volume.
    EErrorCode stop;
    if (status.isStopped() || (feedback && feedback->checkStop(stop))) {
      if (!status.isStopped()) status = stop;
      return;
    }
    monitor->m_handledDevices[device] = false;
    collecter->collectChange(mountPoint, true, true);
    status.clear();
    return;
  }
  logMessage(4, "monitor: dev %li last event %llu", static_cast<long>(device),
             static_cast<unsigned long long>(lastEvent));
  monitor->m_handledDevices[device] = false;
  monitor->m_lastEvents[mountPoint] = lastEvent;

  const unsigned long long* saved = monitor->m_startEvents.lookup(mountPoint);
  bool replayed = false;
  if (collect && saved && *saved != ~0ull) {
    const uint64_t start = *saved;
    if (start > lastEvent) {
      if (feedback)
        feedback->messagef(1, "OSX bug new event is before start event ( new %lli < old %lli ) - perform full scan",
                           static_cast<long long>(lastEvent), static_cast<long long>(start));
    } else {
      list<TString> mountPoints;
      list<int32_t> devices;
      fileSystem->getMountPoints("/", mountPoints, devices, status);
      if (status.isFailure()) {
        status.addPrefix("cannot get changes, ");
        monitor->m_handledDevices.removeKey(device);
        return;
      }
      // The first mount point on the folder's device is the root the events' paths are joined to.
      TString root = mountPoint;
      bool rootFound = false;
      auto listed = devices.begin();
      for (auto point = mountPoints.begin(); point != mountPoints.end(); ++point) {
        collecter->collectChange(*point, false, true);
        if (listed == devices.end()) continue;
        if (!rootFound && static_cast<int64_t>(*listed) == device) {
          root = *point;
          rootFound = true;
        }
        ++listed;
      }

      EErrorCode replay;
      monitor->startMonitor(folderNode, root, start, fileSystem, replay);
      if (replay.isSuccess()) {
        uint64_t doneId = 0;
        while (!monitor->isHistoryDone(doneId)) {
          if (feedback && feedback->checkStop(status)) {
            EErrorCode scratch;
            monitor->stopMonitor(scratch);
            monitor->m_handledDevices.removeKey(device);
            return;
          }
          monitor->runMonitor(fileSystem, replay);
          if (replay.isFailure()) break;
        }
        EErrorCode stopping;
        monitor->stopMonitor(stopping);
        replayed = replay.isSuccess() && stopping.isSuccess();
      }
      if (replayed) monitor->m_handledDevices[device] = true;
    }
  }
  if (!replayed) collecter->collectChange(mountPoint, true, true);
  status.clear();
}
