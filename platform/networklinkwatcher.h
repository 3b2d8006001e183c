// Watches the network interfaces of this computer (links coming, going or changing state, and their
// addresses) through the kernel's routing socket, as a run-loop source (platform/runloop.h, or
// ui::RunLoop::addSource).
//
// The socket belongs to the network namespace of the thread that opens it. Every message of a batch
// that the kernel has queued by the time the watcher reads counts as one change: one change on a link
// (adding it, or deleting it with its addresses) makes one report. Only messages from the kernel
// itself count.
//
// Threads: one thread uses an object at a time (the thread of the loop it was added to).
#pragma once

#include <functional>

#include "platform/runloop.h"

namespace platform {

class CNetworkLinkWatcher : public IRunLoopSource {
 public:
  CNetworkLinkWatcher() = default;
  ~CNetworkLinkWatcher() override;  // close()
  CNetworkLinkWatcher(const CNetworkLinkWatcher&) = delete;
  CNetworkLinkWatcher& operator=(const CNetworkLinkWatcher&) = delete;

  // Opens the routing socket, listening to link changes and IPv4 and IPv6 address changes. Returns
  // 0, or an errno value with nothing left open. An open watcher is closed first. `onChange` runs
  // inside perform, once per batch that held a link or address message.
  int open(std::function<void()> onChange);
  void close();
  bool isOpen() const { return m_socket >= 0; }

  int waitDescriptor() const override { return m_socket; }
  bool hasPendingWork() const override { return false; }
  // Reads every queued message and reports once when one of them was a link or address change.
  void perform() override;

 private:
  int m_socket = -1;
  std::function<void()> m_onChange;
};

}  // namespace platform
