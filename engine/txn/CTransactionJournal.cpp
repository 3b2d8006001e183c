#include "engine/txn/CTransactionJournal.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "engine/kit/CVerifyFeedback.h"
#include "engine/txn/transoperkinds.h"
#include "engine/txn/verifyretry.h"
#include "filesystem/CAutoFileHandle.h"
#include "filesystem/CBaseFileSystem.h"
#include "filesystem/flushfiles.h"
#include "foundation/COperationFeedback.h"
#include "foundation/pathutil.h"

namespace {


// A chain longer than this in a journal is taken for damage, not for a transaction.
constexpr size_t kMaxChainLength = 100000;

size_t operationFieldsSize(const CTransOper& op) {
  return fieldSize(op.m_type) + fieldSize(op.m_renameFrom) + fieldSize(op.m_target) + fieldSize(op.m_flags) +
         fieldSize(op.m_offset) + fieldSize(op.m_sourcePath) + fieldSize(static_cast<uint8_t>(0));
}

// One operation and its child chain: one 'n' group per link, each nested in its parent's group.
size_t chainSize(const CTransOper& op) {
  size_t size = 0;
  for (const CTransOper* link = &op; link; link = link->m_child) size += groupFieldSize(operationFieldsSize(*link));
  return size;
}

uint8_t* writeChain(uint8_t* out, const CTransOper& op) {
  size_t depth = 0;
  for (const CTransOper* link = &op; link; link = link->m_child) {
    out = writeGroupOpen(out, kFieldContinuation);
    out = writeField(out, 'a', link->m_type);
    out = writeField(out, 'b', link->m_renameFrom);
    out = writeField(out, 'c', link->m_target);
    out = writeField(out, 'd', link->m_flags);
    out = writeField(out, 'e', link->m_offset);
    out = writeField(out, 'f', link->m_sourcePath);
    out = writeField(out, 'g', static_cast<uint8_t>(link->m_child ? 1 : 0));
    ++depth;
  }
  while (depth-- > 0) out = writeGroupClose(out);
  return out;
}

// Reads the chain whose outer group starts at buffer; consumed: the bytes of that outer group.
bool readChain(const uint8_t* buffer, size_t length, CTransOper& op, size_t& consumed) {
  const uint8_t* group = buffer;
  size_t groupLength = length;
  CTransOper* link = &op;
  for (size_t depth = 0;; ++depth) {
    if (depth >= kMaxChainLength || groupLength < 2 || group[1] != kFieldContinuation) return false;
    size_t offset = 0, contentLength = 0;
    if (!readGroup(group, groupLength, offset, contentLength)) return false;
    if (depth == 0) consumed = offset + contentLength + 2;
    const uint8_t* content = group + offset;
    CFieldReader reader(content, contentLength);
    reader.read('a', link->m_type);
    reader.read('b', link->m_renameFrom);
    reader.read('c', link->m_target);
    reader.read('d', link->m_flags);
    reader.read('e', link->m_offset);
    reader.read('f', link->m_sourcePath);
    if (reader.rejectedFields() != 0) return false;
    delete link->m_child;
    link->m_child = nullptr;
    size_t flagLength = 0;
    size_t flagPosition = findField(content, contentLength, 'g', kNoField, flagLength);
    if (flagPosition == kNoField) return true;
    uint8_t flag = 0;
    SFieldPart part = unescapeField(content, contentLength, flagPosition, &flag, 1);
    if (part.broken || part.dataLength != 1) return false;
    if (flag != 1) return true;
    link->m_child = new CTransOper();
    link = link->m_child;
    group = content + part.next;
    groupLength = contentLength - part.next;
  }
}

TString lastComponent(const TString& path) {
  int32_t slash = path.reverseFind('/');
  return slash < 0 ? path : path.mid(slash + 1, path.length() - slash - 1);
}

// The name an operation keeps its item's earlier contents under in the rollback folder, or empty
// when the operation keeps nothing there.
TString rollbackNameOf(uint8_t type, int32_t flags, const TString& target) {
  bool keeps = type == oper_delete || type == oper_serialize_delete ||
               ((type == oper_serialize || type == oper_serialize_in_place) && (flags & kTransOperOverwrite));
  return keeps ? lastComponent(target) : TString();
}

// A name from a journal may hold several components, but it must stay inside its folder: no NUL, no
// leading "/", no empty, "." or ".." component. Recovery acts on these names with deletes and renames.
bool isSafeItemName(const TString& name) {
  if (name.isEmpty()) return true;
  if (static_cast<int32_t>(strlen(name.c_str())) != name.length()) return false;
  int32_t start = 0;
  while (start <= name.length()) {
    int32_t slash = name.find('/', start);
    int32_t end = slash < 0 ? name.length() : slash;
    const int32_t length = end - start;
    if (length == 0) return false;
    if (length == 1 && name[start] == '.') return false;
    if (length == 2 && name[start] == '.' && name[start + 1] == '.') return false;
    if (slash < 0) break;
    start = slash + 1;
  }
  return true;
}

// Flushes a folder whose entries must be durable before the next step ("cannot flush folder, ..." is
// the storage's own text).
void flushEntries(CBaseFileSystem* storage, const TString& folder, EErrorCode& status) {
  storage->flushFolder(folder, status);
  if (status.isFailure()) status.addPrefix("cannot execute transaction, ");
}

const char* kOneObjectFormat = "cannot add transaction for object %s (only one operation in transaction with single object allowed)";

}  // namespace

