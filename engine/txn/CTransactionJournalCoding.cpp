// The journal's coding: the operation list as field 'a' of the journal's settings file (sizes, writing,
// reading), the reading of a journal file with its checks, and the writing of one with its read-back and
// its reupload retries. Where the written file goes and when it is published is the execution's
// (CTransactionJournalExecute.cpp).
#include "engine/txn/CTransactionJournal.h"

#include <cstring>
#include <initializer_list>
#include <string>

#include "engine/txn/journalshared.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"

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

// The refusal of a parsed list that names an item outside the transaction folder.
bool refuseUnsafeNames(const list<CTransOper>& operations, const TString& path, EErrorCode& status) {
  for (const CTransOper& top : operations) {
    for (const CTransOper* op = &top; op; op = op->m_child) {
      for (const TString* name : {&op->m_target, &op->m_renameFrom}) {
        if (isSafeItemName(*name)) continue;
        status.setFailuref("cannot deserialize, item name %s leaves the transaction folder in %s", name->c_str(),
                           path.c_str());
        status.m_bBroken = true;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

// ---- the operation list (field 'a') ------------------------------------------------------------------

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

// ---- reading the journal file ------------------------------------------------------------------------

void CTransactionJournal::deserialize(bool compressed, const TString& path, const SEncryptionParams& params,
                                      SSha256& sha, CBaseFileSystem* fileSystem, CCalculate* calculate,
                                      COperationFeedback* feedback, EErrorCode& status) {
  TString stream;
  deserializeSettingsStream({compressed, path, params, sha, fileSystem, calculate, feedback}, stream, status);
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
    if (refuseUnsafeNames(probe, path, status)) return;
  }
  readField(buffer + position, fieldLength, m_operations);
  status.clear();
}

// ---- writing the journal file ------------------------------------------------------------------------

bool markVanishedFolder(CBaseFileSystem* storage, const TString& folder, EErrorCode& status) {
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
}

void CTransactionJournal::writeJournalFile(const STransStep& step, const uint32_t* verifyMode, const TString& target,
                                           EErrorCode& status) {
  COperationFeedback* feedback = step.m_feedback;
  CBaseFileSystem* storage = step.m_storage;
  const uint32_t mode = verifyMode ? *verifyMode : 0;
  const TString journal = journalPath(step.m_folder, m_journalPlace);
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
    feedbackOr(feedback).messagef(kLevelFineDetail, "reupload %s due to %s, retry in (%s)", journal.c_str(),
                                  failure.m_message.c_str(), CReconnect::retryWhen(seconds).c_str());
  };
  retry.giveUp = [&](const EErrorCode& failure, int32_t) {
    feedbackOr(feedback).messagef(kLevelAlways, "reupload %s due to %s, will NOT retry", journal.c_str(),
                                  failure.m_message.c_str());
  };
  retry.beforeWait = [&](EErrorCode& removal) {
    storage->deleteFile(target, false, removal);
    if (removal.isFailure()) removal.addPrefix("cannot reupload with reconnect, ");
    return removal.isSuccess();
  };
  for (int32_t n = 0;;) {
    SSha256 sha;
    serialize(m_compressed != 0, target, record.m_encryption, sha, storage, step.m_calculator, feedback, status, true,
              true);
    if (status.isFailure()) {
      markVanishedFolder(storage, step.m_folder, status);
    } else if (mode & verify_nodesfiles) {
      verifySerialize(step, target, record, sha, status);
      if (status.isFailure()) status.addPrefix("cannot execute transaction, ");
    } else {
      status.clear();
    }
    if (status.isSuccess()) {
      storage->reconnect().recordAttempts(reconnect_reupload, n);
      return;
    }
    // A read-back that found the file broken says so with the reupload flag as well as the broken-file flag.
    if (!(status.m_bBroken || status.m_bReupload) || !(mode & verify_reupload) || status.isStopped()) return;
    if (storage->reconnect().afterFailure(n, retry, status) != reconnect_again) return;
  }
}
