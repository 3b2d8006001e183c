#include "engine/txn/CTransOper.h"

#include "engine/txn/CTransactionJournal.h"
#include "engine/txn/ITransOperListener.h"
#include "filesystem/CAutoFileHandle.h"
#include "filesystem/CBaseFileSystem.h"
#include "filesystem/TSettingsFile.h"
#include "filesystem/filecopy.h"
#include "filesystem/nodecopy.h"
#include "foundation/COperationFeedback.h"
#include "foundation/CTyCriticalSection.h"
#include "foundation/pathutil.h"
#include "foundation/timeutil.h"

namespace {

COperationFeedback& feedbackOf(COperationFeedback* feedback) { return feedback ? *feedback : g_defaultFeedback; }

// The status of an operation whose item moves from `first` to `second`: pending while the first is
// there, complete when only the second is, pending when neither is.
void statusFromTwoPaths(CBaseFileSystem* storage, const TString& first, const TString& second, uint8_t& result,
                        EErrorCode& status) {
  bool exists = false;
  storage->isNodeExist(first, exists, status);
  if (status.isFailure()) return;
  if (exists) {
    result = oper_pending;
    return;
  }
  storage->isNodeExist(second, exists, status);
  if (status.isFailure()) return;
  result = exists ? oper_complete : oper_pending;
}

// Makes the transaction's rollback folder once per run.
void makeRollbackFolder(const TString& folder, int32_t journalPlace, bool* made, CTyCriticalSection* lock,
                        CBaseFileSystem* storage, EErrorCode& status) {
  bool localMade = false;
  CTyCriticalSection localLock;
  if (!made) made = &localMade;
  if (!lock) lock = &localLock;
  CTyLockGuard guard(*lock);
  status.clear();
  if (*made) return;
  bool existed = false;
  storage->createFolder(rollbackFolderPath(folder, journalPlace), existed, status);
  if (status.isFailure()) {
    status.addPrefix("cannot execute transaction, ");
    return;
  }
  *made = true;
}

}  // namespace

const char* transOperTypeName(uint8_t type) {
  switch (type) {
    case oper_unknown: return "operation unknown";
    case oper_upload: return "operation upload";
    case oper_delete: return "operation delete";
    case oper_rename: return "operation rename";
    case oper_upload_part: return "operation upload part of file";
    case oper_serialize:
    case oper_serialize_in_place: return "operation serialize";
    case oper_serialize_delete: return "operation serialize delete";
    case oper_serialize_copy_delete: return "operation serialize copy delete";
    case oper_upload_zip: return "operation upload zip";
    default: return "operation not valid";
  }
}

const char* transOperStatusName(uint8_t status) {
  switch (status) {
    case oper_not_defined: return "operation not defined";
    case oper_pending: return "operation pending";
    case oper_complete: return "operation complete";
    case oper_broken: return "operation broken";
    case oper_skip: return "operation skip";
    default: return "operation status not valid";
  }
}

CTransOper::~CTransOper() {
  // The chain is freed iteratively, so a long chain read from a damaged journal cannot exhaust the stack.
  CTransOper* child = m_child;
  m_child = nullptr;
  while (child) {
    CTransOper* next = child->m_child;
    child->m_child = nullptr;
    delete child;
    child = next;
  }
}

TString CTransOper::itemPath(const TString& folder, const TString& otherFolder, int32_t journalPlace) const {
  switch (m_type) {
    case oper_serialize_delete:
    case oper_serialize_copy_delete: return appendPath(otherFolder, m_target);
    case oper_serialize:
    case oper_serialize_in_place: return appendPath(journalPlace == 0 ? folder : otherFolder, m_target);
    default: return appendPath(folder, m_target);
  }
}

SEncryptionParams CTransOper::encryption() const {
  SEncryptionParams params;
  params.key = m_encryptionKey;
  params.ivName = m_encryptionIv;
  params.encrypt = m_encryptData;
  params.counterMode = m_cipherMode;
  return params;
}

// ---- check -----------------------------------------------------------------------------------------

