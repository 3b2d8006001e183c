// Record writes: oper_serialize writes a record file (m_serializer), first moving an existing one into
// the rollback folder; oper_serialize_in_place does the same where files cannot be renamed: the old
// file is copied into the rollback folder, the copy marked complete (kAtomSuffix), the file deleted,
// and the new one written. The file lies in the transaction folder with journal place 0, in the other
// folder with place 1.
#include "engine/txn/transoperkinds.h"

#include "engine/txn/CTransactionJournal.h"
#include "filesystem/CBaseFileSystem.h"
#include "filesystem/CAutoFileHandle.h"
#include "filesystem/nodeoperations.h"
#include "foundation/COperationFeedback.h"
#include "foundation/pathutil.h"

namespace {

class CSerializeKind : public CTransOperKind {
 public:
  TString itemPath(const CTransOper& op, const STransStep& step) const override {
    return appendPath(step.m_journalPlace == 0 ? step.m_folder : step.m_otherFolder, op.m_target);
  }

  void check(CTransOper& op, const STransStep&, EErrorCode&) const override { op.m_status = oper_broken; }

  void execute(CTransOper& op, const STransStep& step, CTransOperScope& scope, EErrorCode& status) const override {
    const TString item = itemPath(op, step);
    if (!op.m_serializer) {
      status.setFailuref("cannot serialize, no record to write to %s", item.c_str());
      return;
    }
    COperationFeedback& fb = stepFeedback(step);
    if (!(op.m_flags & kTransOperOverwrite)) {
      if (step.m_plainNodes) scope.addOperation(128, stat_nodefile);
    } else {
      fb.progressf("serialize %s", 128, abbreviatePath(item, 2).c_str());
      makeRollbackFolder(step, status);
      if (status.isSuccess()) keepEarlier(op, step, item, status);
      if (status.isFailure()) {
        status.addPrefix("cannot serialize, ");
        return;
      }
      if (step.m_plainNodes) {
        scope.addOperation(-128, stat_none);
        scope.addOperation(128, stat_none);
      }
    }
    fb.progressf("serialize %s", 128, abbreviatePath(item, 2).c_str());
    // On a local disk the record is flushed with the transaction's other files, before its folders.
    const bool flushLater = step.m_flushes && op.m_type == oper_serialize;
    op.m_serializer->serialize(op.m_serializeMode != 0, item, op.encryption(), op.m_sha256, step.m_storage,
                               step.m_calculator, step.m_feedback, status, false, !flushLater);
    if (status.isFailure() && makeMissingGroupFolder(op, step, item)) {
      op.m_serializer->serialize(op.m_serializeMode != 0, item, op.encryption(), op.m_sha256, step.m_storage,
                                 step.m_calculator, step.m_feedback, status, false, !flushLater);
    }
    if (status.isSuccess() && flushLater) step.m_flushes->add(item);
    if (status.isFailure() && (op.m_flags & kTransOperOverwrite)) putEarlierBack(op, step, item);
    if (status.isFailure() && !status.m_message.startsWith("cannot serialize, ")) status.addPrefix("cannot serialize, ");
  }

  void estimate(CTransOper& op, const STransStep& step, CTransOperScope& scope, EErrorCode&) const override {
    if (!step.m_plainNodes) return;
    if (op.m_flags & kTransOperOverwrite) {
      scope.addOperation(-128, stat_none);
      scope.addOperation(128, stat_none);
    } else {
      scope.addOperation(128, stat_nodefile);
    }
  }

  // The file is read back through the record and its digests compared.
  void verify(CTransOper& op, const STransStep& step, EErrorCode& status) const override {
    SRecordWrite record;
    record.m_serializer = op.m_serializer;
    record.m_serializeMode = op.m_serializeMode;
    record.m_encryption = op.encryption();
    CTransactionJournal::verifySerialize(step, itemPath(op, step), record, op.m_sha256, status);
  }
  bool verifiesChild() const override { return false; }

  // A record of the other folder that lies in a group folder of its own ("prefix_P/nodes_K/..."): when
  // that folder is missing (its making was lost, or failed on a full disk), the write makes it, durable
  // in its parents, so that the records of the group have a place. Answers whether it made it.
  static bool makeMissingGroupFolder(const CTransOper& op, const STransStep& step, const TString& item) {
    if (step.m_journalPlace == 0 || op.m_target.find('/') < 0) return false;
    const TString group = parentFolder(item);
    SNode node;
    bool exists = true;
    EErrorCode look;
    step.m_storage->statNode(group, node, exists, look);
    if (look.isFailure() || exists) return false;
    EErrorCode making;
    makeSureFolderExists(step.m_storage, group, making);
    const TString parent = parentFolder(group);
    if (making.isSuccess()) step.m_storage->flushFolder(parent, making);
    if (making.isSuccess() && parent != step.m_otherFolder) step.m_storage->flushFolder(step.m_otherFolder, making);
    return making.isSuccess();
  }

