// "backup.destination": the storage's description of one computer's backup, in the folder ".computer"
// at the storage root. It says whose backup the storage holds, which generations exist and when each
// was made, the storage's counters, its name rules and abilities, the layout of its node records, the
// storage's random ticket, the ticket that checks the storage password, the bookkeeping of deletion
// runs and copy-folder transactions, and the change states that let a backup skip unchanged folders.
//
// Stored form: a settings file in the plain frame, never encrypted; the reader also accepts a file in
// the compressed frame. Top-level fields in the order written: 'a' m_computerId, 'b' m_computerName,
// 'c' m_generationList, 'e' m_changeStates, 'g' m_encryptionTicket, 'f' m_pendingDeletes,
// 'k' m_storageSize, 'm' m_lastBackupTime, 'q' m_namespaceMode, 'r' m_generationTimes,
// 'v' m_deletingGenerations, 'w' m_deleteRun, 'y' m_nextGeneration, 'z' m_backupTicket,
// 's' m_abilities, 't' m_nodesMode, 'o' m_nextPrefix, 'x' m_storageInfo (group: 'a', 'b', 'c' the run
// totals, 'd' committed transactions, 'e' transaction counter, 'f' version). Codecs of the containers:
// engine/records/recordfields.h.
//
// Reading: an absent string or number keeps the member's value; an absent array, map, list or match
// tree reads back empty; an absent group 'x' leaves m_storageInfo untouched. The members change only
// once the whole file has been read and checked.
//
// Threads: no lock; each operation makes its own object on its own thread.
#pragma once

#include <cstdint>

#include "engine/records/CChangeState.h"
#include "engine/format/storageformat.h"
#include "engine/records/recordfields.h"
#include "filesystem/TSettingsFile.h"
#include "foundation/list.h"

class IStoragePasswords;
class CBackupOption;

// The highest storage format this version reads and writes.
constexpr int32_t kBackupStorageVersion = 2;

// The storage's totals and transaction bookkeeping (group 'x').
struct SStorageInfo {
  int64_t m_runTotal1 = 0;  // sums of the runs' statistics counters 5, 6 and 7; nothing reads them back
  int64_t m_runTotal2 = 0;
  int64_t m_runTotal3 = 0;
  TTransactionSet m_committedTransactions;      // copy-folder transactions committed on the storage
  uint64_t m_copyFolderTransactionCounter = 0;  // the last run's first copy-folder transaction number
  // The storage format: a new record starts at the current one; a record read without the field was
  // written before versions (0).
  int32_t m_version = kBackupStorageVersion;

  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_runTotal1);
    visit('b', m_runTotal2);
    visit('c', m_runTotal3);
    visit('d', m_committedTransactions);
    visit('e', m_copyFolderTransactionCounter);
    visit('f', m_version);
  }
};

// Bits of m_abilities.
constexpr uint32_t abilityProbed = 0x1;
constexpr uint32_t abilityNoLinks = 0x2;
constexpr uint32_t abilityNoFolderRename = 0x4;
constexpr uint32_t abilityNoFileRename = 0x8;

class CBackupDestination : public TSettingsFile<CBackupDestination> {
 public:
  // fileSystem: the storage's; calculate: the hash engine; feedback: the operation's (each not owned,
  // may be null but the file system). location: <storage root>/.computer/backup.destination.
  CBackupDestination(CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                     const TString& location);

  // Reads the record and applies the version and ticket rules:
  //   - a missing or empty file is a new record of version 2 (m_bloaded false; nothing is written);
  //   - without generation times the generation numbers stand in for them and m_nextGeneration is
  //     the newest generation plus 1 (0 without generations);
  //   - a record without a ticket gets a new one, and a record read from its file is saved at once;
  //   - a version above kBackupStorageVersion fails with "This backup storage was created with newer
  //     Tessaly version. Backup storage version %i, Maximum supported backup storage version %i" (the
  //     members then hold the stored values).
  // Failures: "cannot load settings %s, path is not valid"; the reader's ("cannot deserialize, ..."),
  // the members unchanged; a failed ticket with "cannot load backup destination, " in front; the
  // failure of the immediate save unchanged.
  void load(EErrorCode& status) override;
  // save: the settings-file save (its folder made first; "cannot save settings %s, not a valid path").