void CTransOper::check(const TString& folder, const TString& otherFolder, int32_t journalPlace,
                       CBaseFileSystem* storage, EErrorCode& status) {
  m_status = oper_not_defined;
  status.clear();
  switch (m_type) {
    case oper_delete:
    case oper_serialize_delete:
      statusFromTwoPaths(storage, itemPath(folder, otherFolder, journalPlace),
                         CTransactionJournal::rollbackCopyPath(*this, folder, journalPlace), m_status, status);
      break;
    case oper_rename:
      statusFromTwoPaths(storage, appendPath(folder, m_renameFrom), appendPath(folder, m_target), m_status, status);
      break;
    case oper_upload:
    case oper_upload_part:
    case oper_serialize:
    case oper_serialize_in_place:
    case oper_delete_later:
    case oper_serialize_copy_delete:
    case oper_upload_zip: m_status = oper_broken; break;
    default: break;
  }
}

// ---- execute ---------------------------------------------------------------------------------------

void CTransOperScope::addOperation(int64_t bytes, EStatKind kind) {
  m_own.addOperation(bytes, kind);
  if (m_shared) m_shared->addOperation(bytes, kind);
}

void CTransOperScope::addPartOperation(int64_t bytes, EStatKind kind) {
  m_own.addPartOperation(bytes, kind);
  if (m_shared) m_shared->addPartOperation(bytes, kind);
}

void CTransOperScope::countNode(ENodeType type, int64_t size, const TString& path, EErrorCode& status) {
  m_own.countNode(type, size, path, status);
  if (status.isFailure()) return;
  if (m_shared) m_shared->countNode(type, size, path, status);
}

void CTransOperScope::finish() {
  EErrorCode& status = *m_pStatus;
  if (!m_listener || !status.isFailure() || status.isStopped()) return;
  m_listener->operationFailed(m_operation, m_estimateOnly, m_operation->m_context[0], m_operation->m_context[1],
                              m_sourceFileSystem, m_storage, m_shared, m_calculator, status);
  if (status.isFailure()) return;
  // An estimate wrote nothing, so there is nothing to undo on the storage.
  if (!m_estimateOnly) {
    m_operation->rollback(m_folder, m_otherFolder, m_journalPlace, m_feedback, m_storage, status);
    if (status.isFailure()) return;
  }
  for (CTransOper* op = m_operation; op; op = op->m_child) op->m_status = oper_skip;
  if (m_shared) m_shared->subtract(m_own);
  status.clear();
}

void CTransOper::execute(const TString& folder, const TString& otherFolder, int32_t journalPlace, bool plainNodes,
                         COperationFeedback* feedback, CBaseFileSystem* sourceFileSystem, CBaseFileSystem* storage,
                         CTransactionStat* statistics, bool estimateOnly, bool* rollbackFolderMade,
                         CTyCriticalSection* rollbackFolderLock, CCalculate* calculator, EErrorCode& status) {
  if (m_status == oper_complete || m_status == oper_skip) {
    status.clear();
    return;
  }
  if (m_status != oper_pending) {
    status.setFailuref("cannot execute transaction %s (it is in the wrong state %s)", transOperTypeName(m_type),
                       transOperStatusName(m_status));
    return;
  }
  CTransOperScope scope;
  scope.m_listener = m_listener;
  scope.m_operation = this;
  scope.m_folder = folder;
  scope.m_otherFolder = otherFolder;
  scope.m_journalPlace = journalPlace;
  scope.m_own.setStage(statistics ? statistics->stage() : 0);
  scope.m_own.m_reserved1 = static_cast<uint64_t>(-1);
  scope.m_own.m_reserved2 = -1;
  scope.m_shared = statistics;
  scope.m_estimateOnly = estimateOnly;
  scope.m_sourceFileSystem = sourceFileSystem;
  scope.m_storage = storage;
  scope.m_feedback = feedback;
  scope.m_calculator = calculator;
  scope.m_pStatus = &status;
  status.clear();

  if (!estimateOnly) {
    executeWork(folder, otherFolder, journalPlace, plainNodes, feedback, sourceFileSystem, storage, scope.m_own,
                statistics, rollbackFolderMade, rollbackFolderLock, calculator, status);
  } else {
    estimateWork(folder, storage, plainNodes, scope.m_own, statistics, feedback, status);
  }
  if (status.isSuccess()) {
    ITransOperListener* listener = scope.m_listener;
    scope.m_listener = nullptr;
    if (listener) listener->operationDone(this, estimateOnly, m_context[0], m_context[1], sourceFileSystem, storage,
                                          status);
    if (status.isSuccess() && m_child) {
      m_child->execute(folder, otherFolder, journalPlace, plainNodes, feedback, sourceFileSystem, storage, statistics,
                       estimateOnly, rollbackFolderMade, rollbackFolderLock, calculator, status);
    }
    if (status.isSuccess()) status.clear();
  }
  scope.finish();
}

