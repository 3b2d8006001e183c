/*
 * Works out which folders of a volume changed by replaying its event journal, and falls back to
 * treating the whole volume as changed. collectFolderChanges drives one volume: it reads the
 * newest event number, opens the replay, steps the run loop until the history is done and closes
 * the stream, while the events reach the collecter. isFolderChanged then answers from
 * m_handledDevices first and the change tree second, so a folder's volume has to be handled before
 * the question is asked. The maps these steps share are guarded by m_lock.
 */
#include "filesystem/CChangeMonitor.h"

#include <string>

#include "filesystem/CBaseFileSystem.h"
#include "filesystem/mountpoints.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"
#include "foundation/timeutil.h"
#include "foundation/tracelog.h"
#include "platform/runloop.h"

// ---------------------------------------------------------------------------------------------------------
// CChangeMonitor

CChangeMonitor::CChangeMonitor() = default;

CChangeMonitor::~CChangeMonitor() = default;

// The collecter, feedback and calculator pointers and m_pathFlags stay as they are. With
// m_matchList null, unforced changes are dropped until a new list is set.
void CChangeMonitor::clearState() {
  CTyLockGuard guard(m_lock);
  m_startEvents.removeAll();
  m_lastEvents.removeAll();
  m_handledDevices.removeAll();
  m_collectedChanges.clear();
  m_skippedItemFolders.removeAll();
  m_matchList = nullptr;
  m_namedChanges = 0;
  m_namedFolders.clear();
}

bool CChangeMonitor::collectChange(const TString& path, bool recursively, bool forced) {
  CTyLockGuard guard(m_lock);
  if (!forced) {
    // Only the path is known here, so the rules are asked with made-up folder facts. A path they
    // leave out still returns true: being filtered is no failure.
    SNode folder;
    folder.type = node_folder;
    folder.mtime = 0;
    folder.size = 0x7FFFFFFFFFFFFFFFll;
    folder.device = -1;
    TString reason;
    int32_t rule = -1;
    if (!m_matchList || !m_matchList->isPathIncluded(path, folder, reason, rule)) return true;
  }
  logMessage(kTraceChange, "monitor change: %s recursively=%i included", path.c_str(), recursively ? 1 : 0);
  // The insert succeeds only for a path not seen before, so a folder reported three times raises
  // the count by one.
  if (!forced && m_namedFolders.insert(std::string(path.c_str(), static_cast<size_t>(path.length()))).second)
    ++m_namedChanges;
  // The tree hands back the record together with the lock that protects it, so the mark has to be
  // set before the unlock. Either pointer can be null and is tested by itself.
  CTyCriticalSection* held = nullptr;
  SChangesNode* record = m_collectedChanges.lockParentFolder(path, held);
  if (record && recursively) record->m_recursively = true;
  if (held) held->unlock();
  return true;
}

bool CChangeMonitor::isFolderChanged(const TString& path, int64_t device) {
  {
    CTyLockGuard guard(m_lock);
    const bool* replayed = m_handledDevices.lookup(static_cast<long>(device));
    // Only a device stored as false ends here. One that was replayed, or was never handled, is
    // left to the change tree, which is asked after m_lock is released.
    if (replayed && !*replayed) return true;
  }
  return m_collectedChanges.isPathChanged(path);
}

void CChangeMonitor::noteSkippedItems(const TString& path) {
  CTyLockGuard guard(m_lock);
  // Overwrites a false left by an earlier walk, when this folder was only on the way to another.
  // For /a/b/c the map gets c as true, then /a/b and /a as false; the root is not noted.
  m_skippedItemFolders[path] = true;
  for (TString folder = parentFolder(path); !folder.isEmpty() && folder != "/"; folder = parentFolder(folder)) {
    if (m_skippedItemFolders.contains(folder)) break;  // noted before with the folders above it
    m_skippedItemFolders[folder] = false;
  }
}

bool CChangeMonitor::leadsToSkippedItems(const TString& path) {
  CTyLockGuard guard(m_lock);
  // Tests for the key and not its value, so folders stored as false count too.
  return m_skippedItemFolders.contains(path);
}

// ---------------------------------------------------------------------------------------------------------
// Streams

void createDeviceEventStream(const SNode& device, const SDeviceEventStreamRequest& request,
                             platform::CEventStream*& stream, EErrorCode& status) {
  // Set first, so that both failure returns below leave the caller with null.
  stream = nullptr;
  std::string error;
  const std::string folder = request.m_journalFolder ? *request.m_journalFolder : platform::eventJournalFolder();
  platform::CEventStream* made = platform::CEventStream::create(folder, device.device, request.m_since,
                                                                request.m_callback, request.m_context,
                                                                request.m_bFileEvents, error);
  if (!made) {
    // The kept texts name the macOS event-stream calls; here they mean the volume's event journal.
    status.setFailuref("cannot create FSEventStreamCreate for %li, %s", static_cast<long>(device.device),
                       error.c_str());
    return;
  }
  if (!made->start(error)) {
    // The caller receives only a started stream, so one that fails to start is still owned here
    // and has to be deleted.
    delete made;
    status.setFailuref("cannot create FSEventStreamStart for %li, %s", static_cast<long>(device.device),
                       error.c_str());
    return;
  }
  stream = made;
  status.clear();
}

void releaseDeviceEventStream(platform::CEventStream*& stream, EErrorCode& status) {
  // A null stream is accepted, so releasing twice through the same pointer does no harm.
  if (stream) {
    stream->stop();
    delete stream;
  }
  stream = nullptr;
  status.clear();
}

// ---------------------------------------------------------------------------------------------------------
// The per-volume driver

