// Collecting a transaction's operations, the names of its states and files, and the checks that the
// operations' verify shares. The journal's coding, its execution and its recovery have files of their
// own (engine/txn/journalshared.h names them).
#include "engine/txn/CTransactionJournal.h"

#include <initializer_list>

#include "engine/kit/CVerifyFeedback.h"
#include "engine/txn/journalshared.h"
#include "engine/txn/verifyretry.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"

namespace {

// For "a/b/c.txt" the last slash is at 3, so mid(4, 5) gives "c.txt". A path without a slash is
// returned whole; one that ends in a slash gives an empty name.
TString lastComponent(const TString& path) {
  int32_t slash = path.reverseFind('/');
  return slash < 0 ? path : path.mid(slash + 1, path.length() - slash - 1);
}

const char* kOneObjectFormat = "cannot add transaction for object %s (only one operation in transaction with single object allowed)";

}  // namespace

// Names the file an operation leaves in the rollback folder, or nothing when it keeps no copy
// there, as with the deferred deletions. It must cut the target the same way as rollbackCopyPath,
// or the claimed names would not be the ones in use.
TString rollbackNameOf(uint8_t type, int32_t flags, const TString& target) {
  bool keeps = type == oper_delete || type == oper_serialize_delete ||
               ((type == oper_serialize || type == oper_serialize_in_place) && (flags & kTransOperOverwrite));
  return keeps ? lastComponent(target) : TString();
}

// The rollback folder is flat, so different targets can need the same name: after a delete of
// "a/list", an overwriting record write to "b/list" is refused, since both old files would be kept
// as "list". On success the status is left as it was.
bool claimRollbackNameIn(map<TString, bool>& names, uint8_t type, int32_t flags, const TString& target,
                         EErrorCode& status) {
  const TString name = rollbackNameOf(type, flags, target);
  if (name.isEmpty()) return true;
  if (names.contains(name)) {
    status.setFailuref(kOneObjectFormat, target.c_str());
    return false;
  }
  names[name] = true;
  return true;
}

// ---- names -----------------------------------------------------------------------------------------

const char* transactionStateName(uint8_t state) {
  switch (state) {
    case transaction_collect: return "transaction collect actions";
    case transaction_execute: return "transaction execute";
    case transaction_commit: return "transaction commit";
    case transaction_post: return "transaction post";
    default: return "transaction not valid";
  }
}

// Only the target's last component counts, so the copy of a record file from the other folder also
// lies in the rollback folder of the transaction folder.
TString CTransactionJournal::rollbackCopyPath(const CTransOper& operation, const TString& folder, int32_t place) {
  return appendPath(rollbackFolderPath(folder, place), lastComponent(operation.m_target));
}

// The incoming verifyMode is replaced, not extended. A local disk gets no checks and other
// storages get the node files check, before the next test may override either.
void verifyModeForFileSystem(CBaseFileSystem* storage, COperationFeedback* feedback, uint32_t& verifyMode) {
  const uint32_t capabilities = storage->capabilities();
  verifyMode = (capabilities & fs_localdisk) ? 0u : static_cast<uint32_t>(verify_nodesfiles);
  // Comes after the line above on purpose: this capability turns on all three checks even for a
  // local disk.
  if (capabilities & fs_nocontrolnames) verifyMode = verify_nodesfiles | verify_filesbody | verify_reupload;
  TString text;
  static const char* const kNames[] = {"nodes files", "files body", "reupload"};
  for (int bit = 0; bit < 3; ++bit) {
    // The position in kNames is the bit number, so the texts must keep the order of the flags. A
    // mode of 7 reads "nodes files, files body, reupload;" and a mode of 0 reads "none;".
    if (!(verifyMode & (1u << bit))) continue;
    if (!text.isEmpty()) text += ", ";
    text += kNames[bit];
  }
  text += text.isEmpty() ? "none;" : ";";
  feedbackOr(feedback).messagef(kLevelFineDetail, "verify mode: %s", text.c_str());
}

// ---- collecting ------------------------------------------------------------------------------------

CTransactionJournal::CTransactionJournal(int32_t journalPlace, bool plainNodes, int32_t compressed)
    : IFileSerialize<CTransactionJournal>(this),
      m_journalPlace(journalPlace),
      m_plainNodes(plainNodes),
      m_compressed(compressed) {}