// ---- codec -----------------------------------------------------------------------------------------

size_t fieldSize(const list<CTransOper>& operations) {
  size_t size = fieldSize(static_cast<int32_t>(operations.count()));
  for (const CTransOper& op : operations) size += chainSize(op);
  return size;
}

uint8_t* writeField(uint8_t* out, uint8_t tag, const list<CTransOper>& operations) {
  out = writeField(out, tag, static_cast<int32_t>(operations.count()));
  for (const CTransOper& op : operations) out = writeChain(out, op);
  return out;
}

bool readField(const uint8_t* field, size_t fieldLength, list<CTransOper>& operations) {
  operations.removeAll();
  uint8_t word[4];
  SFieldPart part = unescapeField(field, fieldLength, 0, word, sizeof word);
  if (part.broken || part.next == 0 || part.dataLength != 4) return false;
  int32_t count = static_cast<int32_t>(static_cast<uint32_t>(word[0]) | static_cast<uint32_t>(word[1]) << 8 |
                                       static_cast<uint32_t>(word[2]) << 16 | static_cast<uint32_t>(word[3]) << 24);
  // Every operation takes at least its group's six marker bytes.
  if (count < 0 || static_cast<size_t>(count) > (fieldLength - part.next) / 6) return false;
  size_t position = part.next;
  for (int32_t i = 0; i < count; ++i) {
    CTransOper& op = operations.addTail()->m_element;
    size_t consumed = 0;
    if (!readChain(field + position, fieldLength - position, op, consumed)) return false;
    position += consumed;
  }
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

TString CTransactionJournal::rollbackCopyPath(const CTransOper& operation, const TString& folder, int32_t place) {
  return appendPath(rollbackFolderPath(folder, place), lastComponent(operation.m_target));
}

void verifyModeForFileSystem(CBaseFileSystem* storage, COperationFeedback* feedback, uint32_t& verifyMode) {
  const uint32_t capabilities = storage->capabilities();
  verifyMode = (capabilities & fs_localdisk) ? 0u : static_cast<uint32_t>(verify_nodesfiles);
  if (capabilities & fs_nocontrolnames) verifyMode = verify_nodesfiles | verify_filesbody | verify_reupload;
  TString text;
  static const char* const kNames[] = {"nodes files", "files body", "reupload"};
  for (int bit = 0; bit < 3; ++bit) {
    if (!(verifyMode & (1u << bit))) continue;
    if (!text.isEmpty()) text += ", ";
    text += kNames[bit];
  }
  text += text.isEmpty() ? "none;" : ";";
  feedbackOr(feedback).messagef(2, "verify mode: %s", text.c_str());
}

// ---- collecting ------------------------------------------------------------------------------------

CTransactionJournal::CTransactionJournal(int32_t journalPlace, bool plainNodes, int32_t compressed)
    : IFileSerialize<CTransactionJournal>(this),
      m_journalPlace(journalPlace),
      m_plainNodes(plainNodes),
      m_compressed(compressed) {}

void CTransactionJournal::clearTransaction() {
  m_operations.removeAll();
  m_objects.removeAll();
  m_rollbackNames.removeAll();
}

void CTransactionJournal::add(const TString& object, const TString& secondObject, EErrorCode& status) {
  if (m_state != transaction_collect) {
    status.setFailuref("add transaction error wrong state(%s)", transactionStateName(m_state));
    return;
  }
  for (const TString* path : {&object, &secondObject}) {
    if (path->isEmpty()) continue;
    if (m_objects.contains(*path)) {
      status.setFailuref(kOneObjectFormat, path->c_str());
      return;
    }
    m_objects[*path] = true;
  }
  status.clear();
}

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
  op->m_status = oper_pending;
  status.clear();
  return op;
}

