// One operation of a storage transaction: copy a file or a byte range of a file, pack small files
// into a zip and copy it, rename, delete, write a record file. It carries what is needed to perform
// it, count it, check the stored result against SHA-256 digests, decide after a crash whether it was
// done, undo it, and finish a deletion that must wait until the transaction commits.
//
// Each step runs with the walk's STransStep: two storage folders, `m_folder`, the transaction folder
// (its items, its journal and its rollback folder), and `m_otherFolder`, where record files outside the
// transaction folder lie; `m_journalPlace` (0: journal and rollback folder in the folder's
// ".savednodes", 1: directly in the folder) also chooses which folder holds the file of a serialize
// operation: `m_folder` for 0, `m_otherFolder` for 1. "The item X of F" is F + "/" + X. What each kind
// does in each step is its unit's (engine/txn/transoperkinds.h, engine/txn/oper*.cpp).
//
// Steps and their order in a transaction (CTransactionJournal): `execute` for every operation in list
// order; `verify` for every operation when the verify mode asks for file bodies; at commit, on storages
// that cannot rename files, `deleteStep` from the last operation to the first; on recovery `rollback`
// from the last to the first, or `deleteStep` when the transaction is rolled forward. Each step ends
// with the same step of the operation's child.
//
// Every step takes the status last, fills it and clears it on success; a level of 2 or more is a
// failure. A failing step leaves the storage as far as it got; undoing it is the transaction's
// recovery. A stop (level 0x10) is never offered to the listener.
//
// Threads: the steps of different operations of one transaction run at the same time on the engine's
// worker threads; one operation is never run by two threads at once. Shared between them: the step
// record and what it points to: both file systems, the shared statistics (under its lock), the rollback
// folder's flag (under its lock), the list of files waiting for their flush (under its lock) and the
// calculator.
#pragma once

#include <cstdint>

#include "engine/txn/CTransactionStat.h"
#include "foundation/CCalculate.h"
#include "foundation/EErrorCode.h"
#include "foundation/SEncryptionParams.h"
#include "foundation/CTyCriticalSection.h"
#include "foundation/SNode.h"
#include "foundation/TString.h"
#include "foundation/array.h"
#include "foundation/list.h"

class CBaseFileSystem;
class COperationFeedback;
class CTransOper;
class CTyCriticalSection;
class IFileSerializeBase;
class ITransOperListener;
struct SAttributes;
namespace platform {
class CTimeSource;
}

// The kind of an operation (one byte, stored in the journal).
enum ETransOperType : uint8_t {
  oper_unknown = 0,
  oper_upload = 1,                  // copy one node from the source to the item m_target of folder
  oper_delete = 2,                  // move the item m_target of folder into the rollback folder
  oper_rename = 3,                  // rename the item m_renameFrom of folder to m_target
  oper_upload_part = 4,             // copy m_partSize bytes of a file from m_offset
  oper_serialize = 5,               // write a record file; an existing one is first moved aside
  oper_serialize_in_place = 6,      // the same where files cannot be renamed: copy, ".atom", delete, write
  oper_delete_later = 7,            // delete the item m_target of folder in the commit's delete step
  oper_serialize_delete = 8,        // move the record file m_target of otherFolder into the rollback folder
  oper_serialize_copy_delete = 9,   // delete the record file m_target of otherFolder in the delete step
  oper_check_node = 10,             // look the item up and report its type and size; nothing to undo
  oper_upload_zip = 11,             // copy one zip that packs several small items
};

// Where an operation stands (one byte, never stored: read back from a journal it is 0 until `check`).
enum ETransOperStatus : uint8_t {
  oper_not_defined = 0,
  oper_pending = 1,
  oper_complete = 2,
  oper_broken = 3,
  oper_skip = 4,
};

// Flags of CTransOper::m_flags.
constexpr int32_t kTransOperOverwrite = 1;       // a serialize replaces an existing file
constexpr int32_t kTransOperEncryptedParts = 2;  // stored part sizes grow by the counter mode's nonces
constexpr int32_t kTransOperLastFlag = 4;        // travels in the journal; no operation reads it

