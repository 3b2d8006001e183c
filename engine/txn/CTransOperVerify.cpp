// CTransOper's look back at what it did: verify (re-read and compare) and rollback (undo).
#include "engine/txn/CTransOper.h"
#include "engine/txn/CTransactionJournal.h"
#include "engine/kit/CVerifyFeedback.h"
#include "engine/txn/verifyretry.h"
#include "filesystem/CBaseFileSystem.h"
#include "filesystem/CNullFileSystem.h"
#include "filesystem/filecopy.h"
#include "filesystem/nodecopy.h"
#include "foundation/COperationFeedback.h"
#include "foundation/pathutil.h"
#include "foundation/timeutil.h"

namespace {

COperationFeedback& feedbackOf(COperationFeedback* feedback) { return feedback ? *feedback : g_defaultFeedback; }

// Compares the digests of a re-read (read) with those taken while writing (written). A re-read that
// produced no digest passes only when nothing was written either: a stored file cut to zero bytes
// must not pass as verified.
bool digestsMatch(const array<TString>& read, const array<TString>& written, bool wroteBytes) {
  // Nothing read and nothing written passes, for example an empty file: both counts are 0 and
  // wroteBytes is false.
  if (read.count() == 0) return written.count() == 0 && !wroteBytes;
  // Equal counts must be established before the loop, because it indexes both arrays with the same
  // i.
  if (read.count() != written.count()) return false;
  for (uint64_t i = 0; i < read.count(); ++i) {
    // A SHA-256 digest is 32 bytes. The length test comes before the comparison so that two empty
    // or cut digests cannot pass for being equal to each other.
    if (read[i].length() != 32 || written[i].length() != 32) return false;
    if (!read[i].equalBytes(written[i])) return false;
  }
  return true;
}

// Finishes both contexts (the re-read first) and compares them. False with the status filled when a
// finish failed; `match` tells the comparison otherwise.
bool finishAndCompare(SSha256& fresh, SSha256& written, bool wroteBytes, bool& match, EErrorCode& status) {
  array<TString>* readDigests = nullptr;
  array<TString>* writtenDigests = nullptr;
  fresh.finish(readDigests, status);
  if (status.isFailure()) return false;
  // The written context belongs to the operation, and verifyOnce runs again for each retry, so
  // finish may be called on it several times and has to give the same digests each time.
  written.finish(writtenDigests, status);
  if (status.isFailure()) return false;
  match = digestsMatch(*readDigests, *writtenDigests, wroteBytes);
  return true;
}

void checksumFailure(EErrorCode& status, const TString& message) {
  status.setFailure(message);
  // Marks a difference in content, as opposed to a look-up or read that failed, which reaches the
  // caller with the storage's own status.
  status.m_bChecksum = true;
}

}  // namespace

// Uploads, zips, parts and renames are checked by verifyOnce inside a retry loop; record writes go
// to the journal's verifySerialize, which runs its own retries. The remaining types have nothing
// to compare and only pass the call on to their child.
void CTransOper::verify(const TString& folder, const TString& otherFolder, int32_t journalPlace,
                        COperationFeedback* feedback, CBaseFileSystem* storage, CCalculate* calculator,
                        EErrorCode& status) {
  status.clear();
  // This return comes before the child's step as well; the child would be checked on the same
  // storage.
  if (storage->capabilities() & fs_nullstorage) return;
  switch (m_type) {
    case oper_upload:
    case oper_upload_zip:
    case oper_rename:
    case oper_upload_part: {
      // One wrapper serves all attempts. It takes the caller's feedback, which may be null, so
      // that verifyOnce is handed a pointer it can dereference.
      CVerifyFeedback wrapper(feedback);
      runVerifyRetries(
          storage, wrapper,
          [&](EErrorCode& attemptStatus) {
            verifyOnce(folder, otherFolder, journalPlace, &wrapper, storage, calculator, attemptStatus);
          },
          status);
      break;
    }
    case oper_serialize:
    case oper_serialize_in_place:
      // The child of a record write is not verified.
      CTransactionJournal::verifySerialize(m_serializeMode, itemPath(folder, otherFolder, journalPlace), m_serializer,
                                           encryption(), m_sha256, feedback, storage, calculator, status);
      return;
    default: break;
  }
  if (status.isFailure()) return;
  if (m_child) {
    m_child->verify(folder, otherFolder, journalPlace, feedback, storage, calculator, status);
    if (status.isFailure()) return;
  }
  status.clear();
}

