// The backup engine for one operation of one job on one storage. What it holds (the job's local file
// system, the storage file system, the job's selections and options, the change list collected by the
// volume monitor, and the guard that keeps two operations from running on one engine at once) is its
// CEngineState. A plain CBackup serves the storage set-up and the storage check, which never walk a
// tree; the worker-thread engine (CBackupThreads) derives from it and runs the walk's virtual
// operations on its pool of workers.
//
// Every engine operation that works on the storage opens a CReentrantScope first (a second entry fails
// at once instead of waiting) and ends through CFileSystemGuard scopes that release the file systems'
// connections.
//
// Threads: one operation at a time. The folder changes and the monitor are shared with the monitor's
// event thread under their own locks. The feedback pointers are set only while no operation runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "engine/walk/CEngineState.h"
#include "foundation/EErrorCode.h"

class CBackupDestination;
class CCalculate;
class CHistoryFileSystem;
class COperationFeedback;
class ITransOperExecutor;
struct SContinueScope;

// Enters the guard for the life of the scope: when the guard is already entered the status gets
// "Internal Tessaly problem: Reentrant guard. Ask the support" at level 2 and the scope owns nothing;
// otherwise the scope owns the guard and leaves the status alone. A scope that owns the guard leaves it
// when it ends.
class CReentrantScope {
 public:
  CReentrantScope(CGuardReentrant& guard, EErrorCode& status);
  ~CReentrantScope();
  CReentrantScope(const CReentrantScope&) = delete;
  CReentrantScope& operator=(const CReentrantScope&) = delete;
  bool owns() const { return m_pGuard != nullptr; }

 private:
  CGuardReentrant* m_pGuard = nullptr;
};

// Releases a file system's connections (its destroy operation) when the scope ends; the result is
// added to the given status when one is given.
class CFileSystemGuard {
 public:
  CFileSystemGuard(CBaseFileSystem* fileSystem, EErrorCode* status = nullptr)
      : m_pFileSystem(fileSystem), m_pStatus(status) {}
  ~CFileSystemGuard();
  CFileSystemGuard(const CFileSystemGuard&) = delete;
  CFileSystemGuard& operator=(const CFileSystemGuard&) = delete;

 private:
  CBaseFileSystem* m_pFileSystem;
  EErrorCode* m_pStatus;
};

class CBackup : public CEngineState {
 public:
  // Every member empty or at its default; neither pointer is owned.
  CBackup(COperationFeedback* feedback, CStatistic* statistic);
  // Releases the storage file system and stops the monitor (its status ignored).
  ~CBackup() override;
  CBackup(const CBackup&) = delete;
  CBackup& operator=(const CBackup&) = delete;

  // ---- the walk, implemented by the worker-thread engine ------------------------------------------
  // Resumes the walk of an interrupted operation. Here: fails with "CBackup does not support
  // continueFolder" (level 2).
  virtual void continueFolder(bool estimateDone, EErrorCode& status, COperationFeedback* feedback);
  // Queues one folder of the walk. Here: fails with "CBackup does not support copyFolder" (level 2).
  virtual void copyFolder(const TString& sourcePath, const TString& destinationPath, const TString& restorePath,
                          const TString& nodeFileName, int64_t carry, uint8_t mark, EErrorCode& status);
  // Starts the workers of the walk in a mode (an operation number). Here: clears the status.
  virtual void startThreads(EErrorCode& status, COperationFeedback* feedback, int32_t mode);
  // Waits for the workers; `interrupted` tells whether folders were left. Here: clears the status.
  virtual void finishThreads(bool& interrupted, EErrorCode& status);

