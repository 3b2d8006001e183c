// oper_upload_part: copies m_partSize bytes of a file from m_offset into the item m_target of the
// transaction folder (the first part creates it, the others continue it).
#include "engine/txn/transoperkinds.h"

#include "filesystem/CBaseFileSystem.h"
#include "filesystem/CNullFileSystem.h"
#include "filesystem/filecopy.h"
#include "foundation/COperationFeedback.h"
#include "foundation/pathutil.h"
#include "foundation/timeutil.h"

namespace {

// One shared object serves every part operation, so anything a step must remember belongs in the
// CTransOper. Execute, verify and rollback all find their byte range from op.m_offset, the first
// two also from op.m_partSize, so neither field may change between the steps.
class CUploadPartKind : public CTransOperKind {
 public:
  // Decided without asking the storage: the item's existence would not tell a whole part from one
  // cut short, so the operation is handed to rollback in every case.
  void check(CTransOper& op, const STransStep&, EErrorCode&) const override { op.m_status = oper_broken; }

  // The copy feeds op.m_sha256, which verify later compares with the stored bytes. Only the part
  // that meets the end of the file settles op.m_size.
  void execute(CTransOper& op, const STransStep& step, CTransOperScope& scope, EErrorCode& status) const override {
    const TString item = itemPath(op, step);
    COperationFeedback& fb = stepFeedback(step);
    // The null storage flag changes only the wording of the progress line; the same copy runs in
    // both cases.
    if (step.m_storage->capabilities() & fs_nullstorage)
      fb.progressf("verify part [offset %s] %s", -1, sizeText(op.m_offset).c_str(), abbreviatePath(item, 5).c_str());
    else
      fb.progressf("copy part [offset %s] %s -> %s", -1, sizeText(op.m_offset).c_str(),
                   abbreviatePath(op.m_sourcePath, 2).c_str(), abbreviatePath(item, 2).c_str());
    SNode node;
    node.type = static_cast<ENodeType>(op.m_nodeType);
    node.size = op.m_size;
    const SEncryptionParams params = op.encryption();
    bool reachedEnd = false;
    int64_t copied = 0;
    copyFilePartBetween(step.m_source, step.m_storage, op.m_sourcePath, item,
                        {.m_node = &node,
                         .m_attributesOut = op.m_readAttributes,
                         .m_attributesIn = op.m_knownAttributes,
                         .m_offset = op.m_offset,
                         .m_partLength = op.m_partSize,
                         .m_endOfFile = &reachedEnd,
                         .m_bytesDone = &copied,
                         .m_encryption = &params,
                         .m_hash = &op.m_sha256,
                         .m_clearExisting = op.m_moveExisting,
                         .m_calculator = step.m_calculator,
                         .m_feedback = step.m_feedback,
                         .m_sync = true},
                        status);
    if (status.isFailure()) {
      status.addPrefix("cannot upload part, ");
      return;
    }
    // A part that stops before the end adds its bytes but no file. With parts of 100 and a file of
    // 250, offsets 0 and 100 each add 100 here, and the part at 200 goes on to the lines below.
    if (!reachedEnd) {
      scope.addPartOperation(op.m_partSize, stat_none);
      return;
    }
    // The flag is optional and is raised only by the part that met the end of the file.
    if (op.m_endReached) *op.m_endReached = true;
    // At the end `copied` is a position in the whole file, not the length of this part. In the
    // example above it is 250, so m_size becomes 250 and the last part adds 250 - 200 = 50 bytes
    // and the one file.
    op.m_size = copied;
    scope.addPartOperation(copied - op.m_offset, stat_file);
  }

