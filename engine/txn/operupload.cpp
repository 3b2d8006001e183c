// Uploads: oper_upload copies one node from the source to the item m_target of the transaction folder;
// oper_upload_zip copies one zip that packs several small items (m_zipNodes), counted item by item.
#include "engine/txn/transoperkinds.h"

#include "filesystem/CBaseFileSystem.h"
#include "filesystem/CNullFileSystem.h"
#include "filesystem/filecopy.h"
#include "filesystem/nodecopy.h"
#include "foundation/COperationFeedback.h"
#include "foundation/pathutil.h"

namespace {

class CUploadKind : public CTransOperKind {
 public:
  // Half done, maybe: broken.
  void check(CTransOper& op, const STransStep&, EErrorCode&) const override { op.m_status = oper_broken; }

  void execute(CTransOper& op, const STransStep& step, CTransOperScope& scope, EErrorCode& status) const override {
    const TString item = itemPath(op, step);
    COperationFeedback& fb = stepFeedback(step);
    if (step.m_storage->capabilities() & fs_nullstorage)
      fb.progressf("verify %s", -1, abbreviatePath(item, 5).c_str());
    else
      fb.progressf("copy %s -> %s", -1, abbreviatePath(op.m_sourcePath, 2).c_str(), abbreviatePath(item, 2).c_str());
    int64_t total = -1;
    int64_t copied = 0;
    if (!copy(op, step, item, total, copied, status)) return;
    switch (op.m_nodeType) {
      case node_file:
        op.m_size = copied;
        scope.addPartOperation(copied, stat_file);
        break;
      case node_folder: scope.addPartOperation(128, stat_folder); break;
      case node_link: scope.addPartOperation(128, stat_file); break;
      case node_node: status.setFailuref("wrong node_node node type for %s", op.m_sourcePath.c_str()); return;
      case node_notanode:
        status.setFailuref("wrong node_notanode node type for %s", op.m_sourcePath.c_str());
        return;
      default: break;
    }
  }

  void estimate(CTransOper& op, const STransStep&, CTransOperScope& scope, EErrorCode& status) const override {
    scope.countNode(static_cast<ENodeType>(op.m_nodeType), op.m_size, op.m_sourcePath, status);
  }

  void verify(CTransOper& op, const STransStep& step, EErrorCode& status) const override {
    verifyWithRetries(
        step, [&](COperationFeedback& feedback, EErrorCode& attempt) { verifyOnce(op, step, feedback, attempt); },
        status);
  }

  // The stored item is deleted when it is there.
  void rollback(CTransOper& op, const STransStep& step, EErrorCode& status) const override {
    const TString item = itemPath(op, step);
    bool exists = false;
    step.m_storage->isNodeExist(item, exists, status);
    if (status.isFailure()) return;
    if (!exists) {
      stepFeedback(step).messagef(2, "rollback upload %s - not needed", item.c_str());
      return;
    }
    stepFeedback(step).messagef(2, "rollback upload %s", item.c_str());
    step.m_storage->deleteNode(item, true, status);
  }

 protected:
  // The copy of the node; `total` is the progress scale. False with the status filled on failure.
  bool copy(CTransOper& op, const STransStep& step, const TString& item, int64_t& total, int64_t& copied,
            EErrorCode& status) const {
    SNode node;
    node.type = static_cast<ENodeType>(op.m_nodeType);
    node.size = op.m_size;
    // A file the transaction flushes later with the others is closed without a flush here.
    const bool flushLater = step.m_flushes && node.type == node_file;
    const int32_t options =
        (op.m_copyLinks == 0 ? kCopyNodeSkipLinks : 0) | (op.m_moveExisting ? kCopyNodeClearInTheWay : 0) |
        (flushLater ? 0 : kCopyNodeDurable) | kCopyNodeOwnerOptional;
    const SEncryptionParams params = op.encryption();
    copyNodeBetween(step.m_source, step.m_storage, op.m_sourcePath, item,
                    {.m_node = &node,
                     .m_progressAmount = &total,
                     .m_attributesOut = op.m_readAttributes,
                     .m_attributesIn = op.m_knownAttributes,
                     .m_bytesDone = &copied,
                     .m_encryption = &params,
                     .m_hash = &op.m_sha256,
                     .m_flags = options,
                     .m_calculator = step.m_calculator,
                     .m_feedback = step.m_feedback},
                    status);
    if (status.isFailure()) {
      // A partial body is removed at once (the roll-back would remove it too): on a full disk it holds
      // the space the recovery needs. Through a dropped connection the removal would only wait for it.
      if (op.m_nodeType == node_file && !status.m_bNetwork) {
        EErrorCode removal;
        step.m_storage->deleteFile(item, false, removal);
      }
      status.addPrefix("cannot upload, ");
      return false;
    }
    if (flushLater) step.m_flushes->add(item);
    return true;
  }

