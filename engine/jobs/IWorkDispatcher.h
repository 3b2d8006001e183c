// The dispatcher that starts the work the scheduler pass marked: the job list hands it over at the end
// of every pass (CBackupList::startScheduledWork).
//
// Threads: the main thread. Ownership: the job list keeps a plain pointer and never frees it.
#pragma once

#include "foundation/EErrorCode.h"

class CBackupList;

class IWorkDispatcher {
 public:
  virtual ~IWorkDispatcher() = default;
  // Starts due work of the list's jobs. A job that cannot be started (it is already running) fails
  // the status at level 2 with the reason; jobs already started stay started.
  virtual void startScheduledWork(CBackupList& list, EErrorCode& status) = 0;
};
