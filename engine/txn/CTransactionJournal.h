// The transaction of one storage folder: every change the engine makes to a folder (uploads,
// deletions, renames, the rewrite of the folder's node records) is collected here and applied as a
// unit. The operations (CTransOper) are collected first, the list is written to the storage as the
// journal file, the operations run (in parallel on the engine's workers when an executor is given),
// their results are verified, and the journal is removed again (the commit). A journal still present
// when the next operation on the same folder starts marks an unfinished transaction: `checkPrevious`
// finds it and `rollback` undoes it, or, on storages that cannot rename files and once the point of
// no return has passed, rolls it forward (the remaining deletions are completed).
//
// Files of one transaction, relative to its folder (place 0 / place 1):
//   journal                 ".savednodes/nodes.journal"        "rnodes.journal"
//   journal being written   the journal's name + ".new" (storages that rename files)
//   atom marker             ".savednodes/nodes.journal.atom"   "rnodes.journal.atom"   (no file rename)
//   roll-forward marker     ".savednodes/rollforward.journal"  "rnodes.rollforward.journal" (no file rename)
//   rollback folder         ".savednodes/rollback"             "rollback"
// The markers are empty files: their presence is the information. The journal is a settings file in
// the plain or compressed frame (m_compressed), never encrypted; its field 'a' holds the operation list
// (an int32 count, then one 'n' group per operation with the fields 'a' type, 'b' renameFrom,
// 'c' target, 'd' flags, 'e' offset, 'f' source path, 'g' child present, the child's group following).
//
// What an interruption leaves and what recovery makes of it:
//   - during the journal write: at most the ".new" file (or, without file rename, a journal without
//     its atom marker): clean; the next write overwrites it;
//   - after the rename or the atom marker: journal, partial changes, rollback folder: rolled back,
//     every operation's `rollback` from the last to the first;
//   - after the roll-forward marker: rolled forward, every operation's `deleteStep` again;
//   - during the commit deletions: clean once the atom marker (no file rename) or the journal is gone;
//     the next `execute` removes the leftover rollback folder and roll-forward marker.
//
// Every operation takes the status last; a level of 2 or more is a failure; success clears it.
// Threads: a journal object belongs to the one thread that runs its transaction (a folder worker or
// the operation thread); only steps handed to the executor run elsewhere.
#pragma once

#include <cstdint>

#include "engine/format/storageformat.h"
#include "engine/txn/CTransOper.h"
#include "engine/txn/ITransOperExecutor.h"
#include "engine/txn/SRunContext.h"
#include "filesystem/TSettingsFile.h"
#include "foundation/CTyCriticalSection.h"
#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "foundation/list.h"
#include "foundation/map.h"

class CBaseFileSystem;
class CCalculate;
class COperationFeedback;
struct SAttributes;

// The journal's codec of an operation list (field 'a'): exact size, writing, and reading. Reading
// empties the list first and answers false for a malformed list (the list may then hold part of it).
size_t fieldSize(const list<CTransOper>& operations);
uint8_t* writeField(uint8_t* out, uint8_t tag, const list<CTransOper>& operations);
bool readField(const uint8_t* field, size_t fieldLength, list<CTransOper>& operations);

enum ETransactionState : uint8_t {
  transaction_collect = 0,  // operations may be added; nothing is on the storage
  transaction_execute = 1,  // execute has begun, or an unfinished journal must be rolled back
  transaction_commit = 2,   // execute finished and removed the journal
  transaction_post = 3,     // an unfinished journal with its roll-forward marker must be rolled forward
};

// The verification a run asks for (bit set).
enum EVerifyMode : uint32_t {
  verify_nodesfiles = 1,  // written journals are read back; deletions of journals and markers are checked
  verify_filesbody = 2,   // after execution every operation's `verify` runs
  verify_reupload = 4,    // a journal whose write or read-back is broken is written again
};

// "transaction collect actions", "transaction execute", "transaction commit", "transaction post";
// "transaction not valid" otherwise.
const char* transactionStateName(uint8_t state);

// What an upload copies (addUpload, addUploadPart, addUploadZip). The attribute records belong to the
// caller and must outlive the transaction's run.
struct SUploadItem {
  TString m_sourcePath;
  TString m_target;                          // relative to the transaction folder
  int64_t m_size = 0;
  uint8_t m_nodeType = node_node;
  SEncryptionParams m_encryption{};
  SAttributes* m_readAttributes = nullptr;   // receives the source's attributes (may be null)
  SAttributes* m_knownAttributes = nullptr;  // when given, written instead of the source's
  int32_t m_copyLinks = 1;                   // 0: a link is skipped
  bool m_copyFlag = false;                   // the copy may clear an item in the way once
  int32_t m_digestMode = 0;                  // the mode of the operation's m_sha256
};

