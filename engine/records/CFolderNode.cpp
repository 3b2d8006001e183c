#include "engine/records/CFolderNode.h"

#include "engine/records/nodefields.h"

CFolderNode::CFolderNode() : IFileSerialize<CFolderNode>(this) {
  // A new record carries "no copy-folder transaction" and the reserved word as -1.
  m_transactionStat.m_reserved1 = UINT64_MAX;
  m_transactionStat.m_reserved2 = -1;
}

CFolderNode::~CFolderNode() {
  // The index points into the nodes; it goes first.
  m_storageNames.removeAll();
  m_nodes.removeAll();
}

void CFolderNode::deserialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                              CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                              EErrorCode& status) {
  TString stream;
  deserializeSettingsStream(compressed, path, params, sha, fileSystem, calculate, feedback, stream, status);
  if (status.isFailure()) return;

  // Everything is read into copies first, so a malformed stream changes nothing.
  TNodeMap nodes;
  CTransactionStat stat;
  {
    CTyLockGuard guard(m_transactionStat.m_lock);
    stat.m_stage1Bytes = m_transactionStat.m_stage1Bytes;
    stat.m_stage1Volume = m_transactionStat.m_stage1Volume;
    stat.m_reserved1 = m_transactionStat.m_reserved1;
    stat.m_reserved2 = m_transactionStat.m_reserved2;
    stat.m_stage2Bytes = m_transactionStat.m_stage2Bytes;
    stat.m_stage2Volume = m_transactionStat.m_stage2Volume;
    stat.m_items = m_transactionStat.m_items;
  }
  uint32_t version = m_version;
  CFieldReader reader(stream);
  reader.read('a', nodes);
  CFieldReader statReader(nullptr, 0);
  if (reader.readGroup('b', statReader)) {
    SPersistedStat persisted{stat};
    SFieldReaderVisitor visitor{statReader};
    persisted.fieldList(visitor);
  }
  reader.read('c', version);
  if (reader.rejectedFields() != 0) {
    status.setFailuref("cannot deserialize, wrong serialize format %s", path.c_str());
    status.m_bBroken = true;
    status.m_bReupload = true;
    return;
  }

  m_storageNames.removeAll();
  m_bstorageNamesBuilt = false;
  m_nodes.swap(nodes);
  {
    CTyLockGuard guard(m_transactionStat.m_lock);
    m_transactionStat.m_stage1Bytes = stat.m_stage1Bytes;
    m_transactionStat.m_stage1Volume = stat.m_stage1Volume;
    m_transactionStat.m_reserved1 = stat.m_reserved1;
    m_transactionStat.m_reserved2 = stat.m_reserved2;
    m_transactionStat.m_stage2Bytes = stat.m_stage2Bytes;
    m_transactionStat.m_stage2Volume = stat.m_stage2Volume;
    m_transactionStat.m_items = stat.m_items;
  }
  m_version = version;
  status.clear();
}

void nodeRecordFrame(int32_t nodesMode, const TString& key, bool& compressed, SEncryptionParams& params) {
  compressed = nodesMode == 3;
  params = SEncryptionParams();
  params.key = key;
  params.counterMode = 1;
}
