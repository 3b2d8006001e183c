// The options of one engine operation of one job: where the storage is and how to log in, whether the run
// only estimates, the storage's key, how records and node files are written, and one block of settings per
// kind of operation. Every engine embeds one; the job list fills it from the job's settings and storage,
// and the runs write their per-run state into it (generation, scan mode, node-file prefix), so that the
// worker threads and the continue state see one record.
//
// Member names follow the continue-state file's names where it stores a member.
//
// Threads: the run sets its per-run members before its workers start; the workers only read them while
// it lasts. The two maps of CCopyFolderTransactions are written while workers run: every access to them
// takes that record's lock.
#pragma once

#include <cstdint>

#include "foundation/CStorageLocation.h"
#include "foundation/CTyCriticalSection.h"
#include "foundation/TString.h"
#include "foundation/array.h"
#include "foundation/map.h"

// Operation numbers: they name the continue files and select the mode of the worker engine.
enum EBackupOperation : int32_t {
  operationBackup = 0,  // a backup and its estimate
  operationRestore = 1,
  operationDelete = 2,  // the deletion of generations
  operationVerify = 3,
  operationNone = 4,
};

// The folder transactions of a run on a storage with flat node records.
class CCopyFolderTransactions {
 public:
  CCopyFolderTransactions() = default;
  CCopyFolderTransactions(const CCopyFolderTransactions&) = delete;
  // Copies both maps (each under its source's and this record's lock); keeps m_copyFolderTransaction.
  CCopyFolderTransactions& operator=(const CCopyFolderTransactions& other);

  CTyCriticalSection m_lock;  // guards the two maps
  // This run's folder-transaction identifier: the storage description's counter with 1 added to its upper
  // 32 bits and the lower 32 bits cleared; all bits set until a run sets it.
  uint64_t m_copyFolderTransaction = ~0ull;
  map<uint64_t, bool> m_commitedCopyFolderTransactions;   // committed, as the storage description lists them
  map<uint64_t, bool> m_toCommitCopyFolderTransactions;   // this run's, added to that list by its commit
};

// The backup's own settings and per-run state.
class CCopyOption {
 public:
  CCopyOption() = default;
  CCopyOption(const CCopyOption&) = delete;
  // Copies every member but the lock, m_nodeFileNumber, m_nodePrefix, m_bcopyFlag and the copy-folder
  // transaction number, which keep the target's values.
  CCopyOption& operator=(const CCopyOption& other);

  CTyCriticalSection m_lock;        // guards the counting of m_nodeFileNumber
  int64_t m_nodeFileNumber = 0;     // node files written under this run's prefix folder
  int64_t m_nodePrefix = 0;         // number of this run's prefix folder "prefix_%lli" in ".computer"
  bool m_bfullScanRequested = false;  // the user asked for a full scan: the run deletes its continue file
  bool m_bfullScan = false;         // this run scans every folder instead of trusting the change lists
  int64_t m_generation = -1;        // generation number of this backup run
  uint64_t m_transactionId = ~0ull; // the next generation (generation + 1), on storages of nodes mode below 2
  bool m_bcopyFlag = true;          // replace flag of the uploads; no engine step decides by it
  int32_t m_namespaceMode = 0;      // the storage's name rules
  bool m_bcopyLinks = true;         // symbolic links are stored as links
  bool m_bmoveFoldersToHistory = true;  // an older folder version is moved into the history
  bool m_bmoveFilesToHistory = true;    // the same for files
  bool m_bsmallFilesInZips = true;      // small files are packed into zip files
  bool m_bsmallFoldersInZips = true;    // small folders are packed into zip files
  bool m_bnoLinks = false;              // forces m_bcopyLinks off
  bool m_bnoFolderHistory = false;      // forces m_bmoveFoldersToHistory off
  bool m_bnoFileHistory = false;        // forces m_bmoveFilesToHistory off
  int32_t m_smallFilesInZips = -1;      // -1: follow the job's flag; 0 or 1 forces m_bsmallFilesInZips
  int32_t m_smallFoldersInZips = -1;    // -1: follow the job's flag; 0 or 1 forces m_bsmallFoldersInZips
  CCopyFolderTransactions m_copyFolderTransactions;
};

