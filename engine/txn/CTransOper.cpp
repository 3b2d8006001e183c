/*
 * Runs a chain of transaction operations, each linked to the next by m_child, through execute,
 * verify, delete and rollback. What a step does to the storage comes from the kind object that
 * transOperKind returns for m_type; the code here adds the state checks, the listener calls, the
 * statistics and the order along the chain. A parent acts before its child, and a failure stops
 * the chain there. m_status governs execute and rollback: only a pending operation is executed,
 * and rollback first has check determine the state afresh.
 */
#include "engine/txn/CTransOper.h"

#include "engine/txn/ITransOperListener.h"
#include "engine/txn/transoperkinds.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/COperationFeedback.h"

const char* transOperTypeName(uint8_t type) {
  switch (type) {
    case oper_unknown: return "operation unknown";
    case oper_upload: return "operation upload";
    case oper_delete: return "operation delete";
    case oper_rename: return "operation rename";
    case oper_upload_part: return "operation upload part of file";
    // Both serialize types give the same text, so a message does not tell them apart.
    case oper_serialize:
    case oper_serialize_in_place: return "operation serialize";
    case oper_serialize_delete: return "operation serialize delete";
    case oper_serialize_copy_delete: return "operation serialize copy delete";
    case oper_upload_zip: return "operation upload zip";
    default: return "operation not valid";
  }
}

const char* transOperStatusName(uint8_t status) {
  switch (status) {
    case oper_not_defined: return "operation not defined";
    case oper_pending: return "operation pending";
    case oper_complete: return "operation complete";
    case oper_broken: return "operation broken";
    case oper_skip: return "operation skip";
    default: return "operation status not valid";
  }
}

// The status is left untouched if the phase is none of the four.
void runTransOperPhase(ETransOperPhase phase, CTransOper& operation, const STransStep& step, EErrorCode& status) {
  switch (phase) {
    case phase_execute: operation.execute(step, status); break;
    case phase_rollback: operation.rollback(step, status); break;
    case phase_delete: operation.deleteStep(step, status); break;
    case phase_verify: operation.verify(step, status); break;
  }
}

CTransOper::~CTransOper() {
  // The chain is freed iteratively, so a long chain read from a damaged journal cannot exhaust the stack.
  CTransOper* child = m_child;
  m_child = nullptr;
  while (child) {
    CTransOper* next = child->m_child;
    child->m_child = nullptr;
    delete child;
    child = next;
  }
}

TString CTransOper::itemPath(const STransStep& step) const { return transOperKind(m_type).itemPath(*this, step); }

SEncryptionParams CTransOper::encryption() const {
  SEncryptionParams params;
  params.key = m_encryptionKey;
  params.ivName = m_encryptionIv;
  params.encrypt = m_encryptData;
  params.counterMode = m_cipherMode;
  return params;
}

void CTransOper::check(const STransStep& step, EErrorCode& status) {
  // The old state is dropped first, so if the kind's check fails without setting a state, a stale
  // "pending" cannot let execute run. Only this operation is checked, not its child.
  m_status = oper_not_defined;
  status.clear();
  transOperKind(m_type).check(*this, step, status);
}

// ---- execute ---------------------------------------------------------------------------------------

void CTransOperScope::addOperation(int64_t bytes, EStatKind kind) {
  // Everything is counted twice: m_shared holds the totals of the run, and m_own holds this
  // operation's part, which finish subtracts again if the operation is skipped.
  m_own.addOperation(bytes, kind);
  if (m_shared) m_shared->addOperation(bytes, kind);
}

void CTransOperScope::addPartOperation(int64_t bytes, EStatKind kind) {
  m_own.addPartOperation(bytes, kind);
  if (m_shared) m_shared->addPartOperation(bytes, kind);
}

void CTransOperScope::removeItem(int64_t size, EStatKind kind) {
  m_own.removeItem(size, kind);
  if (m_shared) m_shared->removeItem(size, kind);
}

void CTransOperScope::countNode(ENodeType type, int64_t size, const TString& path, EErrorCode& status) {
  m_own.countNode(type, size, path, status);
  // If the own count fails, the shared one is not touched, so the two stay in step.
  if (status.isFailure()) return;
  if (m_shared) m_shared->countNode(type, size, path, status);
}

void CTransOperScope::finish() {
  EErrorCode& status = *m_pStatus;
  // A stop is not offered to the listener, so it can never be turned into a skipped operation.
  if (!m_listener || !status.isFailure() || status.isStopped()) return;
  // The listener decides by means of the status: if it leaves the failure in place, that goes back
  // to the caller; if it clears it, the operation is undone and skipped.
  m_listener->operationFailed(m_operation, *m_step, status);
  if (status.isFailure()) return;
  // An estimate wrote nothing, so there is nothing to undo on the storage.
  if (!m_step->m_estimateOnly) {
    m_operation->rollback(*m_step, status);
    if (status.isFailure()) return;
  }
  // The marking must come after the rollback, which sets m_status itself. The whole chain is
  // marked because the children depend on the step that was given up. If the rollback failed,
  // neither the marks nor the subtraction happen.
  for (CTransOper* op = m_operation; op; op = op->m_child) op->m_status = oper_skip;
  if (m_shared) m_shared->subtract(m_own);
  status.clear();
}

