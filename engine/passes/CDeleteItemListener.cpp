#include "engine/passes/CDeleteItemListener.h"

#include "engine/passes/listenerutil.h"
#include "filesystem/CBaseFileSystem.h"

using namespace listenerutil;

CDeleteItemListener::CDeleteItemListener(const TString* storagePath, COperationFeedback* feedback)
    : m_storagePath(storagePath), m_feedback(feedback) {}

void CDeleteItemListener::operationDone(CTransOper*, bool, int64_t, int64_t, CBaseFileSystem*, CBaseFileSystem*,
                                        EErrorCode& status) {
  status.clear();
}

void CDeleteItemListener::operationFailed(CTransOper* op, bool, int64_t, int64_t, CBaseFileSystem*,
                                          CBaseFileSystem* storage, CTransactionStat*, CCalculate*,
                                          EErrorCode& status) {
  if (op->m_type != oper_delete && op->m_type != oper_delete_later) return;
  if (isConnectionFailure(status)) return;
  const TString item = appendPath(*m_storagePath, op->m_target);
  bool exists = true;
  EErrorCode lookup;
  storage->isNodeExist(item, exists, lookup);
  if (lookup.isFailure() || exists) return;
  COperationFeedback& fb = feedbackOr(m_feedback);
  fb.messagef(0, "node %s was already deleted - skip", item.c_str());
  fb.addEvent(*m_storagePath, TString("item %s is not found in backup storage - SKIP", item.c_str()));
  status.clear();
}

void CDeleteItemListener::nodeChecked(CTransOper*, int64_t, int64_t, EErrorCode& status) { status.clear(); }
