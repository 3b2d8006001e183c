// Copying file bodies between any two file systems: the one data path of the system. Backup uploads and
// part uploads, restores, the re-reads of a verification, bundle uploads, run logs and downloaded updates
// all move their bytes through copyFileBetween.
//
// A copy reads the source in blocks (0x70000 bytes when both file systems are local disks, else 0x10000;
// always 0x10000 in the chained AES mode), optionally encrypts or decrypts each block, optionally hands it
// to the SHA-256 engine, writes it, and reports progress. A copy that fails on a connection-class error
// is repeated whole (a "pass") as far as the failing file system's retry policy allows; a destination
// whose capability word has fs_noreconnect is never retried.
//
// Encrypted bodies:
//   - chained mode: every block of 0x10000 plain bytes is its own CBC chain (ciphertext stealing keeps the
//     length) whose IV is derived from the text "<ivName> <plain offset of the block>";
//   - counter mode: pieces of kAesCtrPieceSize plain bytes, each stored as a 16-byte nonce and its cipher
//     text, so plain offset x lies at aesCtrStoredOffset(x) in the stored body.
//
// Threads: every function runs entirely on the calling thread; many copies may run at once, each with
// its own handles, cipher and hash stream. The only shared state touched is that of the file systems,
// the hash engine and the two retry policies, each under its own lock.
#pragma once

#include <cstdint>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "foundation/array.h"

class CBaseFileSystem;
class CCalculate;
class COperationFeedback;
struct SAesCtrInstance;
struct SAesInstance;
struct SAttributes;
struct SEncryptionParams;
struct SNode;
struct SSha256;

// Progress amounts a caller may pass instead of a scale total.
constexpr int64_t kCopyProgressNone = -2;   // no progress reports at all
constexpr int64_t kCopyProgressBytes = -1;  // the bytes copied, as they are

// Plain bytes per chained-mode chain, and the block size of every copy that is not local to local.
constexpr int32_t kCopyBlockSize = 0x10000;
// The block size of a copy between two local disks (neither side in the chained mode).
constexpr int32_t kCopyLocalBlockSize = 0x70000;

// The cipher state of one copy pass. Exactly one of the two instances is set while a copy with a key
// runs; both are null for a copy without encryption. The stream owns its instance.
struct SAesStream {
  SAesInstance* m_pInstance = nullptr;        // chained mode
  SAesCtrInstance* m_pCtrInstance = nullptr;  // counter mode
  bool m_bcounterMode = false;
  // Chained mode: a block went through the cipher and the IV of the next block is not set yet.
  bool m_bivPending = false;
  bool m_bencrypt = false;
};

// The stored offset of plain offset x in a counter-mode body: x + 16 + 16 * ((x - 1) / piece size) for
// x > 0, 0 for 0. Also turns a plain length (from a piece boundary) into the stored bytes that hold it.
int64_t aesCtrStoredOffset(int64_t plainOffset);

// Closes the stream and appends its last bytes to `output`. Counter mode: frees the instance, appends
// nothing. Chained mode: fails with "should set new iv" while an IV is pending (the instance is kept);
// otherwise finishes the chain into `output` and frees the instance. The freed instance becomes null.
void finishAesStream(SAesStream& stream, TString& output, EErrorCode& status);

// Frees the stream's instance (if any) the way finishAesStream does, dropping its bytes and its result.
// A pending chained-mode IV does not keep the instance alive here.
void releaseAesStream(SAesStream& stream);

