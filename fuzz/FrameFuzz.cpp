// Frames as a receiver meets them: any bytes arriving on a connection are received with
// receiveCommand, once into a target command and once through the factory table, and the same bytes
// are read directly into commands with records, lists and maps. Nothing may be read or written past a
// buffer, and a frame read without refusal must survive being written and read again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/answercommands.h"
#include "protocol/requestcommands.h"
#include "tests/support/LoopbackSocketPair.h"

namespace {

std::vector<uint8_t> frameOf(CDataCommand& command) {
  std::vector<uint8_t> bytes(command.prepareFrame());
  if (command.write(bytes.data()) != bytes.data() + bytes.size()) abort();  // size and write disagree
  return bytes;
}

// Read, write, read again, write again: the two written frames must be equal.
template <class C, class... TValues>
void readStable(const uint8_t* data, size_t size, TValues*... values) {
  C command(nullptr, values...);
  if (!command.read(data, size)) return;
  std::vector<uint8_t> once = frameOf(command);
  if (!command.read(once.data(), once.size())) abort();
  if (frameOf(command) != once) abort();
}

void receiveAll(const uint8_t* data, size_t size, bool withTarget) {
  testsupport::CLoopbackSocketPair pair("127.0.0.1", 2);
  if (!pair.connected()) return;
  EErrorCode status;
  pair.server.send(data, static_cast<int>(size), status);
  pair.server.close(status);  // the receiver meets the end instead of waiting
  for (int frames = 0; frames < 64; ++frames) {
    SNode node;
    uint8_t exists = 0;
    CStatNodeAnswer target(&pair.client, &node, &exists);
    CAutoRefPtr<CDataCommand> holder;
    receiveCommand(pair.client, holder, withTarget ? &target : nullptr, status);
    if (status.isFailure()) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly sized, so that ASan sees a read past the end.
  std::vector<uint8_t> buffer(data, data + size);
  const uint8_t* b = buffer.data();

  SNode node;
  uint8_t flag = 0;
  readStable<CStatNodeAnswer>(b, size, &node, &flag);
  list<TString> names;
  list<int32_t> devices;
  readStable<CGetMountPointsAnswer>(b, size, &names, &devices);
  list<SUsnRecord> records;
  int64_t next = 0;
  readStable<CQueryUsnAnswer>(b, size, &records, &next);
  TString path;
  SAttributes attributes;
  readStable<CSetAttrRequest>(b, size, &path, &attributes);
  SFileId id;
  readStable<CFileIdAnswer>(b, size, &id);

  // One connection per input (into a target for even sizes, through the table for odd ones), so a
  // long run does not use up the ephemeral ports.
  receiveAll(b, size, size % 2 == 0);
  return 0;
}