  // Destroys the storage file system's connections and deletes it. Unless `releaseOnly`, makes a new
  // one for the storage location (an unknown location gives the null file system), sets it up with the
  // location, user and password and gives it the engine's feedback.
  void resetStorageFileSystem(bool releaseOnly);
  // Prepares the engine's file systems and the backup selection for an operation: the local file system
  // with the storage's user and password and the feedback, a new storage file system, and the backup
  // selection initialised on the local file system with the storage excluded. With `clearChanges` the
  // folder changes and the monitor's collection are emptied. Failures: the selection's, unchanged.
  void initHistoryFileSystem(bool clearChanges, EErrorCode& status);
  // Runs the include rules' device pass on the source anew, then fails with "source folder <path> does
  // not exist" when an item the backup selection includes is missing (an unmounted disk): a backup of
  // it would record its whole tree as deleted. Writes nothing; a failed look-up is returned as the
  // device pass gives it.
  void requireSources(EErrorCode& status);
  // Copies a job's settings into the engine that runs its operations (callers: only while that engine
  // runs no operation): name, storage URL, backup selection, restore list, the whole options, thread
  // number, job flags and application feedback; then sets up the engine's local file system with the
  // copied user and password and the job's feedback, and makes a new storage file system from the
  // copied options. The restore selection and the schedule stay the engine's own. Answers the engine.
  // Main thread.
  static CBackup* copySettings(CBackup* engine, CBackup* job);
  // Finishes an unfinished transaction of the storage's computer folder (".computer"; its journal in
  // ".savednodes", plain and uncompressed) before anything else touches the storage: rolls it back (or
  // forward) on the storage file system with every verification, telling so in detail lines. Then the
  // unfinished transactions of stored folders, which hold node records moved aside and partial bodies:
  // the root folder's always, every stored folder's after a backup that never committed (a change
  // state of the description still pending). Nothing is written before these roll-backs, so they work
  // on a full disk. A failed look-up is returned unchanged; a failed rollback is told and returned.
  // A damaged journal is recovered as CTransactionJournal::setAsideDamaged says. readOnly (the runs
  // that never change a storage: verifications, restores, information): an unfinished transaction
  // of the computer folder is only reported ("the storage holds an unfinished transaction in %s of an
  // interrupted backup, left as it is until the next backup", level 0), and nothing is rolled back.
  void rollbackComputerTransaction(const TString& computerFolder, CCalculate* calculator,
                                   COperationFeedback* feedback, EErrorCode& status, bool readOnly = false);

  // ---- storage probes and the storage check ----------------------------------------------------
  // Each probe works on the storage file system inside `probeFolder` (in runs: ".computer" at the
  // storage root), calls its setProbing with true first and with false at every end, and writes its
  // progress lines at level 0. A connection failure (a failure with the network flag, on a storage
  // without fs_webdav) ends a probe with that failure; the word then holds the bits found so far and
  // the test items of the interrupted step may stay. Every other failure is a finding: it sets its bit.
  //
  // The namespace word (storageflags.h ns_* bits, ns_randomnames never) of the names the storage
  // accepts: the Windows, terminal, spaces, CR/LF and trailing-dot names, and a 190-character folder
  // nested in one of the same name.
  void detectFileSystemNamespace(const TString& probeFolder, uint32_t& flags, EErrorCode& status);
  // The ability word (CBackupDestination.h ability* bits): whether links, folder renames and file
  // renames work; abilityProbed is set only when the probe ran to its end.
  void detectFileSystemAbilities(const TString& probeFolder, uint32_t& flags, EErrorCode& status);
  // Whether the storage accepts the last component N of `path`: the folder `path` is made and seen as
  // a folder, the file path/N made and (unless fs_nofilerename) renamed to path/N + "new"; the folder
  // is removed at the end. Only a connection failure fails (the items then stay).
  void testNamespaceName(const TString& path, bool& accepted, EErrorCode& status);
  // Looks at the storage of the options before it is chosen, writing nothing but the rollback of an
  // unfinished computer transaction. Results, set to false, false, true, empty and 0 once the engine's
  // guard is entered: whether it holds a backup (a description with an owner), whether it is
  // encrypted, whether this computer made it (identifiers compared byte for byte), the owner's name and
  // the stored size (both only for a backup). A missing ".computer" is success ("storage does not
  // exist"). Failures: the guard's (nothing else runs), a location that does not parse (its refusal;
  // nothing is looked at), the storage's, the description's; written as
  // one line (level 1 for a stop, else 0). The check leaves the storage file system made afresh and
  // released.
  void checkStorage(bool& exists, bool& encrypted, bool& fromThisComputer, TString& computerName, int64_t& size,
                    EErrorCode& status);