// Copies the file `sourcePath` of `source` to `destinationPath` of `destination`. The options record
// (SFileCopyOptions, each member m_<name> below, defaults as given there):
//   overwrite: passed to the destination's openFile (replace an existing file); without it and with
//     offset 0 an existing destination file makes the copy fail.
//   knownSize: the source's size when the caller knows it, else -1 (the copy then asks statNode, which
//     also happens whenever the destination's capability word has fs_needsize).
//   offset: the plain position where the copy starts in both files; 0 for a whole file. With offset > 0
//     the destination is opened with its contents kept and written from that position.
//   partLength: the plain bytes to copy from offset; 0 copies to the end of the source.
//   progressAmount: kCopyProgressNone, kCopyProgressBytes, or the amount the caller accounts for the
//     whole file, to which the reports of a copy that asked statNode are scaled (they then add up to it
//     exactly). Null counts as kCopyProgressNone. The reports of a failed pass are withdrawn with one
//     report of their negative sum.
//   endOfFile (out): set when the source reported its end (or was cut at the size statNode gave, on a
//     destination with fs_readpastsize).
//   bytesDone (out): offset plus the plain bytes written so far (also after a failure).
//   encryption: null or an empty key for a plain copy; see SEncryptionParams for the direction.
//   hash: null, or a stream whose mode selects what the engine hashes: 1 the bytes as read, 2 the bytes as
//     written. It is reset at the start of every pass.
//   progressTexts: null, or k texts shown (progressf "%s", -1) as the copy passes each k-th of the size.
//   calculator: the hash engine for `hash` (null: the process-wide engine).
//   feedback: stop questions, progress, retry messages (null: the default feedback).
// Failures: "copy file: file %s does not exist" (nothing is created), "copy file: item %s is not a file",
// the cipher's and the hashing's failures, and those of the file systems behind the prefixes "no
// reconnect, " or "reconnect attempt %i, " (the retry maximum) and "cannot copy file: %s to %s, ". A
// failed copy leaves a partial destination file in place. A stop of the feedback ends the copy with the
// stop status.
// sync: the destination file is flushed to the device before it is closed (a failed flush fails the
// pass, which is retried like any other failure). Restores and copies to local folders leave it off.
// A pass repeated after a failure starts the destination again: with offset 0 the destination file is
// deleted first ("cannot copy file, " when that fails); otherwise it is rewritten from offset.
struct SFileCopyOptions {
  bool m_overwrite = false;
  int64_t m_knownSize = -1;
  int64_t m_offset = 0;
  int32_t m_partLength = 0;
  int64_t* m_progressAmount = nullptr;
  bool* m_endOfFile = nullptr;
  int64_t* m_bytesDone = nullptr;
  const SEncryptionParams* m_encryption = nullptr;
  SSha256* m_hash = nullptr;
  const array<TString>* m_progressTexts = nullptr;
  CCalculate* m_calculator = nullptr;
  COperationFeedback* m_feedback = nullptr;
  bool m_sync = false;
};
void copyFileBetween(CBaseFileSystem* source, CBaseFileSystem* destination, const TString& sourcePath,
                     const TString& destinationPath, const SFileCopyOptions& options, EErrorCode& status);

// Copies the plain byte range [offset, offset + partLength) of a file (partLength 0: to its end), for
// storages that receive large files in parts. The options record is SFilePartCopyOptions; each name
// below is its member m_<name>. `node` describes the source (null: statNode is asked); a source shorter
// than offset fails with "file changed size during copying", anything but a file with "copying only part
// of the support files". The destination is never overwritten: at offset 0 it must not exist, at a later
// offset it is written from the part's position.
// When the part reached the end of the source, *endOfFile is set and attributesOut (when given) is filled
// from the source, and attributesIn (when given) is applied to the destination unless the copy encrypts.
// On success *bytesDone is the end offset of the part (offset plus the plain bytes copied).
// sync: as for copyFileBetween.
// clearExisting: when a part at offset 0 fails because something is in the way at the destination, that
// item is moved aside once and the part is copied again.
struct SFilePartCopyOptions {
  const SNode* m_node = nullptr;
  SAttributes* m_attributesOut = nullptr;
  const SAttributes* m_attributesIn = nullptr;
  int64_t m_offset = 0;
  int32_t m_partLength = 0;
  bool* m_endOfFile = nullptr;
  int64_t* m_bytesDone = nullptr;
  const SEncryptionParams* m_encryption = nullptr;
  SSha256* m_hash = nullptr;
  bool m_clearExisting = false;
  CCalculate* m_calculator = nullptr;
  COperationFeedback* m_feedback = nullptr;
  bool m_sync = false;
};
void copyFilePartBetween(CBaseFileSystem* source, CBaseFileSystem* destination, const TString& sourcePath,
                         const TString& destinationPath, const SFilePartCopyOptions& options, EErrorCode& status);
