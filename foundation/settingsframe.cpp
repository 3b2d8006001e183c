/*
 * Builds and opens the frame around a settings record's stream, using AES, zlib, MD5 and SHA-256
 * as steps. sealSettingsFrame compresses when asked and puts the digest in place, but leaves
 * encryption to its caller; openSettingsFrame decrypts by itself and then undoes the steps in
 * reverse order. The digest is taken over unencrypted bytes, so it also exposes a wrong key or
 * cipher mode. Steps pass their result on through the status, which must be checked before the
 * next one runs. openSettingsFrame assigns the caller's stream only after the checks and the
 * hashing have succeeded.
 */
#include "foundation/settingsframe.h"

#include <zlib.h>

#include <cstring>

#include "foundation/CCalculate.h"
#include "foundation/crypto.h"

namespace {

// Works on an unsigned copy, byte by byte, so the stored order does not depend on the machine: 300
// (0x12C) is written as 2C 01 00 00.
void putInt32(char* at, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  at[0] = static_cast<char>(v & 0xFF);
  at[1] = static_cast<char>((v >> 8) & 0xFF);
  at[2] = static_cast<char>((v >> 16) & 0xFF);
  at[3] = static_cast<char>((v >> 24) & 0xFF);
}

// Reads through uint8_t because char may be signed: a byte from 0x80 up would otherwise be
// sign-extended and overwrite the higher bytes of the result.
int32_t getInt32(const char* at) {
  const auto* b = reinterpret_cast<const uint8_t*>(at);
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

// The MD5 digest of bytes [from, end) of the buffer.
void digestFrom(const TString& buffer, int32_t from, TString& digest, EErrorCode& status) {
  // `from` must not lie beyond the buffer's end, or the unsigned length would wrap to a huge
  // value. The reading paths therefore check the frame's length before they come here.
  md5Buffer(buffer.data() + from, static_cast<uint32_t>(buffer.length() - from), digest, status);
}

// The length test comes first so that memcmp never reads past a short digest. That 16 bytes exist
// at `at` is the caller's duty.
bool digestMatches(const TString& buffer, int32_t at, const TString& digest) {
  return digest.length() == 16 && memcmp(buffer.data() + at, digest.data(), 16) == 0;
}

// SSha256::reset, then the block through the engine.
void feedHash(SSha256& sha, CCalculate* calculate, const TString& block, EErrorCode& status) {
  // Starts the hash anew, so nothing fed to it earlier has a part in the result.
  sha.reset();
  (calculate ? calculate : &g_calculate)->add(&sha, block, status);
  if (status.isSuccess()) status.clear();
}

// `broken` is false only for a plain image read without a key; the encrypted and the compressed
// cases pass true. The other two flags are set either way.
void brokenFile(EErrorCode& status, const TString& path, bool broken) {
  status.setFailuref("cannot deserialize, cannot read file %s: file is broken", path.c_str());
  status.m_bBroken = broken;
  status.m_bReupload = true;
  status.m_bChecksum = true;
}

// For a plain image or frame too short to hold its digest. Unlike brokenFile, this does not touch
// m_bBroken.
void noHash(EErrorCode& status, const TString& path) {
  status.setFailuref("cannot deserialize, cannot get hash for file %s", path.c_str());
  status.m_bReupload = true;
  status.m_bChecksum = true;
}

// Kept apart from the status so that a short or mismatching result can be tried again in the other
// cipher mode before it is turned into an error.
enum EPlainCheck { plain_accepted, plain_short, plain_mismatch };

// Decrypts a plain image and checks its length and digest. A failure of a step is left in the status
// (with the reader's prefix); otherwise the status is clear and the answer tells the outcome.
EPlainCheck decryptAndCheckPlain(int32_t counterMode, const TString& image, const SEncryptionParams& params,
                                 TString& frame, EErrorCode& status) {
  cryptBuffer(counterMode, image, frame, params, params.ivName, false, status);
  if (status.isFailure()) {
    status.addPrefix("cannot deserialize, ");
    // With a failed status this value carries no verdict; the caller looks at the status first.
    return plain_mismatch;
  }
  // Exactly 16 bytes pass: that is a frame with an empty stream, whose digest is the one of zero
  // bytes.
  if (frame.length() < kPlainFrameHeader) return plain_short;
  TString digest;
  digestFrom(frame, kPlainFrameHeader, digest, status);
  if (status.isFailure()) {
    status.addPrefix("cannot deserialize, ");
    return plain_mismatch;
  }
  return digestMatches(frame, 0, digest) ? plain_accepted : plain_mismatch;
}

}  // namespace

void cryptBuffer(int32_t counterMode, const TString& input, TString& output, const SEncryptionParams& params,
                 const TString& ivName, bool encrypt, EErrorCode& status) {
  // Emptied before input is read, so input and output must not be the same object.
  output = TString();
  if (counterMode != 0) {
    SAesCtrInstance* instance = nullptr;
    // ivName plays no part in this mode; only the key and the offset 0 go in.
    createAesCtrInstance(params.key, 0, encrypt, instance, status);
    if (status.isFailure()) return;
    aesCtrProcess(instance, input, output, status);
    delete instance;
    if (status.isFailure()) return;
    status.clear();
    return;
  }
  SAesInstance* instance = nullptr;
  createAesInstance(params.key, ivName, encrypt, instance, status);
  if (status.isFailure()) return;
  aesCbcUpdate(instance, input, output, status);
  if (status.isFailure()) {
    // The instance is closed with throw-away arguments so that the status keeps the error of the
    // failed update.
    TString ignored;
    EErrorCode scratch;
    destroyAesInstance(instance, ignored, scratch);
    delete instance;
    return;
  }
  TString flushed;
  destroyAesInstance(instance, flushed, status);
  if (status.isFailure()) {
    delete instance;
    return;
  }
  // The chained mode delivers its last bytes only when the instance is closed, so the output is
  // incomplete until they are appended.
  output.append(flushed);
  status.clear();
}

void compressBuffer(const TString& input, TString& output, EErrorCode& status) {
  const uLong bound = compressBound(static_cast<uLong>(input.length()));
  // compressBound gives the worst-case size, so compress2 cannot run out of room below. This test
  // keeps header plus bound within int32_t, the type prepareWrite is given.
  if (bound > static_cast<uLong>(INT32_MAX - kCompressedFrameHeader)) {
    status.setFailuref("cannot compress buffer, error %i", Z_BUF_ERROR);
    return;
  }
  TString result;
  char* out = result.prepareWrite(kCompressedFrameHeader + static_cast<int32_t>(bound));
  memset(out, 0, kCompressedFrameHeader);
  uLongf compressedLength = bound;
  const int code = compress2(reinterpret_cast<Bytef*>(out + kCompressedFrameHeader), &compressedLength,
                             reinterpret_cast<const Bytef*>(input.data()), static_cast<uLong>(input.length()),
                             Z_DEFAULT_COMPRESSION);
  if (code != Z_OK) {
    status.setFailuref("cannot compress buffer, error %i", code);
    return;
  }
  // A zlib stream does not announce its uncompressed size, so the reader needs this number to
  // provide a large enough buffer.
  putInt32(out + 20, input.length());
  // compressedLength went in as the room available and came back as the bytes used; the rest of
  // the worst-case buffer is dropped here.
  result.finishWrite(kCompressedFrameHeader + static_cast<int32_t>(compressedLength));
  output = result;
  status.clear();
}

// Looks at neither the variant word nor the digest; openSettingsFrame has checked both before it
// calls this.
void uncompressBuffer(const TString& input, TString& output, EErrorCode& status) {
  if (input.length() <= kCompressedFrameHeader - 1) {
    status.setFailure("cannot compress buffer, error: too small");
    return;
  }
  const int32_t stored = getInt32(input.data() + 20);
  // zlib expands data by at most about 1032 times; a length beyond that cannot be real.
  const int64_t dataLength = input.length() - kCompressedFrameHeader;
  // dataLength is 64-bit, so the product cannot overflow. Ten data bytes allow a stored length of
  // up to 10 * 1032 + 64 = 10384. With no data at all, lengths up to 64 still pass here and are
  // refused by uncompress.
  if (stored < 0 || stored > kSettingsFrameLimit || stored > 1032 * dataLength + 64) {
    status.setFailuref("cannot compress buffer, stored length %i is not plausible", stored);
    return;
  }
  TString result;
  char* out = result.prepareWrite(stored);
  uLongf produced = static_cast<uLongf>(stored);
  const int code = uncompress(reinterpret_cast<Bytef*>(out), &produced,
                              reinterpret_cast<const Bytef*>(input.data() + kCompressedFrameHeader),
                              static_cast<uLong>(dataLength));
  if (code != Z_OK) {
    status.setFailuref("cannot compress buffer, error %i", code);
    return;
  }
  // uncompress also succeeds when the data yields fewer bytes than there is room for, so a stored
  // length that is too large shows only here.
  if (produced != static_cast<uLongf>(stored)) {
    status.setFailure("cannot compress buffer, wrong size");
    return;
  }
  result.finishWrite(stored);
  output = result;
  status.clear();
}

void sealSettingsFrame(bool compressed, TString& buffer, SSha256& sha, CCalculate* calculate, EErrorCode& status) {
  TString digest;
  if (!compressed) {
    digestFrom(buffer, kPlainFrameHeader, digest, status);
    if (status.isFailure()) {
      status.addPrefix("cannot serialize, ");
      return;
    }
    // Fills the 16 bytes the caller left free. The hash must be fed after this step, because it
    // covers the digest as well as the stream.
    memcpy(buffer.prepareWrite(buffer.length()), digest.data(), 16);
    feedHash(sha, calculate, buffer, status);
    if (status.isFailure()) status.addPrefix("cannot serialize, ");
    return;
  }
  // Fed before compression, so the hash does not depend on how zlib packs the data.
  feedHash(sha, calculate, buffer, status);
  if (status.isFailure()) {
    status.addPrefix("cannot serialize, ");
    return;
  }
  TString frame;
  compressBuffer(buffer, frame, status);
  if (status.isFailure()) return;
  // Marks the compressed variant; openSettingsFrame refuses any other value. This word lies
  // outside the digest, which covers the length at byte 20 and the zlib data.
  putInt32(frame.prepareWrite(frame.length()), 1);
  digestFrom(frame, 20, digest, status);
  if (status.isFailure()) {
    status.addPrefix("cannot serialize, ");
    return;
  }
  memcpy(frame.prepareWrite(frame.length()) + 4, digest.data(), 16);
  buffer = frame;
  status.clear();
}

void openSettingsFrame(const SSettingsImage& read, const SEncryptionParams& params, SSha256& sha, CCalculate* calculate,
                       TString& stream, EErrorCode& status) {
  const bool compressed = read.m_bCompressed;
  const TString& path = read.m_path;
  const TString& image = read.m_image;
  const bool encrypted = !params.key.isEmpty();
  TString frame;
  if (compressed) {
    if (encrypted) {
      cryptBuffer(params.counterMode, image, frame, params, params.ivName, false, status);
      if (status.isFailure()) {
        status.addPrefix("cannot deserialize, ");
        return;
      }
    } else {
      frame = image;
    }
    // Twenty bytes are enough for the variant word and the digest. A frame of 20 to 23 bytes whose
    // digest matches is refused later by uncompressBuffer as too small.
    if (frame.length() <= 19) {
      status.setFailuref("wrong serialize format (length) %s", path.c_str());
      return;
    }
    // Tested before the digest, so an image decrypted with a wrong key will nearly always end here
    // with the format message and not as a broken file.
    if (getInt32(frame.data()) != 1) {
      status.setFailuref("wrong serialize format %s", path.c_str());
      return;
    }
    TString digest;
    digestFrom(frame, 20, digest, status);
    if (status.isFailure()) {
      status.addPrefix("cannot deserialize, ");
      return;
    }
    if (!digestMatches(frame, 4, digest)) {
      brokenFile(status, path, true);
      return;
    }
    TString plain;
    uncompressBuffer(frame, plain, status);
    if (status.isFailure()) return;
    feedHash(sha, calculate, plain, status);
    if (status.isFailure()) {
      status.addPrefix("cannot deserialize, ");
      return;
    }
    stream = plain;
    status.clear();
    return;
  }

  // Applies to the image as stored. Decryption may give a shorter frame, which is why
  // decryptAndCheckPlain tests the length again.
  if (image.length() < kPlainFrameHeader) {
    noHash(status, path);
    return;
  }
  if (encrypted) {
    EPlainCheck outcome = decryptAndCheckPlain(params.counterMode, image, params, frame, status);
    if (status.isFailure()) return;
    // A file written in the chained mode is still read when the caller asks for the counter mode; a
    // counter-mode result too short for a digest gets that second chance as well.
    if (outcome != plain_accepted && params.counterMode != 0) {
      // Overwrites both the frame and the first outcome, so the tests below judge this second
      // attempt alone. Compressed images get no such retry.
      outcome = decryptAndCheckPlain(0, image, params, frame, status);
      if (status.isFailure()) return;
    }
    if (outcome == plain_short) {
      noHash(status, path);
      return;
    }
    if (outcome == plain_mismatch) {
      brokenFile(status, path, true);
      return;
    }
  } else {
    frame = image;
    TString digest;
    digestFrom(frame, kPlainFrameHeader, digest, status);
    if (status.isFailure()) {
      status.addPrefix("cannot deserialize, ");
      return;
    }
    if (!digestMatches(frame, 0, digest)) {
      brokenFile(status, path, false);
      return;
    }
  }
  feedHash(sha, calculate, frame, status);
  if (status.isFailure()) {
    status.addPrefix("cannot deserialize, ");
    return;
  }
  // A frame of 16 bytes gives an empty stream, which is a valid result.
  stream = frame.mid(kPlainFrameHeader, frame.length() - kPlainFrameHeader);
  status.clear();
}
