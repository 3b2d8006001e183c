// Takes the desktop session's variables (DISPLAY, WAYLAND_DISPLAY) out of the test process's
// environment for the object's lifetime, so a program started meanwhile opens no browser of its own;
// the destructor puts back what was there. One at a time per process (the environment is shared);
// main thread only.
#pragma once

#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class CNoDesktopSession {
 public:
  CNoDesktopSession() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
      if (const char* value = getenv(name)) m_kept.emplace_back(name, value);
      unsetenv(name);
    }
  }
  ~CNoDesktopSession() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) unsetenv(name);
    for (const auto& [name, value] : m_kept) setenv(name.c_str(), value.c_str(), 1);
  }
  CNoDesktopSession(const CNoDesktopSession&) = delete;
  CNoDesktopSession& operator=(const CNoDesktopSession&) = delete;

 private:
  std::vector<std::pair<std::string, std::string>> m_kept;
};

// The other way round: a desktop session's DISPLAY for the object's lifetime (the opener a test points
// at is a fake, so nothing is shown anywhere). The same rules as CNoDesktopSession.
class CDesktopSession {
 public:
  CDesktopSession() { setenv("DISPLAY", ":0", 1); }

 private:
  CNoDesktopSession m_without;  // keeps and puts back what was there
};

}  // namespace testsupport