bool CTransactionJournal::claimRollbackName(uint8_t type, int32_t flags, const TString& target, EErrorCode& status) {
  const TString name = rollbackNameOf(type, flags, target);
  if (name.isEmpty()) return true;
  if (m_rollbackNames.contains(name)) {
    status.setFailuref(kOneObjectFormat, target.c_str());
    return false;
  }
  m_rollbackNames[name] = true;
  return true;
}

CTransOper* CTransactionJournal::addRename(const TString& renameFrom, const TString& target,
                                           ITransOperListener* listener, int64_t context, EErrorCode& status) {
  add(renameFrom, target, status);
  if (status.isFailure()) return nullptr;
  CTransOper* op = newOperation(nullptr, oper_rename, status);
  op->m_renameFrom = renameFrom;
  op->m_target = target;
  op->m_listener = listener;
  op->m_context[0] = context;
  return op;
}

CTransOper* CTransactionJournal::addSerialize(const SRecordWrite& write, CTransOper* parent, CBaseFileSystem* storage,
                                              ITransOperListener* listener, int64_t context, EErrorCode& status) {
  const uint8_t type = (storage->capabilities() & fs_nofilerename) ? oper_serialize_in_place : oper_serialize;
  const int32_t flags = (write.m_overwrite ? kTransOperOverwrite : 0) | (write.m_lastFlag ? kTransOperLastFlag : 0);
  if (parent && parent->m_child) {
    status.setFailure("child operation was already add");
    return nullptr;
  }
  if (!claimRollbackName(type, flags, write.m_target, status)) return nullptr;
  CTransOper* op = newOperation(parent, type, status);
  op->m_serializeMode = write.m_serializeMode;
  op->m_encryptionKey = write.m_encryption.key;
  op->m_encryptionIv = write.m_encryption.ivName;
  op->m_encryptData = write.m_encryption.encrypt;
  op->m_cipherMode = write.m_encryption.counterMode;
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
  const uint8_t type = (storage->capabilities() & fs_nofilerename) ? oper_delete_later : oper_delete;
  if (parent && parent->m_child) {
    status.setFailure("child operation was already add");
    return nullptr;
  }
  if (!claimRollbackName(type, 0, target, status)) return nullptr;
  CTransOper* op = newOperation(parent, type, status);
  op->m_target = target;
  op->m_size = item.size;
  op->m_nodeType = item.type;
  op->m_listener = listener;
  op->m_context[0] = context;
  return op;
}

// ---- the journal file ------------------------------------------------------------------------------

void CTransactionJournal::deserialize(bool compressed, const TString& path, const SEncryptionParams& params,
                                      SSha256& sha, CBaseFileSystem* fileSystem, CCalculate* calculate,
                                      COperationFeedback* feedback, EErrorCode& status) {
  TString stream;
  deserializeSettingsStream(compressed, path, params, sha, fileSystem, calculate, feedback, stream, status);
  if (status.isFailure()) {
    // A frame that was read and refused (its variant word or length, its compressed stream) is a
    // damaged journal, like one that fails its digest.
    const std::string text = status.m_message.c_str();
    if (text.find("wrong serialize format") != std::string::npos || text.find("cannot compress buffer") != std::string::npos)
      status.m_bBroken = true;
    return;
  }
  const auto* buffer = reinterpret_cast<const uint8_t*>(stream.data());
  const size_t length = static_cast<size_t>(stream.length());
  size_t fieldLength = 0;
  size_t position = findField(buffer, length, 'a', kNoField, fieldLength);
  if (position == kNoField) {
    m_operations.removeAll();
    status.clear();
    return;
  }
  {
    // Parsed once aside first, so a damaged list leaves the transaction untouched.
    list<CTransOper> probe;
    if (!readField(buffer + position, fieldLength, probe)) {
      status.setFailuref("cannot deserialize, wrong serialize format of transaction journal %s", path.c_str());
      status.m_bBroken = true;
      return;
    }
    for (const CTransOper& top : probe) {
      for (const CTransOper* op = &top; op; op = op->m_child) {
        for (const TString* name : {&op->m_target, &op->m_renameFrom}) {
          if (isSafeItemName(*name)) continue;
          status.setFailuref("cannot deserialize, item name %s leaves the transaction folder in %s", name->c_str(),
                             path.c_str());
          status.m_bBroken = true;
          return;
        }
      }
    }
  }
  readField(buffer + position, fieldLength, m_operations);
  status.clear();
}

