// The appends of a folder pass (CTransactionJournal.h, "The appends of a folder pass").
#include <cstdint>

#include "engine/txn/CTransactionJournal.h"

namespace {

int64_t contextOfNode(CFileSystemNode* node) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(node)); }

void takeEncryption(CTransOper& op, const SEncryptionParams& encryption) {
  op.m_encryptionKey = encryption.key;
  op.m_encryptionIv = encryption.ivName;
  op.m_encryptData = encryption.encrypt;
  op.m_cipherMode = encryption.counterMode;
}

}  // namespace

CTransOper* CTransactionJournal::addUpload(const TString& sourcePath, const TString& target, int64_t size,
                                           uint8_t nodeType, const SEncryptionParams& encryption,
                                           SAttributes* readAttributes, SAttributes* knownAttributes,
                                           int32_t copyLinks, bool copyFlag, int32_t digestMode,
                                           ITransOperListener* listener, CFileSystemNode* node, EErrorCode& status) {
  add(sourcePath, target, status);
  if (status.isFailure()) return nullptr;
  CTransOper* op = newOperation(nullptr, oper_upload, status);
  if (!op) return nullptr;
  op->m_sourcePath = sourcePath;
  op->m_target = target;
  op->m_size = size;
  op->m_nodeType = nodeType;
  takeEncryption(*op, encryption);
  op->m_readAttributes = readAttributes;
  op->m_knownAttributes = knownAttributes;
  op->m_copyLinks = copyLinks;
  op->m_moveExisting = copyFlag;
  op->m_sha256.m_mode = digestMode;
  op->m_listener = listener;
  op->m_context[0] = contextOfNode(node);
  status.clear();
  return op;
}

CTransOper* CTransactionJournal::addUploadPart(const TString& sourcePath, const TString& target, int64_t size,
                                               const SEncryptionParams& encryption, SAttributes* readAttributes,
                                               SAttributes* knownAttributes, int64_t offset, int32_t chunkSize,
                                               bool* endReached, bool copyFlag, int32_t digestMode,
                                               ITransOperListener* listener, CFileSystemNode* node,
                                               EErrorCode& status) {
  add(sourcePath, target, status);
  if (status.isFailure()) return nullptr;
  if ((chunkSize & 0xFFFF) != 0 || chunkSize <= 0) {
    status.setFailure("cannot upload part transaction with non-integer chunk size");
    return nullptr;
  }
  CTransOper* op = newOperation(nullptr, oper_upload_part, status);
  if (!op) return nullptr;
  op->m_sourcePath = sourcePath;
  op->m_target = target;
  op->m_size = size;
  op->m_nodeType = node_file;
  takeEncryption(*op, encryption);
  op->m_readAttributes = readAttributes;
  op->m_knownAttributes = knownAttributes;
  op->m_offset = offset;
  op->m_partSize = chunkSize;
  op->m_endReached = endReached;
  op->m_moveExisting = copyFlag;
  op->m_sha256.m_mode = digestMode;
  op->m_listener = listener;
  op->m_context[0] = contextOfNode(node);
  if (!encryption.key.isEmpty() && encryption.encrypt && encryption.counterMode != 0)
    op->m_flags |= kTransOperEncryptedParts;
  status.clear();
  return op;
}

CTransOper* CTransactionJournal::addUploadZip(const TString& sourcePath, const TString& target,
                                              const SEncryptionParams& encryption, bool copyFlag, int32_t digestMode,
                                              ITransOperListener* listener, list<SZipNode>* zipNodes,
                                              EErrorCode& status) {
  add(sourcePath, target, status);
  if (status.isFailure()) return nullptr;
  CTransOper* op = newOperation(nullptr, oper_upload_zip, status);
  if (!op) return nullptr;
  op->m_sourcePath = sourcePath;
  op->m_target = target;
  op->m_size = -1;
  op->m_nodeType = node_file;
  takeEncryption(*op, encryption);
  op->m_moveExisting = copyFlag;
  op->m_sha256.m_mode = digestMode;
  op->m_listener = listener;
  op->m_zipNodes = zipNodes;
  status.clear();
  return op;
}

CTransOper* CTransactionJournal::addFolderCheck(const TString& target, ITransOperListener* listener,
                                                CFileSystemNode* node, int64_t context, EErrorCode& status) {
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

void CTransactionJournal::reset() {
  m_state = transaction_collect;
  clearTransaction();
}
