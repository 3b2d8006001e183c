// A small tmpfs mounted for one test: a second volume (another device) for moves between volumes, or
// a full disk for write failures. Mounting needs root; a test checks `mounted()` and skips with
// `reason()` when the machine cannot give it.
#pragma once

#include <functional>
#include <string>

#include "tests/support/TempFolder.h"

namespace testsupport {

class CTmpfsMount {
 public:
  // Mounts a tmpfs of `sizeBytes` bytes on a fresh temporary folder. `source` is the text the mount
  // table shows as its source (a tmpfs takes any text, e.g. a share's URL to pose as a mounted share).
  explicit CTmpfsMount(long sizeBytes = 4 * 1024 * 1024, const std::string& source = "tmpfs");
  // Unmounts it (lazily, so a forgotten descriptor cannot keep it) and removes the folder.
  ~CTmpfsMount();
  CTmpfsMount(const CTmpfsMount&) = delete;
  CTmpfsMount& operator=(const CTmpfsMount&) = delete;

  bool mounted() const { return m_mounted; }
  const std::string& reason() const { return m_reason; }
  const std::string& path() const { return m_folder.path(); }
  std::string sub(const std::string& name) const { return m_folder.sub(name); }

 private:
  CTempFolder m_folder;
  bool m_mounted = false;
  std::string m_reason;
};

// Runs body on a new thread that has moved into a mount namespace of its own whose mounts propagate
// nowhere, and waits for it, so a test can mount and unmount without the rest of the machine seeing
// it. Inside, "/proc/thread-self/mountinfo" is the namespace's table ("/proc/self/..." shows the
// process's first thread's). Needs root. Answers false with a reason (and does not run body) when
// the namespace could not be made.
bool runInOwnMountNamespace(const std::function<void()>& body, std::string& reason);

}  // namespace testsupport