// ---- running ---------------------------------------------------------------------------------------

STransStep CTransactionJournal::walkStep(const SRunContext& run, const TString& folder,
                                         const TString& otherFolder) const {
  STransStep step;
  step.m_folder = folder;
  step.m_otherFolder = otherFolder;
  step.m_journalPlace = m_journalPlace;
  step.m_plainNodes = m_plainNodes;
  step.m_feedback = run.m_feedback;
  step.m_source = run.m_local;
  step.m_storage = run.m_storage;
  step.m_calculator = run.m_hashEngine;
  step.m_time = run.m_time;
  return step;
}

void CTransactionJournal::runWalk(ETransOperPhase phase, bool reverse, const STransStep& step,
                                  ITransOperExecutor* executor, EErrorCode& status) {
  COperationFeedback& fb = feedbackOr(step.m_feedback);
  auto collectRest = [&]() {
    if (!executor) return;
    EErrorCode scratch;
    executor->collectOperations(true, scratch);
    status.add(scratch);
  };
  status.clear();
  auto* node = reverse ? m_operations.tail() : m_operations.head();
  while (node) {
    auto* next = reverse ? node->m_pPrev : node->m_pNext;
    CTransOper* op = &node->m_element;
    const bool last = next == nullptr;
    // A look-up left nothing on the storage to undo or finish.
    if (phase != phase_execute && op->m_type == oper_check_node && !op->m_child) {
      node = next;
      continue;
    }
    // A step that must wait for the steps before it is never handed out: it runs here once they are done.
    const bool waits = phase == phase_execute && op->m_waitForPrevious;
    if (executor && !last && !waits && executor->dispatchOperation(phase, op, step)) {
      node = next;
      continue;
    }
    if (executor && waits) {
      executor->collectOperations(true, status);
      if (status.isFailure()) return;
    }
    if (fb.checkStop(status)) {
      collectRest();
      return;
    }
    runTransOperPhase(phase, *op, step, status);
    if (status.isFailure()) {
      collectRest();
      return;
    }
    if (executor) {
      executor->collectOperations(false, status);
      if (status.isFailure()) {
        collectRest();
        return;
      }
    }
    node = next;
  }
  if (executor) {
    executor->collectOperations(true, status);
    if (status.isFailure()) return;
  }
  status.clear();
}

void CTransactionJournal::deleteChecked(const TString& path, bool node, const uint32_t* verifyMode,
                                        COperationFeedback* feedback, CBaseFileSystem* storage, EErrorCode& status) {
  if (node) storage->deleteNode(path, true, status);
  else storage->deleteFile(path, true, status);
  if (status.isFailure()) return;
  if (verifyMode && (*verifyMode & verify_nodesfiles)) verifyDelete(path, feedback, storage, status);
}

