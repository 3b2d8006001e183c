// Change monitoring of source volumes: which folders changed since the previous backup, so that a run
// scans only those.
//
// Each local volume has an event journal (platform/eventjournal.h) in which the recorder notes every
// changed path with an event number. The previous run saved, per volume, the newest event number it saw;
// this run replays the journal from there into a collecter, one volume at a time
// (collectFolderChanges). When the journal cannot tell (no journal, no recorder running, a gap, a
// saved number newer than the journal), the whole volume counts as changed and is scanned in full:
// slower, never wrong.
//
//   CMonitorCollecter  receives changed paths.
//   CChangeMonitor     the monitor state: the change tree, the event numbers per volume, the volumes
//                      handled in this run; itself a collecter that files paths into its change tree,
//                      filtered by the job's rules.
//   CMacMonitor        the journal-backed monitor: a stream per volume, the replay from a saved number,
//                      and the newest number of a volume.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "filesystem/CFolderChanges.h"
#include "filesystem/CMonitorCollecter.h"
#include "filesystem/IMatchList.h"
#include "foundation/CTyCriticalSection.h"
#include "foundation/EErrorCode.h"
#include "foundation/SNode.h"
#include "foundation/TString.h"
#include "foundation/map.h"
#include "platform/eventjournal.h"

class CBaseFileSystem;
class CCalculate;
class COperationFeedback;


// The monitor state and its operations. The members are the engine's too: it copies the event maps and
// the change tree into and out of its continue state, and saves m_lastEvents as the next run's
// m_startEvents.
class CChangeMonitor : public CMonitorCollecter {
 public:
  CChangeMonitor();
  virtual ~CChangeMonitor();
  CChangeMonitor(const CChangeMonitor&) = delete;
  CChangeMonitor& operator=(const CChangeMonitor&) = delete;

  // Files the path into m_collectedChanges: unless forced, only when m_matchList includes it (asked as a
  // folder; without a match list nothing unforced is taken); with `recursively` its record is marked
  // recursive (never unmarked here); a path below a recursive record adds nothing. Always true. Any
  // thread; takes m_lock, then the tree's locks.
  bool collectChange(const TString& path, bool recursively, bool forced) override;

  // The newest event number of the volume of `device` (its device member), in `eventId`. `fileSystem`
  // is not used. A stop asked through `feedback` (may be null) while the number is confirmed ends the
  // call with the stop status, `eventId` then holding the unconfirmed number.
  virtual void lastEventId(const SNode& device, uint64_t& eventId, CBaseFileSystem* fileSystem,
                           COperationFeedback* feedback, EErrorCode& status) = 0;
  // Whether the folder at `path`, whose own facts name `device`, changed since the saved events: every
  // folder of a volume handled without a replay (false in m_handledDevices) did; otherwise the change
  // tree decides (CFolderChanges::isPathChanged). Any thread; takes m_lock, then the tree's locks.
  bool isFolderChanged(const TString& path, int64_t device);
  // Notes the folder at `path` as one that holds items the backup cannot keep, with every folder on the
  // way to it: the estimate names no such item, so the storing pass of the same run looks at these
  // folders again to name them (leadsToSkippedItems), changed or not. Kept until clearState. Any
  // thread; takes m_lock.
  void noteSkippedItems(const TString& path);
  // Whether the folder at `path` was noted so, or lies on the way to one that was. Any thread; takes
  // m_lock.
  bool leadsToSkippedItems(const TString& path);
  // Whether the replay of the saved history has ended; `eventId` gets the number where it ended.
  virtual bool isHistoryDone(uint64_t& eventId) = 0;
  // Opens the stream of `device`'s events after `start`, their paths joined to `root` (the volume's
  // mount point). Fails when a stream is open or the journal cannot replay from `start`.
  virtual void startMonitor(const SNode& device, const TString& root, uint64_t start, CBaseFileSystem* fileSystem,
                            EErrorCode& status) = 0;
  // Closes the stream; fails when none is open.
  virtual void stopMonitor(EErrorCode& status) = 0;
  // One step of the calling thread's run loop (at most a second); the stream's events reach m_collecter
  // only inside such steps. Always clears the status.
  virtual void runMonitor(CBaseFileSystem* fileSystem, EErrorCode& status) = 0;
  virtual void spareOperation1(CBaseFileSystem* fileSystem, EErrorCode& status) = 0;
  // Forgets what was collected: the start and last event numbers, the handled devices, the change tree
  // (emptied as CFolderChanges::clear empties it), the folders noted for skipped items and the match
  // list. Under m_lock. Any thread.
  virtual void clearState();
  virtual void spareOperation2(CBaseFileSystem* fileSystem, EErrorCode& status) = 0;
  virtual void spareOperation3(CBaseFileSystem* fileSystem, EErrorCode& status) = 0;