// The byte range of an oper_upload_part: chunk size bytes from offset. The end flag is set by the run
// when the part read the source to its end; it belongs to the caller.
struct SUploadPart {
  int64_t m_offset = 0;
  int32_t m_chunkSize = 0;
  bool* m_endReached = nullptr;
};

// A record file an operation writes (addSerialize): the record's serializer (not owned; it must outlive
// the transaction's run), where it goes, its frame and cipher, and how the operation runs.
struct SRecordWrite {
  IFileSerializeBase* m_serializer = nullptr;
  TString m_target;             // relative to the transaction folder (place 0) or the other folder (place 1)
  int32_t m_serializeMode = 0;  // 1: the compressed frame
  SEncryptionParams m_encryption{};
  bool m_overwrite = false;     // the file exists and is replaced (flag 1)
  bool m_waitForPrevious = false;  // runs only once the operations before it are done
  bool m_lastFlag = false;      // flag 4
};

// Chooses the verification of a run on this storage: verify_nodesfiles unless the storage is a local
// disk (fs_localdisk); all three bits when its names must not hold control characters
// (fs_nocontrolnames, the FTP-like storages). Logs "verify mode: %s" at message level 2 with the set
// bits' texts in bit order ("nodes files", "files body", "reupload") joined by ", " and ended by ";",
// or "none;". feedback may be null.
void verifyModeForFileSystem(CBaseFileSystem* storage, COperationFeedback* feedback, uint32_t& verifyMode);

class CTransactionJournal : public IFileSerialize<CTransactionJournal> {
 public:
  // An empty transaction in transaction_collect. place: 0 journal in the folder's ".savednodes", 1
  // directly in the folder ("rnodes." names); plainNodes: handed to every operation's execute;
  // compressed: the journal's frame.
  CTransactionJournal(int32_t journalPlace = 0, bool plainNodes = true, int32_t compressed = 0);
  ~CTransactionJournal() override = default;
  CTransactionJournal(const CTransactionJournal&) = delete;
  CTransactionJournal& operator=(const CTransactionJournal&) = delete;

  // ---- collecting -------------------------------------------------------------------------------

  // Registers the paths a new operation touches (each skipped when empty). Fails with
  // "add transaction error wrong state(%s)" outside transaction_collect, and with "cannot add
  // transaction for object %s (only one operation in transaction with single object allowed)" for a
  // path already registered (a first path entered before the second failed stays entered).
  void add(const TString& object, const TString& secondObject, EErrorCode& status);

  // A new pending operation of the given type: the parent's child (a parent that has a child fails
  // with "child operation was already add" and nothing is added) or, without a parent, appended to the
  // list. Answers the operation (owned by the transaction), or null on failure. Checks no state and
  // registers no path: the adders of the node tree call `add` first and fill the members after.
  CTransOper* newOperation(CTransOper* parent, uint8_t type, EErrorCode& status);

  // Registers both names (`add`) and appends an oper_rename of renameFrom to target (relative to the
  // transaction folder) with the listener and the first context word.
  CTransOper* addRename(const TString& renameFrom, const TString& target, ITransOperListener* listener,
                        int64_t context, EErrorCode& status);

  // Adds an operation that writes the record of `write` to its target: type 6 on storages that cannot
  // rename files, else 5. The members come from the record (encryption copied; overwrite gives flag 1,
  // lastFlag flag 4); the storage is only asked for its capability word. With a parent the operation
  // becomes its child. Does not check the state nor register the path. Two operations of one
  // transaction that would keep their earlier contents under the same rollback name are refused with
  // the one-operation-per-object message.
  CTransOper* addSerialize(const SRecordWrite& write, CTransOper* parent, CBaseFileSystem* storage,
                           ITransOperListener* listener, int64_t context, EErrorCode& status);

  // `add` of target, then an operation of type 7 (storages that cannot rename files) or 2 for the item
  // of type and size `item`, as the parent's child or appended. The rollback-name rule of addSerialize
  // applies to type 2.
  CTransOper* addDelete(CTransOper* parent, const TString& target, const SNode& item, CBaseFileSystem* storage,
                        ITransOperListener* listener, int64_t context, EErrorCode& status);

  // `add` of target, then an operation that deletes the record file target of the transaction's other
  // folder: type 9 (in the commit's delete step) on storages that cannot rename files, else 8 (moved
  // into the rollback folder), appended without a parent; the rollback-name rule applies to type 8.
  CTransOper* addSerializeDelete(const TString& target, int64_t size, CBaseFileSystem* storage,
                                 ITransOperListener* listener, int64_t context, EErrorCode& status);

