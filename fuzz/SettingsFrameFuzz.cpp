// Settings and record files as a reader meets them: any image through the frame reader, plain or
// compressed, unencrypted or encrypted in either mode. The first input byte chooses the variant;
// with its "sealed" bit the rest is made into a frame whose digest (and encryption) is right, so the
// fuzzer reaches the decompression and the stream behind the checks.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/CCalculate.h"
#include "foundation/crypto.h"
#include "foundation/settingsframe.h"

namespace {

void putDigest(TString& frame, int32_t at, int32_t from) {
  TString digest;
  EErrorCode status;
  md5Buffer(frame.data() + from, static_cast<uint32_t>(frame.length() - from), digest, status);
  if (status.isFailure()) abort();
  memcpy(frame.prepareWrite(frame.length()) + at, digest.data(), 16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t control = data[0];
  const bool compressed = control & 1;
  const int encryption = (control >> 1) % 3;  // none, counter mode, chained mode
  const bool sealed = control & 8;
  TString content = TString::fromBytes(data + 1, static_cast<int32_t>(size - 1));

  SEncryptionParams params;
  if (encryption != 0) {
    params.key = TString("fuzz key of thirty-two bytes....");
    params.ivName = TString("settings.iv");
    params.counterMode = encryption == 1 ? 1 : 0;
  }

  TString image = content;
  if (sealed) {
    TString frame = content;
    int32_t header = compressed ? 20 : 16;
    if (frame.length() < header) {
      frame.prepareWrite(header);
      memset(frame.prepareWrite(header) + frame.length(), 0, static_cast<size_t>(header - frame.length()));
      frame.finishWrite(header);
    }
    if (compressed) {
      memcpy(frame.prepareWrite(frame.length()), "\x01\x00\x00\x00", 4);
      putDigest(frame, 4, 20);
    } else {
      putDigest(frame, 0, 16);
    }
    if (encryption != 0) {
      EErrorCode status;
      cryptBuffer(params.counterMode, frame, image, params, params.ivName, true, status);
      if (status.isFailure()) abort();
    } else {
      image = frame;
    }
    if (!compressed) {
      // A sealed plain frame must be accepted and give exactly its stream.
      SSha256 sha;
      TString stream;
      EErrorCode status;
      openSettingsFrame({false, TString("fuzz.settings"), image}, params, sha, nullptr, stream, status);
      if (status.isFailure() || !stream.equalBytes(frame.mid(16, frame.length() - 16))) abort();
      return 0;
    }
  }

  SSha256 sha;
  TString stream;
  EErrorCode status;
  openSettingsFrame({compressed, TString("fuzz.settings"), image}, params, sha, nullptr, stream, status);
  if (status.isSuccess() && stream.length() > kSettingsFrameLimit) abort();
  return 0;
}
