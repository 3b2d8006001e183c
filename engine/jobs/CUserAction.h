// The completion object of a restore that the user started from the file browser: the job keeps it as
// its pending completion, the dispatcher makes it the running one, and the restore run calls `done`
// exactly once with the restore's final status. The object deletes itself in `done`.
//
// Threads: `done` runs on the job's operation thread, or on the main thread when the restore fails
// before it starts. Ownership: nobody holds the object after `done`.
#pragma once

#include "foundation/EErrorCode.h"

class CUserAction {
 public:
  virtual ~CUserAction() = default;
  virtual void done(const EErrorCode& status) = 0;
};
