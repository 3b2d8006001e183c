// oper_check_node: looks the item m_target of the transaction folder up and hands its type and size (0
// and -1 when nothing is there) to the listener. It changes nothing, so an estimate does the same, and
// there is nothing to undo.
#include "engine/txn/transoperkinds.h"

#include "engine/txn/ITransOperListener.h"
#include "filesystem/CBaseFileSystem.h"

namespace {

class CCheckNodeKind : public CTransOperKind {
 public:
  void execute(CTransOper& op, const STransStep& step, CTransOperScope&, EErrorCode& status) const override {
    look(op, step, status);
  }

  void estimate(CTransOper& op, const STransStep& step, CTransOperScope&, EErrorCode& status) const override {
    look(op, step, status);
  }

 private:
  void look(CTransOper& op, const STransStep& step, EErrorCode& status) const {
    SNode found;
    bool exists = false;
    step.m_storage->statNode(itemPath(op, step), found, exists, status);
    if (status.isFailure()) return;
    op.m_nodeType = exists ? found.type : node_node;
    op.m_size = exists ? found.size : -1;
    if (op.m_listener) op.m_listener->nodeChecked(&op, status);
  }
};

}  // namespace

const CTransOperKind& checkNodeKind() {
  static const CCheckNodeKind kind;
  return kind;
}
