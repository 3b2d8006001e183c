// Names from volumes, servers and users: UTF-8 decoding into decomposed 16-bit units with any
// output room, encoding back, and the normalised and case-folded forms of any bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/unicode.h"
#include "foundation/TString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the output room (in units), so that "no room" is met as well.
  const uint8_t control = data[0];
  size_t room = (control == 0xFF) ? 4 * size + 8 : control % 64;
  ++data;
  --size;
  // Exactly sized buffers, so that ASan sees any write past them.
  std::vector<uint16_t> units(room);
  size_t written = 12345;
  int result = utf8_decodestr(data, size, units.data(), &written, room * 2);
  if (result != 0 && result != 22 && result != 63) abort();
  if (written > room * 2 || written % 2 != 0) abort();
  if (result == 0) {
    size_t byteRoom = (control & 2) ? written * 3 / 2 + 1 : written / 2 + 1;
    std::vector<uint8_t> bytes(byteRoom);
    size_t encoded = 12345;
    int back = utf8_encode_ucs2(units.data(), written, bytes.data(), &encoded, byteRoom,
                                (control & 1) ? kEncodeKeepSlash : 0);
    if (back != 0 && back != 22 && back != 63) abort();
    if (encoded >= byteRoom) abort();
    uint16_t out[4];
    for (size_t i = 0; i < written / 2; ++i) {
      int n = unicode_decompose_char(units[i], out);
      if (n < 0 || n > 4) abort();
    }
  }
  TString name = TString::fromBytes(data, static_cast<int32_t>(size));
  TString normal, folded;
  EErrorCode status;
  normalizeName(name, normal, status);
  if (status.isFailure() && !normal.isEmpty()) abort();
  normalizeCasefoldName(name, folded, status);
  if (status.isFailure() && !folded.isEmpty()) abort();
  return 0;
}
