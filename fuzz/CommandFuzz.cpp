// Hostile frames against every command wardend can be made to receive: each factory's command reads
// the bytes; what it accepts must survive being written and read again unchanged, and what it
// refuses must leave the command as the factory made it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "daemon/commandregistry.h"
#include "protocol/TDataContainerCommand.h"

namespace {

std::vector<uint8_t> frameOf(CDataCommand& command) {
  std::vector<uint8_t> bytes(command.prepareFrame());
  if (command.write(bytes.data()) != bytes.data() + bytes.size()) abort();  // size and write disagree
  return bytes;
}

CDataCommand* make(int id) {
  CDataCommand* command = nullptr;
  IDataContainer* container = nullptr;
  if (!commandFactoryTable[id](nullptr, command, container)) abort();
  return command;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> buffer(data, data + size);
  // The first byte picks a command, so the fuzzer can steer towards one signature.
  size_t first = size > 0 ? buffer[0] % g_daemonCommandCount : 0;
  for (size_t k = 0; k < g_daemonCommandCount; ++k) {
    int id = g_daemonCommandIdentifiers[(first + k) % g_daemonCommandCount];
    CAutoRefPtr<CDataCommand> command(make(id));
    CAutoRefPtr<CDataCommand> fresh(make(id));
    if (!command->read(buffer.data(), buffer.size())) {
      if (frameOf(*command) != frameOf(*fresh)) abort();  // a refused frame changed a value
      continue;
    }
    std::vector<uint8_t> once = frameOf(*command);
    if (!fresh->read(once.data(), once.size())) abort();
    if (frameOf(*fresh) != once) abort();
  }
  return 0;
}
