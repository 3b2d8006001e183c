// Deletions: oper_delete moves the item m_target of the transaction folder into the rollback folder,
// where it stays until the commit removes the folder; oper_serialize_delete does the same with the
// record file m_target of the other folder. Where files cannot be renamed the item stays until the
// commit's delete step: oper_delete_later deletes an item of the transaction folder,
// oper_serialize_copy_delete a record file of the other folder.
#include "engine/txn/transoperkinds.h"

#include "engine/txn/CTransactionJournal.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"

namespace {

class CDeleteKind : public CTransOperKind {
 public:
  // Pending while the item is in place, complete when only its copy in the rollback folder is.
  void check(CTransOper& op, const STransStep& step, EErrorCode& status) const override {
    statusFromTwoPaths(step.m_storage, itemPath(op, step),
                       CTransactionJournal::rollbackCopyPath(op, step.m_folder, step.m_journalPlace), op.m_status,
                       status);
  }

  void execute(CTransOper& op, const STransStep& step, CTransOperScope& scope, EErrorCode& status) const override {
    makeRollbackFolder(step, status);
    if (status.isFailure()) return;
    const TString item = itemPath(op, step);
    stepFeedback(step).progressf("delete %s", 128, abbreviatePath(item, 2).c_str());
    step.m_storage->renameNode(item, CTransactionJournal::rollbackCopyPath(op, step.m_folder, step.m_journalPlace),
                               status);
    if (status.isFailure()) {
      status.addPrefix("cannot delete, ");
      return;
    }
    count(op, step, scope);
  }

  void estimate(CTransOper& op, const STransStep& step, CTransOperScope& scope, EErrorCode&) const override {
    count(op, step, scope);
  }

  // The copy goes back to the item's place.
  void rollback(CTransOper& op, const STransStep& step, EErrorCode& status) const override {
    const TString item = itemPath(op, step);
    const TString copy = CTransactionJournal::rollbackCopyPath(op, step.m_folder, step.m_journalPlace);
    stepFeedback(step).messagef(kLevelFineDetail, "rollback delete %s->%s", copy.c_str(), item.c_str());
    step.m_storage->renameNode(copy, item, status);
  }

 protected:
  virtual void count(const CTransOper& op, const STransStep&, CTransOperScope& scope) const {
    countDeletedItem(op, scope);
  }
};

// A record file counts as one node file less where node records are plain.
class CSerializeDeleteKind : public CDeleteKind {
 public:
  TString itemPath(const CTransOper& op, const STransStep& step) const override {
    return appendPath(step.m_otherFolder, op.m_target);
  }

 protected:
  void count(const CTransOper&, const STransStep& step, CTransOperScope& scope) const override {
    if (step.m_plainNodes) scope.addOperation(-128, stat_nodefile);
  }
};

class CDeleteLaterKind : public CTransOperKind {
 public:
  void check(CTransOper& op, const STransStep&, EErrorCode&) const override { op.m_status = oper_broken; }

  void execute(CTransOper& op, const STransStep& step, CTransOperScope& scope, EErrorCode&) const override {
    count(op, step, scope);
  }

  void estimate(CTransOper& op, const STransStep& step, CTransOperScope& scope, EErrorCode&) const override {
    count(op, step, scope);
  }

  // The item may be gone already.
  void deleteStep(CTransOper& op, const STransStep& step, EErrorCode& status) const override {
    const TString item = itemPath(op, step);
    stepFeedback(step).progressf("delete %s", 128, abbreviatePath(item, 2).c_str());
    remove(step.m_storage, item, status);
    if (status.isFailure()) status.addPrefix("cannot delete, ");
  }

 protected:
  virtual void count(const CTransOper& op, const STransStep&, CTransOperScope& scope) const {
    countDeletedItem(op, scope);
  }
  virtual void remove(CBaseFileSystem* storage, const TString& item, EErrorCode& status) const {
    storage->deleteNode(item, false, status);
  }
};

class CSerializeCopyDeleteKind : public CDeleteLaterKind {
 public:
  TString itemPath(const CTransOper& op, const STransStep& step) const override {
    return appendPath(step.m_otherFolder, op.m_target);
  }

 protected:
  void count(const CTransOper&, const STransStep& step, CTransOperScope& scope) const override {
    if (step.m_plainNodes) scope.addOperation(-128, stat_nodefile);
  }
  void remove(CBaseFileSystem* storage, const TString& item, EErrorCode& status) const override {
    storage->deleteFile(item, false, status);
  }
};

}  // namespace

const CTransOperKind& deleteKind() {
  static const CDeleteKind kind;
  return kind;
}

const CTransOperKind& serializeDeleteKind() {
  static const CSerializeDeleteKind kind;
  return kind;
}

const CTransOperKind& deleteLaterKind() {
  static const CDeleteLaterKind kind;
  return kind;
}

const CTransOperKind& serializeCopyDeleteKind() {
  static const CSerializeCopyDeleteKind kind;
  return kind;
}
