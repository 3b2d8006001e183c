// Sleeping in whole seconds, the way the retry loops wait between attempts. Tests replace the sleep so
// that a loop's waits are recorded instead of slept.
#pragma once

namespace platform {

// Sleeps for `seconds` seconds (nothing for 0 or less), or calls the replacement set for tests.
// Any thread may call it.
void sleepSeconds(int seconds);

// Replaces the sleep of sleepSeconds for the whole process (null restores the real sleep). Returns the
// previous replacement. Meant for tests: set it before the threads that sleep start.
using SleepFunction = void (*)(int seconds);
SleepFunction setSleepFunction(SleepFunction function);

}  // namespace platform
