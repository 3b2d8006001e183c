// A job's counters of sizes and counts of its last run and its last estimate. The workers add to them
// while a run lasts; the interface reads them; the engine copies them as a whole to and from the
// continue state.
#pragma once

#include <atomic>
#include <cstdint>

struct CStatistic {
  // Adds to one counter with a full barrier (the workers' way of counting). Any thread.
  static void add(int64_t& counter, int64_t value) {
    std::atomic_ref<int64_t>(counter).fetch_add(value, std::memory_order_seq_cst);
  }
  // Reads one counter while workers may add to it. Any thread.
  static int64_t read(const int64_t& counter) {
    return std::atomic_ref<int64_t>(const_cast<int64_t&>(counter)).load(std::memory_order_seq_cst);
  }
  // Sets one counter while others may read it. Any thread.
  static void store(int64_t& counter, int64_t value) {
    std::atomic_ref<int64_t>(counter).store(value, std::memory_order_seq_cst);
  }
  // Every counter back to 0. Any thread, while others read.
  void reset() { assign(CStatistic()); }
  // Every counter takes the other's value, one at a time, while others may read (a resumed run takes
  // the counters of its continue state while the interface shows progress). Any thread.
  void assign(const CStatistic& other) {
    for (int64_t CStatistic::*counter :
         {&CStatistic::m_size, &CStatistic::m_process, &CStatistic::m_estimatedSize, &CStatistic::m_estimatedProcess,
          &CStatistic::m_fileCount, &CStatistic::m_folderCount, &CStatistic::m_nodeFileCount,
          &CStatistic::m_estimatedFileCount, &CStatistic::m_estimatedFolderCount,
          &CStatistic::m_estimatedNodeFileCount})
      std::atomic_ref<int64_t>(this->*counter).store(other.*counter, std::memory_order_seq_cst);
  }

  int64_t m_size = 0;                    // net stored bytes of the run
  int64_t m_process = 0;                 // work volume of the run
  int64_t m_estimatedSize = 0;           // the same of the estimate
  int64_t m_estimatedProcess = 0;
  int64_t m_fileCount = 0;               // files and links of the run
  int64_t m_folderCount = 0;             // folders of the run
  int64_t m_nodeFileCount = 0;           // record files of the run
  int64_t m_estimatedFileCount = 0;      // the same of the estimate
  int64_t m_estimatedFolderCount = 0;
  int64_t m_estimatedNodeFileCount = 0;
};
