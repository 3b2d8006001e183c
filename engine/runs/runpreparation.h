// The steps that the deletion and the restore run share around their walk: the hash workers of the
// run, the storage description they work on, and the resumed or finished walk.
//
// Each function runs on the engine's operation thread inside the run's reentrancy scope, with the
// engine's file systems set up (CBackup::initHistoryFileSystem).
#pragma once

#include "engine/kit/engineversion.h"

#include <cstdint>

#include "engine/kit/CDeleteNodeGuard.h"
#include "engine/txn/SRunContext.h"
#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CBackup;
class CBackupDestination;
class CBaseFileSystem;
class CCalculate;
class CFlushGroup;
class COperationFeedback;
struct SContinueScope;

// Starts the workers of a hash engine of the run's own and answers it, for the CCalculateThreadsGuard
// that stops them; the process-wide engine stays in direct mode (answers null). A failed start leaves
// the engine hashing on the calling threads.
CCalculate* startOwnHashWorkers(CCalculate* calculator);

// Brings the storage description at `location` (in the computer folder `computerFolder`) up for a run:
// finishes an unfinished computer transaction (readOnly, for verifications and restores, which never
// change a storage: reports it and leaves it as it is), loads the description (a missing file: level 2,
// "cannot load backup storage, %s" with the location), writes "backup destination version: %i"
// (level 1), checks the password against the engine's options and application feedback, and sets the
// options' nodes mode and node write mode from the description and the storage. Failures of the
// rollback and the password check get `prefix` in front; those of the load come as they are. A failure
// leaves the options' nodes modes as they were.
void loadRunDescription(CBackup& engine, CBackupDestination& destination, const TString& computerFolder,
                        const TString& location, const char* prefix, bool readOnly, EErrorCode& status);

// Where a run that never changes the storage (a verification, a restore) reads the storage description
// `location` of the computer folder `computerFolder`: at its own place, or, while an unfinished
// transaction of the computer folder keeps the committed description in its rollback folder (the new
// one at its place may be cut short or empty), that copy; `location` is changed to it and "backup
// storage description read from %s" (level 0) said. A journal too damaged to read leaves only the copy's
// name to go by: a complete copy there is the committed description. calculator and feedback may be
// null. A failed look-up is returned and leaves `location`.
void committedDescriptionPath(CBaseFileSystem* storage, CCalculate* calculator, COperationFeedback* feedback,
                              const TString& computerFolder, TString& location, EErrorCode& status);

// Resumes the walk from the continue state the continue decision accepted (the engine's
// continueFolder); its failure gets `prefix`. `finished` (a state of a backup pass read by its
// estimate) means there is no walk: "operation finished and read from continue file" is written
// (level 0) and the status cleared.
void resumeRunWalk(CBackup& engine, bool finished, const char* prefix, EErrorCode& status);

// Where a walk that left folders is saved: the engine's continue scope, the storage's ticket, the
// operation, and the guard of the continue file the run resumed from (see saveContinueFile).
struct SContinueSave {
  const SContinueScope& m_scope;
  TString m_ticket;
  int32_t m_operation;
  CDeleteNodeGuard& m_continueGuard;
  CFlushGroup* m_flushes = nullptr;  // what the walk wrote and has not flushed yet (null: nothing)
};

// Opens a commit group (filesystem/flushgroup.h) on the engine's storage for the walk of a run that
// changes it (a backup, a deletion; nothing for an estimate): the folder transactions of the workers
// that wait for a flush at the same moment share it. Nothing waits in the group past the call that
// asked for the flush, so no continue file and no end of the run names unflushed data. The file-system
// flush is allowed only for a storage of local paths, which are the disk's. The owner keeps `commits`
// until the walk's workers are done.
// With `holdCommits` the group also holds the folder transactions' commits in groups of the engine's
// m_commitGroupSize (CBackup.h); its owner flushes it before anything names what they wrote.
void openStorageCommitGroup(CBackup& engine, CFlushGroup& commits, bool holdCommits = false);

// Waits for the workers of the walk, then flushes what they left in `save.m_flushes`. A failure gets
// `prefix`; when the walk left folders and the run may resume (`mayResume`, and the scope has a
// continue state), the state is saved as the continue file of the operation with the storage's
// ticket, and a failed save is merged into the failure. A failed flush fails the run and saves no
// continue file: it would name folders as done whose files a power cut could take.
void finishRunWalk(CBackup& engine, const SContinueSave& save, bool mayResume, const char* prefix,
                   EErrorCode& status);

// The warning for a storage whose root other accounts may enter or read ("backup storage %s is open to
// other accounts (mode %04o): make it 0700 so that only its owner reads it", the location without a
// password), or "" when only its owner may, when the root is missing, or when its kind gives no modes
// (only local folders, shares, SSH storages and the helper daemon's do).
TString storageAccessWarning(CBaseFileSystem& storage, const TString& location);
