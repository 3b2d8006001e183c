// The continue state: what an interrupted backup, restore, deletion or verification leaves for the next
// run of the same operation of the same job, so that the run resumes the walk from its pending folders
// when nothing that matters has changed. Every engine holds one as its member; it is written only at the
// end of an interrupted run, read at the start of the next run of that operation, and deleted once a
// resumed run is over or when it may not be used.
//
// The file: "~/Library/Application Support/tessaly/<job name escaped>.continue.<operation>"
// (continueFilePath), a settings file in the plain frame, never compressed or encrypted, written 0600.
// Top-level fields in the order written: 'a' m_mode, 'h' m_nextItem (group), 'c' m_statistic (80 bytes:
// the ten counters), 'd' m_option (group), 'g' m_matchList (match-list group), 'k' m_folderChanges
// (group), 'l' m_monitor (group), 'm' m_backupTicket, 'o' m_folderSizes (group), 'p' the folder modes a
// restore owes (m_folderModes: per folder its target path and its mode). Group layouts: see SContinue.cpp.
//
// The storage password is never written: the options' field 'c' holds the SHA-256 digest of a random
// per-file salt followed by the password, and field 'v' the salt (passwordMatches compares a running
// password with them). A read leaves m_option.m_storagePassword empty.
//
// Reading: a missing field leaves its member as it was (readers reset first, so it reads back as the
// reset value); a map is emptied before it is read. The monitor group's field 'e' is skipped.
//
// Threads: one engine's thread at a time; while workers run they change m_nextItem only under m_lock.
#pragma once

#include <cstdint>

#include "engine/kit/CBackupOption.h"
#include "engine/kit/CFolderModes.h"
#include "engine/kit/CFolderSizes.h"
#include "engine/kit/CMatchList.h"
#include "engine/kit/CStatistic.h"
#include "engine/records/CNextItemTree.h"
#include "engine/records/nodefields.h"
#include "engine/records/recordfields.h"
#include "filesystem/CChangeMonitor.h"
#include "filesystem/CFolderChanges.h"
#include "filesystem/TSettingsFile.h"
#include "foundation/CTyCriticalSection.h"

// The folder of continue files and the mode they are written with.
constexpr const char* kContinueFolder = "~/Library/Application Support/tessaly";
constexpr int kContinueFileMode = 0600;

// "~/Library/Application Support/tessaly/" + escapeNameHex(jobName) + the operation's suffix
// (".continue.backup", ".continue.restore", ".continue.delete", ".continue.verify"; ".continue" for
// operationNone and any other code).
TString continueFilePath(int32_t operation, const TString& jobName);
// "backup", "restore", "delete", "verify", "none", else "unknown".
const char* continueOperationName(int32_t operation);

struct SContinue : public IFileSerialize<SContinue> {
  SContinue();
  SContinue(const SContinue&) = delete;
  SContinue& operator=(const SContinue&) = delete;

  // Empties the change list, the monitor's state, the next-item tree (and its prefix), the owed folder
  // modes and the match list; m_mode 4; the counters 0; fresh options and no password digest. The
  // ticket and the sizes are left alone.
  void reset();

  // Writes the record (see IFileSerialize) with a new salt and the digest of the options' password in
  // place of the password. After a successful write the file's mode is set to 0600.
  void serialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                 CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback, EErrorCode& status,
                 bool overwrite, bool sync) override;

  // Whether `password` is the password whose digest the record holds (an empty digest matches only
  // the empty password of a record that never had a digest written).
  bool passwordMatches(const TString& password) const;

  template <class TVisitor>
  void fieldList(TVisitor& visit);

  TString m_backupTicket;             // the storage's ticket of the interrupted run
  int32_t m_mode = operationNone;     // the operation code
  CNextItemTree m_nextItem;           // the pending folders
  CStatistic m_statistic;             // the run's counters when it stopped
  CBackupOption m_option;             // the run's options (password not kept; see above)
  CMatchList m_matchList;             // backup selection of a backup, restore selection of a restore
  CFolderChanges m_folderChanges;     // the run's change list
  CFolderSizes m_folderSizes;         // the estimate's folder sizes
  CFolderModes m_folderModes;         // the folder modes a stopped restore still owes
  CMacMonitor m_monitor;              // the change monitor's state (never started)
  CTyCriticalSection m_lock;          // guards m_nextItem while workers run; not stored
  TString m_passwordSalt;             // 16 random bytes of the last write or read
  TString m_passwordDigest;           // SHA-256 of salt + password
};

// ---- the stored forms of the members that are not records of this layer --------------------------

// The ten counters as one 80-byte value.
size_t fieldSize(const CStatistic& value);
uint8_t* writeField(uint8_t* out, uint8_t tag, const CStatistic& value);
bool readField(const uint8_t* field, size_t fieldLength, CStatistic& member);

// The monitor group's field 'e': 80 bytes of an empty set on writing; skipped on reading.
struct SMonitorPadding {};
size_t fieldSize(const SMonitorPadding& value);
uint8_t* writeField(uint8_t* out, uint8_t tag, const SMonitorPadding& value);
bool readField(const uint8_t* field, size_t fieldLength, SMonitorPadding& member);

size_t fieldSize(const map<TString, SChangesNode>& value);
uint8_t* writeField(uint8_t* out, uint8_t tag, const map<TString, SChangesNode>& value);
bool readField(const uint8_t* field, size_t fieldLength, map<TString, SChangesNode>& member);
size_t fieldSize(const map<TString, SChangesFolder>& value);
uint8_t* writeField(uint8_t* out, uint8_t tag, const map<TString, SChangesFolder>& value);
bool readField(const uint8_t* field, size_t fieldLength, map<TString, SChangesFolder>& member);
size_t fieldSize(const map<TString, SSizesFolder>& value);
uint8_t* writeField(uint8_t* out, uint8_t tag, const map<TString, SSizesFolder>& value);
bool readField(const uint8_t* field, size_t fieldLength, map<TString, SSizesFolder>& member);