  // The appends of a folder pass. Each (but addFolderCheck) registers its names first (`add`; its
  // refusal is returned and nothing is appended), then appends a pending operation that keeps `node`
  // in m_context[0] for the listener. The node is the pass's, from a node tree above the journal's
  // layer: the journal only carries the pointer, and the listener knows what it points to. The node,
  // the listener, the attribute records, the end flag and the zip list belong to the caller and must
  // outlive the transaction's run. Answer the operation, or null on failure.

  // An oper_upload of the item's source path to its target.
  CTransOper* addUpload(const SUploadItem& item, ITransOperListener* listener, void* node, EErrorCode& status);

  // An oper_upload_part of the item's file (type node_file). A chunk size that is not a multiple of
  // 65,536 fails with "cannot upload part transaction with non-integer chunk size" after the names were
  // registered (they stay registered) and appends nothing. An encrypting key in the counter mode sets
  // kTransOperEncryptedParts.
  CTransOper* addUploadPart(const SUploadItem& item, const SUploadPart& part, ITransOperListener* listener,
                            void* node, EErrorCode& status);

  // An oper_upload_zip of the item's local zip file, packing zipNodes (may be null); size -1, type
  // node_file, no attribute records, no node.
  CTransOper* addUploadZip(const SUploadItem& item, list<SZipNode>* zipNodes, ITransOperListener* listener,
                           EErrorCode& status);

  // An oper_check_node of the stored subfolder target: the run stats it, stores type and size (0 and
  // -1 when absent) and hands them to the listener's nodeChecked with node and context. Registers no
  // name and cannot fail.
  CTransOper* addFolderCheck(const TString& target, ITransOperListener* listener, void* node, int64_t context,
                             EErrorCode& status);

  // Empties the transaction for reuse: back to transaction_collect, no operations, no registered names.
  void reset();

  // ---- running ----------------------------------------------------------------------------------

  // Journals, runs, verifies and commits the collected operations with the run's file systems (its
  // local side is what uploads read), feedback, executor (null: everything runs in the calling thread)
  // and hash engine. folder: the transaction folder; otherFolder: handed to every step; verifyMode:
  // EVerifyMode bits; statistics: the shared counts (may be null); estimateOnly: the operations only
  // count, and journal, verification and commit are skipped. Refuses to start (level 2,
  // "cannot execute transaction, unfinished transaction in %s", nothing changed) while the folder
  // holds an unfinished transaction. On return the state is transaction_commit after a complete run;
  // transaction_execute after an empty list, an estimate, or a failure from the journal write on
  // (after the journal became visible it stays on the storage for the next recovery);
  // transaction_collect when the removal of the leftovers failed. A vanished folder makes the journal
  // write fail with "folder %s does not exist, estimate required" and the estimate-required flag.
  // While a commit group is open for the storage (filesystem/flushgroup.h) the transaction is one of
  // its members, and each of its flushes may be shared with other threads' transactions; every flush
  // is still done before the step after it.
  // While a group that holds commits is open for the storage (a restore's flush group, or a backup's
  // commit group with held commits; filesystem/flushgroup.h), a transaction on a storage that renames
  // files (without verify_nodesfiles) hands its files, folders and commit to the group: it returns in
  // transaction_commit with its journal still in place, and the group's flush makes what it wrote
  // durable and only then removes the journal and the rollback folder. A transaction first waits for
  // that flush when the group holds a commit of its journal or of an item it changes, and, when it
  // commits by itself, for every held commit (`CFlushGroup::settle`).
  void execute(const SRunContext& run, const TString& folder, const TString& otherFolder, const uint32_t* verifyMode,
               CTransactionStat* statistics, bool estimateOnly, EErrorCode& status);

  // Looks for an unfinished transaction in folder: the atom marker (storages that cannot rename files)
  // or the journal (others) as a regular file. None: transaction_collect and clean. Found: not clean,
  // and transaction_post when a roll-forward marker exists too (no file rename only), else
  // transaction_execute. A commit of the folder's journal that an open group holds is flushed first
  // (it is no unfinished transaction). A failed look-up or flush leaves the state and gets "cannot
  // finish previous transaction, " in front.
  void checkPrevious(const TString& folder, bool& clean, CBaseFileSystem* storage, COperationFeedback* feedback,
                     EErrorCode& status);