// One attempt, started afresh by each retry: the node and the re-read's hash context are locals,
// so nothing from a broken read leaks into the next attempt. The feedback must not be null here.
void CTransOper::verifyOnce(const TString& folder, const TString& otherFolder, int32_t journalPlace,
                            COperationFeedback* feedback, CBaseFileSystem* storage, CCalculate* calculator,
                            EErrorCode& status) {
  COperationFeedback& fb = *feedback;
  const TString item = itemPath(folder, otherFolder, journalPlace);
  SEncryptionParams params = encryption();
  // The re-read runs opposite to the upload, with the stored bytes as its source, so the copy must
  // not encrypt them again. Key and IV stay as they were recorded.
  params.encrypt = false;
  if (m_type == oper_rename) {
    const TString from = appendPath(folder, m_renameFrom);
    fb.progressf("verify rename %s %s", -1, abbreviatePath(from, 2).c_str(), abbreviatePath(item, 2).c_str());
    SNode node;
    bool exists = false;
    storage->statNodeForced(from, node, exists, false, status);
    if (status.isFailure()) return;
    // A rename counts as done only when the source is gone and the target is there. A failed
    // look-up is returned before this test, so it is never taken for a missing source.
    if (exists) {
      status.setFailuref("cannot verify rename %s - source still exist", from.c_str());
      return;
    }
    storage->statNodeForced(item, node, exists, false, status);
    if (status.isFailure()) return;
    if (!exists) status.setFailuref("cannot verify rename %s - target does not exist", item.c_str());
    return;
  }
  // The re-read is a copy from the storage into a null file system: the ordinary copy code
  // computes the digests while the storage is only read.
  CNullFileSystem target;
  if (m_type == oper_upload_part) {
    fb.progressf("verify part [offset %s] %s", -1, sizeText(m_offset).c_str(), abbreviatePath(item, 10).c_str());
    SNode node;
    node.type = static_cast<ENodeType>(m_nodeType);
    node.size = m_size;
    SSha256 fresh;
    fresh.m_mode = 2;
    // A local flag stands in for m_endReached, which the parts of one file share and which a
    // re-read must not change.
    bool reachedEnd = false;
    int64_t copied = 0;
    copyFilePartBetween(storage, &target, item, item, &node, nullptr, nullptr, m_offset, m_partSize, &reachedEnd,
                        &copied, &params, &fresh, false, calculator, feedback, status);
    if (status.isFailure()) {
      status.addPrefix("cannot upload part, ");
      return;
    }
    bool match = false;
    // Tells whether the part should have held bytes. With m_size 1000 and m_offset 1000 the part
    // is empty, so a re-read without digests may pass; with m_offset 900 bytes were expected and
    // the same re-read fails.
    if (!finishAndCompare(fresh, m_sha256, m_partSize > 0 && m_size > m_offset, match, status)) return;
    if (!match) {
      checksumFailure(status, TString("cannot verify part file sha256 checksum %s, offset %llu", item.c_str(),
                                      static_cast<unsigned long long>(m_offset)));
    }
    return;
  }
  fb.progressf("verify %s", -1, abbreviatePath(item, 10).c_str());
  // A folder has no body to hash, so its presence and its kind are all that is compared.
  if (m_nodeType == node_folder) {
    SNode node;
    bool exists = false;
    storage->statNodeForced(item, node, exists, false, status);
    if (status.isFailure()) {
      status.addPrefix("cannot verify, ");
      return;
    }
    if (!exists || node.type != node_folder) status.setFailuref("cannot verify folder %s", item.c_str());
    return;
  }
  // A node that is neither folder nor file passes here without a look at the storage.
  if (m_nodeType != node_file) return;
  SNode node;
  node.type = node_file;
  node.size = m_size;
  SSha256 fresh;
  fresh.m_mode = 2;
  int64_t total = -1;
  int64_t copied = 0;
  copyNodeBetween(storage, &target, item, item, &node, &total, nullptr, nullptr, &copied, &params, &fresh, 0, nullptr,
                  calculator, feedback, status);
  if (status.isFailure()) {
    status.addPrefix("cannot verify, ");
    return;
  }
  bool match = false;
  if (!finishAndCompare(fresh, m_sha256, m_size > 0, match, status)) return;
  if (!match) checksumFailure(status, TString("cannot verify file sha256 checksum %s", item.c_str()));
}

// ---- rollback --------------------------------------------------------------------------------------

void CTransOper::rollback(const TString& folder, const TString& otherFolder, int32_t journalPlace,
                          COperationFeedback* feedback, CBaseFileSystem* storage, EErrorCode& status) {
  // The status is taken from the storage rather than from memory, so the undo works for a journal
  // just read back after a crash as well as for operations that ran in this process.
  check(folder, otherFolder, journalPlace, storage, status);
  if (status.isFailure()) return;
  // The child runs only after its parent's own work, so a parent that never started means there is
  // nothing to undo in the child either.
  if (m_status == oper_pending) {
    status.clear();
    return;
  }
  if (m_status != oper_complete && m_status != oper_broken) {
    status.setFailuref("cannot execute transaction %s (it is in the wrong state %s)", transOperTypeName(m_type),
                       transOperStatusName(m_status));
    return;
  }
  rollbackOwn(folder, otherFolder, journalPlace, feedback, storage, status);
  if (status.isFailure()) return;
  // Set before the child's turn: if the child's rollback fails, this operation is already undone
  // and reads pending.
  m_status = oper_pending;
  if (m_child) {
    m_child->rollback(folder, otherFolder, journalPlace, feedback, storage, status);
    if (status.isFailure()) return;
  }
  status.clear();
}

