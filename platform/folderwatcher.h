// Watches chosen folders for changes of their contents (items created, removed, renamed, written or
// given new attributes), as a run-loop source (platform/runloop.h, or ui::RunLoop::addSource). It
// reports the folder, not the item: the file browser lists a changed folder again as a whole.
//
// Only the folders added are watched, not their subfolders. A watched folder that is removed or moved
// away reports the folder that held it (watched or not), whose contents changed; its own watch ends.
// When the kernel's queue overflows, every watched folder is reported, since any may have changed.
//
// Threads: one thread uses an object at a time (the thread of the loop it was added to).
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>

#include "platform/runloop.h"

namespace platform {

class CFolderWatcher : public IRunLoopSource {
 public:
  CFolderWatcher() = default;
  ~CFolderWatcher() override;  // close()
  CFolderWatcher(const CFolderWatcher&) = delete;
  CFolderWatcher& operator=(const CFolderWatcher&) = delete;

  // Opens the kernel's notification queue. Returns 0, or an errno value with nothing open. An open
  // watcher is closed first. `onChange` runs inside perform with the changed folder's path, as it
  // was given to watch, once per event (the caller folds repeats).
  int open(std::function<void(const std::string& folder)> onChange);
  // Ends every watch and closes the queue.
  void close();
  bool isOpen() const { return m_queue >= 0; }

  // Starts watching the folder at the absolute `path` (a link at the path is not followed; a
  // trailing "/" is dropped). Nothing when it is watched already. Returns 0, or an errno value
  // (ENOTDIR for no folder, ENOENT for nothing there, ENOSPC when the account's watches are used up)
  // with nothing watched for it.
  int watch(const std::string& path);
  // Stops watching the folder; nothing when it is not watched.
  void unwatch(const std::string& path);
  // The folders watched, sorted.
  std::set<std::string> watched() const;

  int waitDescriptor() const override { return m_queue; }
  bool hasPendingWork() const override { return false; }
  // Reads the queued events and reports their folders.
  void perform() override;

 private:
  int m_queue = -1;
  std::function<void(const std::string&)> m_onChange;
  std::map<int, std::string> m_pathOf;      // watch descriptor -> folder
  std::map<std::string, int> m_watchOf;     // folder -> watch descriptor
};

}  // namespace platform
