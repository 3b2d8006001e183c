// What the application does when a user's restore has ended (tell the user, open the folder). The
// dispatcher hands the pending action of a job to its restore run, which calls run once at its end.
//
// Ownership: the job never owns an action; the application's action deletes itself at the end of run,
// so the run never touches it after the call. Threads: run is called on the job's operation thread.
#pragma once

#include "foundation/EErrorCode.h"

class CUserAction {
 public:
  virtual ~CUserAction() = default;
  // The restore ended with this status (a failure, a stop with level 0x10, or success).
  virtual void run(const EErrorCode& status) = 0;
};
