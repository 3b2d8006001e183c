// An observer of the computer's environment: it sends a given action to a given target whenever a
// volume is mounted or unmounted or the network interfaces change (a link comes, goes or changes, or
// an address is added or removed). The main window, the storage set-up and the storage list use it to
// refresh what depends on disks and networks. Also lists the mounted USB volumes.
//
// Each mount and each unmount is one call; the interface messages that the kernel has queued by the
// time the observer reads are one call together (a link deleted with its addresses is one change).
//
// Threads: made, used and invalidated on the main thread (the shared ui::Application's); the calls
// arrive there, in every run-loop mode, so also while a modal window or sheet is up.
// Ownership: the caller owns the observer; the target is not owned and must outlive it, or the
// caller invalidates it first (the destructor does).
#pragma once

#include <memory>
#include <string>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "foundation/array.h"
#include "platform/mounttablewatcher.h"
#include "platform/networklinkwatcher.h"

namespace ui {
class Object;
class RunLoop;
}  // namespace ui

class EnvironmentChanged {
 public:
  // The mount table the process sees.
  static constexpr const char* kMountTable = "/proc/self/mountinfo";

  // A new observer that sends `selector` (an action name of the target's class, given a null sender)
  // to `target` on every change, watching the mount table at `mountTable` (tests give their own
  // namespace's table) and the network namespace of the calling thread. Null with "cannot observe
  // the environment" and the reason when the table or the interfaces cannot be watched or no
  // application runs; nothing is watched then.
  static std::unique_ptr<EnvironmentChanged> environmentChanged(ui::Object* target, const std::string& selector,
                                                                EErrorCode& status);
  static std::unique_ptr<EnvironmentChanged> environmentChanged(ui::Object* target, const std::string& selector,
                                                                const std::string& mountTable, EErrorCode& status);
  ~EnvironmentChanged();  // invalidate()
  EnvironmentChanged(const EnvironmentChanged&) = delete;
  EnvironmentChanged& operator=(const EnvironmentChanged&) = delete;

  // Stops observing: no call reaches the target afterwards. Nothing the second time.
  void invalidate();
  // Sends the action to the target (what every change does).
  void callback();

  // The mount points of the mounted USB volumes that can be pulled out (removable disks on a USB
  // bus), in the mount table's order; internal and fixed disks are not listed, nor a volume whose
  // sysfs entries cannot be read. Empty when the table cannot be read. Any thread.
  static array<TString> getListOfEjectableMedia(const std::string& sysfsRoot = "/sys",
                                                const std::string& mountTable = kMountTable);

 private:
  EnvironmentChanged(ui::Object* target, const std::string& selector);

  ui::Object* m_target;  // not owned
  std::string m_selector;
  ui::RunLoop* m_loop = nullptr;
  platform::CMountTableWatcher m_mounts;
  platform::CNetworkLinkWatcher m_links;
};