// One item packed into the zip of an oper_upload_zip.
struct SZipNode {
  TString m_path;
  ENodeType m_type = node_node;
  int64_t m_size = 0;
};

// The files an execute walk wrote and left unflushed: CTransactionJournal::execute flushes them all
// together (several at once) before it flushes the folders they lie in, so that no commit comes
// before their data is on the device. An upload adds its file once it is written and its attributes
// are set, a record write its file once it is written.
struct STransFlushes {
  // Notes a written file; any worker of the walk may call it.
  void add(const TString& path) {
    CTyLockGuard guard(m_lock);
    m_files.add(path);
  }
  CTyCriticalSection m_lock;
  array<TString> m_files;  // storage paths, under m_lock
};

// Where and with what the steps of one walk over a transaction's operations run: the same record for
// every operation of the walk (CTransactionJournal makes it). It must stay valid until the walk has
// collected the steps it handed to other threads; nothing in it is owned.
struct STransStep {
  TString m_folder;                     // the transaction folder
  TString m_otherFolder;                // where record files outside it lie
  int32_t m_journalPlace = 0;           // EJournalPlace (engine/format/storageformat.h)
  bool m_plainNodes = true;             // node records are plain: their writes count as node files
  COperationFeedback* m_feedback = nullptr;  // may be null
  CBaseFileSystem* m_source = nullptr;  // what uploads read
  CBaseFileSystem* m_storage = nullptr;
  CTransactionStat* m_statistics = nullptr;  // the shared counts of an execute walk; may be null
  bool m_estimateOnly = false;          // an execute walk only counts
  bool* m_rollbackFolderMade = nullptr;      // the walk makes the rollback folder once (null: each step)
  CTyCriticalSection* m_rollbackFolderLock = nullptr;  // guards m_rollbackFolderMade
  STransFlushes* m_flushes = nullptr;   // where uploads and record writes leave their files to be flushed
                                        // later (null: each file is flushed as it is written)
  CCalculate* m_calculator = nullptr;   // the hash engine (null: the process-wide one)
  platform::CTimeSource* m_time = nullptr;  // the source of the retry waits (null: the storage policy's)
};

// The step of an operation a transaction runs.
enum ETransOperPhase : int32_t {
  phase_execute = 0,   // CTransOper::execute
  phase_rollback = 1,  // CTransOper::rollback
  phase_delete = 2,    // CTransOper::deleteStep
  phase_verify = 3,    // CTransOper::verify
};

// Runs the phase's step of the operation.
void runTransOperPhase(ETransOperPhase phase, CTransOper& operation, const STransStep& step, EErrorCode& status);

// The texts of the types and statuses ("operation upload", "operation pending", ...); a type with no
// text of its own reads "operation not valid", an unknown status "operation status not valid".
const char* transOperTypeName(uint8_t type);
const char* transOperStatusName(uint8_t status);

class CTransOper {
 public:
  // Every text empty, every number 0, m_cipherMode and m_copyLinks 1, every pointer null.
  CTransOper() = default;
  // Destroys the child chain.
  ~CTransOper();
  CTransOper(const CTransOper&) = delete;
  CTransOper& operator=(const CTransOper&) = delete;

  // Sets m_status from the storage: delete and serialize delete are pending while their item is
  // still in place, complete when only the rollback copy exists, else pending; a rename is pending
  // while m_renameFrom exists, complete when only m_target does; types 1, 4, 5, 6, 7, 9 and 11 are
  // broken (they may have been half done); other types stay 0. A failed look-up is returned. The child
  // is not visited.
  void check(const STransStep& step, EErrorCode& status);

