// The node map of a node record file as a folder pass reads it from a storage: any bytes as the
// field of the nodes. A map that is accepted must read back from its own encoding, with the same
// length, so that a record read from a storage is written back whole.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/records/nodefields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TNodeMap nodes;
  if (!readField(data, size, nodes)) return 0;
  std::string first(fieldSize(nodes), '\0');
  uint8_t* end = writeField(reinterpret_cast<uint8_t*>(first.data()), 'a', nodes);
  if (static_cast<size_t>(end - reinterpret_cast<uint8_t*>(first.data())) != first.size()) abort();
  TNodeMap again;
  if (!readField(reinterpret_cast<const uint8_t*>(first.data()), first.size(), again)) abort();
  if (again.count() != nodes.count() || fieldSize(again) != first.size()) abort();
  return 0;
}
