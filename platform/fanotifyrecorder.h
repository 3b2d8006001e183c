// The recorder that fills a file system's event journal (platform/eventjournal.h) from the kernel's
// file-system notifications.
//
// One recorder watches one mounted file system as a whole (every folder, whoever changes it) and appends
// one record per changed item: the item's path relative to the file system's root, with flags that say
// what happened (created, removed, renamed, modified, attributes) and whether the item is a file, a
// folder or a link. Changes that the kernel could not queue become a gap record ("/", must scan
// subfolders), so a reader falls back to scanning the volume. Changes inside the journal folder itself
// and of the helper daemon's logs ("/var/log/wardend.log", "/var/log/wardenderror.log") are not
// recorded: they are the recorder's and its daemon's own work.
//
// It needs root (CAP_SYS_ADMIN for the notification group, CAP_DAC_READ_SEARCH to turn the kernel's
// folder handles into paths) and a file system whose folders have stable handles (ext4, xfs, btrfs...).
// The recorder keeps the file system's root open while it records, so the volume cannot be unmounted
// until the recorder is closed; whoever runs it closes it when the volume is to go.
//
// The recorder has no thread of its own: its owner calls processEvents in a loop on a thread it started.
// One thread uses an object at a time.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/eventjournal.h"

namespace platform {

class CFanotifyRecorder {
 public:
  CFanotifyRecorder();
  ~CFanotifyRecorder();  // close()
  CFanotifyRecorder(const CFanotifyRecorder&) = delete;
  CFanotifyRecorder& operator=(const CFanotifyRecorder&) = delete;

  // Starts recording the file system whose root is mounted at `mountPoint` into its journal in
  // `journalFolder` (the journal begins its session with a gap record). Fails, leaving nothing open,
  // when the path is not the root of a mounted file system, the kernel refuses the notification group
  // or the mark (no root rights, no handle support), or the journal cannot be opened.
  bool open(const std::string& mountPoint, const std::string& journalFolder, std::string& error);

  // Waits at most `timeoutMs` for notifications, then reads every queued one and appends its records
  // to the journal in one write (synced at most once a second). Returns true also when nothing came.
  // A failure to write the journal is returned; the records stay queued for the next call.
  bool processEvents(int timeoutMs, std::string& error);

  // Writes what is queued, syncs and releases the journal and the notification group.
  void close();

  bool isOpen() const { return m_fanotify >= 0; }
  // The device number of the recorded file system, in the form journals are named by.
  int64_t device() const { return m_device; }
  // The descriptor an owner may poll for readiness instead of waiting in processEvents.
  int descriptor() const { return m_fanotify; }
  // Where the journal lies.
  const std::string& journalPath() const { return m_writer.path(); }

 private:
  bool resolveFolder(const void* handle, std::string& relative, bool& vanished);
  void noteEvent(uint64_t mask, const std::string& folder, const char* name, int folderFd);

  int m_fanotify = -1;
  int m_mountFd = -1;
  std::string m_mountPoint;      // canonical, no trailing "/" except for "/" itself
  std::vector<std::string> m_ignored;  // the journal folder and the daemon's logs on this volume, from its root
  int64_t m_device = 0;
  int64_t m_lastSync = 0;
  bool m_unsynced = false;  // records were written since the last sync
  CEventJournalWriter m_writer;
  // Changes of the current read, merged by path in first-seen order.
  std::vector<std::pair<std::string, uint32_t>> m_pending;
  std::unordered_map<std::string, size_t> m_pendingIndex;
  bool m_overflow = false;
};

}  // namespace platform