  // Performs the operation (or, with the step's m_estimateOnly, only counts it) and then its child. A
  // complete or skipped operation succeeds at once without work, listener or child; any status but
  // pending fails with "cannot execute transaction %s (it is in the wrong state %s)". Counts go to a
  // statistics record of the operation's own and to the step's m_statistics (may be null). The rollback
  // folder is made once per walk. When the step fails and the listener clears the failure, the
  // operation is rolled back and marked oper_skip with its children, its counts leave the shared
  // statistics, and the call succeeds.
  void execute(const STransStep& step, EErrorCode& status);

  // Tells the listener (when there is one) that the operation is done, without touching the storage,
  // then the child.
  void notifyDone(const STransStep& step, EErrorCode& status);

  // Reads the stored result again and compares it with what was written (SHA-256 piece digests, the
  // outcome of a rename, the kind of a folder), retrying every failure under the storage's "verify"
  // policy. Nothing is checked on a null storage. Changes nothing but finishing m_sha256.
  void verify(const STransStep& step, EErrorCode& status);

  // Undoes what was done or half done: `check` first, then complete and broken operations are undone
  // and every handled operation is left pending, then the child. A pending operation and its child
  // are left alone. Types 0 and 10 fail with the wrong-state message. Storage failures are returned at
  // once (the child is not visited).
  void rollback(const STransStep& step, EErrorCode& status);

  // The deferred deletion of types 7 (deleteNode, absence allowed) and 9 (deleteFile, absence
  // allowed); other types do nothing. Then the child's delete step.
  void deleteStep(const STransStep& step, EErrorCode& status);

  // The path of the item the operation stores or removes: m_target of the other folder for the
  // record-file deletions (8, 9) and, with journal place 1, for the serialize types (5, 6); of the
  // transaction folder otherwise.
  TString itemPath(const STransStep& step) const;
  // The encryption members as the copies take them.
  SEncryptionParams encryption() const;

  int32_t m_flags = 0;
  uint8_t m_type = oper_unknown;
  uint8_t m_status = oper_not_defined;
  TString m_sourcePath;
  TString m_renameFrom;
  TString m_target;
  int64_t m_offset = 0;
  int32_t m_partSize = 0;
  TString m_encryptionKey;
  TString m_encryptionIv;
  bool m_encryptData = false;
  int32_t m_cipherMode = 1;
  bool* m_endReached = nullptr;  // owned by the creator of the parts of one file
  int64_t m_context[2] = {0, 0};
  IFileSerializeBase* m_serializer = nullptr;  // not owned
  ITransOperListener* m_listener = nullptr;    // not owned
  SAttributes* m_knownAttributes = nullptr;    // not owned
  SAttributes* m_readAttributes = nullptr;     // not owned
  int64_t m_size = 0;
  uint8_t m_nodeType = node_node;
  int32_t m_copyLinks = 1;
  bool m_waitForPrevious = false;
  bool m_moveExisting = false;
  array<TString> m_pieceDigests;
  int32_t m_serializeMode = 0;
  list<SZipNode>* m_zipNodes = nullptr;  // not owned
  SSha256 m_sha256;
  int64_t m_extra = 0;
  CTransOper* m_child = nullptr;  // owned

};

// The record that `execute` keeps while it runs: the listener (dropped once the operation has
// succeeded), the operation's own statistics and what the failure path needs. When the run ends with a
// failure while the listener is still held, the listener may turn the failure into a skip.
struct CTransOperScope {
  ITransOperListener* m_listener = nullptr;
  CTransOper* m_operation = nullptr;
  const STransStep* m_step = nullptr;
  CTransactionStat m_own;
  CTransactionStat* m_shared = nullptr;
  EErrorCode* m_pStatus = nullptr;

  // Counts into the own record and the shared one.
  void addOperation(int64_t bytes, EStatKind kind);
  void addPartOperation(int64_t bytes, EStatKind kind);
  void removeItem(int64_t size, EStatKind kind);
  void countNode(ENodeType type, int64_t size, const TString& path, EErrorCode& status);
  // When the run ended with a failure while the listener is still held: the listener's turn.
  void finish();
};