 private:
  // One re-read: a folder must be there as a folder; a file's bytes are read into a file system that
  // keeps nothing and their digests compared with those of the upload.
  void verifyOnce(CTransOper& op, const STransStep& step, COperationFeedback& fb, EErrorCode& status) const {
    const TString item = itemPath(op, step);
    fb.progressf("verify %s", -1, abbreviatePath(item, 10).c_str());
    if (op.m_nodeType == node_folder) {
      SNode node;
      bool exists = false;
      step.m_storage->statNodeForced(item, node, exists, false, status);
      if (status.isFailure()) {
        status.addPrefix("cannot verify, ");
        return;
      }
      if (!exists || node.type != node_folder) status.setFailuref("cannot verify folder %s", item.c_str());
      return;
    }
    if (op.m_nodeType != node_file) return;
    CNullFileSystem target;
    SEncryptionParams params = op.encryption();
    params.encrypt = false;
    SNode node;
    node.type = node_file;
    node.size = op.m_size;
    SSha256 fresh;
    fresh.m_mode = 2;
    int64_t total = -1;
    int64_t copied = 0;
    copyNodeBetween(step.m_storage, &target, item, item,
                    {.m_node = &node,
                     .m_progressAmount = &total,
                     .m_bytesDone = &copied,
                     .m_encryption = &params,
                     .m_hash = &fresh,
                     .m_calculator = step.m_calculator,
                     .m_feedback = &fb},
                    status);
    if (status.isFailure()) {
      status.addPrefix("cannot verify, ");
      return;
    }
    bool match = false;
    if (!finishAndCompare(fresh, op.m_sha256, op.m_size > 0, match, status)) return;
    if (!match) checksumFailure(status, TString("cannot verify file sha256 checksum %s", item.c_str()));
  }
};

class CUploadZipKind : public CUploadKind {
 public:
  void execute(CTransOper& op, const STransStep& step, CTransOperScope& scope, EErrorCode& status) const override {
    int64_t total = 0;
    if (op.m_zipNodes) {
      for (const SZipNode& packed : *op.m_zipNodes) {
        if (packed.m_type == node_file) total += packed.m_size;
        else if (packed.m_type == node_folder || packed.m_type == node_link) total += 128;
      }
    }
    int64_t copied = 0;
    if (!copy(op, step, itemPath(op, step), total, copied, status)) return;
    if (!op.m_zipNodes) return;
    for (const SZipNode& packed : *op.m_zipNodes) {
      if (packed.m_type == node_file) scope.addPartOperation(packed.m_size, stat_file);
      else if (packed.m_type == node_folder) scope.addPartOperation(128, stat_folder);
      else if (packed.m_type == node_link) scope.addPartOperation(128, stat_file);
    }
  }

  void estimate(CTransOper& op, const STransStep&, CTransOperScope& scope, EErrorCode& status) const override {
    if (!op.m_zipNodes) return;
    for (const SZipNode& packed : *op.m_zipNodes) {
      scope.countNode(packed.m_type, packed.m_size, packed.m_path, status);
      if (status.isFailure()) return;
    }
  }
};

}  // namespace

const CTransOperKind& uploadKind() {
  static const CUploadKind kind;
  return kind;
}

const CTransOperKind& uploadZipKind() {
  static const CUploadZipKind kind;
  return kind;
}
