// Watches the mount table for volumes being mounted and unmounted, as a run-loop source
// (platform/runloop.h, or ui::RunLoop::addSource).
//
// The kernel marks an open mount table (/proc/self/mountinfo) with POLLPRI whenever the table of its
// mount namespace changes; the table stays readable (POLLIN) all the time, so the watcher hands the
// loop an epoll descriptor that becomes readable only on that mark. On each mark it reads the table
// again through its own descriptor (so it keeps watching the namespace it was opened in, whichever
// thread reads) and reports every entry that came or went, once each. A line that is not in the
// table's form is left out of both tables, so it is never reported.
//
// Threads: one thread uses an object at a time (the thread of the loop it was added to).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/runloop.h"
#include "platform/volumes.h"

namespace platform {

enum class EMountChange { mounted, unmounted };

class CMountTableWatcher : public IRunLoopSource {
 public:
  // Called once for each entry that came (mounted) or went (unmounted), in the table's order; the
  // entries that went first. Runs inside perform.
  using FChange = std::function<void(EMountChange change, const SMountEntry& entry)>;

  CMountTableWatcher() = default;
  ~CMountTableWatcher() override;  // close()
  CMountTableWatcher(const CMountTableWatcher&) = delete;
  CMountTableWatcher& operator=(const CMountTableWatcher&) = delete;

  // Opens the table at `tablePath` (a table in /proc/self/mountinfo's form that the kernel marks on
  // change; "/proc/thread-self/mountinfo" follows the calling thread's own mount namespace), reads
  // it once as the starting point and arms the watch. A plain file (a fixture table) cannot be
  // watched: the watcher opens all the same and reads it again only when perform is called. Returns
  // 0, or an errno value with nothing left open. An open watcher is closed first.
  int open(const std::string& tablePath, FChange onChange);
  // Stops watching and closes the descriptors. Nothing when not open.
  void close();
  bool isOpen() const { return m_poll >= 0; }

  // The table as last read (the lines in the table's form).
  const std::vector<SMountEntry>& entries() const { return m_entries; }

  int waitDescriptor() const override { return m_poll; }
  bool hasPendingWork() const override { return false; }
  // Takes the kernel's mark, reads the table and reports the differences. A table that cannot be
  // read this time (or holds no readable line) reports nothing and keeps the last one.
  void perform() override;

 private:
  int readTable(std::vector<SMountEntry>& entries) const;

  int m_table = -1;
  int m_poll = -1;
  FChange m_onChange;
  std::vector<SMountEntry> m_entries;
};

}  // namespace platform