// The deletion of generations.
struct SDeleteOption {
  array<int64_t> m_generations;     // the generations to delete
  bool m_bfullScanRequested = false;
  bool m_bfullScan = false;         // the deletion walks everything
  int64_t m_runValue = -1;          // set and compared by the deletion
};

// The verification.
struct SVerifyOption {
  bool m_brepair = false;           // the verification also restores broken nodes
  bool m_bcompleteCheck = false;    // cleared by the dispatcher when it starts work; compared on resume
  map<int64_t, bool> m_generations; // the generations to verify, used as a set
};

// The retention rules of a delete-and-backup; a value of 0 switches its rule off.
struct SDeleteAndCopyOption {
  int32_t m_deleteAfterMonths = 0;        // delete versions older than this many months
  int32_t m_monthlyAfterMonths = 0;       // leave one version a month after this many months
  int32_t m_dailyAfterDays = 0;           // leave one version a day after this many days
  int32_t m_minutesAfterMinutes = 0;      // leave one version per minutes span after this many minutes
  int32_t m_deleteAfterMinutes = 0;       // delete versions older than this many minutes
  bool m_bdeleteOnly = false;             // do not back up after deleting
};

// The restore.
struct SRestoreOption {
  int64_t m_generation = -1;  // generation to restore; -1 is the present state
  TString m_target;           // restore target; empty: the items' own places
  bool m_breplace = true;     // replace flag of the transfers
};

// The information query.
struct SInfoOptions {
  bool m_bflag = false;  // kept and copied; no engine step decides by it
};

class CBackupOption {
 public:
  CBackupOption() = default;
  // A copy made as by assignment into a default record (so its node prefix, node file number, copy flag
  // and copy-folder transaction number are the defaults).
  CBackupOption(const CBackupOption& other) { *this = other; }
  // Copies the options as a whole except the per-run node-file state (see CCopyOption's assignment);
  // no lock is copied.
  CBackupOption& operator=(const CBackupOption& other);

  TString m_storageLocation;        // the storage URL or absolute path
  TString m_storageUser;            // user name for the storage
  TString m_storagePassword;        // password for the storage's server
  array<int64_t> m_generations;     // the storage's generations, newest first, as the last run read them
  bool m_bestimate = false;         // the run only estimates what a backup would transfer
  bool m_bsecondFlag = true;        // saved with the continue state and compared when resuming
  TString m_encryptionPassword;     // password of an encrypted storage, as the user or the keychain gave it
  TString m_encryptionKey;          // key derived from the password; non-empty: the storage is encrypted
  bool m_brandomNames = false;      // a storage's first ticket gives it encrypted item names
  int32_t m_partSize = 0x3090000;   // small-folder limit (50,921,472 bytes); also the restore's transfer unit
  uint32_t m_verifyMode = 0;        // verify bits: 1 node files, 2 file bodies, 4 re-upload
  uint32_t m_nodeFileRecovery = 3;  // node write mode of the run: 2 or 3
  int32_t m_nodesMode = 0;          // ENodesMode of the storage (engine/format/storageformat.h)
  CCopyOption m_copyOption;
  SDeleteOption m_deleteOption;
  SVerifyOption m_verifyOption;
  SDeleteAndCopyOption m_deleteAndCopyOption;
  SRestoreOption m_restoreOption;
  SInfoOptions m_infoOptions;

  // m_storageLocation parsed. The value handed over by setStorageLocation (the job list's storage
  // entry parsed it when the list was read) answers while its text is m_storageLocation byte for
  // byte; a text assigned since is parsed here, so no old value is ever answered. Changes nothing: any
  // thread that may read the option may call it.
  CStorageLocation storageLocation() const;
  // Sets m_storageLocation to the value's text and keeps the value.
  void setStorageLocation(const CStorageLocation& location);

 private:
  CStorageLocation m_parsedStorage;
};