  // A write that failed (a record too large for a file, a full disk) puts the earlier file back at
  // once, so that the folder never stays without its record until a later run rolls back. What cannot
  // be put back here stays for that roll-back.
  void putEarlierBack(CTransOper& op, const STransStep& step, const TString& item) const {
    const TString copy = CTransactionJournal::rollbackCopyPath(op, step.m_folder, step.m_journalPlace);
    bool exists = false, copyExists = false;
    EErrorCode back;
    step.m_storage->isNodeExist(item, exists, back);
    if (back.isSuccess()) step.m_storage->isNodeExist(copy, copyExists, back);
    if (back.isSuccess()) restoreEarlier(step, item, copy, exists, copyExists, back);
    if (back.isFailure())
      stepFeedback(step).messagef(1, "cannot put %s back after the failed write, %s", item.c_str(),
                                  back.m_message.c_str());
  }

  // A new file is deleted; an overwritten one gets its earlier contents back from the rollback folder.
  void rollback(CTransOper& op, const STransStep& step, EErrorCode& status) const override {
    const TString item = itemPath(op, step);
    CBaseFileSystem* storage = step.m_storage;
    bool exists = false;
    storage->isNodeExist(item, exists, status);
    if (status.isFailure()) return;
    stepFeedback(step).messagef(2, "rollback serialize %s", item.c_str());
    if (!(op.m_flags & kTransOperOverwrite)) {
      if (exists) storage->deleteNode(item, true, status);
      return;
    }
    const TString copy = CTransactionJournal::rollbackCopyPath(op, step.m_folder, step.m_journalPlace);
    bool copyExists = false;
    storage->isNodeExist(copy, copyExists, status);
    if (status.isFailure()) return;
    restoreEarlier(step, item, copy, exists, copyExists, status);
  }

 protected:
  // Moves the earlier file into the rollback folder.
  virtual void keepEarlier(CTransOper& op, const STransStep& step, const TString& item, EErrorCode& status) const {
    step.m_storage->renameNode(item, CTransactionJournal::rollbackCopyPath(op, step.m_folder, step.m_journalPlace),
                               status);
  }
  virtual void restoreEarlier(const STransStep& step, const TString& item, const TString& copy, bool exists,
                              bool copyExists, EErrorCode& status) const {
    if (!copyExists) return;
    if (exists) step.m_storage->deleteNode(item, true, status);
    if (status.isSuccess()) step.m_storage->renameNode(copy, item, status);
  }
};

class CSerializeInPlaceKind : public CSerializeKind {
 protected:
  void keepEarlier(CTransOper& op, const STransStep& step, const TString& item, EErrorCode& status) const override {
    const TString copy = CTransactionJournal::rollbackCopyPath(op, step.m_folder, step.m_journalPlace);
    step.m_storage->copyNode(item, copy, status);
    if (status.isSuccess()) createEmptyFile(step.m_storage, copy + kAtomSuffix, step.m_feedback, status);
    if (status.isSuccess()) step.m_storage->deleteFile(item, true, status);
  }
  void restoreEarlier(const STransStep& step, const TString& item, const TString& copy, bool exists,
                      bool copyExists, EErrorCode& status) const override {
    CBaseFileSystem* storage = step.m_storage;
    const TString atom = copy + kAtomSuffix;
    bool atomExists = false;
    storage->isNodeExist(atom, atomExists, status);
    if (status.isFailure() || !copyExists) return;
    if (!atomExists) {
      // The copy was never completed, so the file itself was never deleted.
      storage->deleteNode(copy, true, status);
      return;
    }
    if (exists) storage->deleteNode(item, true, status);
    if (status.isSuccess()) storage->copyNode(copy, item, status);
    if (status.isSuccess()) storage->deleteFile(atom, true, status);
    if (status.isSuccess()) storage->deleteNode(copy, true, status);
  }
};

}  // namespace

const CTransOperKind& serializeKind() {
  static const CSerializeKind kind;
  return kind;
}

const CTransOperKind& serializeInPlaceKind() {
  static const CSerializeInPlaceKind kind;
  return kind;
}