void CTransOper::executeWork(const TString& folder, const TString& otherFolder, int32_t journalPlace,
                             bool plainNodes, COperationFeedback* feedback, CBaseFileSystem* sourceFileSystem,
                             CBaseFileSystem* storage, CTransactionStat& own, CTransactionStat* shared,
                             bool* rollbackFolderMade, CTyCriticalSection* rollbackFolderLock,
                             CCalculate* calculator, EErrorCode& status) {
  COperationFeedback& fb = feedbackOf(feedback);
  auto count = [&](int64_t bytes, EStatKind kind) {
    own.addOperation(bytes, kind);
    if (shared) shared->addOperation(bytes, kind);
  };
  auto countPart = [&](int64_t bytes, EStatKind kind) {
    own.addPartOperation(bytes, kind);
    if (shared) shared->addPartOperation(bytes, kind);
  };
  const TString item = itemPath(folder, otherFolder, journalPlace);
  switch (m_type) {
    case oper_rename: {
      const TString from = appendPath(folder, m_renameFrom);
      fb.progressf("rename %s -> %s", 128, abbreviatePath(from, 2).c_str(), abbreviatePath(item, 2).c_str());
      storage->renameNode(from, item, status);
      if (status.isFailure()) {
        status.addPrefix("cannot rename, ");
        return;
      }
      count(0, stat_none);
      break;
    }
    case oper_upload:
    case oper_upload_zip: {
      if (m_type == oper_upload) {
        if (storage->capabilities() & fs_nullstorage)
          fb.progressf("verify %s", -1, abbreviatePath(item, 5).c_str());
        else
          fb.progressf("copy %s -> %s", -1, abbreviatePath(m_sourcePath, 2).c_str(), abbreviatePath(item, 2).c_str());
      }
      SNode node;
      node.type = static_cast<ENodeType>(m_nodeType);
      node.size = m_size;
      int64_t total = -1;
      if (m_type == oper_upload_zip) {
        total = 0;
        if (m_zipNodes) {
          for (const SZipNode& packed : *m_zipNodes) {
            if (packed.m_type == node_file) total += packed.m_size;
            else if (packed.m_type == node_folder || packed.m_type == node_link) total += 128;
          }
        }
      }
      int32_t options = (m_copyLinks == 0 ? kCopyNodeSkipLinks : 0) | (m_moveExisting ? kCopyNodeClearInTheWay : 0);
      const SEncryptionParams params = encryption();
      int64_t copied = 0;
      copyNodeBetween(sourceFileSystem, storage, m_sourcePath, item, &node, &total, m_readAttributes,
                      m_knownAttributes, &copied, &params, &m_sha256, options,
                      nullptr, calculator, feedback, status);
      if (status.isFailure()) {
        status.addPrefix("cannot upload, ");
        return;
      }
      if (m_type == oper_upload_zip) {
        if (m_zipNodes) {
          for (const SZipNode& packed : *m_zipNodes) {
            if (packed.m_type == node_file) countPart(packed.m_size, stat_file);
            else if (packed.m_type == node_folder) countPart(128, stat_folder);
            else if (packed.m_type == node_link) countPart(128, stat_file);
          }
        }
        break;
      }
      switch (m_nodeType) {
        case node_file:
          m_size = copied;
          countPart(copied, stat_file);
          break;
        case node_folder: countPart(128, stat_folder); break;
        case node_link: countPart(128, stat_file); break;
        case node_node: status.setFailuref("wrong node_node node type for %s", m_sourcePath.c_str()); return;
        case node_notanode: status.setFailuref("wrong node_notanode node type for %s", m_sourcePath.c_str()); return;
        default: break;
      }
      break;
    }
    case oper_delete:
    case oper_serialize_delete: {
      makeRollbackFolder(folder, journalPlace, rollbackFolderMade, rollbackFolderLock, storage, status);
      if (status.isFailure()) return;
      fb.progressf("delete %s", 128, abbreviatePath(item, 2).c_str());
      storage->renameNode(item, CTransactionJournal::rollbackCopyPath(*this, folder, journalPlace), status);
      if (status.isFailure()) {
        status.addPrefix("cannot delete, ");
        return;
      }
      if (m_type == oper_serialize_delete) {
        if (plainNodes) count(-128, stat_nodefile);
      } else if (m_nodeType == node_link) {
        count(-128, stat_file);
      } else {
        count(-m_size, m_nodeType == node_file ? stat_file : stat_folder);
      }
      break;
    }
    case oper_upload_part: {
      if (storage->capabilities() & fs_nullstorage)
        fb.progressf("verify part [offset %s] %s", -1, sizeText(m_offset).c_str(), abbreviatePath(item, 5).c_str());
      else
        fb.progressf("copy part [offset %s] %s -> %s", -1, sizeText(m_offset).c_str(),
                     abbreviatePath(m_sourcePath, 2).c_str(), abbreviatePath(item, 2).c_str());
      SNode node;
      node.type = static_cast<ENodeType>(m_nodeType);
      node.size = m_size;
      const SEncryptionParams params = encryption();
      bool reachedEnd = false;
      int64_t copied = 0;
      copyFilePartBetween(sourceFileSystem, storage, m_sourcePath, item, &node, m_readAttributes, m_knownAttributes,
                          m_offset, m_partSize, &reachedEnd, &copied, &params, &m_sha256, m_moveExisting, calculator,
                          feedback, status);
      if (status.isFailure()) {
        status.addPrefix("cannot upload part, ");
        return;
      }
      if (!reachedEnd) {
        countPart(m_partSize, stat_none);
      } else {
        if (m_endReached) *m_endReached = true;
        m_size = copied;
        countPart(copied - m_offset, stat_file);
      }
      break;
    }
    case oper_check_node: {
      // A look-up changes nothing: it runs as in an estimate.
      SNode found;
      bool exists = false;
      storage->statNode(item, found, exists, status);
      if (status.isFailure()) return;
      m_nodeType = exists ? found.type : node_node;
      m_size = exists ? found.size : -1;
      if (m_listener) {
        m_listener->nodeChecked(this, m_context[0], m_context[1], status);
        if (status.isFailure()) return;
      }
      break;
    }
    case oper_delete_later:
      if (m_nodeType == node_link) count(-128, stat_file);
      else count(-m_size, m_nodeType == node_file ? stat_file : stat_folder);
      break;
    case oper_serialize_copy_delete:
      if (plainNodes) count(-128, stat_nodefile);
      break;
    case oper_serialize:
    case oper_serialize_in_place: {
      if (!m_serializer) {
        status.setFailuref("cannot serialize, no record to write to %s", item.c_str());
        return;
      }
      if (!(m_flags & kTransOperOverwrite)) {
        if (plainNodes) count(128, stat_nodefile);
      } else {
        fb.progressf("serialize %s", 128, abbreviatePath(item, 2).c_str());
        makeRollbackFolder(folder, journalPlace, rollbackFolderMade, rollbackFolderLock, storage, status);
        if (status.isFailure()) {
          status.addPrefix("cannot serialize, ");
          return;
        }
        const TString copy = CTransactionJournal::rollbackCopyPath(*this, folder, journalPlace);
        if (m_type == oper_serialize) {
          storage->renameNode(item, copy, status);
        } else {
          storage->copyNode(item, copy, status);
          if (status.isSuccess()) createEmptyFile(storage, copy + kAtomSuffix, feedback, status);
          if (status.isSuccess()) storage->deleteFile(item, true, status);
        }
        if (status.isFailure()) {
          status.addPrefix("cannot serialize, ");
          return;
        }
        if (plainNodes) {
          count(-128, stat_none);
          count(128, stat_none);
        }
      }
      fb.progressf("serialize %s", 128, abbreviatePath(item, 2).c_str());
      m_serializer->serialize(m_serializeMode != 0, item, encryption(), m_sha256, storage, calculator, feedback,
                              status, false, false);
      if (status.isFailure()) {
        if (!status.m_message.startsWith("cannot serialize, ")) status.addPrefix("cannot serialize, ");
        return;
      }
      break;
    }
    default: break;
  }
  status.clear();
}

