#include "platform/utf8locale.h"

#include <initializer_list>
#include <locale.h>

namespace platform {

namespace {

// Made once and kept for the life of the process (locale objects are shared read-only between threads).
locale_t utf8Locale() {
  static const locale_t s_locale = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "UTF-8"}) {
      locale_t made = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
      if (made != static_cast<locale_t>(0)) return made;
    }
    return static_cast<locale_t>(0);
  }();
  return s_locale;
}

}  // namespace

CUtf8TextScope::CUtf8TextScope() {
  const locale_t wanted = utf8Locale();
  if (wanted != static_cast<locale_t>(0)) m_previous = uselocale(wanted);
}

CUtf8TextScope::~CUtf8TextScope() {
  if (active()) uselocale(m_previous);
}

bool setProcessUtf8Locale() {
  for (const char* name : {"UTF-8", "C.UTF-8", "en_US.UTF-8"}) {
    if (setlocale(LC_CTYPE, name) != nullptr) return true;
  }
  return false;
}

}  // namespace platform
