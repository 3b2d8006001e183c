// The appends of a folder pass (CTransactionJournal.h, "The appends of a folder pass").
#include <cstdint>

#include "engine/txn/CTransactionJournal.h"

namespace {

// The operation holds only the node's address as a number, which does not keep the node alive.
int64_t contextOfNode(void* node) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(node)); }

void takeEncryption(CTransOper& op, const SEncryptionParams& encryption) {
  op.m_encryptionKey = encryption.key;
  op.m_encryptionIv = encryption.ivName;
  op.m_encryptData = encryption.encrypt;
  op.m_cipherMode = encryption.counterMode;
}

// The members every upload takes from its item.
void takeItem(CTransOper& op, const SUploadItem& item) {
  op.m_sourcePath = item.m_sourcePath;
  op.m_target = item.m_target;
  op.m_size = item.m_size;
  op.m_nodeType = item.m_nodeType;
  takeEncryption(op, item.m_encryption);
  op.m_readAttributes = item.m_readAttributes;
  op.m_knownAttributes = item.m_knownAttributes;
  op.m_moveExisting = item.m_copyFlag;
  op.m_sha256.m_mode = item.m_digestMode;
}

}  // namespace

CTransOper* CTransactionJournal::addUpload(const SUploadItem& item, ITransOperListener* listener, void* node,
                                           EErrorCode& status) {
  add(item.m_sourcePath, item.m_target, status);
  if (status.isFailure()) return nullptr;
  CTransOper* op = newOperation(nullptr, oper_upload, status);
  if (!op) return nullptr;
  takeItem(*op, item);
  // Set here and not in takeItem, so part and zip uploads keep what newOperation gave this member.
  op->m_copyLinks = item.m_copyLinks;
  op->m_listener = listener;
  op->m_context[0] = contextOfNode(node);
  status.clear();
  return op;
}

CTransOper* CTransactionJournal::addUploadPart(const SUploadItem& item, const SUploadPart& part,
                                               ITransOperListener* listener, void* node, EErrorCode& status) {
  add(item.m_sourcePath, item.m_target, status);
  if (status.isFailure()) return nullptr;
  // The size must be a positive multiple of 65536: 131072 passes, while 100000 leaves 34464 and is
  // refused. Zero and -65536 get through the mask, so the sign test has to catch them.
  if ((part.m_chunkSize & 0xFFFF) != 0 || part.m_chunkSize <= 0) {
    status.setFailure("cannot upload part transaction with non-integer chunk size");
    return nullptr;
  }
  CTransOper* op = newOperation(nullptr, oper_upload_part, status);
  if (!op) return nullptr;
  takeItem(*op, item);
  // Replaces the type takeItem copied, so it must stay below that call.
  op->m_nodeType = node_file;
  op->m_offset = part.m_offset;
  op->m_partSize = part.m_chunkSize;
  op->m_endReached = part.m_endReached;
  op->m_listener = listener;
  op->m_context[0] = contextOfNode(node);
  const SEncryptionParams& encryption = item.m_encryption;
  // The journal file stores m_flags but neither the key nor the cipher mode, so this flag is the
  // only trace of the encryption that a journal read back still carries.
  if (!encryption.key.isEmpty() && encryption.encrypt && encryption.counterMode != 0)
    op->m_flags |= kTransOperEncryptedParts;
  status.clear();
  return op;
}

CTransOper* CTransactionJournal::addUploadZip(const SUploadItem& item, list<SZipNode>* zipNodes,
                                              ITransOperListener* listener, EErrorCode& status) {
  add(item.m_sourcePath, item.m_target, status);
  if (status.isFailure()) return nullptr;
  CTransOper* op = newOperation(nullptr, oper_upload_zip, status);
  if (!op) return nullptr;
  takeItem(*op, item);
  // This and the next three assignments override what takeItem copied and must follow it;
  // otherwise the operation would carry the item's own size, type and attributes.
  op->m_size = -1;
  op->m_nodeType = node_file;
  op->m_readAttributes = nullptr;
  op->m_knownAttributes = nullptr;
  op->m_listener = listener;
  op->m_zipNodes = zipNodes;
  status.clear();
  return op;
}

// Unlike the uploads, a look-up does not go through add. The flushes ignore it, and walks other
// than the execute phase pass over it unless it has a child.
CTransOper* CTransactionJournal::addFolderCheck(const TString& target, ITransOperListener* listener,
                                                void* node, int64_t context, EErrorCode& status) {
  CTransOper* op = newOperation(nullptr, oper_check_node, status);
  op->m_target = target;
  op->m_size = -1;
  op->m_nodeType = node_node;
  op->m_listener = listener;
  op->m_context[0] = contextOfNode(node);
  op->m_context[1] = context;
  status.clear();
  return op;
}

// execute refuses every state but collect and leaves that state once it starts, so this makes the
// journal usable for another pass.
void CTransactionJournal::reset() {
  m_state = transaction_collect;
  clearTransaction();
}
