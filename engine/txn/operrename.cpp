// oper_rename: renames the item m_renameFrom of the transaction folder to m_target.
#include "engine/txn/transoperkinds.h"

#include "filesystem/CBaseFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"

namespace {

class CRenameKind : public CTransOperKind {
 public:
  // Pending while the old name is there, complete when only the new one is.
  void check(CTransOper& op, const STransStep& step, EErrorCode& status) const override {
    statusFromTwoPaths(step.m_storage, from(op, step), appendPath(step.m_folder, op.m_target), op.m_status, status);
  }

  void execute(CTransOper& op, const STransStep& step, CTransOperScope& scope, EErrorCode& status) const override {
    const TString item = itemPath(op, step);
    const TString old = from(op, step);
    stepFeedback(step).progressf("rename %s -> %s", 128, abbreviatePath(old, 2).c_str(), abbreviatePath(item, 2).c_str());
    step.m_storage->renameNode(old, item, status);
    if (status.isFailure()) {
      // A backup cut short after this very move, whose journal was then lost to damage, leaves the
      // item at its new name and a record that still names the old one: the move is done already.
      uint8_t done = oper_pending;
      EErrorCode looking;
      statusFromTwoPaths(step.m_storage, old, item, done, looking);
      if (looking.isSuccess() && done == oper_complete) {
        stepFeedback(step).messagef(kLevelAlways, "rename %s -> %s was done already by an interrupted backup",
                                    old.c_str(), item.c_str());
        status.clear();
        scope.addOperation(0, stat_none);
        return;
      }
      status.addPrefix("cannot rename, ");
      return;
    }
    scope.addOperation(0, stat_none);
  }

  void estimate(CTransOper&, const STransStep&, CTransOperScope& scope, EErrorCode&) const override {
    scope.addOperation(0, stat_none);
  }

  // The old name must be gone and the new one there.
  void verify(CTransOper& op, const STransStep& step, EErrorCode& status) const override {
    verifyWithRetries(
        step,
        [&](COperationFeedback& fb, EErrorCode& attempt) {
          const TString item = itemPath(op, step);
          const TString old = from(op, step);
          fb.progressf("verify rename %s %s", -1, abbreviatePath(old, 2).c_str(), abbreviatePath(item, 2).c_str());
          SNode node;
          bool exists = false;
          step.m_storage->statNodeForced(old, node, exists, false, attempt);
          if (attempt.isFailure()) return;
          if (exists) {
            attempt.setFailuref("cannot verify rename %s - source still exist", old.c_str());
            return;
          }
          step.m_storage->statNodeForced(item, node, exists, false, attempt);
          if (attempt.isFailure()) return;
          if (!exists) attempt.setFailuref("cannot verify rename %s - target does not exist", item.c_str());
        },
        status);
  }

  void rollback(CTransOper& op, const STransStep& step, EErrorCode& status) const override {
    const TString item = itemPath(op, step);
    const TString old = from(op, step);
    stepFeedback(step).messagef(kLevelFineDetail, "rollback rename %s->%s", item.c_str(), old.c_str());
    step.m_storage->renameNode(item, old, status);
  }

 private:
  static TString from(const CTransOper& op, const STransStep& step) { return appendPath(step.m_folder, op.m_renameFrom); }
};

}  // namespace

const CTransOperKind& renameKind() {
  static const CRenameKind kind;
  return kind;
}
