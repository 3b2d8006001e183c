// The executor of transaction steps: the worker interface through which a transaction hands single
// steps of its operations to idle worker threads of the backup engine, and collects their results.
//
// A calling thread (a folder worker or the operation thread) tries `dispatchOperation` for every step
// but the last of a walk; a step handed out belongs to that calling thread until it collects it with
// `collectOperations`. Several calling threads share one executor; each one collects only the steps
// it handed out itself.
#pragma once

#include "engine/txn/CTransOper.h"
#include "foundation/EErrorCode.h"

class ITransOperExecutor {
 public:
  virtual ~ITransOperExecutor() = default;

  // When a worker thread is idle, hands it the step (the phase's step of `operation`, run with `step`
  // and a status record of the worker's own) and answers true at once; false means no worker was free
  // and the caller runs the step itself. The operation and the step record must stay valid until the
  // step was collected. Called only by the thread that will collect the step.
  virtual bool dispatchOperation(ETransOperPhase phase, CTransOper* operation, const STransStep& step) = 0;

  // Clears status, then: with waitAll, first waits until every step the calling thread handed out has
  // finished; in either case merges (EErrorCode::add) the status of each of the caller's finished
  // steps into status and frees their workers. Without waitAll it never blocks.
  virtual void collectOperations(bool waitAll, EErrorCode& status) = 0;
};
