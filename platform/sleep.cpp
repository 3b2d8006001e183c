/*
 * Forwards whole-second sleeps to the process's time source, multiplying in 64 bits so that no
 * large count overflows an int.
 */
#include "platform/sleep.h"

#include "platform/timesource.h"

namespace platform {

void sleepSeconds(int seconds) {
  if (seconds <= 0) return;
  processTime().sleepMilliseconds(int64_t{seconds} * 1000);
}

}  // namespace platform