  // Completes the recovery checkPrevious chose, with the run's storage, feedback, executor and hash
  // engine: roll back in transaction_execute, roll forward in transaction_post; "rollback transaction
  // error wrong state (%s)" otherwise. Success empties the transaction and returns it to
  // transaction_collect. Running it again after an interruption is safe. A roll-back first rolls back
  // the unfinished transactions of the folders its uploads made (deepest first). A journal that cannot be read
  // fails with its reason (flags of a broken file) unless m_setAsideDamaged is set: then
  // `setAsideDamaged` recovers what it can.
  void rollback(const SRunContext& run, const TString& folder, const TString& otherFolder, const uint32_t* verifyMode,
                EErrorCode& status);

  // The recovery of a transaction whose journal is damaged (reason: why it could not be read), for runs
  // that may change the storage: every file of the rollback folder whose name proves where it came
  // from (a node record, a numbered node file of otherFolder, the computer folder's description) goes
  // back there when nothing took its place; what the folder holds besides is kept as
  // "<rollback folder>.broken-<seconds>"; the journal is kept as "<journal>.broken-<seconds>" (last,
  // so that an interruption finds the transaction again; the markers of storages without file rename
  // are deleted); each step is flushed. The run log (level 0) names the journal, its new name, the
  // records put back and the folder kept aside. Nothing is deleted that held anything. On success the
  // transaction is empty in transaction_collect; a failure has its step's prefix and leaves the journal.
  void setAsideDamaged(const SRunContext& run, const TString& folder, const TString& otherFolder,
                       const EErrorCode& reason, EErrorCode& status);

  // For runs that never change a storage (verifications, restores), once checkPrevious found an
  // unfinished transaction in folder: where the items of the last committed state lie while the
  // transaction stays as it was left, with the run's storage, feedback and hash engine. The journal
  // is read, and every operation whose roll-back would move a committed item back (a rename done, a
  // deletion done into the rollback folder, an overwritten record kept in the rollback folder: with
  // its ".atom" marker where files cannot be renamed) enters the item's committed path and the path
  // it lies at now, both absolute on the storage, into `moved` (emptied first). In
  // transaction_post the transaction has passed its point of no return: its new state is the
  // committed one and nothing is entered. A journal that cannot be read fails with its reason (the
  // flags of a broken file). Nothing on the storage is changed; the operation list is replaced.
  void committedPlaces(const SRunContext& run, const TString& folder, const TString& otherFolder,
                       map<TString, TString>& moved, EErrorCode& status);

  // ---- checks (also used by the operations' verify) ------------------------------------------------

  // Reads the file at path back through the record's deserializeData (its serializer, frame and
  // cipher; the target is not used) and compares the SHA-256 piece digests of what was read with those
  // of writeHash (the context filled while writing), with the step's storage, feedback and hash engine.
  // Retries every failure under the storage's "verify" policy. A null storage succeeds at once.
  static void verifySerialize(const STransStep& step, const TString& path, const SRecordWrite& record,
                              SSha256& writeHash, EErrorCode& status);

  // Checks that nothing exists at path any more ("cannot verify delete %s - source still exist"),
  // with the same retries. A null storage succeeds at once.
  static void verifyDelete(const TString& path, COperationFeedback* feedback, CBaseFileSystem* storage,
                           EErrorCode& status);

  // ---- names (the journal's files: engine/format/storageformat.h) -----------------------------------

  // The rollback folder, "/", and the last component of the operation's m_target.
  static TString rollbackCopyPath(const CTransOper& operation, const TString& folder, int32_t place);

  // ---- the journal file ---------------------------------------------------------------------------

