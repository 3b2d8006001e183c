// The scheduler pass: every job of the job list of this computer is looked at once; a due
// verification or delete-and-backup becomes the job's scheduled work with the initiator "Scheduler",
// and then the list's dispatcher starts what is pending. The pass starts no thread, touches no
// storage and never replaces work that is already pending.
//
// A failed backup is tried again no sooner than 600 s after its attempt, a failed verification no
// sooner than 3600 s after its attempt. The verify rule is looked at first, so a job whose
// verification and backup are both due gets the verification; later passes look at its backup again.
//
// Threads: only the main thread runs passes (every 5 s and on changes of the environment), so two
// passes never overlap. Each job's decision and writes happen under its schedule's lock.
#pragma once

#include "foundation/EErrorCode.h"

class CBackupList;

class CBackupListScheduler {
 public:
  explicit CBackupListScheduler(CBackupList* list) : m_pList(list) {}

  // The pass over the job list of this computer (CBackupList::instance). Nothing is returned: a list
  // that cannot be loaded shows the fatal box "cannot load backup list"; a clock that cannot be read
  // shows "cannot schedule backup list" (the jobs marked before stay marked, the rest and the
  // dispatcher are left out).
  static void schedule();

  // The same pass over this scheduler's own list, whatever list that is.
  void runPass();

  CBackupList* m_pList;  // the list this scheduler belongs to
};