void CTransactionJournal::writeJournal(const STransStep& step, const uint32_t* verifyMode, EErrorCode& status) {
  const TString& folder = step.m_folder;
  COperationFeedback* feedback = step.m_feedback;
  CBaseFileSystem* storage = step.m_storage;
  CCalculate* hashEngine = step.m_calculator;
  const uint32_t mode = verifyMode ? *verifyMode : 0;
  const bool noRename = (storage->capabilities() & fs_nofilerename) != 0;
  const TString journal = journalPath(folder, m_journalPlace);
  const TString target = noRename ? journal : journal + kJournalWriteSuffix;
  // A vanished transaction folder is the sign that the folder must be estimated again. Answers false
  // when the folder could not be looked at (the failure then stands unchanged).
  auto markVanishedFolder = [&]() {
    SNode node;
    bool exists = false;
    EErrorCode statStatus;
    storage->statNode(folder, node, exists, statStatus);
    if (statStatus.isFailure()) return false;
    if (!exists || node.type != node_folder) {
      status.m_message = TString("folder %s does not exist, estimate required", folder.c_str());
      status.m_bEstimateRequired = true;
    }
    status.addPrefix("cannot execute transaction, ");
    return true;
  };
  if (m_journalPlace == 0) {
    bool existed = false;
    storage->createFolder(appendPath(folder, kHistoryFolderName), existed, status);
    if (status.isFailure()) {
      if (!markVanishedFolder()) status.addPrefix("cannot execute transaction, ");
      return;
    }
    // The journal is only as durable as the folder that holds it.
    if (!existed) {
      flushEntries(storage, folder, status);
      if (status.isFailure()) return;
    }
  }
  SRecordWrite record;
  record.m_serializer = this;
  record.m_serializeMode = m_compressed;
  // A journal whose read-back finds it broken is written again under the storage's "reupload" policy,
  // the failed attempt's file (the ".new" file where files are renamed) removed before the wait.
  SReconnectAttempt retry;
  retry.category = reconnect_reupload;
  retry.feedback = feedback;
  retry.anyFailure = true;
  retry.aroundRetries = true;
  retry.stopBeforeAnnounce = true;
  retry.time = step.m_time;
  retry.announce = [&](const EErrorCode& failure, int32_t, int32_t, int32_t seconds) {
    feedbackOr(feedback).messagef(2, "reupload %s due to %s, retry in (%s)", journal.c_str(), failure.m_message.c_str(),
                                  CReconnect::retryWhen(seconds).c_str());
  };
  retry.giveUp = [&](const EErrorCode& failure, int32_t) {
    feedbackOr(feedback).messagef(0, "reupload %s due to %s, will NOT retry", journal.c_str(), failure.m_message.c_str());
  };
  retry.beforeWait = [&](EErrorCode& removal) {
    storage->deleteFile(target, false, removal);
    if (removal.isFailure()) removal.addPrefix("cannot reupload with reconnect, ");
    return removal.isSuccess();
  };
  for (int32_t n = 0;;) {
    SSha256 sha;
    serialize(m_compressed != 0, target, record.m_encryption, sha, storage, hashEngine, feedback, status, true, true);
    if (status.isFailure()) {
      markVanishedFolder();
    } else if (mode & verify_nodesfiles) {
      verifySerialize(step, target, record, sha, status);
      if (status.isFailure()) status.addPrefix("cannot execute transaction, ");
    } else {
      status.clear();
    }
    if (status.isSuccess()) {
      storage->reconnect().recordAttempts(reconnect_reupload, n);
      break;
    }
    // A read-back that found the file broken says so with the reupload flag as well as the broken-file flag.
    if (!(status.m_bBroken || status.m_bReupload) || !(mode & verify_reupload) || status.isStopped()) return;
    if (storage->reconnect().afterFailure(n, retry, status) != reconnect_again) return;
  }
  if (noRename) createEmptyFile(storage, journalAtomPath(folder, m_journalPlace), feedback, status);
  else storage->renameNode(target, journal, status);
  if (status.isFailure()) {
    status.addPrefix("cannot execute transaction, ");
    return;
  }
  // No operation may change the storage before the journal that can undo it is durable.
  flushEntries(storage, parentFolder(journal), status);
  if (status.isFailure()) return;
  status.clear();
}

