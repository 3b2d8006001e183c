/*
 * Checks on a worker thread whether a location exists, while the caller polls through
 * readyWithAsyncStat, which starts, awaits or collects the check by its state.
 */
#include "filesystem/CAsyncStat.h"

#include "filesystem/CBaseFileSystem.h"
#include "foundation/SNode.h"

CAsyncStat::CAsyncStat() = default;

CAsyncStat::~CAsyncStat() {
  // Waiting must happen here, as run uses members of this class that are gone once this destructor
  // ends.
  EErrorCode ignored;
  waitIfStarted(ignored);
}

void CAsyncStat::run(EErrorCode& status) {
  if (!m_pOwner) {
    status.clear();
    return;
  }
  SNode node;
  bool exists = false;
  m_pOwner->statNode(m_path, node, exists, status);
  if (status.isFailure()) return;
  m_pOwner->destroyThread(status);
  if (status.isFailure()) return;
  m_bresult = exists;
  status.clear();
}

void readyWithAsyncStat(CAsyncStat& check, CBaseFileSystem* owner, const TString& path, bool& available,
                        EErrorCode& status) {
  switch (check.state()) {
    case 0:
      // The worker reads these fields, so they are set before start; clearing m_bresult keeps an
      // old result from surviving a failed check.
      check.m_path = path;
      check.m_bresult = false;
      check.m_pOwner = owner;
      status.clear();
      check.start();
      status.m_level = EErrorCode::levelPending;
      return;
    case 1:
      status.clear();
      status.m_level = EErrorCode::levelPending;
      return;
    case 2: {
      EErrorCode outcome;
      check.wait(outcome);
      available = outcome.m_level < EErrorCode::levelFailure ? check.m_bresult : false;
      status.clear();
      return;
    }
    default:
      status.setFailure("state of CAsyncOperation is unknown");
      return;
  }
}
