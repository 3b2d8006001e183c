// Reading an event journal: any bytes as the journal file, through the header and record readers.
// A broken journal is refused; it must never crash or overrun, and what it yields keeps the format's
// promises: ids that only grow, paths that begin with "/", the last id where the reading ended.
#include <cstdint>
#include <cstdlib>

#include "fuzz/FuzzInputFile.h"
#include "platform/eventjournal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = fuzzsupport::writeInputFile(data, size);
  platform::SEventJournalInfo info;
  std::string error;
  const bool headerRead = platform::readEventJournalInfo(path, info, error);
  std::vector<platform::SEventRecord> records;
  const bool recordsRead = platform::readEventJournal(path, records, error);
  // What counts of a journal lies inside the file.
  if (headerRead && info.endOffset > size) abort();
  if (recordsRead != headerRead) abort();
  uint64_t last = 0;
  for (const platform::SEventRecord& record : records) {
    if (record.id <= last || record.path.empty() || record.path[0] != '/') abort();
    last = record.id;
  }
  if (headerRead && (info.lastId != last || (info.firstId == 0) != records.empty())) abort();
  // Reading that ended at the file's end is never damage.
  if (headerRead && info.damaged && info.endOffset == size) abort();
  return 0;
}