void CTransOper::estimateWork(const TString& folder, CBaseFileSystem* storage, bool plainNodes, CTransactionStat& own,
                              CTransactionStat* shared, COperationFeedback* feedback, EErrorCode& status) {
  auto count = [&](int64_t bytes, EStatKind kind) {
    own.addOperation(bytes, kind);
    if (shared) shared->addOperation(bytes, kind);
  };
  auto countPart = [&](int64_t bytes, EStatKind kind) {
    own.addPartOperation(bytes, kind);
    if (shared) shared->addPartOperation(bytes, kind);
  };
  auto countNode = [&](uint8_t type, int64_t size, const TString& path) {
    own.countNode(static_cast<ENodeType>(type), size, path, status);
    if (status.isSuccess() && shared) shared->countNode(static_cast<ENodeType>(type), size, path, status);
  };
  status.clear();
  switch (m_type) {
    case oper_rename: count(0, stat_none); break;
    case oper_upload: countNode(m_nodeType, m_size, m_sourcePath); break;
    case oper_upload_zip:
      if (m_zipNodes) {
        for (const SZipNode& packed : *m_zipNodes) {
          countNode(packed.m_type, packed.m_size, packed.m_path);
          if (status.isFailure()) break;
        }
      }
      break;
    case oper_delete:
    case oper_delete_later:
      if (m_nodeType == node_link) count(-128, stat_file);
      else count(-m_size, m_nodeType == node_file ? stat_file : stat_folder);
      break;
    case oper_upload_part: {
      countPart(m_size, stat_file);
      int64_t steps = m_partSize > 0 ? 2 * (m_size / m_partSize) : 0;
      for (int64_t i = 0; i < steps; ++i) count(0, stat_none);
      if (m_endReached) *m_endReached = true;
      break;
    }
    case oper_serialize:
    case oper_serialize_in_place:
      if (plainNodes) {
        if (m_flags & kTransOperOverwrite) {
          count(-128, stat_none);
          count(128, stat_none);
        } else {
          count(128, stat_nodefile);
        }
      }
      break;
    case oper_serialize_delete:
    case oper_serialize_copy_delete:
      if (plainNodes) count(-128, stat_nodefile);
      break;
    case oper_check_node: {
      SNode node;
      bool exists = false;
      storage->statNode(appendPath(folder, m_target), node, exists, status);
      if (status.isFailure()) return;
      m_nodeType = exists ? node.type : node_node;
      m_size = exists ? node.size : -1;
      if (m_listener) {
        m_listener->nodeChecked(this, m_context[0], m_context[1], status);
        if (status.isFailure()) return;
      }
      status.clear();
      break;
    }
    default: break;
  }
  if (status.isFailure()) return;
  feedbackOf(feedback).progressf("%s", 0, "");
}