  // Reads a file in the plain frame and, when that fails, in the compressed frame; the first failure
  // is returned when neither reads. Containers absent from the file read back empty.
  void deserialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                   CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                   EErrorCode& status) override;

  // The node-file mode an operation on this storage works in: 0 for the per-folder modes 0 and 1, the
  // stored mode for the flat ones. Any thread.
  int32_t operationNodesMode() const { return ::operationNodesMode(m_nodesMode); }

  // Binds the storage password to the loaded record. `name` is the description's full path (the
  // storage URL, "/.computer/backup.destination"): the keychain entry and the storage named in the
  // password request. An empty password in the options is first looked up in the keychain. A record
  // without an encryption ticket gets one for the password's key (the keychain keeps the password, even
  // an empty one; with the random-names option the namespace word becomes exactly 4); the ticket
  // reaches the storage only when the caller saves the record. Otherwise the key must prove itself
  // against the ticket: a storage that the empty key proves is unencrypted (detail line, key emptied,
  // password text kept); else the user is asked until a password proves itself (it is then kept in the
  // keychain). On success the options' encryption key holds the storage's key (empty: unencrypted) and
  // their encryption password the accepted password.
  // Failures: a cancelled request, level 2 "password is not valid for this backup storage"; a stop
  // asked through the feedback before a request (its status); the key derivation's and the cipher's,
  // unchanged. The application feedback may block the calling thread until the interface answers.
  void checkPassword(const TString& name, CBackupOption& options, COperationFeedback* feedback,
                     IStoragePasswords* application, EErrorCode& status);

  // The numbering of deletion runs: a run that starts while the last one finished (m_deleteRun 0 or
  // below) takes 1 minus that number (0 gives 1, -1 gives 2); an unfinished run keeps its number, so a
  // resumed run goes on under it. Answers the run's number.
  int64_t beginDeleteRun();
  // The run finished: its number is negated.
  void finishDeleteRun();

  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_computerId);
    visit('b', m_computerName);
    visit('c', m_generationList);
    visit('e', m_changeStates);
    visit('g', m_encryptionTicket);
    visit('f', m_pendingDeletes);
    visit('k', m_storageSize);
    visit('m', m_lastBackupTime);
    visit('q', m_namespaceMode);
    visit('r', m_generationTimes);
    visit('v', m_deletingGenerations);
    visit('w', m_deleteRun);
    visit('y', m_nextGeneration);
    visit('z', m_backupTicket);
    visit('s', m_abilities);
    visit('t', m_nodesMode);
    visit('o', m_nextPrefix);
    visit.group('x', m_storageInfo);
  }

  TString m_backupTicket;              // Base64 of 32 random bytes; a continue file must carry the same
  TString m_computerId;                // the owning computer's identifier (32 raw bytes); empty: not set up
  TString m_computerName;              // that computer's name when the storage was set up
  TString m_encryptionTicket;          // the password check: marker and random text, encrypted
  TGenerationArray m_generationList;   // generations on the storage, newest first
  int64_t m_nextGeneration = 0;        // the generation the next backup takes
  TGenerationArray m_generationTimes;  // seconds from the epoch of each generation, newest first
  TGenerationArray m_deletingGenerations;  // an unfinished deletion run's generations
  TPathMap m_pendingDeletes;           // storage paths the next deletion run removes; keys mean nothing
  int64_t m_storageSize = 0;           // bytes of the backup on the storage
  int64_t m_lastBackupTime = -1;       // last completed backup; -1: never
  int64_t m_deleteRun = 0;             // deletion run number: positive while unfinished, negated after
  uint32_t m_namespaceMode = 0;        // the storage's name restrictions
  uint32_t m_abilities = 0;            // ability* bits found by probing
  int32_t m_nodesMode = nodesmode_perfolder;  // ENodesMode: the layout of the node records
  int64_t m_nextPrefix = 0;            // number of the next "prefix_%lli" folder
  list<CChangeState> m_changeStates;   // change states by selection
  SStorageInfo m_storageInfo;
};
