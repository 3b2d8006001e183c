/*
 * Adds the deletion of one file to the journal, in the form the storage's rename capability
 * allows, and answers the new operation, or null on failure.
 */
#include "engine/txn/CTransactionJournal.h"

#include "filesystem/CBaseFileSystem.h"

CTransOper* CTransactionJournal::addSerializeDelete(const TString& target, int64_t size, CBaseFileSystem* storage,
                                                    ITransOperListener* listener, int64_t context,
                                                    EErrorCode& status) {
  add(TString(), target, status);
  if (status.isFailure()) return nullptr;
  // Without file rename, the deletion waits until the roll-forward marker is durable.
  const uint8_t type = (storage->capabilities() & fs_nofilerename) ? oper_serialize_copy_delete : oper_serialize_delete;
  // Claimed before newOperation, so a refused name adds no operation.
  if (!claimRollbackName(type, 0, target, status)) return nullptr;
  CTransOper* op = newOperation(nullptr, type, status);
  if (!op) return nullptr;
  op->m_target = target;
  op->m_size = size;
  op->m_nodeType = node_file;
  op->m_listener = listener;
  op->m_context[0] = context;
  status.clear();
  return op;
}
