// The operation list of a transaction journal as recovery reads it from a storage: any bytes as the
// list field. A list that is accepted must be written again byte for byte as it was read, so that
// recovery acts on exactly the operations the journal holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/txn/CTransactionJournal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  list<CTransOper> operations;
  if (!readField(data, size, operations)) return 0;
  std::string first(fieldSize(operations), '\0');
  writeField(reinterpret_cast<uint8_t*>(first.data()), 'a', operations);
  list<CTransOper> again;
  if (!readField(reinterpret_cast<const uint8_t*>(first.data()), first.size(), again)) abort();
  std::string second(fieldSize(again), '\0');
  writeField(reinterpret_cast<uint8_t*>(second.data()), 'a', again);
  if (first != second) abort();
  return 0;
}