  // The whole file counts once; each part adds two steps of work.
  void estimate(CTransOper& op, const STransStep&, CTransOperScope& scope, EErrorCode&) const override {
    // No data is read, so this single call stands for all parts of the file. A size of 250 with
    // parts of 100 gives 2 * (250 / 100) = 4 empty steps; a part size of 0 gives none and avoids
    // the division.
    scope.addPartOperation(op.m_size, stat_file);
    const int64_t steps = op.m_partSize > 0 ? 2 * (op.m_size / op.m_partSize) : 0;
    for (int64_t i = 0; i < steps; ++i) scope.addOperation(0, stat_none);
    // No copy runs that could find the end, so it is reported here.
    if (op.m_endReached) *op.m_endReached = true;
  }

  // The part's bytes are read back into a file system that keeps nothing and their digests compared.
  void verify(CTransOper& op, const STransStep& step, EErrorCode& status) const override {
    // Digest, target and counters are created inside the attempt, so a retry starts afresh and
    // carries over nothing from a broken read.
    verifyWithRetries(
        step,
        [&](COperationFeedback& fb, EErrorCode& attempt) {
          const TString item = itemPath(op, step);
          fb.progressf("verify part [offset %s] %s", -1, sizeText(op.m_offset).c_str(),
                       abbreviatePath(item, 10).c_str());
          CNullFileSystem target;
          SEncryptionParams params = op.encryption();
          // The bytes now travel out of the storage, so the operation's parameters are switched
          // from encrypting to the opposite direction.
          params.encrypt = false;
          SNode node;
          node.type = static_cast<ENodeType>(op.m_nodeType);
          node.size = op.m_size;
          SSha256 fresh;
          fresh.m_mode = 2;
          bool reachedEnd = false;
          int64_t copied = 0;
          copyFilePartBetween(step.m_storage, &target, item, item,
                              {.m_node = &node,
                               .m_offset = op.m_offset,
                               .m_partLength = op.m_partSize,
                               .m_endOfFile = &reachedEnd,
                               .m_bytesDone = &copied,
                               .m_encryption = &params,
                               .m_hash = &fresh,
                               .m_calculator = step.m_calculator,
                               .m_feedback = &fb},
                              attempt);
          if (attempt.isFailure()) {
            attempt.addPrefix("cannot upload part, ");
            return;
          }
          bool match = false;
          // A part that starts at the end of the file holds no bytes: with m_size 200 and m_offset
          // 200 a missing digest is acceptable, while at offset 100 it means that stored data was
          // not read.
          if (!finishAndCompare(fresh, op.m_sha256, op.m_partSize > 0 && op.m_size > op.m_offset, match, attempt))
            return;
          // A mismatch fails this attempt only; the retry loop decides whether it stands.
          if (!match) {
            checksumFailure(attempt, TString("cannot verify part file sha256 checksum %s, offset %llu", item.c_str(),
                                             static_cast<unsigned long long>(op.m_offset)));
          }
        },
        status);
  }

  // The first part's file is deleted; a later part's is cut back to where the part began.
  void rollback(CTransOper& op, const STransStep& step, EErrorCode& status) const override {
    COperationFeedback& fb = stepFeedback(step);
    const TString item = itemPath(op, step);
    CBaseFileSystem* storage = step.m_storage;
    // Once this branch has removed the file, the rollback of a later part finds no item and ends
    // successfully below.
    if (op.m_offset == 0) {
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
    // Without truncation the item keeps its length, and the step still ends without a failure.
    if (storage->capabilities() & fs_notruncate) {
      fb.messagef(2, "rollback upload part %s - truncate not supported", item.c_str());
      return;
    }
    fb.messagef(2, "rollback upload part %s - truncate", item.c_str());
    // m_offset counts plain bytes. Encrypted parts lie at other positions in the stored item, so
    // the cut must be converted or it would fall on the wrong byte.
    storage->truncateFile(item, (op.m_flags & kTransOperEncryptedParts) ? aesCtrStoredOffset(op.m_offset) : op.m_offset,
                          status);
  }
};

}  // namespace

const CTransOperKind& uploadPartKind() {
  static const CUploadPartKind kind;
  return kind;
}
