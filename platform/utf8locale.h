// Multibyte text as UTF-8 for one thread, whatever locale the process runs in.
//
// Libraries that convert names between character sets (the archive library) ask the calling thread's
// locale which character set multibyte text uses. Programs and tests started in the "C" locale would
// then fail on every byte above 0x7F. While a scope object lives, the calling thread uses a UTF-8
// character-type locale; the process locale and other threads are not touched.
#pragma once

#include <locale.h>

namespace platform {

class CUtf8TextScope {
 public:
  // Switches the calling thread to a UTF-8 character-type locale. When the machine has none, nothing
  // changes and `active` answers false.
  CUtf8TextScope();
  // Gives the thread back the locale it used before.
  ~CUtf8TextScope();
  CUtf8TextScope(const CUtf8TextScope&) = delete;
  CUtf8TextScope& operator=(const CUtf8TextScope&) = delete;

  bool active() const { return m_previous != static_cast<locale_t>(0); }

 private:
  locale_t m_previous = static_cast<locale_t>(0);
};

// Sets the character-type category (LC_CTYPE) of the whole process to UTF-8. The programs ask for
// the locale "UTF-8", which this system does not have; "C.UTF-8" (built into the C library) and then
// "en_US.UTF-8" stand in for it. False when none of them can be set (the locale is then unchanged).
// Changes process-wide state: call it while no other thread formats or converts text, or accept
// that threads already running see the change at an arbitrary point.
bool setProcessUtf8Locale();

}  // namespace platform