namespace {

// The one line that says why a volume's journal cannot spare a full scan of it.
void sayWhyFullScan(COperationFeedback* feedback, const TString& mountPoint, bool replayWanted, const TString& why) {
  if (!feedback) return;
  const char* shown = mountPoint.isEmpty() ? "/" : mountPoint.c_str();
  if (replayWanted)
    feedback->messagef(kLevelDetail, "full scan of %s: %s", shown, why.c_str());
  else
    feedback->messagef(kLevelDetail, "no file monitor event for %s: %s", shown, why.c_str());
}

// A volume scanned in full. The monitor's own tree gets no record: m_handledDevices says it, and a
// recursive record at the mount point would hide the changes of every volume mounted below it (the
// root volume's covers them all), whose folders would then all be scanned.
void collectWholeVolume(CChangeMonitor* monitor, CMonitorCollecter* collecter, const TString& mountPoint) {
  if (collecter != monitor) collecter->collectChange(mountPoint, true, true);
}

}  // namespace

void collectFolderChanges(CChangeMonitor* monitor, const TString& folderPath, const SNode& folderNode,
                          const SChangeCollection& with, EErrorCode& status) {
  CMonitorCollecter* collecter = with.m_collecter;
  CBaseFileSystem* fileSystem = with.m_fileSystem;
  COperationFeedback* feedback = with.m_feedback;
  const bool collect = with.m_bCollect;
  CCalculate* calculator = with.m_calculator;
  // Held through the replay as well. When the collecter is the monitor itself, collectChange takes
  // m_lock again on this thread, so the lock must allow nested entry.
  CTyLockGuard guard(monitor->m_lock);
  monitor->m_feedback = feedback;
  monitor->m_calculator = calculator;
  monitor->m_collecter = collecter;
  const int64_t device = folderNode.device;
  // Presence is what counts: a volume marked false for a full scan is finished too, and is not
  // tried again.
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
    // The failure may itself be the stop, or a stop may have been asked meanwhile. Either way the
    // device is not yet marked, so a later call starts over.
    if (status.isStopped() || (feedback && feedback->checkStop(stop))) {
      if (!status.isStopped()) status = stop;
      return;
    }
    monitor->m_handledDevices[device] = false;
    sayWhyFullScan(feedback, mountPoint, collect, status.m_message);
    collectWholeVolume(monitor, collecter, mountPoint);
    status.clear();
    return;
  }
  logMessage(kTraceChange, "monitor: dev %li last event %llu", static_cast<long>(device),
             static_cast<unsigned long long>(lastEvent));
  // Starts as false and turns true only after a complete replay, so every other way to the end
  // leaves the volume counted as changed in full.
  monitor->m_handledDevices[device] = false;
  // The number was read before the replay. Changes made while this run goes on get later numbers,
  // so a replay from this one in the next run still finds them.
  monitor->m_lastEvents[mountPoint] = lastEvent;

  const unsigned long long* saved = monitor->m_startEvents.lookup(mountPoint);
  bool replayed = false;
  // A saved number with all bits set is treated like no saved number: nothing is replayed.
  if (collect && saved && *saved != ~0ull) {
    const uint64_t start = *saved;
    // With 900 saved and 850 as the newest, the journal cannot be continuing the saved history, so
    // no replay is tried. Equal numbers do go on to the replay.
    if (start > lastEvent) {
      if (feedback)
        feedback->messagef(kLevelDetail,
                           "OSX bug new event is before start event ( new %lli < old %lli ) - perform full scan",
                           static_cast<long long>(lastEvent), static_cast<long long>(start));
    } else {
      list<TString> mountPoints;
      list<int32_t> devices;
      fileSystem->getMountPoints("/", mountPoints, devices, status);
      if (status.isFailure()) {
        status.addPrefix("cannot get changes, ");
        // Takes back the mark set above; otherwise the next call would return early and take the
        // volume as done.
        monitor->m_handledDevices.removeKey(device);
        return;
      }
      // The first mount point on the folder's device is the root the events' paths are joined to.
      TString root = mountPoint;
      // The two lists are walked in step. If the devices run out first, the remaining mount points
      // are still reported but can no longer match, and without a match the root stays the
      // folder's own mount point.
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

      // Kept apart from the caller's status, because a failed replay only costs a full scan.
      EErrorCode replay;
      // The counter runs on across volumes, so the log line needs the difference: 12 before and 15
      // after means 3 changed folders.
      const int64_t namedBefore = monitor->m_namedChanges;
      monitor->startMonitor(folderNode, root, start, fileSystem, replay);
      if (replay.isFailure()) sayWhyFullScan(feedback, mountPoint, true, replay.m_message);
      if (replay.isSuccess()) {
        uint64_t doneId = 0;
        while (!monitor->isHistoryDone(doneId)) {
          if (feedback && feedback->checkStop(status)) {
            // The stop is already in the caller's status; closing the stream reports into a
            // separate one so as not to overwrite it.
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
        // Both the replay and the closing must succeed. Events collected before a failure stay in
        // the tree, but the device's false mark outranks them in isFolderChanged.
        replayed = replay.isSuccess() && stopping.isSuccess();
      }
      if (replayed) {
        monitor->m_handledDevices[device] = true;
        if (feedback)
          feedback->messagef(kLevelDetail, "file monitor events for %s name %lli changed folders",
                             mountPoint.isEmpty() ? "/" : mountPoint.c_str(),
                             static_cast<long long>(monitor->m_namedChanges - namedBefore));
      }
    }
  }
  // Reached without a replay when collecting is off, no usable number was saved, the saved number
  // is too new or the replay failed.
  if (!replayed) collectWholeVolume(monitor, collecter, mountPoint);
  // A full scan is a valid outcome, so the caller sees success here whatever the replay reported.
  status.clear();
}