// ---- notifyDone and deleteStep ---------------------------------------------------------------------

void CTransOper::notifyDone(bool estimateOnly, CBaseFileSystem* sourceFileSystem, CBaseFileSystem* storage,
                            EErrorCode& status) {
  status.clear();
  if (m_listener) {
    m_listener->operationDone(this, estimateOnly, m_context[0], m_context[1], sourceFileSystem, storage, status);
    if (status.isFailure()) return;
  }
  if (m_child) {
    m_child->notifyDone(estimateOnly, sourceFileSystem, storage, status);
    if (status.isFailure()) return;
  }
  status.clear();
}

void CTransOper::deleteStep(const TString& folder, const TString& otherFolder, int32_t journalPlace,
                            COperationFeedback* feedback, CBaseFileSystem* storage, EErrorCode& status) {
  status.clear();
  if (m_type == oper_delete_later || m_type == oper_serialize_copy_delete) {
    const TString item = itemPath(folder, otherFolder, journalPlace);
    feedbackOf(feedback).progressf("delete %s", 128, abbreviatePath(item, 2).c_str());
    if (m_type == oper_delete_later) storage->deleteNode(item, false, status);
    else storage->deleteFile(item, false, status);
    if (status.isFailure()) {
      status.addPrefix("cannot delete, ");
      return;
    }
  }
  if (m_child) {
    m_child->deleteStep(folder, otherFolder, journalPlace, feedback, storage, status);
    if (status.isFailure()) return;
  }
  status.clear();
}
