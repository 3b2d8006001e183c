/*
 * Turns an operation's type number into the shared object that does its storage work, and holds
 * the helpers those objects have in common. The steps of the base class do nothing, so a kind
 * overrides just the ones it needs. A verifying kind passes its attempt to verifyWithRetries,
 * compares digests inside it with finishAndCompare and reports a mismatch through checksumFailure.
 * The objects keep no state; what threads share, such as the rollback folder's flag and lock,
 * arrives through the step.
 */
#include "engine/txn/transoperkinds.h"

#include "engine/kit/CVerifyFeedback.h"
#include "engine/txn/CTransactionJournal.h"
#include "engine/txn/verifyretry.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "foundation/CTyCriticalSection.h"
#include "foundation/pathutil.h"

// The units of the kinds (engine/txn/oper*.cpp).
const CTransOperKind& uploadKind();
const CTransOperKind& uploadZipKind();
const CTransOperKind& uploadPartKind();
const CTransOperKind& renameKind();
const CTransOperKind& deleteKind();
const CTransOperKind& deleteLaterKind();
const CTransOperKind& serializeKind();
const CTransOperKind& serializeInPlaceKind();
const CTransOperKind& serializeDeleteKind();
const CTransOperKind& serializeCopyDeleteKind();
const CTransOperKind& checkNodeKind();

TString CTransOperKind::itemPath(const CTransOper& op, const STransStep& step) const {
  return appendPath(step.m_folder, op.m_target);
}

// The default steps leave both the operation and the status untouched, so a caller must not expect
// an inherited step to clear an earlier failure.
void CTransOperKind::check(CTransOper&, const STransStep&, EErrorCode&) const {}

void CTransOperKind::execute(CTransOper&, const STransStep&, CTransOperScope&, EErrorCode&) const {}

void CTransOperKind::estimate(CTransOper&, const STransStep&, CTransOperScope&, EErrorCode&) const {}

void CTransOperKind::verify(CTransOper&, const STransStep&, EErrorCode&) const {}

void CTransOperKind::rollback(CTransOper&, const STransStep&, EErrorCode&) const {}

void CTransOperKind::deleteStep(CTransOper&, const STransStep&, EErrorCode&) const {}

// The result refers to a static object: callers neither free it nor test for null, since an
// unknown type gets the base class itself.
const CTransOperKind& transOperKind(uint8_t type) {
  static const CTransOperKind unknown;
  switch (type) {
    case oper_upload: return uploadKind();
    case oper_delete: return deleteKind();
    case oper_rename: return renameKind();
    case oper_upload_part: return uploadPartKind();
    case oper_serialize: return serializeKind();
    case oper_serialize_in_place: return serializeInPlaceKind();
    case oper_delete_later: return deleteLaterKind();
    case oper_serialize_delete: return serializeDeleteKind();
    case oper_serialize_copy_delete: return serializeCopyDeleteKind();
    case oper_check_node: return checkNodeKind();
    case oper_upload_zip: return uploadZipKind();
    default: return unknown;
  }
}

COperationFeedback& stepFeedback(const STransStep& step) {
  return feedbackOr(step.m_feedback);
}

void statusFromTwoPaths(CBaseFileSystem* storage, const TString& first, const TString& second, uint8_t& result,
                        EErrorCode& status) {
  bool exists = false;
  storage->isNodeExist(first, exists, status);
  if (status.isFailure()) return;
  // The first path decides alone: with both items present the answer is pending and the second is
  // never looked up. A failed lookup leaves `result` as the caller set it.
  if (exists) {
    result = oper_pending;
    return;
  }
  storage->isNodeExist(second, exists, status);
  if (status.isFailure()) return;
  result = exists ? oper_complete : oper_pending;
}

void makeRollbackFolder(const STransStep& step, EErrorCode& status) {
  bool localMade = false;
  CTyCriticalSection localLock;
  // A step without the shared flag and lock falls back to locals, so each such call asks the
  // storage again.
  bool* made = step.m_rollbackFolderMade ? step.m_rollbackFolderMade : &localMade;
  CTyCriticalSection* lock = step.m_rollbackFolderLock ? step.m_rollbackFolderLock : &localLock;
  // The lock is held while the folder is created, so a second thread cannot go on before the
  // folder is there. The flag is set only after success, which lets the next caller try again
  // after a failure.
  CTyLockGuard guard(*lock);
  status.clear();
  if (*made) return;
  bool existed = false;
  step.m_storage->createFolder(rollbackFolderPath(step.m_folder, step.m_journalPlace), existed, status);
  if (status.isFailure()) {
    status.addPrefix("cannot execute transaction, ");
    return;
  }
  *made = true;
}

void countDeletedItem(const CTransOper& op, CTransOperScope& scope) {
  if (op.m_nodeType == node_link) scope.removeItem(128, stat_file);
  else scope.removeItem(op.m_size, op.m_nodeType == node_file ? stat_file : stat_folder);
}

namespace {

// The lists must agree in count, order and content. Each entry must have 32 bytes, the length of a
// SHA-256 digest, so an empty or cut digest never passes as equal.
bool digestsMatch(const array<TString>& read, const array<TString>& written, bool wroteBytes) {
  if (read.count() == 0) return written.count() == 0 && !wroteBytes;
  if (read.count() != written.count()) return false;
  for (uint64_t i = 0; i < read.count(); ++i) {
    if (read[i].length() != 32 || written[i].length() != 32) return false;
    if (!read[i].equalBytes(written[i])) return false;
  }
  return true;
}

}  // namespace

// The return value says whether a comparison took place, not how it ended; `match` has a meaning
// only after true.
bool finishAndCompare(SSha256& fresh, SSha256& written, bool wroteBytes, bool& match, EErrorCode& status) {
  array<TString>* readDigests = nullptr;
  array<TString>* writtenDigests = nullptr;
  fresh.finish(readDigests, status);
  if (status.isFailure()) return false;
  written.finish(writtenDigests, status);
  if (status.isFailure()) return false;
  match = digestsMatch(*readDigests, *writtenDigests, wroteBytes);
  return true;
}

// The flag sets a mismatch apart from other failures: CBackupWorkers::processFolder repeats a
// folder only when it is set.
void checksumFailure(EErrorCode& status, const TString& message) {
  status.setFailure(message);
  status.m_bChecksum = true;
}

void verifyWithRetries(const STransStep& step,
                       const std::function<void(COperationFeedback& feedback, EErrorCode& attempt)>& attempt,
                       EErrorCode& status) {
  // One wrapper serves all attempts. The lambda holds it by reference, which works because the
  // retry loop finishes before this function returns.
  CVerifyFeedback wrapper(step.m_feedback);
  runVerifyRetries(
      step.m_storage, wrapper, [&](EErrorCode& attemptStatus) { attempt(wrapper, attemptStatus); }, status,
      step.m_time);
}