void CTransOper::execute(const STransStep& step, EErrorCode& status) {
  // A finished or skipped operation succeeds without doing anything, and its child is not started
  // from here either.
  if (m_status == oper_complete || m_status == oper_skip) {
    status.clear();
    return;
  }
  if (m_status != oper_pending) {
    status.setFailuref("cannot execute transaction %s (it is in the wrong state %s)", transOperTypeName(m_type),
                       transOperStatusName(m_status));
    return;
  }
  CTransOperScope scope;
  scope.m_listener = m_listener;
  scope.m_operation = this;
  scope.m_step = &step;
  scope.m_own.setStage(step.m_statistics ? step.m_statistics->stage() : 0);
  scope.m_own.m_reserved1 = static_cast<uint64_t>(-1);
  scope.m_own.m_reserved2 = -1;
  scope.m_shared = step.m_statistics;
  scope.m_pStatus = &status;
  status.clear();

  const CTransOperKind& kind = transOperKind(m_type);
  if (!step.m_estimateOnly) {
    kind.execute(*this, step, scope, status);
  } else {
    kind.estimate(*this, step, scope, status);
    if (status.isSuccess()) stepFeedback(step).progressf("%s", 0, "");
  }
  if (status.isSuccess()) {
    status.clear();
    ITransOperListener* listener = scope.m_listener;
    // Taking the listener out of the scope turns finish into a no-op from here on. A failure of
    // operationDone or of the child is thus not reported as a failure of this operation, and its
    // finished work is not rolled back; the child has a scope of its own for that.
    scope.m_listener = nullptr;
    if (listener) listener->operationDone(this, step, status);
    if (status.isSuccess() && m_child) m_child->execute(step, status);
    if (status.isSuccess()) status.clear();
  }
  scope.finish();
}

// ---- notifyDone and deleteStep ---------------------------------------------------------------------

void CTransOper::notifyDone(const STransStep& step, EErrorCode& status) {
  status.clear();
  // Only the listeners are told, parent first; no kind is called and no state changes.
  if (m_listener) {
    m_listener->operationDone(this, step, status);
    if (status.isFailure()) return;
  }
  if (m_child) {
    m_child->notifyDone(step, status);
    if (status.isFailure()) return;
  }
  status.clear();
}

void CTransOper::deleteStep(const STransStep& step, EErrorCode& status) {
  status.clear();
  transOperKind(m_type).deleteStep(*this, step, status);
  if (status.isFailure()) return;
  if (m_child) {
    m_child->deleteStep(step, status);
    if (status.isFailure()) return;
  }
  status.clear();
}

// ---- verify and rollback ----------------------------------------------------------------------------

void CTransOper::verify(const STransStep& step, EErrorCode& status) {
  status.clear();
  // A null storage keeps nothing that could be verified, so the whole chain counts as good.
  if (step.m_storage->capabilities() & fs_nullstorage) return;
  const CTransOperKind& kind = transOperKind(m_type);
  kind.verify(*this, step, status);
  // Some kinds end the verification at themselves; their child is then not looked at, and the
  // status stays as the kind left it.
  if (status.isFailure() || !kind.verifiesChild()) return;
  if (m_child) {
    m_child->verify(step, status);
    if (status.isFailure()) return;
  }
  status.clear();
}

void CTransOper::rollback(const STransStep& step, EErrorCode& status) {
  check(step, status);
  if (status.isFailure()) return;
  // A pending operation has nothing to undo. Its child is left alone too, since execute starts a
  // child only after its parent has succeeded.
  if (m_status == oper_pending) {
    status.clear();
    return;
  }
  // A broken operation, which may have been done in part, is undone like a complete one; any other
  // state is refused.
  if (m_status != oper_complete && m_status != oper_broken) {
    status.setFailuref("cannot execute transaction %s (it is in the wrong state %s)", transOperTypeName(m_type),
                       transOperStatusName(m_status));
    return;
  }
  status.clear();
  transOperKind(m_type).rollback(*this, step, status);
  if (status.isFailure()) return;
  // The state is set before the child is rolled back, so this operation stays pending even if the
  // child's rollback fails.
  m_status = oper_pending;
  if (m_child) {
    m_child->rollback(step, status);
    if (status.isFailure()) return;
  }
  status.clear();
}