void CTransactionJournal::flushTouchedFolders(const STransStep& step, bool withRollbackFolder, EErrorCode& status) {
  CBaseFileSystem* storage = step.m_storage;
  list<TString> folders;
  map<TString, bool> seen;
  auto note = [&](const TString& path) {
    if (path.isEmpty() || seen.contains(path)) return;
    seen[path] = true;
    folders.addTail(path);
  };
  // The rollback copies are durable before the items they replace disappear from their folders, and
  // an item renamed is durable in its new folder before it leaves the old one. A folder that renamed
  // items only entered comes first of all: where the journal lies in the folder itself, the rollback
  // folder's parent is the folder a renamed item left (a move into the history), and flushing it
  // before the history folder would let a power cut lose the item from both. (Flushing a folder that
  // nothing left can lose nothing.)
  array<TString> renamedInto, rollbackFolders, itemFolders, leftFolders;
  map<TString, bool> itemFolder;
  map<TString, bool> departures;
  for (CTransOper& top : m_operations) {
    for (CTransOper* op = &top; op; op = op->m_child) {
      if (op->m_type == oper_check_node) continue;
      if (!op->m_renameFrom.isEmpty()) departures[parentFolder(appendPath(step.m_folder, op->m_renameFrom))] = true;
      if (!rollbackNameOf(op->m_type, op->m_flags, op->m_target).isEmpty())
        departures[parentFolder(transOperKind(op->m_type).itemPath(*op, step))] = true;
    }
  }
  const TString rollbackFolder = rollbackFolderPath(step.m_folder, m_journalPlace);
  for (CTransOper& top : m_operations) {
    for (CTransOper* op = &top; op; op = op->m_child) {
      if (op->m_type != oper_rename) continue;
      const TString into = parentFolder(transOperKind(op->m_type).itemPath(*op, step));
      if (seen.contains(into) || departures.contains(into) ||
          (withRollbackFolder && (into == rollbackFolder || into == parentFolder(rollbackFolder))))
        continue;
      note(into);
      renamedInto.add(into);
    }
  }
  if (withRollbackFolder) {
    const TString rollback = rollbackFolderPath(step.m_folder, m_journalPlace);
    note(rollback);
    note(parentFolder(rollback));
    rollbackFolders.add(rollback);
    rollbackFolders.add(parentFolder(rollback));
  }
  for (CTransOper& top : m_operations) {
    for (CTransOper* op = &top; op; op = op->m_child) {
      if (op->m_type == oper_check_node) continue;
      const TString into = parentFolder(transOperKind(op->m_type).itemPath(*op, step));
      note(into);
      itemFolder[into] = true;
      if (!op->m_renameFrom.isEmpty()) note(parentFolder(appendPath(step.m_folder, op->m_renameFrom)));
    }
  }
  // A folder the interrupted work never made (a rollback of an upload into a new folder) holds no entry
  // to make durable: its failed flush is no failure. Answers whether the folder is certainly missing.
  auto missing = [&](const TString& folder) {
    SNode node;
    bool exists = true;
    EErrorCode statStatus;
    storage->statNode(folder, node, exists, statStatus);
    return statStatus.isSuccess() && !exists;
  };
  // On a local disk the folders are flushed together in those three groups, each flush waiting for
  // the device on a thread of its own; one by one, in the order above, when a folder is both left and
  // entered (the groups would not keep that order). The rollback folder's group is flushed in its
  // order, the folder before its parent: the items it keeps may have left the parent (a record of the
  // history folder), and a cut that kept their leaving but not their arrival would lose them.
  bool together = (storage->capabilities() & fs_localdisk) && folders.count() > 1;
  map<TString, bool> grouped;
  for (const TString& path : renamedInto) grouped[path] = true;
  for (const TString& path : rollbackFolders) grouped[path] = true;
  for (const TString& path : folders) {
    if (grouped.contains(path)) continue;
    grouped[path] = true;
    if (itemFolder.contains(path)) itemFolders.add(path);
    else leftFolders.add(path);
  }
  for (CTransOper& top : m_operations) {
    for (CTransOper* op = &top; op && together; op = op->m_child) {
      if (op->m_type != oper_check_node && !op->m_renameFrom.isEmpty() &&
          itemFolder.contains(parentFolder(appendPath(step.m_folder, op->m_renameFrom))))
        together = false;
    }
  }
  if (together) {
    for (const TString& path : renamedInto) {
      flushEntries(storage, path, status);
      if (status.isFailure() && !missing(path)) return;
    }
    for (const TString& path : rollbackFolders) {
      flushEntries(storage, path, status);
      if (status.isFailure() && !missing(path)) return;
    }
    for (const array<TString>* group : {&itemFolders, &leftFolders}) {
      if (group->isEmpty()) continue;
      array<EErrorCode> each;
      flushTogether(storage, *group, true, status, &each);
      if (status.isSuccess()) continue;
      for (uint64_t at = 0; at < group->count(); ++at) {
        if (each[at].isSuccess() || missing((*group)[at])) continue;
        status = each[at];
        status.addPrefix("cannot execute transaction, ");
        return;
      }
    }
    status.clear();
    return;
  }
  for (const TString& folder : folders) {
    flushEntries(storage, folder, status);
    if (status.isFailure() && !missing(folder)) return;
  }
  status.clear();
}

