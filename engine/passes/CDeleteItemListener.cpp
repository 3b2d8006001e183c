/*
 * Decides which failed deletions of stored items may be forgiven. A cleared status means handled,
 * an untouched one lets the failure stand; the other two callbacks simply clear it.
 */
#include "engine/passes/CDeleteItemListener.h"

#include "engine/passes/listenerutil.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/messagelevels.h"

using namespace listenerutil;

CDeleteItemListener::CDeleteItemListener(const TString* storagePath, COperationFeedback* feedback)
    : m_storagePath(storagePath), m_feedback(feedback) {}

void CDeleteItemListener::operationDone(CTransOper*, const STransStep&, EErrorCode& status) {
  status.clear();
}

void CDeleteItemListener::operationFailed(CTransOper* op, const STransStep& step, EErrorCode& status) {
  CBaseFileSystem* storage = step.m_storage;
  if (op->m_type != oper_delete && op->m_type != oper_delete_later) return;
  // A lost connection or login says nothing about whether the item exists, so such a failure
  // stays.
  if (isConnectionFailure(status)) return;
  const TString item = appendPath(*m_storagePath, op->m_target);
  bool exists = true;
  EErrorCode lookup;
  storage->isNodeExist(item, exists, lookup);
  // Only a successful look-up that finds nothing proves the item gone; exists starts as true, so
  // doubt counts as present.
  if (lookup.isFailure() || exists) return;
  COperationFeedback& fb = feedbackOr(m_feedback);
  fb.messagef(kLevelAlways, "node %s was already deleted - skip", item.c_str());
  fb.addEvent(*m_storagePath, TString("item %s is not found in backup storage - SKIP", item.c_str()));
  status.clear();
}

void CDeleteItemListener::nodeChecked(CTransOper*, EErrorCode& status) { status.clear(); }
