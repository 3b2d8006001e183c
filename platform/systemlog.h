// The system log, where programs leave error lines for an administrator.
#pragma once

namespace platform {

// Writes one error line to the system log and to standard error. Any thread may call it.
void systemLogError(const char* text);

// Tests divert the lines to a function of their own (null restores the system log). Not thread-safe:
// set it while no other thread logs.
void setSystemLogHook(void (*hook)(const char* text));

}  // namespace platform