void CTransOper::rollbackOwn(const TString& folder, const TString& otherFolder, int32_t journalPlace,
                             COperationFeedback* feedback, CBaseFileSystem* storage, EErrorCode& status) {
  COperationFeedback& fb = feedbackOf(feedback);
  const TString item = itemPath(folder, otherFolder, journalPlace);
  const TString copy = CTransactionJournal::rollbackCopyPath(*this, folder, journalPlace);
  status.clear();
  switch (m_type) {
    case oper_upload:
    case oper_upload_zip: {
      bool exists = false;
      // An upload is reported broken whether or not it ever began, so a missing item is an
      // ordinary case here and not a failure.
      storage->isNodeExist(item, exists, status);
      if (status.isFailure()) return;
      if (!exists) {
        fb.messagef(2, "rollback upload %s - not needed", item.c_str());
        return;
      }
      fb.messagef(2, "rollback upload %s", item.c_str());
      storage->deleteNode(item, true, status);
      return;
    }
    case oper_delete:
    case oper_serialize_delete:
      fb.messagef(2, "rollback delete %s->%s", copy.c_str(), item.c_str());
      // Reached only when the rollback copy exists and the item does not, so the name is free for
      // the move back.
      storage->renameNode(copy, item, status);
      return;
    case oper_rename: {
      const TString from = appendPath(folder, m_renameFrom);
      fb.messagef(2, "rollback rename %s->%s", item.c_str(), from.c_str());
      storage->renameNode(item, from, status);
      return;
    }
    case oper_upload_part: {
      // The part at offset 0 begins the file, so undoing it removes the whole file. Rollback goes
      // from the last operation to the first: with parts at 0, 1000 and 2000 the file is cut to
      // 2000, then to 1000, then deleted.
      if (m_offset == 0) {
        fb.messagef(2, "rollback upload part %s - delete", item.c_str());
        storage->deleteNode(item, false, status);
        return;
      }
      // A later part whose file was never created (the run stopped before the first part) has
      // nothing to cut; truncating would fail and block every later recovery of the folder.
      bool exists = false;
      storage->isNodeExist(item, exists, status);
      if (status.isFailure()) return;
      if (!exists) {
        fb.messagef(2, "rollback upload part %s - not needed", item.c_str());
        return;
      }
      // The tail stays in place on such a storage; the undo of the part at offset 0 removes it
      // together with the file.
      if (storage->capabilities() & fs_notruncate) {
        fb.messagef(2, "rollback upload part %s - truncate not supported", item.c_str());
        return;
      }
      fb.messagef(2, "rollback upload part %s - truncate", item.c_str());
      // Encrypted parts take more room in the storage than their plain size, so the plain offset
      // lies before the real start of this part. Cutting there would remove the end of the part
      // before it.
      storage->truncateFile(item, (m_flags & kTransOperEncryptedParts) ? aesCtrStoredOffset(m_offset) : m_offset,
                            status);
      return;
    }
    case oper_serialize:
    case oper_serialize_in_place: {
      bool exists = false;
      storage->isNodeExist(item, exists, status);
      if (status.isFailure()) return;
      fb.messagef(2, "rollback serialize %s", item.c_str());
      // Without the overwrite flag no earlier file was set aside, so whatever stands at the path
      // came from this operation.
      if (!(m_flags & kTransOperOverwrite)) {
        if (exists) storage->deleteNode(item, true, status);
        return;
      }
      bool copyExists = false;
      storage->isNodeExist(copy, copyExists, status);
      if (status.isFailure()) return;
      if (m_type == oper_serialize) {
        // No copy means no file was moved aside, and the one in place may be the only version, so
        // it is left alone.
        if (!copyExists) return;
        if (exists) storage->deleteNode(item, true, status);
        if (status.isSuccess()) storage->renameNode(copy, item, status);
        return;
      }
      const TString atom = copy + kAtomSuffix;
      bool atomExists = false;
      storage->isNodeExist(atom, atomExists, status);
      if (status.isFailure() || !copyExists) return;
      if (!atomExists) {
        // The copy was never completed, so the file itself was never deleted.
        storage->deleteNode(copy, true, status);
        return;
      }
      // Files cannot be renamed here, so the old content is copied back and the rollback copy is
      // kept until that has succeeded.
      if (exists) storage->deleteNode(item, true, status);
      if (status.isSuccess()) storage->copyNode(copy, item, status);
      // The marker goes before the copy. Stopped earlier, both still exist and the next rollback
      // restores again from the start; stopped between the two deletions, only the copy is left,
      // and the branch above removes it without touching the restored file.
      if (status.isSuccess()) storage->deleteFile(atom, true, status);
      if (status.isSuccess()) storage->deleteNode(copy, true, status);
      return;
    }
    default: return;
  }
}
