// Reading an event journal: any bytes as the journal file, through the header and record readers.
// A broken journal is refused; it must never crash or overrun.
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
  platform::readEventJournal(path, records, error);
  // What counts of a journal lies inside the file.
  if (headerRead && info.endOffset > size) abort();
  return 0;
}