  // ---- the backup run ---------------------------------------------------------------------------
  // Backs up the backup selection to the storage of the options, or, with the options' estimate flag,
  // estimates what a backup would do (collecting the change list and the folder sizes for the backup
  // that follows). One operation under the engine's guard:
  //   - preparation: the storage's ".computer" must exist ("folder %s does not exist"); an unfinished
  //     computer transaction is finished; the description is loaded (a missing one makes the storage
  //     this computer's: probes, owner, ticket, nodes mode 3, an empty root node record); the password
  //     is checked; the run's generation, scan mode, name and copy rules are decided; in a backup the
  //     description is written with this selection's change state pending;
  //   - the walk: resumed from the job's continue file when the storage, options and selection are
  //     unchanged, else started at the selection's root with the worker threads (mode 0); a walk that
  //     ends with folders left saves the continue file;
  //   - the end: an estimate keeps its event numbers and folder sizes in the engine; a backup commits
  //     the description (generation first in the list, next generation + 1, a backup time in a second
  //     of its own, committed event numbers) in one transaction in ".computer".
  // Refusals (level 2, the run stops before the walk): another computer's storage, an incomplete
  // ability probe, broken or later generations, an unfinished deletion, a newer storage version. Other
  // failures carry "cannot estimate folder, " or "can not back up folder, " in front. A failure is
  // written as the run's last line (level 1 for a stop, else 0). Runs on the job's operation thread.
  void backupFolder(EErrorCode& status);
  // The engine's continue state and the scope of its files; false on an engine without one (a plain
  // CBackup), whose runs cannot walk.
  virtual bool runContinueScope(SContinueScope& scope);
  // The run's folder of flat node files (descriptions of nodes mode 2 or more): `used` tells whether
  // one was opened. The options' node file number becomes 0 and their node prefix the description's
  // counter, which grows by 1; outside an estimate ".computer/prefix_<n>" is made.
  void openNodesPrefix(CBackupDestination& description, bool& used, EErrorCode& status);
  // Gives back the run's prefix folder when no node file was written under it (`removed`): outside an
  // estimate the description's counter goes back by 1 and the empty folder is removed. Only a prefix
  // that openNodesPrefix opened in this run and that is the newest is given back, so a folder with
  // node files, or one that a later run uses, is never touched; the counter never goes to 0 ("Never
  // delete nodes with prefix 0", level 2, nothing removed). A folder that is not empty stays.
  void closeNodesPrefix(CBackupDestination& description, bool& removed, EErrorCode& status);
  bool m_bnodesPrefixOpen = false;  // openNodesPrefix opened m_option's node prefix in the running operation

  // Makes the storage file system for the location in place of createFileSystem when set; the engine
  // owns what it returns (null falls back to the factory). For callers that bring their own storage.
  std::function<CBaseFileSystem*(const TString& location)> m_storageMaker;

  // A backup's folder transactions commit in groups (filesystem/flushgroup.h, held commits): up to
  // this many at once (0 or 1: each commits by itself); a transaction held after the group's first
  // waited the window flushes the group however few it holds. The group is also flushed whole when
  // the walk's workers are done, before a continue file or the description names what it wrote; a
  // power cut before a group's flush loses its transactions, which the next run rolls back and redoes.
  uint64_t m_commitGroupSize = 16;
  std::chrono::milliseconds m_commitGroupWindow{200};

  // ---- deletion of generations, delete-and-backup, restore (CBackupDelete.cpp, CBackupRestore.cpp) --
  // Deletes the generations of m_option.m_deleteOption.m_generations from the storage (or, as an
  // estimate, only counts). The storage records the deletion while it is in progress ("pending
  // deletion"); an interrupted one resumes only when asked for the same generations. Refusals: a
  // storage of another computer, another unfinished deletion, no generation left, no description.
  void deleteBackup(EErrorCode& status);
  // A scheduled backup's run: an unfinished deletion first, then the storage's retention rules
  // (m_option.m_deleteAndCopyOption) and the deletion they select, then the backup (backupAfterDeletion)
  // unless "delete only" is set.
  void deleteAndBackupFolder(EErrorCode& status);
  // Restores m_restoreList at m_option.m_restoreOption's generation into its target (or, as an
  // estimate, only counts). A storage of another computer restores too.
  void restoreFolder(EErrorCode& status);
  // The backup step of delete-and-backup: backupFolder.
  virtual void backupAfterDeletion(EErrorCode& status);
  // Shows `generation` of the storage in `view` as the storage lays it out (CBackupRestoreMatchList.cpp):
  // reads the storage's description through the storage file system, proves the options' password
  // against it (asking through the application feedback) and initialises the view on the storage
  // file system (not owned by the view) with the storage's node-file mode, the root record "nodes.nds"
  // and the proven key. Failures ("cannot initiate restore match list, " in front): no storage file
  // system, the description's, "cannot read backup.destination - m_encryptionTicket is empty", the
  // password check's; the view is then emptied (no storage).
  void initRestoreMatchList(CHistoryFileSystem& view, int64_t generation, EErrorCode& status);
};
