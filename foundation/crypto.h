// Hashing and encryption primitives: MD5 and SHA-256 digests, incremental SHA-256 contexts, Base64
// text, the AES key derived from a storage password, AES-256 in the system's two stream modes, and
// random values.
//
// Results travel in TString values as raw bytes (digests, keys, cipher text may hold zero bytes);
// only Base64 output is text. Every operation takes the status last and clears it on success.
//
// The two AES modes keep the length of the data and neither authenticates it (integrity comes from
// the SHA-256 piece digests and the MD5 of the settings frame):
//   - chained mode: CBC with ciphertext stealing; n bytes in, n bytes out. A chain's IV is derived
//     from a text of the caller's choice, so the same key and text always give the same IV.
//   - counter mode: the plain stream is cut into pieces of kAesCtrPieceSize bytes; each piece is
//     stored as a fresh random 16-byte nonce followed by its cipher text (same length). The keystream
//     block for the 16 plain bytes at stream offset X (a multiple of 16, counted over the whole
//     stream) is the AES encryption of: nonce bytes 0-7 XOR X as a 64-bit little-endian number,
//     then nonce bytes 8-15.
//
// Threads: the functions keep no shared state; an instance or context belongs to one thread at a
// time, and different instances may be used by different threads at once.
#pragma once

#include <cstdint>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

struct evp_cipher_ctx_st;
struct evp_md_ctx_st;

// Plain bytes per counter-mode piece (777 blocks of 64 KiB; also the SHA-256 piece size).
constexpr int64_t kAesCtrPieceSize = 0x3090000;
// Stored bytes per counter-mode piece: its nonce and its cipher text.
constexpr int32_t kAesCtrNonceSize = 16;
constexpr int64_t kAesCtrStoredPieceSize = kAesCtrPieceSize + kAesCtrNonceSize;

// The key derivation of password-protected storages. Every stored encrypted storage depends on
// these values, so they never change: PBKDF2-HMAC-SHA1 over the password with this one salt of the
// whole system (31 lower-case letters and digits and a zero byte; all 32 bytes are the salt) and
// this iteration count, 32 bytes of output.
constexpr int kPasswordKeySaltSize = 32;
extern const unsigned char kPasswordKeySalt[kPasswordKeySaltSize];
constexpr int kPasswordKeyIterations = 1;

// --- digests and text --------------------------------------------------------------------------------

// out = the 16-byte MD5 digest of the bytes. Failure: "cannot compute hash", out empty.
void md5Buffer(const void* data, uint32_t length, TString& out, EErrorCode& status);
// out = the 32-byte SHA-256 digest of the bytes. Failure: "cannot compute hash", out empty.
void sha256Buffer(const void* data, uint32_t length, TString& out, EErrorCode& status);

// out = standard Base64 (RFC 4648 alphabet, "=" padding) with a newline after every 64 characters;
// no newline after the last line. Empty input gives empty text. Always succeeds.
void base64Encode(const void* data, uint32_t length, TString& out, EErrorCode& status);
// The same text on one line, for HTTP headers and URLs. Always succeeds.
void base64EncodeLine(const void* data, uint32_t length, TString& out, EErrorCode& status);

// --- incremental SHA-256 -------------------------------------------------------------------------------

// One running SHA-256 computation, on the heap. A context whose update failed is marked failed: its
// digest would not cover the data, so sha256Final refuses it.
struct SSha256Context {
  evp_md_ctx_st* m_pDigest = nullptr;
  bool m_bFailed = false;
  ~SSha256Context();
};

// context = a new context. Failure: "cannot SHA256_Init", nothing is handed out (context null).
void sha256Init(SSha256Context*& context, EErrorCode& status);
// Adds length bytes. Failure (no context, a negative length, a failed context, the digest refused
// the data): "cannot SHA256_Update", and the context is marked failed.
void sha256Update(SSha256Context* context, const void* data, int32_t length, EErrorCode& status);
// Writes the 32-byte digest into digest and releases the context (context becomes null).
// Failure (no context, a failed context, the digest cannot be finished): "cannot SHA256_Final";
// the context is kept and still belongs to the caller, who releases it with sha256Free.
void sha256Final(SSha256Context*& context, unsigned char digest[32], EErrorCode& status);
// Releases a context without taking its digest (null: nothing). context becomes null.
void sha256Free(SSha256Context*& context);

// --- key from a password ---------------------------------------------------------------------------

// key = the 32-byte key of a password-protected storage (see kPasswordKeySalt).
// Failure: "cannot generate aes key with password, cannot compute PBKDF2 hash".
void aesKeyFromPassword(const TString& password, TString& key, EErrorCode& status);

// --- chained mode (CBC with ciphertext stealing) -------------------------------------------------------

// One chained-mode stream. Keys shorter than 32 bytes are extended with zero bytes; of a longer key
// only the first 32 bytes enter the cipher. Fields are the instance's own; use the functions below.
struct SAesInstance {
  evp_cipher_ctx_st* m_pChain = nullptr;     // CBC in the instance's direction
  evp_cipher_ctx_st* m_pEncrypt = nullptr;   // one-block encryption (IVs, short streams)
  evp_cipher_ctx_st* m_pDecrypt = nullptr;   // one-block decryption (decrypting instances only)
  unsigned char m_chain[16] = {};            // the running chaining block
  unsigned char m_holdBack[32] = {};         // bytes not yet produced
  unsigned char m_keyDigest[16] = {};        // MD5 of the padded key text
  int32_t m_holdBackLength = 0;
  bool m_bEncrypt = false;
  ~SAesInstance();
};

