// The continue files of an engine: where an operation's continue state is saved when its run is
// interrupted, how the next run of that operation decides whether it may resume from it, and how the
// file is removed. The state itself is engine/records/SContinue.h.
//
// Each function works on one engine's continue state and file systems, named by SContinueScope, on the
// engine's operation thread while no worker runs.
#pragma once

#include <cstdint>

#include "engine/kit/CBackupOption.h"
#include "engine/kit/CDeleteNodeGuard.h"
#include "engine/kit/CMatchList.h"
#include "engine/records/SContinue.h"
#include "foundation/EErrorCode.h"

class CBaseFileSystem;
class CCalculate;
class COperationFeedback;

// What the continue functions work with; nothing is owned.
struct SContinueScope {
  SContinue* m_continue = nullptr;            // the engine's continue state
  CBaseFileSystem* m_localFileSystem = nullptr;  // the engine's local file system (the files' home)
  CCalculate* m_calculate = nullptr;          // the engine's hash engine (null: the process-wide one)
  COperationFeedback* m_feedback = nullptr;   // the job's feedback (may be null)
  TString m_jobName;
  const CBackupOption* m_option = nullptr;    // the running options
  const CMatchList* m_backupSelection = nullptr;   // compared for a backup
  const CMatchList* m_restoreSelection = nullptr;  // compared for a restore
};

// The continue file of the operation, "~" expanded; false (and a level-2 status "cannot load settings %s,
// path is not valid") when the path does not check out.
bool continueFileLocation(const SContinueScope& scope, int32_t operation, TString& path, EErrorCode& status);

// Deletes the operation's continue file (a missing file is no failure). Failure: "cannot delete continue
// file" in front of the file system's message.
void deleteContinueFile(const SContinueScope& scope, int32_t operation, EErrorCode& status);

// Writes the continue state with the storage's ticket: the state (plain frame, no key, mode 0600; the
// password kept only as a salted digest) goes to "<path>.tmp", flushed, is renamed over the previous
// file and the folder is flushed, so that a kill or a power cut at any point leaves the previous file or
// the new one. The file the run continued from (the guard's path, which is emptied) is then deleted
// when the new file did not replace it. A failure of any step ends the save with it and leaves no file
// at the path and none the run continued from (the next run starts over).
void saveContinueFile(const SContinueScope& scope, const TString& ticket, int32_t operation, CDeleteNodeGuard& guard,
                      EErrorCode& status);

// Reads the operation's continue file into the state and decides whether the run may resume from it.
//   - no file: both answers false, status cleared, nothing deleted;
//   - a file that cannot be read (an I/O failure): the reader's failure; the file stays;
//   - a damaged file (its frame or digest check fails): "cannot continue from file: %s" with the
//     reader's message, the file is deleted and the run starts over;
//   - every failing check writes its line (level 0; "backup options changed" at most once) and the file
//     is deleted (a failed delete is the failure); the state is reset;
//   - a state of the backup pass read by its estimate: resume and finished true, the file stays;
//   - otherwise resume true, "continue from file", and the guard's path set to the file, so that the
//     run's end removes it.
// "continue file read %s" is written (level 1) whenever a file was read.
void continueFromFile(const SContinueScope& scope, const TString& ticket, int32_t operation, bool& resume,
                      bool& finished, CDeleteNodeGuard& guard, EErrorCode& status);

// True for a reader's failure that says the file itself is damaged (frame or digest check), not that it
// could not be read.
bool isBrokenContinueFile(const EErrorCode& status);

// Whether the stored options differ from the running ones in what a resumed run of the operation relies
// on (the running password is compared with the stored digest).
bool continueOptionsDiffer(const SContinue& stored, const CBackupOption& running, int32_t operation);
