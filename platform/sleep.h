// Sleeping in whole seconds, the way the retry loops wait between attempts: a short form of the
// process's time source (platform/timesource.h), through which tests make the waits virtual.
#pragma once

namespace platform {

// Sleeps for `seconds` seconds on processTime() (nothing for 0 or less). Any thread may call it.
void sleepSeconds(int seconds);

}  // namespace platform
