/*
 * Moves a folder record between memory and its node record file. Both ways of reading fetch the
 * decoded settings stream first and end in readStream, which parses into local copies and replaces
 * the members only when no field was rejected. Writing is left to the base class, which reaches
 * the statistics through a copy taken beforehand. The storage-name index depends on the node map,
 * so it is dropped whenever the map is replaced.
 */
#include "engine/records/CFolderNode.h"

#include "engine/records/nodefields.h"
#include "engine/txn/SRunContext.h"
#include "foundation/pathutil.h"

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

void CFolderNode::forgetStorageName(const TString& storageName, EErrorCode& status) {
  // An index that is not built holds nothing to forget; status then stays as the caller passed it.
  if (!m_bstorageNamesBuilt) return;
  TString folded;
  // The index is keyed by the folded last component alone, so for "/store/docs/a.txt" only "a.txt"
  // is folded and looked up. If folding fails, the index stays as it is and the failure goes back
  // in status.
  normalizeCasefoldPath(lastPathComponent(storageName), folded, status);
  if (status.isFailure()) return;
  m_storageNames.removeKey(folded);
}

void CFolderNode::deserialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                              CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                              EErrorCode& status) {
  TString stream;
  deserializeSettingsStream({compressed, path, params, sha, fileSystem, calculate, feedback}, stream, status);
  if (status.isFailure()) return;
  readStream(stream, path, status);
}

void CFolderNode::deserializeOfSize(const SRunContext& run, bool compressed, const TString& path, int64_t size,
                                    const SEncryptionParams& params, EErrorCode& status) {
  TString stream;
  // The caller of this variant gets no digest: it goes into this local, which ends with the call.
  SSha256 sha;
  deserializeSettingsStream({compressed, path, params, sha, run.m_storage, run.m_hashEngine, run.m_feedback}, stream,
                            status, size);
  if (status.isFailure()) return;
  readStream(stream, path, status);
}

void CFolderNode::readStream(const TString& stream, const TString& path, EErrorCode& status) {
  // Everything is read into copies first, so a malformed stream changes nothing.
  TNodeMap nodes;
  SPersistedStat stat;
  // Starting from the current values lets a field that the stream lacks keep its value.
  stat.takeFrom(m_transactionStat);
  uint32_t version = m_version;
  CFieldReader reader(stream);
  reader.read('a', nodes);
  CFieldReader statReader(nullptr, 0);
  // The group has its own letters: 'a' is the node map outside and the stage-1 bytes inside, hence
  // the second reader.
  if (reader.readGroup('b', statReader)) {
    SFieldReaderVisitor visitor{statReader};
    stat.fieldList(visitor);
  }
  reader.read('c', version);
  if (reader.rejectedFields() != 0) {
    status.setFailuref("cannot deserialize, wrong serialize format %s", path.c_str());
    status.m_bBroken = true;
    status.m_bReupload = true;
    return;
  }

  // After the swap the old nodes die with the local map, so index entries kept until then would
  // dangle.
  m_storageNames.removeAll();
  m_bstorageNamesBuilt = false;
  m_nodes.swap(nodes);
  stat.giveTo(m_transactionStat);
  m_version = version;
  status.clear();
}

void CFolderNode::serialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                            CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                            EErrorCode& status, bool overwrite, bool sync) {
  // fieldList visits m_writtenStat, not m_transactionStat; without this copy the file would carry
  // the numbers of an earlier call, or zeros.
  m_writtenStat.takeFrom(m_transactionStat);
  IFileSerialize<CFolderNode>::serialize(compressed, path, params, sha, fileSystem, calculate, feedback, status,
                                         overwrite, sync);
}

void CFolderNode::SPersistedStat::takeFrom(CTransactionStat& stat) {
  CTyLockGuard guard(stat.m_lock);
  stage1Bytes = stat.m_stage1Bytes;
  stage1Volume = stat.m_stage1Volume;
  copyFolderTransaction = stat.m_reserved1;
  reserved = stat.m_reserved2;
  stage2Bytes = stat.m_stage2Bytes;
  stage2Volume = stat.m_stage2Volume;
  items = stat.m_items;
}

// Mirrors takeFrom: a statistic added to one must be added to the other and to fieldList, or it is
// lost on reading.
void CFolderNode::SPersistedStat::giveTo(CTransactionStat& stat) const {
  CTyLockGuard guard(stat.m_lock);
  stat.m_stage1Bytes = stage1Bytes;
  stat.m_stage1Volume = stage1Volume;
  stat.m_reserved1 = copyFolderTransaction;
  stat.m_reserved2 = reserved;
  stat.m_stage2Bytes = stage2Bytes;
  stat.m_stage2Volume = stage2Volume;
  stat.m_items = items;
}