  // Reads the journal and replaces the operation list with its operations ("cannot deserialize, " in
  // front of a failure; the list is then untouched). A journal without field 'a' gives an empty list.
  void deserialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                   CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                   EErrorCode& status) override;

  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_operations);
  }

  uint8_t m_state = transaction_collect;
  list<CTransOper> m_operations;
  map<TString, bool> m_objects;
  CTyCriticalSection m_lock;
  int32_t m_journalPlace;
  bool m_plainNodes;
  int32_t m_compressed;
  // Set by runs that may change the storage (backups, deletions): rollback recovers a damaged journal
  // with setAsideDamaged instead of failing. Verifications and restores leave it clear.
  bool m_setAsideDamaged = false;
  // Set by a caller that made the folder itself and runs this transaction as the first in it: no
  // earlier transaction can have left a journal or a rollback folder there, so execute neither looks
  // for them nor removes them. Leave it clear for any later transaction in the folder.
  bool m_firstInMadeFolder = false;

 private:
  // The steps below run in the thread of execute or rollback; each fills status last and leaves the
  // storage as far as it got, for the recovery. Their order, and why each flush stands where it
  // does, is CTransactionJournalExecute.cpp's.

  // The shared scheme of the four walks: the step of every operation in list order (reverse: from the
  // last), handed to the executor's idle workers where it may be.
  void runWalk(ETransOperPhase phase, bool reverse, const STransStep& step, ITransOperExecutor* executor,
               EErrorCode& status);
  // The step record of a walk over this transaction.
  STransStep walkStep(const SRunContext& run, const TString& folder, const TString& otherFolder) const;
  // Before a roll-back: the unfinished transactions of the folders this one's uploads made (read from
  // its journal) are rolled back first, each the same way (their own folders' before them).
  void rollbackMadeFolders(const SRunContext& run, const TString& folder, const TString& otherFolder,
                           const uint32_t* verifyMode, EErrorCode& status);
  // Whether folder holds the file whose presence marks an unfinished transaction: the atom marker
  // (storages that cannot rename files) or the journal (others), as a regular file.
  void findUnfinished(CBaseFileSystem* storage, const TString& folder, bool& found, EErrorCode& status) const;
  // Before a new transaction: refuses one while folder holds an unfinished transaction, then deletes
  // the last one's rollback folder and (no file rename) its roll-forward marker, checked with
  // verify_nodesfiles. Nothing at all with m_firstInMadeFolder.
  void clearLeftovers(const SRunContext& run, const TString& folder, uint32_t mode, EErrorCode& status);
  // Makes the history folder where the journal lies in it, writes the journal (writeJournalFile) and
  // makes it visible: the rename of the ".new" file, or the atom marker where files cannot be renamed;
  // then flushes the journal's folder, and `alsoFlush` (may be empty) with it.
  void writeJournal(const STransStep& step, const uint32_t* verifyMode, const TString& alsoFlush,
                    EErrorCode& status);
  // Writes the journal's bytes to target, read back with verify_nodesfiles and written again under the
  // storage's "reupload" policy with verify_reupload. A failure may leave a partial target.
  void writeJournalFile(const STransStep& step, const uint32_t* verifyMode, const TString& target,
                        EErrorCode& status);
  // Flushes the files the operations left in flushes together, then `flushTouchedFolders`.
  void makeChangesDurable(const STransStep& step, const STransFlushes& flushes, bool withRollbackFolder,
                          EErrorCode& status);
  // Flushes (`flushFolder`) every folder whose entries the operations changed, once each: the folders
  // renamed items only entered first, then with withRollbackFolder the rollback folder and its
  // parent, then the folder of each operation's item and of its earlier name. A folder that does not
  // exist is passed over.
  void flushTouchedFolders(const STransStep& step, bool withRollbackFolder, EErrorCode& status);
  // Where files cannot be renamed and an operation's deletion waits for the commit: the roll-forward
  // marker (rolledForward is then set), the deletions from the last operation to the first, and the
  // flush of their folders. Nothing to do otherwise.
  void runDeferredDeletions(const STransStep& step, ITransOperExecutor* executor, bool& rolledForward,
                            EErrorCode& status);
  // Deletes the journal's files, each checked: the atom marker (no file rename), the journal (as a
  // node with journalAsNode), the roll-forward marker with withRollforwardMarker; then flushes their
  // folder.
  void removeJournal(const STransStep& step, const uint32_t* verifyMode, bool journalAsNode,
                     bool withRollforwardMarker, EErrorCode& status);
  // The items the operations change (written, replaced, removed, or renamed from): what a held commit
  // names for the transactions after it (CFlushGroup::settle).
  array<TString> heldItems(const STransStep& step) const;
  // Hands the files and touched folders (in their order) and the commit to the storage's open group
  // that holds commits (CFlushGroup::holdCommit), with the folders its uploads made; false when no
  // such group took them.
  bool holdCommit(const STransStep& step, const STransFlushes& flushes, bool rollbackFolderMade, EErrorCode& status);
  // The commit: `removeJournal`, then the rollback folder where the run made one, and its parent flushed.
  void commitJournal(const STransStep& step, const uint32_t* verifyMode, bool rolledForward, bool rollbackFolderMade,
                     EErrorCode& status);
  // Deletes one of the transaction's files (must exist) and, with verify_nodesfiles, checks it.
  void deleteChecked(const TString& path, bool node, const uint32_t* verifyMode, COperationFeedback* feedback,
                     CBaseFileSystem* storage, EErrorCode& status);
  // Refuses an operation whose rollback copy would share its name with an earlier one's.
  bool claimRollbackName(uint8_t type, int32_t flags, const TString& target, EErrorCode& status);
  void clearTransaction();

  map<TString, bool> m_rollbackNames;
};

