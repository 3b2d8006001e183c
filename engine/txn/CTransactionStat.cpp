/*
 * Keeps running totals of bytes, work volume and item counts in three separate sets, one for each
 * stage. The public counting calls only work out signs and volumes; they all end in count, which
 * picks the set by m_stage under the lock. A stage must therefore be selected before counting
 * starts, since a new record has stage 0 and drops what it is given. A record filled alongside a
 * shared one can later be taken out of it with subtract.
 */
#include "engine/txn/CTransactionStat.h"

void CTransactionStat::count(int64_t bytes, int64_t volume, EStatKind kind, int64_t items) {
  // Held from reading the stage to the last addition, so a stage change cannot split one count
  // over two sets.
  CTyLockGuard guard(m_lock);
  int64_t* stageBytes = nullptr;
  int64_t* stageVolume = nullptr;
  int64_t* counts[3] = {nullptr, nullptr, nullptr};  // file, folder, record file
  switch (m_stage) {
    case 1:
      stageBytes = &m_stage1Bytes;
      stageVolume = &m_stage1Volume;
      counts[0] = &m_items.m_stage1Files;
      counts[1] = &m_items.m_stage1Folders;
      counts[2] = &m_items.m_stage1NodeFiles;
      break;
    case 2:
      stageBytes = &m_stage2Bytes;
      stageVolume = &m_stage2Volume;
      counts[0] = &m_items.m_stage2Files;
      counts[1] = &m_items.m_stage2Folders;
      counts[2] = &m_items.m_stage2NodeFiles;
      break;
    case 3:
      stageBytes = &m_stage3Bytes;
      stageVolume = &m_stage3Volume;
      counts[0] = &m_items.m_stage3Files;
      counts[1] = &m_items.m_stage3Folders;
      counts[2] = &m_items.m_stage3NodeFiles;
      break;
    default:
      // The pointers are still null here, so leaving now also protects the additions below.
      return;
  }
  *stageBytes += bytes;
  *stageVolume += volume;
  // Kinds start at 1 and the array at 0: stat_folder (2) moves counts[1]. stat_none fails the
  // range test and moves no count.
  if (kind >= stat_file && kind <= stat_nodefile) *counts[kind - 1] += items;
}

void CTransactionStat::addOperation(int64_t bytes, EStatKind kind) { count(bytes, 128, kind, bytes < 0 ? -1 : 1); }

void CTransactionStat::addPartOperation(int64_t bytes, EStatKind kind) {
  // Volume measures work, so it grows for removals too: -300 bytes of stat_file give bytes -300,
  // volume +300, files -1.
  count(bytes, bytes < 0 ? -bytes : bytes, kind, bytes < 0 ? -1 : 1);
}

// The -1 is passed explicitly because an empty file has size 0, which addOperation would count as
// an item added.
void CTransactionStat::removeItem(int64_t size, EStatKind kind) { count(-size, 128, kind, -1); }

void CTransactionStat::countNode(ENodeType type, int64_t size, const TString& path, EErrorCode& status) {
  switch (type) {
    case node_file:
      addPartOperation(size, stat_file);
      break;
    case node_folder:
      addPartOperation(128, stat_folder);
      break;
    case node_link:
      addPartOperation(128, stat_file);
      break;
    case node_node:
      status.setFailuref("wrong node_node node type for %s", path.c_str());
      return;
    case node_notanode:
      status.setFailuref("wrong node_notanode node type for %s", path.c_str());
      return;
    default:
      break;
  }
  // Also reached by types that count nothing, so an earlier failure in status is erased; the two
  // refused types return before this.
  status.clear();
}

void CTransactionStat::subtract(const CTransactionStat& other) {
  // Only this record is locked, so counting into other must have ended before the call.
  CTyLockGuard guard(m_lock);
  m_stage1Bytes -= other.m_stage1Bytes;
  m_stage1Volume -= other.m_stage1Volume;
  m_stage2Bytes -= other.m_stage2Bytes;
  m_stage2Volume -= other.m_stage2Volume;
  m_stage3Bytes -= other.m_stage3Bytes;
  m_stage3Volume -= other.m_stage3Volume;
  m_items.m_stage1Folders -= other.m_items.m_stage1Folders;
  m_items.m_stage1Files -= other.m_items.m_stage1Files;
  m_items.m_stage1NodeFiles -= other.m_items.m_stage1NodeFiles;
  m_items.m_stage2Folders -= other.m_items.m_stage2Folders;
  m_items.m_stage2Files -= other.m_items.m_stage2Files;
  m_items.m_stage2NodeFiles -= other.m_items.m_stage2NodeFiles;
  m_items.m_stage3Folders -= other.m_items.m_stage3Folders;
  m_items.m_stage3Files -= other.m_items.m_stage3Files;
  m_items.m_stage3NodeFiles -= other.m_items.m_stage3NodeFiles;
}

int32_t CTransactionStat::stage() {
  CTyLockGuard guard(m_lock);
  return m_stage;
}

void CTransactionStat::setStage(int32_t stage) {
  CTyLockGuard guard(m_lock);
  m_stage = stage;
}

void CTransactionStat::startStage(int32_t stage) {
  CTyLockGuard guard(m_lock);
  // Selecting and zeroing share one lock, so no count for the new stage can land in between and be
  // wiped.
  m_stage = stage;
  switch (stage) {
    case 1:
      m_stage1Bytes = m_stage1Volume = 0;
      m_items.m_stage1Folders = m_items.m_stage1Files = m_items.m_stage1NodeFiles = 0;
      break;
    case 2:
      m_stage2Bytes = m_stage2Volume = 0;
      m_items.m_stage2Folders = m_items.m_stage2Files = m_items.m_stage2NodeFiles = 0;
      break;
    case 3:
      m_stage3Bytes = m_stage3Volume = 0;
      m_items.m_stage3Folders = m_items.m_stage3Files = m_items.m_stage3NodeFiles = 0;
      break;
    default:
      break;
  }
}
