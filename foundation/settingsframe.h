// The settings-file frame: how a record's field stream becomes the image of a file and back.
//
// Plain frame:       bytes 0-15 the MD5 digest of the stream, then the stream.
// Compressed frame:  bytes 0-3 the int32 1 (little-endian), bytes 4-19 the MD5 digest of bytes 20 to
//                    the end, bytes 20-23 the stream's length n (int32 little-endian), then the zlib
//                    stream of the field stream (compress2 at the default level).
// With a key the whole frame, digest included, is encrypted (cryptBuffer) and the file holds only the
// result. A reader must know which variant it reads: nothing in the file tells.
//
// The SHA-256 feed: the caller's SSha256 receives, when writing and when reading alike, the whole
// unencrypted plain frame, or the uncompressed stream of a compressed frame.
//
// Bounds: a frame and the stream inside it are at most kSettingsFrameLimit bytes; a compressed frame
// whose stored length is negative, above the limit or beyond what zlib can expand its data to is
// refused before anything is allocated for it.
//
// Every function here keeps no state and may run on any thread over buffers the caller owns.
#pragma once

#include <cstdint>

#include "foundation/EErrorCode.h"
#include "foundation/SEncryptionParams.h"
#include "foundation/TString.h"

class CCalculate;
struct SSha256;

// The largest frame and stream written or read (20 MiB).
constexpr int32_t kSettingsFrameLimit = 20 * 1024 * 1024;
// Bytes in front of the stream in a plain frame (its digest).
constexpr int32_t kPlainFrameHeader = 16;
// Bytes in front of the zlib data in a compressed frame.
constexpr int32_t kCompressedFrameHeader = 24;

// output = input transformed by AES: counterMode other than 0 uses the counter mode (the instance
// starts at offset 0), 0 the chained mode with the IV derived from ivName. encrypt gives the direction.
// The output is replaced. A failure stands with the failing step's message.
void cryptBuffer(int32_t counterMode, const TString& input, TString& output, const SEncryptionParams& params,
                 const TString& ivName, bool encrypt, EErrorCode& status);

// output = 24 bytes (0-19 zero, left for the caller; 20-23 the input's length) and the zlib stream of
// the input. Failure: "cannot compress buffer, error %i" (zlib's result code).
void compressBuffer(const TString& input, TString& output, EErrorCode& status);

// output = the stream of a compressed frame (input: the whole frame). Failures:
// "cannot compress buffer, error: too small" (23 bytes or fewer), "cannot compress buffer, stored
// length %i is not plausible" (negative, above kSettingsFrameLimit or beyond zlib's expansion of the
// data), "cannot compress buffer, error %i" (zlib's result code), "cannot compress buffer, wrong size"
// (the result is not the stored length).
void uncompressBuffer(const TString& input, TString& output, EErrorCode& status);

// Turns a record's stream into its unencrypted frame. buffer holds, for the plain frame,
// kPlainFrameHeader free bytes followed by the stream, for the compressed frame the stream alone; on
// success it holds the frame. The SSha256 is reset and fed (through calculate; null: the process-wide
// engine). Failures of the digest and of the hashing get "cannot serialize, " in front; compressBuffer's
// failure stands without it. On failure buffer is not meaningful.
void sealSettingsFrame(bool compressed, TString& buffer, SSha256& sha, CCalculate* calculate, EErrorCode& status);

// A settings file's image as read: whether it was written compressed, the path its messages name,
// and its bytes.
struct SSettingsImage {
  bool m_bCompressed = false;
  TString m_path;
  TString m_image;
};

// Checks a file image read from its path (named in the messages) and gives its field stream: decrypts
// with the parameters' key (when not empty), checks the length, the variant word and the digest, and
// uncompresses. A plain image that fails its digest with a key is decrypted once more in the chained
// mode (a file written that way is still read when the caller asks for the counter mode). The
// SSha256 is reset and fed only when the image is accepted. Failures:
//   plain:      "cannot deserialize, cannot get hash for file %s" (reupload, checksum);
//               "cannot deserialize, cannot read file %s: file is broken" (broken-file, reupload and
//               checksum with a key; reupload and checksum without);
//   compressed: "wrong serialize format (length) %s", "wrong serialize format %s",
//               "cannot deserialize, cannot read file %s: file is broken" (broken-file, reupload,
//               checksum), and uncompressBuffer's failures;
//   both:       decryption and hashing failures behind "cannot deserialize, ".
void openSettingsFrame(const SSettingsImage& read, const SEncryptionParams& params, SSha256& sha, CCalculate* calculate,
                       TString& stream, EErrorCode& status);