// The stored fields of each group, one list per type, in the order written. TStoredFields<T> makes a
// group (or a map's record value) of any type with such a list.
template <class T>
struct TStoredFields {
  explicit TStoredFields(T& value) : m_value(value) {}
  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    storedFields(visit, m_value);
  }
  T& m_value;
};

template <class TVisitor>
void storedFields(TVisitor& visit, SChangesNode& value) {
  visit('b', value.m_recursively);
}

template <class TVisitor>
void storedFields(TVisitor& visit, SChangesFolder& value) {
  visit('a', value.m_nodes);
  visit('b', value.m_folders);
}

template <class TVisitor>
void storedFields(TVisitor& visit, CFolderChanges& value) {
  TStoredFields root(value.m_root);
  visit.group('a', root);
  TStoredFields folder(value.m_folder);
  visit.group('b', folder);
  visit('c', value.m_fullChange);
  visit('d', value.m_eventNumbers);
}

template <class TVisitor>
void storedFields(TVisitor& visit, CChangeMonitor& value) {
  visit('a', value.m_startEvents);
  visit('b', value.m_handledDevices);
  visit('c', value.m_lastEvents);
  TStoredFields changes(value.m_collectedChanges);
  visit.group('d', changes);
  SMonitorPadding padding;
  visit('e', padding);
}

template <class TVisitor>
void storedFields(TVisitor& visit, SSizesFolder& value) {
  visit('b', value.m_sizeFolders);
  visit('c', value.m_size);
}

template <class TVisitor>
void storedFields(TVisitor& visit, CFolderSizes& value) {
  TStoredFields root(value.m_rootSizes);
  visit.group('b', root);
  visit('c', value.m_flag);
  visit('d', value.m_counter);
}

template <class TVisitor>
void storedFields(TVisitor& visit, CCopyFolderTransactions& value) {
  visit('a', value.m_commitedCopyFolderTransactions);
  visit('b', value.m_toCommitCopyFolderTransactions);
}

template <class TVisitor>
void storedFields(TVisitor& visit, CCopyOption& value) {
  visit('a', value.m_bfullScan);
  visit('c', value.m_transactionId);
  visit('d', value.m_namespaceMode);
  visit('e', value.m_bcopyLinks);
  visit('g', value.m_generation);
  visit('h', value.m_bmoveFoldersToHistory);
  visit('i', value.m_bnoLinks);
  visit('j', value.m_bnoFolderHistory);
  visit('k', value.m_bcopyFlag);
  visit('l', value.m_bmoveFilesToHistory);
  visit('m', value.m_bnoFileHistory);
  TStoredFields transactions(value.m_copyFolderTransactions);
  visit.group('o', transactions);
  visit('p', value.m_bsmallFilesInZips);
  visit('q', value.m_bsmallFoldersInZips);
  visit('t', value.m_smallFilesInZips);
  visit('r', value.m_smallFoldersInZips);
}

template <class TVisitor>
void storedFields(TVisitor& visit, SDeleteOption& value) {
  visit('a', value.m_generations);
  visit('c', value.m_bfullScan);
  visit('e', value.m_runValue);
}

template <class TVisitor>
void storedFields(TVisitor& visit, SVerifyOption& value) {
  visit('a', value.m_brepair);
  visit('b', value.m_bcompleteCheck);
}

template <class TVisitor>
void storedFields(TVisitor& visit, SRestoreOption& value) {
  visit('a', value.m_generation);
  visit('b', value.m_target);
  visit('c', value.m_breplace);
}

// The options group; 'c' and 'v' carry the password digest and its salt of the continue state, 'w'
// whether the storage uses random item names (a file without it never resumes such a job).
struct FContinueOption {
  FContinueOption(CBackupOption& value, TString& digest, TString& salt)
      : m_value(value), m_digest(digest), m_salt(salt) {}
  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_value.m_storageLocation);
    visit('b', m_value.m_storageUser);
    visit('c', m_digest);
    visit('d', m_value.m_bestimate);
    visit('e', m_value.m_bsecondFlag);
    TStoredFields copy(m_value.m_copyOption);
    visit.group('f', copy);
    TStoredFields deletion(m_value.m_deleteOption);
    visit.group('g', deletion);
    TStoredFields verify(m_value.m_verifyOption);
    visit.group('h', verify);
    visit('i', m_value.m_partSize);
    TStoredFields restore(m_value.m_restoreOption);
    visit.group('j', restore);
    visit('k', m_value.m_generations);
    visit('m', m_value.m_nodesMode);
    visit('t', m_value.m_verifyMode);
    visit('u', m_value.m_nodeFileRecovery);
    visit('v', m_salt);
    visit('w', m_value.m_brandomNames);
  }
  CBackupOption& m_value;
  TString& m_digest;
  TString& m_salt;
};

template <class TVisitor>
void SContinue::fieldList(TVisitor& visit) {
  visit('a', m_mode);
  visit.group('h', m_nextItem);
  visit('c', m_statistic);
  FContinueOption option(m_option, m_passwordDigest, m_passwordSalt);
  visit.group('d', option);
  visit('g', m_matchList);
  TStoredFields changes(m_folderChanges);
  visit.group('k', changes);
  TStoredFields monitor(m_monitor);
  visit.group('l', monitor);
  visit('m', m_backupTicket);
  TStoredFields sizes(m_folderSizes);
  visit.group('o', sizes);
  visit('p', m_folderModes.m_modes);
}