// The three collections belong together: names left behind would refuse operations on paths that
// no longer have one. The state is not reset, so add still refuses unless it is
// transaction_collect.
void CTransactionJournal::clearTransaction() {
  m_operations.removeAll();
  m_objects.removeAll();
  m_rollbackNames.removeAll();
}

// Registers the paths an operation touches, so that no second one registered here can use them. An
// empty path is skipped, which lets a deletion pass just its target.
void CTransactionJournal::add(const TString& object, const TString& secondObject, EErrorCode& status) {
  if (m_state != transaction_collect) {
    status.setFailuref("add transaction error wrong state(%s)", transactionStateName(m_state));
    return;
  }
  for (const TString* path : {&object, &secondObject}) {
    if (path->isEmpty()) continue;
    // Each path is entered before the next is tested, so a rename of "a" to "a" is refused at its
    // second path.
    if (m_objects.contains(*path)) {
      status.setFailuref(kOneObjectFormat, path->c_str());
      return;
    }
    m_objects[*path] = true;
  }
  status.clear();
}

// Without a parent the operation goes to the end of the list, which is the order of execution. A
// parent takes a single child, so a longer chain is built by passing the last child as the next
// parent. The result is owned by the list or by the parent, not by the caller.
CTransOper* CTransactionJournal::newOperation(CTransOper* parent, uint8_t type, EErrorCode& status) {
  CTransOper* op = nullptr;
  if (parent) {
    if (parent->m_child) {
      status.setFailure("child operation was already add");
      return nullptr;
    }
    parent->m_child = new CTransOper();
    op = parent->m_child;
  } else {
    op = &m_operations.addTail()->m_element;
  }
  op->m_type = type;
  // execute accepts only pending operations for work; the default status 0 would make it fail with
  // the wrong-state message.
  op->m_status = oper_pending;
  status.clear();
  return op;
}

bool CTransactionJournal::claimRollbackName(uint8_t type, int32_t flags, const TString& target, EErrorCode& status) {
  return claimRollbackNameIn(m_rollbackNames, type, flags, target, status);
}

CTransOper* CTransactionJournal::addRename(const TString& renameFrom, const TString& target,
                                           ITransOperListener* listener, int64_t context, EErrorCode& status) {
  // Claims both the old and the new name. No rollback name is needed, because a rename is undone
  // by renaming back.
  add(renameFrom, target, status);
  if (status.isFailure()) return nullptr;
  // Without a parent newOperation has no failing path, so the result is used without a null test.
  CTransOper* op = newOperation(nullptr, oper_rename, status);
  op->m_renameFrom = renameFrom;
  op->m_target = target;
  op->m_listener = listener;
  op->m_context[0] = context;
  return op;
}

CTransOper* CTransactionJournal::addSerialize(const SRecordWrite& write, CTransOper* parent, CBaseFileSystem* storage,
                                              ITransOperListener* listener, int64_t context, EErrorCode& status) {
  // Where files cannot be renamed, the old file cannot be moved aside, so the type that copies it
  // and sets a marker is chosen.
  const uint8_t type = (storage->capabilities() & fs_nofilerename) ? oper_serialize_in_place : oper_serialize;
  const int32_t flags = (write.m_overwrite ? kTransOperOverwrite : 0) | (write.m_lastFlag ? kTransOperLastFlag : 0);
  // Tested before the rollback name is claimed, so a refused call leaves no name behind. It also
  // rules out the one failure of newOperation below.
  if (parent && parent->m_child) {
    status.setFailure("child operation was already add");
    return nullptr;
  }
  // Record writes are not entered in m_objects; what is guarded here is the rollback name, and
  // only when the write overwrites.
  if (!claimRollbackName(type, flags, write.m_target, status)) return nullptr;
  CTransOper* op = newOperation(parent, type, status);
  op->m_serializeMode = write.m_serializeMode;
  op->m_encryptionKey = write.m_encryption.key;
  op->m_encryptionIv = write.m_encryption.ivName;
  op->m_encryptData = write.m_encryption.encrypt;
  op->m_cipherMode = write.m_encryption.counterMode;
  // Only the pointer is kept, so the record must stay alive until the transaction has run and been
  // verified.
  op->m_serializer = write.m_serializer;
  op->m_flags = flags;
  op->m_target = write.m_target;
  op->m_listener = listener;
  op->m_context[0] = context;
  op->m_waitForPrevious = write.m_waitForPrevious;
  return op;
}