  CTyCriticalSection m_lock;                         // held by collectChange and collectFolderChanges
  CFolderChanges m_collectedChanges;                 // the change tree
  const IMatchList* m_matchList = nullptr;           // the job's rules, set by the engine
  map<TString, unsigned long long> m_startEvents;    // per mount point: the number to replay after
  map<long, bool> m_handledDevices;                  // per device handled in this run: true when replayed
  map<TString, unsigned long long> m_lastEvents;     // per mount point: the newest number of this run
  map<TString, bool> m_pathFlags;                    // kept for the engine; not used here
  map<TString, bool> m_skippedItemFolders;           // noteSkippedItems: true for the folder, false on the way
  int64_t m_namedChanges = 0;                        // distinct folders of the unforced changes taken (for the log)
  std::unordered_set<std::string> m_namedFolders;    // those folders
  COperationFeedback* m_feedback = nullptr;
  CCalculate* m_calculator = nullptr;
  CMonitorCollecter* m_collecter = nullptr;          // receives the stream's events
};


// What createDeviceEventStream opens and where its events go.
struct SDeviceEventStreamRequest {
  uint64_t m_since = 0;                                // platform::kEventIdSinceNow: from now on
  platform::CEventStream::Callback m_callback = nullptr;
  void* m_context = nullptr;                           // handed to the callback
  bool m_bFileEvents = true;                           // off: changes of items reported as their folders'
  const std::string* m_journalFolder = nullptr;        // null: platform::eventJournalFolder()
};

// Opens the event stream of `device`'s volume (its device member) for the events after the request's
// `m_since` and schedules it on the calling thread's run loop; its callback gets the context and the
// events in batches, inside run-loop steps of this thread only. An event's path without its leading
// "/" is the path relative to the volume's root. On failure `stream` is null and the status says
// "cannot create FSEventStreamCreate for <device>, ..." (no journal, not recorded, a gap since
// `m_since`) or "cannot create FSEventStreamStart for <device>, ...". The caller releases the stream
// with releaseDeviceEventStream on the same thread. A journal folder other than
// platform::eventJournalFolder() is a private copy (see platform/eventjournalcopy.h).
void createDeviceEventStream(const SNode& device, const SDeviceEventStreamRequest& request,
                             platform::CEventStream*& stream, EErrorCode& status);

// Stops and releases the stream, sets it to null and clears the status.
void releaseDeviceEventStream(platform::CEventStream*& stream, EErrorCode& status);

// What collectFolderChanges works with; the paragraph below names the fields without their prefix.
struct SChangeCollection {
  CMonitorCollecter* m_collecter = nullptr;  // receives the replayed events and the full-scan records
  CBaseFileSystem* m_fileSystem = nullptr;   // lists the mount points
  COperationFeedback* m_feedback = nullptr;  // the fall-back lines and the stop (may be null)
  bool m_bCollect = true;                    // replay saved events (off: the volume counts as changed in full)
  CCalculate* m_calculator = nullptr;        // kept in the monitor
};

// Makes sure the volume that holds `folderPath` (whose facts `folderNode` gives) has been handled in this
// run, once per volume: its newest event number goes into monitor->m_lastEvents; with `collect` and a
// saved number in m_startEvents the events since then are replayed into `collecter`; otherwise, or when
// anything about the events fails, the volume counts as changed in full: its device stays false in
// m_handledDevices, and a `collecter` other than the monitor itself gets the mount point as changed
// recursively and forced. The monitor's own tree gets no such record: it would cover the volumes
// mounted below as well, whose journals may still tell (isFolderChanged answers for both). Every mount point of the system is reported (forced, not recursive) before
// a replay. Passes on only a failure to find the mount point ("is folder changed, ..."), a failure to
// list the mount points ("cannot get changes, ...") and a stop asked through `feedback`; after the last
// two the volume counts as not handled, so a later call tries again. Holds monitor->m_lock throughout;
// the replay runs on the calling thread's run loop. `calculator` is kept in the monitor. Every fall-back
// to a full scan of the volume says why in one line to `feedback` (level 1: "full scan of <mount
// point>: <reason>", or with `collect` unset "no file monitor event for <mount point>: <reason>"); a
// replay ends with "file monitor events for <mount point> name <n> changed folders".
void collectFolderChanges(CChangeMonitor* monitor, const TString& folderPath, const SNode& folderNode,
                          const SChangeCollection& with, EErrorCode& status);

// The journal-backed monitor, for callers that include only this header.
#include "filesystem/CMacMonitor.h"
