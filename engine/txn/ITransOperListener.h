// The listener of a transaction operation: the creator of an operation (the node-tree code that
// uploads, renames and deletes items, the record writers) learns through it whether the operation
// succeeded, may turn a failure into a skipped item, and receives the result of a node check.
//
// Threads: an operation's steps may run on any worker thread of the engine, so a listener is called
// from several threads at once (for different operations); it guards its own state.
// Ownership: an operation keeps a plain pointer; the listener outlives the transaction.
#pragma once

#include "foundation/EErrorCode.h"

class CTransOper;
struct STransStep;

class ITransOperListener {
 public:
  virtual ~ITransOperListener() = default;

  // The operation (or, with the step's m_estimateOnly, its estimate) succeeded; its context words are
  // its own (m_context). A failure left in the status fails the operation.
  virtual void operationDone(CTransOper* operation, const STransStep& step, EErrorCode& status) = 0;

  // The operation failed with the failure in `status`. Clearing the status (a level below 2) turns the
  // failure into a skip: the operation is rolled back and marked skipped with its children, and its
  // counts leave the step's shared statistics (which may be null).
  virtual void operationFailed(CTransOper* operation, const STransStep& step, EErrorCode& status) = 0;

  // An oper_check_node operation stored the type and size of its item in m_nodeType and m_size
  // (0 and -1 when nothing is there). A failure left in the status fails the operation.
  virtual void nodeChecked(CTransOper* operation, EErrorCode& status) = 0;
};
