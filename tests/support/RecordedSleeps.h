// Records the sleeps of retry loops instead of sleeping: while an object lives, the process's time
// source keeps the system's clocks and only writes down how long it was asked to sleep (see
// FakeClock.h; `sleeps()` in whole seconds). Header-only. One object at a time; make it before the
// threads that sleep start.
#pragma once

#include "tests/support/FakeClock.h"

namespace testsupport {

class CRecordedSleeps : public CFakeClock {
 public:
  CRecordedSleeps() : CFakeClock(realClocks) {}
};

}  // namespace testsupport