CTransOper* CTransactionJournal::addDelete(CTransOper* parent, const TString& target, const SNode& item,
                                           CBaseFileSystem* storage, ITransOperListener* listener, int64_t context,
                                           EErrorCode& status) {
  add(TString(), target, status);
  if (status.isFailure()) return nullptr;
  // On a storage without renames the item cannot be moved into the rollback folder, so its
  // deletion waits for the commit's delete step.
  const uint8_t type = (storage->capabilities() & fs_nofilerename) ? oper_delete_later : oper_delete;
  if (parent && parent->m_child) {
    status.setFailure("child operation was already add");
    return nullptr;
  }
  // The overwrite flag matters only for record writes, hence 0. A deferred deletion claims no
  // name, since it keeps no copy.
  if (!claimRollbackName(type, 0, target, status)) return nullptr;
  CTransOper* op = newOperation(parent, type, status);
  op->m_target = target;
  op->m_size = item.size;
  op->m_nodeType = item.type;
  op->m_listener = listener;
  op->m_context[0] = context;
  return op;
}
// ---- checks ----------------------------------------------------------------------------------------

void CTransactionJournal::verifySerialize(const STransStep& step, const TString& path, const SRecordWrite& record,
                                          SSha256& writeHash, EErrorCode& status) {
  CBaseFileSystem* storage = step.m_storage;
  IFileSerializeBase* serializer = record.m_serializer;
  status.clear();
  if (storage->capabilities() & fs_nullstorage) return;
  CVerifyFeedback wrapper(step.m_feedback);
  runVerifyRetries(
      storage, wrapper,
      [&](EErrorCode& attempt) {
        wrapper.progressf("verify serialize %s", -1, abbreviatePath(path, 10).c_str());
        if (!serializer) {
          attempt.setFailuref("cannot verify serialize, no record for %s", path.c_str());
          return;
        }
        // Made anew for each attempt, so digests of a read that broke off do not mix with the next
        // one. writeHash is shared by all attempts and is finished in each.
        SSha256 readHash;
        serializer->deserializeData(record.m_serializeMode != 0, path, record.m_encryption, readHash, storage,
                                    step.m_calculator, &wrapper, attempt);
        if (attempt.isFailure()) {
          attempt.addPrefix("cannot verify serialize, ");
          return;
        }
        array<TString>* readDigests = nullptr;
        array<TString>* writtenDigests = nullptr;
        readHash.finish(readDigests, attempt);
        if (attempt.isFailure()) return;
        writeHash.finish(writtenDigests, attempt);
        if (attempt.isFailure()) return;
        // Unequal counts keep the loop from starting, so the index cannot run past the written
        // digests; the first differing digest ends it.
        bool match = readDigests->count() == writtenDigests->count();
        for (uint64_t i = 0; match && i < readDigests->count(); ++i) {
          const TString& a = (*readDigests)[i];
          const TString& b = (*writtenDigests)[i];
          match = a.length() == 32 && b.length() == 32 && a.equalBytes(b);
        }
        // A re-read without digests passes only when the write produced none either.
        if (!match) {
          attempt.setFailuref("cannot verify serialize file sha256 checksum %s", path.c_str());
          attempt.m_bChecksum = true;
          return;
        }
        attempt.clear();
      },
      status, step.m_time);
}

// The reverse of an existence check: success means the look-up worked and found nothing.
void CTransactionJournal::verifyDelete(const TString& path, COperationFeedback* feedback, CBaseFileSystem* storage,
                                       EErrorCode& status) {
  status.clear();
  if (storage->capabilities() & fs_nullstorage) return;
  CVerifyFeedback wrapper(feedback);
  runVerifyRetries(
      storage, wrapper,
      [&](EErrorCode& attempt) {
        wrapper.progressf("verify delete %s", -1, abbreviatePath(path, 2).c_str());
        SNode node;
        bool exists = false;
        storage->statNodeForced(path, node, exists, false, attempt);
        // A look-up that failed says nothing about the item, so it must not count as proof that
        // the item is gone.
        if (attempt.isFailure()) return;
        if (exists) attempt.setFailuref("cannot verify delete %s - source still exist", path.c_str());
      },
      status);
}
