// The decompression of compressed frames: any bytes, with the stored length as the input gives it.
// The first input byte chooses: raw bytes as the frame, or the rest compressed and then read back
// (which must give it exactly), or compressed with its stored length replaced by input bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/settingsframe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 3;
  TString input = TString::fromBytes(data + 1, static_cast<int32_t>(size - 1));
  TString output;
  EErrorCode status;
  if (mode == 0) {
    uncompressBuffer(input, output, status);
  } else {
    TString frame;
    compressBuffer(input, frame, status);
    if (status.isFailure()) abort();
    if (mode == 2 && input.length() >= 4) {
      // The stored length from the input's first bytes.
      memcpy(frame.prepareWrite(frame.length()) + 20, input.data(), 4);
    }
    uncompressBuffer(frame, output, status);
    if (mode == 1 && (status.isFailure() || !output.equalBytes(input))) abort();
  }
  if (status.isSuccess() && output.length() > kSettingsFrameLimit) abort();
  return 0;
}