void CTransactionJournal::execute(const SRunContext& run, const TString& folder, const TString& otherFolder,
                                  const uint32_t* verifyMode, CTransactionStat* statistics, bool estimateOnly,
                                  EErrorCode& status) {
  COperationFeedback* feedback = run.m_feedback;
  CBaseFileSystem* storage = run.m_storage;
  ITransOperExecutor* executor = run.m_executor;
  const uint32_t mode = verifyMode ? *verifyMode : 0;
  if (m_state != transaction_collect) {
    status.setFailuref("execute transaction error wrong state (%s)", transactionStateName(m_state));
    return;
  }
  const bool noRename = (storage->capabilities() & fs_nofilerename) != 0;
  if (!estimateOnly) {
    // Removing the leftovers of an unfinished transaction would destroy the only copies of what it
    // overwrote; its journal must be recovered first.
    bool found = false;
    storage->isFileExist(noRename ? journalAtomPath(folder, m_journalPlace) : journalPath(folder, m_journalPlace),
                         found, status);
    if (status.isFailure()) {
      status.addPrefix("cannot execute transaction, ");
      return;
    }
    if (found) {
      status.setFailuref("cannot execute transaction, unfinished transaction in %s", folder.c_str());
      return;
    }
    storage->deleteNode(rollbackFolderPath(folder, m_journalPlace), false, status);
    if (status.isFailure()) return;
    if (noRename) {
      const TString marker = rollforwardJournalPath(folder, m_journalPlace);
      storage->deleteFile(marker, false, status);
      if (status.isSuccess() && (mode & verify_nodesfiles)) verifyDelete(marker, feedback, storage, status);
      if (status.isFailure()) return;
    }
  }
  m_state = transaction_execute;
  if (m_operations.isEmpty()) {
    status.clear();
    return;
  }
  if (!estimateOnly) {
    // Two operations keeping earlier contents under one rollback name would overwrite each other's copy.
    map<TString, bool> names;
    for (CTransOper& top : m_operations) {
      for (CTransOper* op = &top; op; op = op->m_child) {
        const TString name = rollbackNameOf(op->m_type, op->m_flags, op->m_target);
        if (name.isEmpty()) continue;
        if (names.contains(name)) {
          status.setFailuref(kOneObjectFormat, op->m_target.c_str());
          return;
        }
        names[name] = true;
      }
    }
  }
  CTyCriticalSection rollbackFolderLock;
  bool rollbackFolderMade = false;
  STransStep step = walkStep(run, folder, otherFolder);
  step.m_rollbackFolderMade = &rollbackFolderMade;
  step.m_rollbackFolderLock = &rollbackFolderLock;
  // On a local disk the uploads leave their files' flushes to one flush of them all below: each file's
  // write-back starts as it is closed, so the flushes then find their data mostly written already.
  STransFlushes flushes;
  if (!estimateOnly && (storage->capabilities() & fs_localdisk)) step.m_flushes = &flushes;
  if (!estimateOnly) {
    writeJournal(step, verifyMode, status);
    if (status.isFailure()) return;
  }
  STransStep executeStep = step;
  executeStep.m_statistics = statistics;
  executeStep.m_estimateOnly = estimateOnly;
  runWalk(phase_execute, false, executeStep, executor, status);
  if (status.isFailure()) return;
  if (estimateOnly) {
    status.clear();
    return;
  }
  if (mode & verify_filesbody) {
    runWalk(phase_verify, false, step, executor, status);
    if (status.isFailure()) return;
  }
  // What the operations changed is durable before anything marks the transaction as done: the files
  // they wrote first, then the folders that name them.
  if (!flushes.m_files.isEmpty()) {
    flushTogether(storage, flushes.m_files, false, status);
    if (status.isFailure()) {
      status.addPrefix("cannot execute transaction, ");
      return;
    }
  }
  flushTouchedFolders(step, rollbackFolderMade, status);
  if (status.isFailure()) return;
  const TString journalFolder = parentFolder(journalPath(folder, m_journalPlace));
  bool rolledForward = false;
  if (noRename) {
    bool deferred = false;
    for (CTransOper& top : m_operations) {
      for (CTransOper* op = &top; op; op = op->m_child) {
        if (op->m_type == oper_delete_later || op->m_type == oper_serialize_copy_delete) deferred = true;
      }
    }
    if (deferred) {
      createEmptyFile(storage, rollforwardJournalPath(folder, m_journalPlace), feedback, status);
      if (status.isFailure()) {
        status.addPrefix("cannot execute transaction, ");
        return;
      }
      flushEntries(storage, journalFolder, status);
      if (status.isFailure()) return;
      rolledForward = true;
      STransStep deleteStep = step;
      deleteStep.m_source = storage;
      runWalk(phase_delete, true, deleteStep, executor, status);
      if (status.isFailure()) return;
      flushTouchedFolders(step, false, status);
      if (status.isFailure()) return;
    }
  }
  if (noRename) {
    deleteChecked(journalAtomPath(folder, m_journalPlace), false, verifyMode, feedback, storage, status);
    if (status.isFailure()) return;
  }
  deleteChecked(journalPath(folder, m_journalPlace), false, verifyMode, feedback, storage, status);
  if (status.isFailure()) return;
  if (rolledForward) {
    deleteChecked(rollforwardJournalPath(folder, m_journalPlace), false, verifyMode, feedback, storage, status);
    if (status.isFailure()) return;
  }
  // The commit: a journal that came back after a power cut would undo a finished transaction.
  flushEntries(storage, journalFolder, status);
  if (status.isFailure()) return;
  if (rollbackFolderMade) {
    // A rollback folder that came back after a power cut would hold copies of a finished transaction.
    const TString rollbackFolder = rollbackFolderPath(folder, m_journalPlace);
    storage->deleteNode(rollbackFolder, true, status);
    if (status.isFailure()) return;
    flushEntries(storage, parentFolder(rollbackFolder), status);
    if (status.isFailure()) return;
  }
  m_state = transaction_commit;
  status.clear();
}

