// One operation of a storage transaction: copy a file or a byte range of a file, pack small files
// into a zip and copy it, rename, delete, write a record file. It carries what is needed to perform
// it, count it, check the stored result against SHA-256 digests, decide after a crash whether it was
// done, undo it, and finish a deletion that must wait until the transaction commits.
//
// Paths: every operation works with two storage folders its caller passes in: `folder`, the
// transaction folder (its items, its journal and its rollback folder), and `otherFolder`, where
// record files outside the transaction folder lie. `journalPlace` (0: journal and rollback folder in
// the folder's ".savednodes", 1: directly in the folder) also chooses which folder holds the file of a
// serialize operation: `folder` for 0, `otherFolder` for 1. "The item X of F" is F + "/" + X.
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
// worker threads; one operation is never run by two threads at once. Shared between them: both file
// systems, the shared statistics (under its lock), `rollbackFolderMade` (under `rollbackFolderLock`)
// and the calculator.
#pragma once

#include <cstdint>

#include "engine/txn/CTransactionStat.h"
#include "foundation/CCalculate.h"
#include "foundation/EErrorCode.h"
#include "foundation/SEncryptionParams.h"
#include "foundation/SNode.h"
#include "foundation/TString.h"
#include "foundation/array.h"
#include "foundation/list.h"

class CBaseFileSystem;
class COperationFeedback;
class CTyCriticalSection;
class IFileSerializeBase;
class ITransOperListener;
struct SAttributes;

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

// The texts of the types and statuses ("operation upload", "operation pending", ...); a type with no
// text of its own reads "operation not valid", an unknown status "operation status not valid".
const char* transOperTypeName(uint8_t type);
const char* transOperStatusName(uint8_t status);

class CTransOper {
 public:
  // Every text empty, every number 0, m_cipherMode and m_copyLinks 1, every pointer null.
  CTransOper() = default;
  // Destroys the child chain.
  virtual ~CTransOper();
  CTransOper(const CTransOper&) = delete;
  CTransOper& operator=(const CTransOper&) = delete;

  // Sets m_status from the storage: delete and serialize delete are pending while their item is
  // still in place, complete when only the rollback copy exists, else pending; a rename is pending
  // while m_renameFrom exists, complete when only m_target does; types 1, 4, 5, 6, 7, 9 and 11 are
  // broken (they may have been half done); other types stay 0. A failed look-up is returned. The child
  // is not visited.
  virtual void check(const TString& folder, const TString& otherFolder, int32_t journalPlace, CBaseFileSystem* storage,
                     EErrorCode& status);

  // Performs the operation (or, with estimateOnly, only counts it) and then its child. A complete or
  // skipped operation succeeds at once without work, listener or child; any status but pending fails
  // with "cannot execute transaction %s (it is in the wrong state %s)". Counts go to a statistics
  // record of the operation's own and to `statistics` (may be null). `rollbackFolderMade` and
  // `rollbackFolderLock` are shared by all operations of one run: the rollback folder is created once.
  // When the step fails and the listener clears the failure, the operation is rolled back and marked
  // oper_skip with its children, its counts leave `statistics`, and the call succeeds.
  virtual void execute(const TString& folder, const TString& otherFolder, int32_t journalPlace, bool plainNodes,
                       COperationFeedback* feedback, CBaseFileSystem* sourceFileSystem, CBaseFileSystem* storage,
                       CTransactionStat* statistics, bool estimateOnly, bool* rollbackFolderMade,
                       CTyCriticalSection* rollbackFolderLock, CCalculate* calculator, EErrorCode& status);

  // Tells the listener (when there is one) that the operation is done, without touching the storage,
  // then the child.
  virtual void notifyDone(bool estimateOnly, CBaseFileSystem* sourceFileSystem, CBaseFileSystem* storage,
                          EErrorCode& status);

  // Reads the stored result again and compares it with what was written (SHA-256 piece digests, the
  // outcome of a rename, the kind of a folder), retrying every failure under the storage's "verify"
  // policy. Nothing is checked on a null storage. Changes nothing but finishing m_sha256.
  virtual void verify(const TString& folder, const TString& otherFolder, int32_t journalPlace,
                      COperationFeedback* feedback, CBaseFileSystem* storage, CCalculate* calculator,
                      EErrorCode& status);

  // Undoes what was done or half done: `check` first, then complete and broken operations are undone
  // and every handled operation is left pending, then the child. A pending operation and its child
  // are left alone. Types 0 and 10 fail with the wrong-state message. Storage failures are returned at
  // once (the child is not visited).
  virtual void rollback(const TString& folder, const TString& otherFolder, int32_t journalPlace,
                        COperationFeedback* feedback, CBaseFileSystem* storage, EErrorCode& status);

  // The deferred deletion of types 7 (deleteNode, absence allowed) and 9 (deleteFile, absence
  // allowed); other types do nothing. Then the child's delete step.
  virtual void deleteStep(const TString& folder, const TString& otherFolder, int32_t journalPlace,
                          COperationFeedback* feedback, CBaseFileSystem* storage, EErrorCode& status);

  // The path of the item the operation stores or removes: m_target of otherFolder for the record-file
  // deletions (8, 9) and, with journal place 1, for the serialize types (5, 6); of folder otherwise.
  TString itemPath(const TString& folder, const TString& otherFolder, int32_t journalPlace) const;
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

 private:
  // Step 3 (storage work) and step 4 (estimate) of execute.
  void executeWork(const TString& folder, const TString& otherFolder, int32_t journalPlace, bool plainNodes,
                   COperationFeedback* feedback, CBaseFileSystem* sourceFileSystem, CBaseFileSystem* storage,
                   CTransactionStat& own, CTransactionStat* shared, bool* rollbackFolderMade,
                   CTyCriticalSection* rollbackFolderLock, CCalculate* calculator, EErrorCode& status);
  void estimateWork(const TString& folder, CBaseFileSystem* storage, bool plainNodes, CTransactionStat& own,
                    CTransactionStat* shared, COperationFeedback* feedback, EErrorCode& status);
  void verifyOnce(const TString& folder, const TString& otherFolder, int32_t journalPlace,
                  COperationFeedback* feedback, CBaseFileSystem* storage, CCalculate* calculator,
                  EErrorCode& status);
  void rollbackOwn(const TString& folder, const TString& otherFolder, int32_t journalPlace,
                   COperationFeedback* feedback, CBaseFileSystem* storage, EErrorCode& status);
};

// The record that `execute` keeps while it runs: the listener (dropped once the operation has
// succeeded), the operation's own statistics and what the failure path needs. When the run ends with a
// failure while the listener is still held, the listener may turn the failure into a skip.
struct CTransOperScope {
  ITransOperListener* m_listener = nullptr;
  CTransOper* m_operation = nullptr;
  TString m_folder;
  TString m_otherFolder;
  int32_t m_journalPlace = 0;
  CTransactionStat m_own;
  CTransactionStat* m_shared = nullptr;
  bool m_estimateOnly = false;
  CBaseFileSystem* m_sourceFileSystem = nullptr;
  CBaseFileSystem* m_storage = nullptr;
  COperationFeedback* m_feedback = nullptr;
  CCalculate* m_calculator = nullptr;
  EErrorCode* m_pStatus = nullptr;

  // Counts into the own record and the shared one.
  void addOperation(int64_t bytes, EStatKind kind);
  void addPartOperation(int64_t bytes, EStatKind kind);
  void countNode(ENodeType type, int64_t size, const TString& path, EErrorCode& status);
  // Step 6 of execute.
  void finish();
};
