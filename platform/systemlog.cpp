/*
 * Sends an error line to the installed hook or, without one, to syslog and standard error.
 */
#include "platform/systemlog.h"

#include <stdio.h>
#include <syslog.h>

namespace platform {

namespace {
void (*g_hook)(const char*) = nullptr;
}

void systemLogError(const char* text) {
  if (g_hook) {
    g_hook(text);
    return;
  }
  // Passing the text through "%s" keeps percent signs in it from being read as formats.
  syslog(LOG_USER | LOG_ERR, "%s", text);
  fprintf(stderr, "%s\n", text);
}

void setSystemLogHook(void (*hook)(const char* text)) { g_hook = hook; }

}  // namespace platform