void CTransactionJournal::checkPrevious(const TString& folder, bool& clean, CBaseFileSystem* storage,
                                        COperationFeedback*, EErrorCode& status) {
  const bool noRename = (storage->capabilities() & fs_nofilerename) != 0;
  bool found = false;
  storage->isFileExist(noRename ? journalAtomPath(folder, m_journalPlace) : journalPath(folder, m_journalPlace), found,
                       status);
  if (status.isFailure()) {
    status.addPrefix("cannot finish previous transaction, ");
    return;
  }
  if (!found) {
    m_state = transaction_collect;
    clean = true;
    status.clear();
    return;
  }
  bool forward = false;
  if (noRename) {
    storage->isFileExist(rollforwardJournalPath(folder, m_journalPlace), forward, status);
    if (status.isFailure()) {
      status.addPrefix("cannot finish previous transaction, ");
      return;
    }
  }
  clean = false;
  m_state = forward ? transaction_post : transaction_execute;
  status.clear();
}

void CTransactionJournal::rollback(const SRunContext& run, const TString& folder, const TString& otherFolder,
                                   const uint32_t* verifyMode, EErrorCode& status) {
  COperationFeedback* feedback = run.m_feedback;
  CBaseFileSystem* storage = run.m_storage;
  CCalculate* hashEngine = run.m_hashEngine;
  if (m_state != transaction_execute && m_state != transaction_post) {
    status.setFailuref("rollback transaction error wrong state (%s)", transactionStateName(m_state));
    return;
  }
  const bool forward = m_state == transaction_post;
  const char* prefix = forward ? "cannot rollforward transaction, " : "cannot rollback transaction, ";
  const bool noRename = (storage->capabilities() & fs_nofilerename) != 0;
  SEncryptionParams params;
  SSha256 sha;
  deserialize(m_compressed != 0, journalPath(folder, m_journalPlace), params, sha, storage, hashEngine, feedback,
              status);
  if (status.isFailure() && m_setAsideDamaged && (status.m_bBroken || status.m_bReupload || status.m_bChecksum)) {
    const EErrorCode reason = status;
    status.clear();
    setAsideDamaged(run, folder, otherFolder, reason, status);
    return;
  }
  if (status.isFailure()) {
    status.addPrefix(prefix);
    return;
  }
  m_objects.removeAll();
  m_rollbackNames.removeAll();
  CTyCriticalSection rollbackFolderLock;
  bool rollbackFolderMade = false;
  // The recovery reads nothing but the storage.
  STransStep step = walkStep(run, folder, otherFolder);
  step.m_source = storage;
  step.m_rollbackFolderMade = &rollbackFolderMade;
  step.m_rollbackFolderLock = &rollbackFolderLock;
  runWalk(forward ? phase_delete : phase_rollback, true, step, run.m_executor, status);
  if (status.isFailure()) {
    if (forward) status.addPrefix(prefix);
    return;
  }
  // The recovered state is durable before the journal that leads to it goes.
  flushTouchedFolders(step, false, status);
  if (status.isFailure()) return;
  if (noRename) {
    deleteChecked(journalAtomPath(folder, m_journalPlace), false, verifyMode, feedback, storage, status);
    if (status.isFailure()) return;
  }
  deleteChecked(journalPath(folder, m_journalPlace), forward, verifyMode, feedback, storage, status);
  if (status.isFailure()) return;
  if (forward) {
    deleteChecked(rollforwardJournalPath(folder, m_journalPlace), false, verifyMode, feedback, storage, status);
    if (status.isFailure()) return;
  }
  flushEntries(storage, parentFolder(journalPath(folder, m_journalPlace)), status);
  if (status.isFailure()) return;
  const TString rollbackFolder = rollbackFolderPath(folder, m_journalPlace);
  storage->deleteNode(rollbackFolder, false, status);
  if (status.isSuccess()) storage->flushFolder(parentFolder(rollbackFolder), status);
  if (status.isFailure()) {
    status.addPrefix("cannot rollback transaction, ");
    return;
  }
  clearTransaction();
  m_state = transaction_collect;
  status.clear();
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
        if (attempt.isFailure()) return;
        if (exists) attempt.setFailuref("cannot verify delete %s - source still exist", path.c_str());
      },
      status);
}
