// The change monitor backed by the volumes' event journals (see filesystem/CChangeMonitor.h). The name
// is the system's own; on Linux the journals are those of platform/eventjournal.h.
//
// The journals belong to root. When this thread may not open a volume's journal, lastEventId and
// startMonitor fetch it through the file system they are given (the local file system, whose refused
// opens go to the helper daemon) and replay a private copy (platform/eventjournalcopy.h); the journal
// counts only while its recorder's live mark is current, else it is stale and the caller scans in full.
// A failure of the daemon is such a failure too, never a retry.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "filesystem/CChangeMonitor.h"
#include "platform/eventjournal.h"
#include "platform/eventjournalcopy.h"

// The monitor on the volumes' event journals. Stream, history state and root belong to the thread that
// starts and runs the monitor (the one that holds m_lock in collectFolderChanges).
class CMacMonitor : public CChangeMonitor {
 public:
  CMacMonitor();
  ~CMacMonitor() override;  // stops a running stream; an idle monitor ends silently

  void lastEventId(const SNode& device, uint64_t& eventId, CBaseFileSystem* fileSystem,
                   COperationFeedback* feedback, EErrorCode& status) override;
  bool isHistoryDone(uint64_t& eventId) override;
  void startMonitor(const SNode& device, const TString& root, uint64_t start, CBaseFileSystem* fileSystem,
                    EErrorCode& status) override;
  void stopMonitor(EErrorCode& status) override;
  void runMonitor(CBaseFileSystem* fileSystem, EErrorCode& status) override;
  void spareOperation1(CBaseFileSystem* fileSystem, EErrorCode& status) override;
  // Also sets the number where the replay ended to 0.
  void clearState() override;
  void spareOperation2(CBaseFileSystem* fileSystem, EErrorCode& status) override;
  void spareOperation3(CBaseFileSystem* fileSystem, EErrorCode& status) override;

  platform::CEventStream* m_stream = nullptr;  // null while idle
  bool m_historyDone = false;
  uint64_t m_doneEventId = ~0ull;              // where the replay ended; all bits set until then
  TString m_root;                              // the mount point the events' paths are joined to

 private:
  static void streamCallback(platform::CEventStream* stream, void* context,
                             const std::vector<platform::SEventRecord>& events);

  std::unique_ptr<platform::CEventJournalCopy> m_copy;  // the replayed copy of a fetched journal, if any
};
