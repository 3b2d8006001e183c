// The statistics of transactions: how many bytes a folder's transactions add to or remove from the
// storage, how much work they are, and how many files, folders and record files they add or remove.
//
// A folder context owns one CTransactionStat and selects its stage (1, 2 or 3) for the kind of run;
// every operation of a transaction counts into a fresh statistics record of its own (same stage) and
// into the shared one, so that a skipped operation can take its counts back out.
//
// Threads: every count and every change of the stage runs under the record's own lock; any thread
// may count.
#pragma once

#include <cstdint>

#include "foundation/CTyCriticalSection.h"
#include "foundation/EErrorCode.h"
#include "foundation/SNode.h"
#include "foundation/TString.h"

// The kind of item a count is about.
enum EStatKind : int32_t {
  stat_none = 0,      // bytes and volume only
  stat_file = 1,      // files and links
  stat_folder = 2,    // folders
  stat_nodefile = 3,  // serialized record files
};

// Counts of added (+1) and removed (-1) items per stage.
struct CTransactionStatItem {
  int64_t m_stage1Folders = 0;
  int64_t m_stage1Files = 0;
  int64_t m_stage1NodeFiles = 0;
  int64_t m_stage3Folders = 0;
  int64_t m_stage3Files = 0;
  int64_t m_stage3NodeFiles = 0;
  int64_t m_stage2Folders = 0;
  int64_t m_stage2Files = 0;
  int64_t m_stage2NodeFiles = 0;
};

class CTransactionStat {
 public:
  CTransactionStat() = default;
  CTransactionStat(const CTransactionStat&) = delete;
  CTransactionStat& operator=(const CTransactionStat&) = delete;

  // One step of 128 bytes of work: `bytes` is added to the stage's bytes and 128 to its volume; the
  // kind's count moves by +1 for an item added (bytes 0 or more: an empty file is an item too), by -1
  // for a negative amount (stat_none moves no count). Outside stages 1 to 3 nothing is counted.
  void addOperation(int64_t bytes, EStatKind kind);
  // The same with |bytes| of volume.
  void addPartOperation(int64_t bytes, EStatKind kind);
  // One item of `size` bytes (0 or more) removed: its size leaves the stage's bytes, 128 goes to its
  // volume, and the kind's count moves by -1 whatever the size.
  void removeItem(int64_t size, EStatKind kind);

  // Counts one node of an estimate by its type: a file its size as a part step (stat_file), a folder
  // 128 (stat_folder), a link 128 (stat_file). node_node and node_notanode fail with
  // "wrong node_node node type for %s" / "wrong node_notanode node type for %s" (the path); other
  // values count nothing.
  void countNode(ENodeType type, int64_t size, const TString& path, EErrorCode& status);

  // Subtracts the counters of `other` (bytes, volumes and item counts of every stage) from this
  // record under this record's lock. The two reserved words are not touched.
  void subtract(const CTransactionStat& other);

  int32_t stage();
  void setStage(int32_t stage);
  // Selects the stage and empties its bytes, volume and counts (stage 1, 2 or 3; another stage is only
  // selected). A folder's record keeps the counts of the run that wrote it, so a pass that reads the
  // record and counts what it does itself starts its stage here, not with setStage.
  void startStage(int32_t stage);

  CTyCriticalSection m_lock;
  int64_t m_stage1Bytes = 0;
  int64_t m_stage1Volume = 0;
  int64_t m_stage2Bytes = 0;
  int64_t m_stage2Volume = 0;
  // Kept for their places in the record; nothing here reads or changes them.
  uint64_t m_reserved1 = 0;
  int64_t m_reserved2 = 0;
  int64_t m_stage3Bytes = 0;
  int64_t m_stage3Volume = 0;
  CTransactionStatItem m_items;
  int32_t m_stage = 0;

 private:
  void count(int64_t bytes, int64_t volume, EStatKind kind, int64_t items);
};