// instance = a new instance for this direction, with its first chain started from ivText (see
// setAesIv). Failure: "cannot create encrypt instance, ..."; nothing is handed out.
void createAesInstance(const TString& key, const TString& ivText, bool encrypt, SAesInstance*& instance,
                       EErrorCode& status);
// Finishes the running chain into flushed (as aesCbcFinal) and starts a new chain whose IV is the
// AES encryption of MD5(ivText) XOR MD5(padded key). Failure: "cannot set iv, ...".
void setAesIv(SAesInstance* instance, const TString& ivText, TString& flushed, EErrorCode& status);
// Feeds bytes into the chain; out = the bytes that can be produced now. The instance holds back the
// last 16 + (T mod 16) of the T bytes fed so far (all of them while T < 16) for the final step.
void aesCbcUpdate(SAesInstance* instance, const void* data, uint32_t length, TString& out, EErrorCode& status);
void aesCbcUpdate(SAesInstance* instance, const TString& data, TString& out, EErrorCode& status);
// out = the held-back bytes, finished: a whole last block as plain CBC, one block and a part by
// ciphertext stealing (the second cipher block first, then the first part of the first), a stream
// shorter than one block XOR-ed with the encryption of the chaining block. The chain ends.
void aesCbcFinal(SAesInstance* instance, TString& out, EErrorCode& status);
// aesCbcFinal into flushed, then releases the instance (instance becomes null). Null: success.
// Failure: "cannot destroy instance, ..."; the instance is kept.
void destroyAesInstance(SAesInstance*& instance, TString& flushed, EErrorCode& status);

// --- counter mode -----------------------------------------------------------------------------------

// One counter-mode stream; its owner deletes it when done.
struct SAesCtrInstance {
  evp_cipher_ctx_st* m_pEncrypt = nullptr;  // keystream blocks, both directions
  unsigned char m_nonce[16] = {};           // nonce of the current piece
  // The expanded key for the processor's own AES instructions, used instead of m_pEncrypt when
  // m_bRoundKeys is true (set at creation where the processor has them; clearing it selects the
  // cipher context, which gives the same bytes).
  alignas(16) unsigned char m_roundKeys[15 * 16] = {};
  bool m_bRoundKeys = false;
  bool m_bEncrypt = false;
  // Offset in the stream: plain bytes when encrypting, stored bytes (nonces included) when
  // decrypting; -1 until creation succeeded.
  int64_t m_position = -1;
  ~SAesCtrInstance();
};

// instance = a new instance positioned at offset, which must lie on the piece grid: a multiple of
// kAesCtrPieceSize when encrypting ("offset should be a multiple of value %lli"), of
// kAesCtrStoredPieceSize when decrypting ("offset should be a multiple of value %lli + %i"), and not
// negative. On failure instance is null.
void createAesCtrInstance(const TString& key, int64_t offset, bool encrypt, SAesCtrInstance*& instance,
                          EErrorCode& status);
// Transforms the next bytes of the stream; out = exactly the bytes produced. Encrypting writes a new
// nonce in front of every piece (before its first byte); decrypting takes the nonces from the input
// (a nonce may be split over calls) and produces only plain bytes. Empty input leaves out as it was.
// Failure (no secure random bytes for a nonce): "cannot generate nonce"; out is empty and the
// instance's position unchanged.
void aesCtrProcess(SAesCtrInstance* instance, const void* data, uint32_t length, TString& out, EErrorCode& status);
void aesCtrProcess(SAesCtrInstance* instance, const TString& data, TString& out, EErrorCode& status);

// --- random values -----------------------------------------------------------------------------------

// out = 32 bytes from the system's secure generator. Failure: "cannot generate random bytes".
void randomBytes32(TString& out, EErrorCode& status);
// out = Base64 of randomBytes32: 44 characters ending in one "=".
void randomKeyText(TString& out, EErrorCode& status);
// Fills a buffer from the system's secure generator (keys, nonces, tickets, random names).
// Failure: "cannot generate random bytes".
void randomBytes(void* buffer, uint32_t length, EErrorCode& status);

// The generator behind randomBytes and the counter mode's nonces: fills the buffer and answers true,
// or false when it has no bytes to give.
using TRandomSource = bool (*)(void* buffer, uint32_t length);
// Puts a repeatable generator in place of the secure one, so that a test can compare the stored bytes
// of two runs; null puts the secure generator back. Process-wide, as the secure generator is: only a
// test installs one, while no other thread draws random values.
void setRandomSource(TRandomSource source);

// Frees what the crypto library keeps for the calling thread (its error queue and random
// generators). Called by every thread of ours as its function ends; the library sets it up again
// should the thread use it afterwards. Any thread may call it, any number of times.
void releaseThreadCryptoState();
