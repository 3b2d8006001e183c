/*
 * Turns OpenSSL primitives into digests, Base64 text, password-derived keys, random bytes and two
 * AES-256 stream modes, with failures reported through an EErrorCode. The chained mode keeps up to
 * 31 bytes back between calls so that aesCbcFinal can finish a text without padding; setAesIv and
 * destroyAesInstance run that final step first. The counter mode puts a random nonce before each
 * piece and follows a stream position stored in the instance, so data must be passed in stream
 * order. Instances carry this state from call to call without a lock here, while the random source
 * is one atomic pointer for the whole process.
 */
#include "foundation/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <atomic>
#include <cstring>

// The closing zero counts too, because the size is passed to PBKDF2 explicitly; changing a byte
// gives different keys for the same passwords.
const unsigned char kPasswordKeySalt[kPasswordKeySaltSize] = {
    'f', 'y', '3', 'm', 'j', 'p', '4', 'z', 'c', '5', 'r', '8', 'e', '7', 'f', 'x',
    'v', 'm', 'q', 'b', 'n', 'p', 'f', 'h', '5', 'u', 'f', '6', 'e', 'b', '9', 0};

namespace {

constexpr int kAesKeySize = 32;
constexpr int kAesBlock = 16;

// A key text as the cipher takes it: shorter texts extended with zero bytes to 32, longer ones whole
// (only their first 32 bytes reach the cipher).
TString paddedKey(const TString& key) {
  // A longer key stays whole because createAesInstance digests all of it: two keys that agree in
  // their first 32 bytes share a cipher key but start from different chaining blocks.
  if (key.length() >= kAesKeySize) return key;
  TString padded;
  char* p = padded.prepareWrite(kAesKeySize);
  memset(p, 0, kAesKeySize);
  memcpy(p, key.data(), static_cast<size_t>(key.length()));
  padded.finishWrite(kAesKeySize);
  return padded;
}

// A raw AES-256 context (ECB or CBC) without padding, or null.
EVP_CIPHER_CTX* newCipher(const EVP_CIPHER* cipher, const TString& paddedKeyText, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return nullptr;
  const auto* key = reinterpret_cast<const unsigned char*>(paddedKeyText.data());
  // Only a starting value: cbcRun loads m_chain before each CBC run, and ECB takes no IV.
  static const unsigned char zeroIv[kAesBlock] = {};
  // With padding on, a decrypting context would keep its last block back and runBlocks would see
  // fewer bytes than it passed in.
  if (EVP_CipherInit_ex(ctx, cipher, nullptr, key, zeroIv, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

// Runs whole blocks through a context without padding; false when the cipher refused.
bool runBlocks(EVP_CIPHER_CTX* ctx, const unsigned char* in, unsigned char* out, size_t n) {
  while (n > 0) {
    // The cipher call takes an int length. 0x40000000 is a multiple of 16, so a split falls
    // between blocks. An n that is not a multiple of 16 fails: 20 bytes in would produce only 16.
    int chunk = n > 0x40000000 ? 0x40000000 : static_cast<int>(n);
    int produced = 0;
    if (EVP_CipherUpdate(ctx, out, &produced, in, chunk) != 1 || produced != chunk) return false;
    in += chunk;
    out += chunk;
    n -= static_cast<size_t>(chunk);
  }
  return true;
}

// CBC over whole blocks from the instance's chaining block, which then advances to the last cipher
// block. in and out may be the same buffer.
bool cbcRun(SAesInstance* inst, const unsigned char* in, unsigned char* out, size_t n) {
  // Returning here also protects the n - kAesBlock below from wrapping around.
  if (n == 0) return true;
  unsigned char nextChain[kAesBlock] = {};
  // When decrypting, the next chaining block is the last input block; it is saved first because a
  // run in place overwrites it.
  if (!inst->m_bEncrypt) memcpy(nextChain, in + n - kAesBlock, kAesBlock);
  // Null cipher and key keep the expanded key, and -1 keeps the direction, so only the IV is
  // replaced.
  if (EVP_CipherInit_ex(inst->m_pChain, nullptr, nullptr, nullptr, inst->m_chain, -1) != 1) return false;
  if (!runBlocks(inst->m_pChain, in, out, n)) return false;
  if (inst->m_bEncrypt) memcpy(nextChain, out + n - kAesBlock, kAesBlock);
  // Reached only after a successful run, so a failure leaves the old chaining block in place.
  memcpy(inst->m_chain, nextChain, kAesBlock);
  return true;
}

bool encryptBlock(EVP_CIPHER_CTX* ctx, const unsigned char in[kAesBlock], unsigned char out[kAesBlock]) {
  return runBlocks(ctx, in, out, kAesBlock);
}

// Two 64-bit lanes; the compiler maps operations on it to one vector register where it can.
typedef uint64_t TLanes __attribute__((vector_size(16)));

// out may be exactly a or b, since each 16-byte step loads both inputs before it stores. The
// memcpy calls allow unaligned pointers.
void xorBytes(unsigned char* out, const unsigned char* a, const unsigned char* b, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    TLanes x, y;
    memcpy(&x, a + i, 16);
    memcpy(&y, b + i, 16);
    x ^= y;
    memcpy(out + i, &x, 16);
  }
  for (; i < n; ++i) out[i] = a[i] ^ b[i];
}

void fail(EErrorCode& status, const char* message) { status.setFailure(TString(message)); }

// Null means OpenSSL's RAND_bytes. A source set here supplies the counter-mode nonces as well as
// the random values below, and reports failure by returning false.
std::atomic<TRandomSource> g_randomSource{nullptr};

bool drawRandom(void* buffer, uint32_t length) {
  // The pointer is loaded once, so a source replaced by another thread cannot change between the
  // test and the call.
  if (TRandomSource source = g_randomSource.load()) return source(buffer, length);
  return RAND_bytes(static_cast<unsigned char*>(buffer), static_cast<int>(length)) == 1;
}

}  // namespace

void setRandomSource(TRandomSource source) { g_randomSource.store(source); }

// --- digests and text ------------------------------------------------------------------------------------

static void digestBuffer(const EVP_MD* md, const void* data, uint32_t length, TString& out, EErrorCode& status) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Gives the digest call a valid address when the input is empty and data may be null.
  static const unsigned char nothing = 0;
  if (EVP_Digest(length ? data : &nothing, length, digest, &size, md, nullptr) != 1) {
    out = TString();
    fail(status, "cannot compute hash");
    return;
  }
  // The result is raw bytes, not hex text: 16 for MD5 and 32 for SHA-256.
  out = TString::fromBytes(digest, static_cast<int32_t>(size));
  status.clear();
}

void md5Buffer(const void* data, uint32_t length, TString& out, EErrorCode& status) {
  digestBuffer(EVP_md5(), data, length, out, status);
}

void sha256Buffer(const void* data, uint32_t length, TString& out, EErrorCode& status) {
  digestBuffer(EVP_sha256(), data, length, out, status);
}

// Base64 of the bytes with a newline after every 64 characters; the final newline is dropped.
static void base64Text(const void* data, uint32_t length, bool lineBreaks, TString& out) {
  // The text is built apart and assigned to out last, so data may point into out's own buffer.
  TString text;
  if (length > 0) {
    // 4 characters per 3 bytes, one newline per 48 bytes.
    uint64_t size = (static_cast<uint64_t>(length) + 2) / 3 * 4 + length / 48 + 2;
    // For 100 bytes the size is 136 + 2 + 2 = 140, while 64 + 1 + 64 + 1 + 8 = 138 characters are
    // written. The spare room also takes the zero byte that EVP_EncodeBlock writes after each
    // chunk and the next write covers.
    char* p = text.prepareWrite(static_cast<int32_t>(size));
    const auto* in = static_cast<const unsigned char*>(data);
    size_t written = 0;
    for (uint32_t done = 0; done < length; done += 48) {
      // 48 is a multiple of 3, so '=' padding can appear only in the last chunk.
      uint32_t n = length - done < 48 ? length - done : 48;
      written += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(p) + written, in + done,
                                                     static_cast<int>(n)));
      if (lineBreaks && done + n < length) p[written++] = '\n';
    }
    text.finishWrite(static_cast<int32_t>(written));
  }
  out = text;
}

void base64Encode(const void* data, uint32_t length, TString& out, EErrorCode& status) {
  base64Text(data, length, true, out);
  status.clear();
}

void base64EncodeLine(const void* data, uint32_t length, TString& out, EErrorCode& status) {
  base64Text(data, length, false, out);
  status.clear();
}

// --- incremental SHA-256 -----------------------------------------------------------------------------------

SSha256Context::~SSha256Context() { EVP_MD_CTX_free(m_pDigest); }

void sha256Init(SSha256Context*& context, EErrorCode& status) {
  // The old pointer is overwritten without being freed, so a context still in use must go through
  // sha256Free first.
  context = nullptr;
  auto* ctx = new SSha256Context;
  ctx->m_pDigest = EVP_MD_CTX_new();
  if (!ctx->m_pDigest || EVP_DigestInit_ex(ctx->m_pDigest, EVP_sha256(), nullptr) != 1) {
    delete ctx;
    fail(status, "cannot SHA256_Init");
    return;
  }
  context = ctx;
  status.clear();
}

void sha256Update(SSha256Context* context, const void* data, int32_t length, EErrorCode& status) {
  // One failed update marks the context for good: later updates and the final step fail too, so no
  // digest comes out for data with a gap. Null data is accepted when the length is 0.
  if (!context || context->m_bFailed || length < 0 || (length > 0 && !data) ||
      EVP_DigestUpdate(context->m_pDigest, data, static_cast<size_t>(length)) != 1) {
    if (context) context->m_bFailed = true;
    fail(status, "cannot SHA256_Update");
    return;
  }
  status.clear();
}

void sha256Final(SSha256Context*& context, unsigned char digest[32], EErrorCode& status) {
  unsigned int size = 0;
  // Success consumes the context and sets the caller's pointer to null. After a failure the
  // context still belongs to the caller, who releases it with sha256Free.
  if (!context || context->m_bFailed || EVP_DigestFinal_ex(context->m_pDigest, digest, &size) != 1 || size != 32) {
    if (context) context->m_bFailed = true;
    fail(status, "cannot SHA256_Final");
    return;
  }
  delete context;
  context = nullptr;
  status.clear();
}

void sha256Free(SSha256Context*& context) {
  // Null is accepted, so this can also follow a successful sha256Final.
  delete context;
  context = nullptr;
}

// --- key from a password -----------------------------------------------------------------------------------

void aesKeyFromPassword(const TString& password, TString& key, EErrorCode& status) {
  unsigned char derived[kAesKeySize];
  static const char nothing = 0;
  // PBKDF2 with HMAC-SHA1 gives 32 raw bytes. Salt and iteration count are fixed, so the same
  // password gives the same key each time; changing either makes data encrypted under the old keys
  // unreadable with the password. On failure key keeps its old value.
  if (PKCS5_PBKDF2_HMAC(password.length() ? password.data() : &nothing, password.length(), kPasswordKeySalt,
                        kPasswordKeySaltSize, kPasswordKeyIterations, EVP_sha1(), kAesKeySize, derived) != 1) {
    fail(status, "cannot compute PBKDF2 hash");
    status.addPrefix("cannot generate aes key with password, ");
    return;
  }
  key = TString::fromBytes(derived, kAesKeySize);
  status.clear();
}

// --- chained mode ------------------------------------------------------------------------------------------

SAesInstance::~SAesInstance() {
  // Freeing a null context does nothing, so createAesInstance can delete an instance whose ciphers
  // were only partly made.
  EVP_CIPHER_CTX_free(m_pChain);
  EVP_CIPHER_CTX_free(m_pEncrypt);
  EVP_CIPHER_CTX_free(m_pDecrypt);
  OPENSSL_cleanse(m_chain, sizeof m_chain);
  OPENSSL_cleanse(m_holdBack, sizeof m_holdBack);
  OPENSSL_cleanse(m_keyDigest, sizeof m_keyDigest);
}

void createAesInstance(const TString& key, const TString& ivText, bool encrypt, SAesInstance*& instance,
                       EErrorCode& status) {
  instance = nullptr;
  auto* inst = new SAesInstance;
  inst->m_bEncrypt = encrypt;
  TString padded = paddedKey(key);
  // m_pChain runs CBC in the instance's own direction. m_pEncrypt encrypts single blocks in both
  // directions, for the starting chaining block and for texts under 16 bytes. m_pDecrypt is needed
  // only when decrypting a tail of 17 to 31 bytes.
  inst->m_pChain = newCipher(EVP_aes_256_cbc(), padded, encrypt);
  inst->m_pEncrypt = newCipher(EVP_aes_256_ecb(), padded, true);
  if (!encrypt) inst->m_pDecrypt = newCipher(EVP_aes_256_ecb(), padded, false);
  if (!inst->m_pChain || !inst->m_pEncrypt || (!encrypt && !inst->m_pDecrypt)) {
    delete inst;
    fail(status, "cannot set aes key");
    status.addPrefix("cannot create encrypt instance, ");
    return;
  }
  TString digest;
  md5Buffer(padded.data(), static_cast<uint32_t>(padded.length()), digest, status);
  if (status.isFailure()) {
    delete inst;
    status.addPrefix("cannot create encrypt instance, ");
    return;
  }
  // Kept for the life of the instance, because each later setAesIv mixes it into the new chaining
  // block.
  memcpy(inst->m_keyDigest, digest.data(), sizeof inst->m_keyDigest);
  TString flushed;
  // setAesIv finishes the previous text first. A new instance holds nothing back, so any flushed
  // output here means its state is wrong.
  setAesIv(inst, ivText, flushed, status);
  if (status.isFailure()) {
    delete inst;
    status.addPrefix("cannot create encrypt instance, ");
    return;
  }
  if (!flushed.isEmpty()) {
    delete inst;
    fail(status, "cannot create encrypt instance, iv output != 0");
    return;
  }
  instance = inst;
  status.clear();
}

void setAesIv(SAesInstance* instance, const TString& ivText, TString& flushed, EErrorCode& status) {
  // The held-back bytes still belong to the old text and must be processed under the old chaining
  // block, before it is replaced below. The caller appends flushed to that old text. A null
  // instance also fails here, before it is used.
  aesCbcFinal(instance, flushed, status);
  if (status.isFailure()) {
    status.addPrefix("cannot set iv, ");
    return;
  }
  TString m;
  md5Buffer(ivText.data(), static_cast<uint32_t>(ivText.length()), m, status);
  if (status.isFailure()) {
    status.addPrefix("cannot set iv, ");
    return;
  }
  if (m.length() != kAesBlock) {
    fail(status, "cannot set iv, wrong size");
    return;
  }
  unsigned char block[kAesBlock];
  // The chaining block becomes AES(MD5(ivText) XOR key digest), so ivText may have any length.
  // Both directions use the encrypting context, which gives the reader and the writer the same
  // start.
  xorBytes(block, reinterpret_cast<const unsigned char*>(m.data()), instance->m_keyDigest, kAesBlock);
  if (!encryptBlock(instance->m_pEncrypt, block, instance->m_chain)) {
    fail(status, "cannot set iv, cannot encrypt");
    return;
  }
  status.clear();
}

void aesCbcUpdate(SAesInstance* inst, const void* data, uint32_t length, TString& out, EErrorCode& status) {
  // out is emptied before data is read, so data must not point into a buffer that only out holds.
  out = TString();
  status.clear();
  if (!inst) {
    fail(status, "cannot encrypt, no instance");
    return;
  }
  const auto* in = static_cast<const unsigned char*>(data);
  size_t left = length;
  size_t fromHoldBack = 0;  // hold-back bytes to process now (0, 16 or 32)
  if (inst->m_holdBackLength > 0) {
    // The hold-back is filled to 32 bytes before anything is processed, so short updates may give
    // no output; the bytes appear in a later update or in the final step.
    size_t room = static_cast<size_t>(32 - inst->m_holdBackLength);
    size_t n = left < room ? left : room;
    memcpy(inst->m_holdBack + inst->m_holdBackLength, in, n);
    inst->m_holdBackLength += static_cast<int32_t>(n);
    in += n;
    left -= n;
    if (inst->m_holdBackLength < 32) return;
    // At least 16 bytes must stay for aesCbcFinal. With 20 held and 15 arriving, 12 fill the
    // hold-back and 3 are left, so only its first block goes out and 16 + 3 = 19 stay. With 40
    // arriving, 28 are left, so both blocks go out and the 28 stay.
    fromHoldBack = left < 16 ? 16 : 32;
  }
  // Keeps the last whole block and any partial one: of 100 bytes, 96 - 16 = 80 are processed
  // directly and 20 stay.
  size_t direct = left >= 32 ? (left / 16) * 16 - 16 : 0;
  size_t produced = fromHoldBack + direct;
  // The largest multiple of 16 that fits the signed 32-bit lengths of TString.
  if (produced > 0x7FFFFFF0) {
    fail(status, "cannot encrypt, data too large");
    return;
  }
  if (produced > 0) {
    unsigned char* p = reinterpret_cast<unsigned char*>(out.prepareWrite(static_cast<int32_t>(produced)));
    // The held-back bytes come earlier in the stream, so they must run first and advance the
    // chaining block for the direct part.
    if (!cbcRun(inst, inst->m_holdBack, p, fromHoldBack)) {
      fail(status, "cannot encrypt block");
      return;
    }
    inst->m_holdBackLength -= static_cast<int32_t>(fromHoldBack);
    // Moves the block that was not processed to the front, where the new bytes are appended to it.
    memmove(inst->m_holdBack, inst->m_holdBack + fromHoldBack, static_cast<size_t>(inst->m_holdBackLength));
    if (!cbcRun(inst, in, p + fromHoldBack, direct)) {
      fail(status, "cannot encrypt block");
      return;
    }
    out.finishWrite(static_cast<int32_t>(produced));
    in += direct;
    left -= direct;
  }
  // Either the hold-back is empty and left is below 32, or it holds 16 and left is below 16, so at
  // most 31 bytes are held on return.
  memcpy(inst->m_holdBack + inst->m_holdBackLength, in, left);
  inst->m_holdBackLength += static_cast<int32_t>(left);
}

void aesCbcUpdate(SAesInstance* instance, const TString& data, TString& out, EErrorCode& status) {
  aesCbcUpdate(instance, data.data(), static_cast<uint32_t>(data.length()), out, status);
}

void aesCbcFinal(SAesInstance* inst, TString& out, EErrorCode& status) {
  out = TString();
  if (!inst) {
    fail(status, "cannot encrypt, no instance");
    return;
  }
  int32_t h = inst->m_holdBackLength;
  // Reset before the work, so the instance has no held-back bytes left even when this call fails.
  inst->m_holdBackLength = 0;
  if (h == 0) {
    status.clear();
    return;
  }
  unsigned char result[32];
  bool ok = true;
  if (h == kAesBlock) {
    ok = cbcRun(inst, inst->m_holdBack, result, kAesBlock);
  } else if (h > kAesBlock) {
    // Ciphertext stealing keeps the length: for h = 20, r is 4, and the output is the 16 bytes of
    // C2 and 4 of C1, again 20. Afterwards the encrypting side chains from C2 and the decrypting
    // side from C1, so setAesIv must come before the next text.
    size_t r = static_cast<size_t>(h - kAesBlock);
    if (inst->m_bEncrypt) {
      // C1 from the whole block, C2 from the zero-padded rest; out = C2, then the first r bytes of C1.
      unsigned char blocks[32] = {};
      // The zeros behind the h bytes are what lets the decrypting side recover the bytes of C1
      // that are not stored.
      memcpy(blocks, inst->m_holdBack, static_cast<size_t>(h));
      unsigned char cipher[32];
      ok = cbcRun(inst, blocks, cipher, 32);
      memcpy(result, cipher + 16, 16);
      memcpy(result + 16, cipher, r);
    } else {
      // The hold-back holds C2 and the first r bytes of C1; D = AES^-1(C2) gives the rest of C1.
      const unsigned char* c2 = inst->m_holdBack;
      unsigned char d[kAesBlock];
      unsigned char c1[kAesBlock];
      ok = runBlocks(inst->m_pDecrypt, c2, d, kAesBlock);
      memcpy(c1, inst->m_holdBack + 16, r);
      // d is the zero-padded last plain block XOR C1. Where the padding was zero, d equals C1, so
      // its last 16 - r bytes complete C1.
      memcpy(c1 + r, d + r, kAesBlock - r);
      // Only C1 goes through the chain, since it follows the current chaining block and yields the
      // first 16 plain bytes. The other r are d XOR C1.
      ok = ok && cbcRun(inst, c1, result, kAesBlock);
      xorBytes(result + 16, d, c1, r);
    }
  } else {
    // Shorter than one block: XOR with the encryption of the chaining block, both directions.
    unsigned char k[kAesBlock];
    // Happens only when the whole text since the last final step is under 16 bytes, because
    // aesCbcUpdate keeps at least 16 of a longer one. The XOR undoes itself, so both directions do
    // the same; the chaining block does not move.
    ok = encryptBlock(inst->m_pEncrypt, inst->m_chain, k);
    xorBytes(result, inst->m_holdBack, k, static_cast<size_t>(h));
  }
  OPENSSL_cleanse(inst->m_holdBack, sizeof inst->m_holdBack);
  if (!ok) {
    fail(status, "cannot encrypt block");
    return;
  }
  // h bytes come out for h held back, so a text's total output is as long as its input.
  out = TString::fromBytes(result, h);
  status.clear();
}

void destroyAesInstance(SAesInstance*& instance, TString& flushed, EErrorCode& status) {
  if (!instance) {
    flushed = TString();
    status.clear();
    return;
  }
  // On failure the instance stays with the caller. Its hold-back is already empty by then, so a
  // second call deletes it.
  aesCbcFinal(instance, flushed, status);
  if (status.isFailure()) {
    status.addPrefix("cannot destroy instance, ");
    return;
  }
  delete instance;
  instance = nullptr;
}

// --- counter mode ------------------------------------------------------------------------------------------

SAesCtrInstance::~SAesCtrInstance() {
  EVP_CIPHER_CTX_free(m_pEncrypt);
  OPENSSL_cleanse(m_nonce, sizeof m_nonce);
  // The first two round keys are the AES key itself, so they are wiped as well.
  OPENSSL_cleanse(m_roundKeys, sizeof m_roundKeys);
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// Counter mode on the processor's AES instructions. The counter blocks of this system are not the
// ones a generic counter mode increments, so the keystream is made here: several counter blocks
// at a time go through the rounds together, and the keystream never leaves the registers.

bool processorHasAes() { return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1"); }

// Turns the words a, b, c, d into a, a^b, a^b^c, a^b^c^d, then XORs assist into each: the running
// XOR of the AES key schedule without a loop over words.
__attribute__((target("aes,sse4.1"))) inline __m128i expandStep(__m128i previous, __m128i assist) {
  __m128i t = _mm_slli_si128(previous, 4);
  previous = _mm_xor_si128(previous, t);
  t = _mm_slli_si128(t, 4);
  previous = _mm_xor_si128(previous, t);
  t = _mm_slli_si128(t, 4);
  previous = _mm_xor_si128(previous, t);
  return _mm_xor_si128(previous, assist);
}

// The 15 round keys of AES-256 from the 32 key bytes.
__attribute__((target("aes,sse4.1"))) void expandKey256(const unsigned char* key, unsigned char* roundKeys) {
  __m128i k[15];
  k[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  k[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
// One use makes round keys i and i + 1; the last, for 14, makes only one because there are 15.
// Even keys take the rotated and substituted word with the round constant (0xff), odd ones the
// substituted word alone (0xaa). It is a macro because the instruction needs its constant at
// compile time.
#define TESSALY_EXPAND(i, rcon)                                                                          \
  k[i] = expandStep(k[i - 2], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k[i - 1], rcon), 0xff));    \
  if (i + 1 < 15) k[i + 1] = expandStep(k[i - 1], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k[i], 0), 0xaa));
  TESSALY_EXPAND(2, 0x01)
  TESSALY_EXPAND(4, 0x02)
  TESSALY_EXPAND(6, 0x04)
  TESSALY_EXPAND(8, 0x08)
  TESSALY_EXPAND(10, 0x10)
  TESSALY_EXPAND(12, 0x20)
  TESSALY_EXPAND(14, 0x40)
#undef TESSALY_EXPAND
  for (int i = 0; i < 15; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(roundKeys + 16 * i), k[i]);
  OPENSSL_cleanse(k, sizeof k);
}

// out = in XOR the keystream of `blocks` whole blocks from plain stream offset x (a multiple of 16).
__attribute__((target("aes,sse4.1"))) void ctrBlocksWithRounds(const unsigned char* roundKeys,
                                                                const unsigned char nonceBytes[16], uint64_t x,
                                                                const unsigned char* in, unsigned char* out,
                                                                size_t blocks) {
  // An AES round instruction can start before the previous one has finished, so eight independent
  // blocks keep the unit busy where one would wait on itself.
  constexpr int kLanes = 8;
  __m128i k[15];
  // These aligned loads need roundKeys on a 16-byte boundary; the nonce, in and out may lie
  // anywhere.
  for (int i = 0; i < 15; ++i) k[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(roundKeys + 16 * i));
  // Bytes 0-7 of the counter block are the nonce's XOR the offset as a little-endian 64-bit number.
  const __m128i nonce = _mm_loadu_si128(reinterpret_cast<const __m128i*>(nonceBytes));
  size_t b = 0;
  for (; b + kLanes <= blocks; b += kLanes) {
    __m128i s[kLanes];
    for (int l = 0; l < kLanes; ++l) {
      // The counter is a byte offset, not a block number: the third block of the stream uses 32,
      // not 2. The XOR with k[0] below is the cipher's opening step.
      uint64_t offset = x + 16 * (b + static_cast<size_t>(l));
      s[l] = _mm_xor_si128(_mm_xor_si128(nonce, _mm_set_epi64x(0, static_cast<long long>(offset))), k[0]);
    }
    for (int r = 1; r < 14; ++r) {
      for (int l = 0; l < kLanes; ++l) s[l] = _mm_aesenc_si128(s[l], k[r]);
    }
    for (int l = 0; l < kLanes; ++l) {
      s[l] = _mm_aesenclast_si128(s[l], k[14]);
      const unsigned char* from = in + 16 * (b + static_cast<size_t>(l));
      __m128i data = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * (b + static_cast<size_t>(l))), _mm_xor_si128(s[l], data));
    }
  }
  // The up to 7 blocks left over get the same steps one at a time.
  for (; b < blocks; ++b) {
    uint64_t offset = x + 16 * b;
    __m128i s = _mm_xor_si128(_mm_xor_si128(nonce, _mm_set_epi64x(0, static_cast<long long>(offset))), k[0]);
    for (int r = 1; r < 14; ++r) s = _mm_aesenc_si128(s, k[r]);
    s = _mm_aesenclast_si128(s, k[14]);
    __m128i data = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * b), _mm_xor_si128(s, data));
  }
}
#else
// Answering false keeps m_bRoundKeys from being set in createAesCtrInstance, so the empty
// functions below are not reached and ctrXor uses OpenSSL for all blocks.
bool processorHasAes() { return false; }
void expandKey256(const unsigned char*, unsigned char*) {}
void ctrBlocksWithRounds(const unsigned char*, const unsigned char*, uint64_t, const unsigned char*, unsigned char*,
                         size_t) {}
#endif

}  // namespace

void createAesCtrInstance(const TString& key, int64_t offset, bool encrypt, SAesCtrInstance*& instance,
                          EErrorCode& status) {
  instance = nullptr;
  // A stream can only start where a piece starts, because the piece's nonce is made or read there.
  // The offset counts plain bytes when encrypting and stored bytes, nonces included, when
  // decrypting; m_position keeps the same unit.
  if (encrypt && (offset < 0 || offset % kAesCtrPieceSize != 0)) {
    status.setFailuref("offset should be a multiple of value %lli", static_cast<long long>(kAesCtrPieceSize));
    return;
  }
  if (!encrypt && (offset < 0 || offset % kAesCtrStoredPieceSize != 0)) {
    status.setFailuref("offset should be a multiple of value %lli + %i", static_cast<long long>(kAesCtrPieceSize),
                       kAesCtrNonceSize);
    return;
  }
  auto* inst = new SAesCtrInstance;
  inst->m_bEncrypt = encrypt;
  // Needed even when the processor has AES instructions, since ctrXor uses it for partial blocks
  // at the start and end.
  inst->m_pEncrypt = newCipher(EVP_aes_256_ecb(), paddedKey(key), true);
  if (!inst->m_pEncrypt) {
    delete inst;
    fail(status, "cannot set aes key");
    status.addPrefix("cannot create aes ctr encrypt instance, ");
    return;
  }
  if (processorHasAes()) {
    TString padded = paddedKey(key);
    expandKey256(reinterpret_cast<const unsigned char*>(padded.data()), inst->m_roundKeys);
    inst->m_bRoundKeys = true;
  }
  inst->m_position = offset;
  instance = inst;
  status.clear();
}

namespace {

// Writes the counter block of plain stream offset x (a multiple of 16): the nonce's first 8 bytes
// XOR x as a 64-bit little-endian number, then the nonce's last 8 bytes.
inline void counterBlock(const unsigned char nonce[16], uint64_t x, unsigned char* out) {
  // For x = 0x1230, byte 0 is XOR-ed with 0x30 and byte 1 with 0x12; the others stay as in the
  // nonce.
  for (int i = 0; i < 8; ++i) out[i] = nonce[i] ^ static_cast<unsigned char>(x >> (8 * i));
  memcpy(out + 8, nonce + 8, 8);
}

// XORs n bytes with the keystream that begins at plain stream offset x, under the instance's nonce.
// in and out must not overlap. The whole blocks are done in chunks within out itself: their counter
// blocks are written there, encrypted in place in one cipher call, and the input is XOR-ed in.
bool ctrXor(SAesCtrInstance* inst, uint64_t x, const unsigned char* in, unsigned char* out, size_t n) {
  constexpr size_t kChunk = 1024 * kAesBlock;
  unsigned char single[kAesBlock];
  // For x = 21, skip is 5 and block is 16: up to 11 bytes use the keystream from single + 5, and
  // the whole blocks then begin at 32. This lets a call continue where the previous one stopped
  // inside a block.
  size_t skip = static_cast<size_t>(x % kAesBlock);
  uint64_t block = x - skip;
  if (skip > 0 && n > 0) {
    // A start inside a block: the rest of that block's keystream.
    counterBlock(inst->m_nonce, block, single);
    if (!encryptBlock(inst->m_pEncrypt, single, single)) return false;
    size_t take = kAesBlock - skip < n ? kAesBlock - skip : n;
    xorBytes(out, in, single + skip, take);
    in += take;
    out += take;
    n -= take;
    block += kAesBlock;
  }
  // Takes all whole blocks, so the loop below finds none and only a partial last block is left.
  if (inst->m_bRoundKeys && n >= kAesBlock) {
    size_t bytes = n - n % kAesBlock;
    ctrBlocksWithRounds(inst->m_roundKeys, inst->m_nonce, block, in, out, bytes / kAesBlock);
    in += bytes;
    out += bytes;
    n -= bytes;
    block += bytes;
  }
  while (n >= kAesBlock) {
    size_t bytes = n - n % kAesBlock;
    if (bytes > kChunk) bytes = kChunk;
    // Both branches write the same bytes as counterBlock; this one does it with one XOR per block.
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
      // The counter block is the nonce XOR (offset, 0) read as two little-endian 64-bit lanes.
      TLanes nonce;
      memcpy(&nonce, inst->m_nonce, 16);
      for (size_t at = 0; at < bytes; at += kAesBlock) {
        TLanes counter = nonce ^ TLanes{block + at, 0};
        memcpy(out + at, &counter, 16);
      }
    } else {
      for (size_t at = 0; at < bytes; at += kAesBlock) counterBlock(inst->m_nonce, block + at, out + at);
    }
    // out holds the counter blocks until here and the input is read only afterwards, which is why
    // the two must not overlap.
    if (!runBlocks(inst->m_pEncrypt, out, out, bytes)) return false;
    xorBytes(out, out, in, bytes);
    in += bytes;
    out += bytes;
    n -= bytes;
    block += bytes;
  }
  if (n > 0) {
    // The first bytes of a last, partial block.
    counterBlock(inst->m_nonce, block, single);
    if (!encryptBlock(inst->m_pEncrypt, single, single)) return false;
    xorBytes(out, in, single, n);
  }
  return true;
}

}  // namespace

void aesCtrProcess(SAesCtrInstance* inst, const void* data, uint32_t length, TString& out, EErrorCode& status) {
  if (!inst || inst->m_position < 0) {
    fail(status, "cannot process, no instance");
    return;
  }
  // An empty input leaves out, the nonce and the position as they were.
  if (length == 0) {
    status.clear();
    return;
  }
  const auto* in = static_cast<const unsigned char*>(data);
  // Room for the data and one nonce per piece begun, which is at most one more than the full
  // pieces that fit in length.
  uint64_t capacity = static_cast<uint64_t>(length) + 32 + 16 * (length / static_cast<uint64_t>(kAesCtrPieceSize));
  if (capacity > 0x7FFFFFF0) {
    out = TString();
    fail(status, "cannot process, data too large");
    return;
  }
  // Output goes to a local string and the position to p, both stored only on success. With the
  // nonce restored on failure, the same call can be repeated from the same place.
  TString result;
  auto* o = reinterpret_cast<unsigned char*>(result.prepareWrite(static_cast<int32_t>(capacity)));
  size_t produced = 0;
  size_t i = 0;
  int64_t p = inst->m_position;
  unsigned char savedNonce[16];
  memcpy(savedNonce, inst->m_nonce, sizeof savedNonce);
  bool ok = true;
  if (inst->m_bEncrypt) {
    while (i < length && ok) {
      int64_t inPiece = p % kAesCtrPieceSize;
      if (inPiece == 0) {
        // A new nonce is drawn at each piece start and written ahead of the piece's data. It stays
        // in the instance, so a later call can continue in the middle of the piece.
        if (!drawRandom(inst->m_nonce, kAesCtrNonceSize)) {
          memcpy(inst->m_nonce, savedNonce, sizeof savedNonce);
          out = TString();
          fail(status, "cannot generate nonce");
          return;
        }
        memcpy(o + produced, inst->m_nonce, kAesCtrNonceSize);
        produced += kAesCtrNonceSize;
      }
      size_t run = static_cast<size_t>(kAesCtrPieceSize - inPiece);
      if (run > length - i) run = length - i;
      // The offset runs on over the whole stream and does not restart at 0 with a new piece.
      ok = ctrXor(inst, static_cast<uint64_t>(p), in + i, o + produced, run);
      i += run;
      produced += run;
      p += static_cast<int64_t>(run);
    }
  } else {
    while (i < length && ok) {
      int64_t inPiece = p % kAesCtrStoredPieceSize;
      if (inPiece < kAesCtrNonceSize) {
        size_t n = static_cast<size_t>(kAesCtrNonceSize - inPiece);
        if (n > length - i) n = length - i;
        // A nonce may arrive split over calls: if 10 bytes came first, the next call fills from
        // byte 10. These bytes give no output.
        memcpy(inst->m_nonce + inPiece, in + i, n);
        i += n;
        p += static_cast<int64_t>(n);
        continue;
      }
      // Takes off the nonces stored up to p, this piece's included, to get the plain offset used
      // when encrypting. The first data byte of the first piece gives 0, that of the second gives
      // kAesCtrPieceSize.
      int64_t x = p - kAesCtrNonceSize * (p / kAesCtrStoredPieceSize + 1);
      size_t run = static_cast<size_t>(kAesCtrStoredPieceSize - inPiece);
      if (run > length - i) run = length - i;
      ok = ctrXor(inst, static_cast<uint64_t>(x), in + i, o + produced, run);
      i += run;
      produced += run;
      p += static_cast<int64_t>(run);
    }
  }
  if (!ok) {
    memcpy(inst->m_nonce, savedNonce, sizeof savedNonce);
    out = TString();
    fail(status, "cannot process, cannot encrypt");
    return;
  }
  result.finishWrite(static_cast<int32_t>(produced));
  out = result;
  inst->m_position = p;
  status.clear();
}

void aesCtrProcess(SAesCtrInstance* instance, const TString& data, TString& out, EErrorCode& status) {
  aesCtrProcess(instance, data.data(), static_cast<uint32_t>(data.length()), out, status);
}

// --- random values -----------------------------------------------------------------------------------------

void randomBytes(void* buffer, uint32_t length, EErrorCode& status) {
  // A length of 0 succeeds without asking the random source.
  if (length > 0 && !drawRandom(buffer, length)) {
    fail(status, "cannot generate random bytes");
    return;
  }
  status.clear();
}

// Frees what OpenSSL keeps for the calling thread, so each thread has to call it for itself, after
// its last use of these functions.
void releaseThreadCryptoState() { OPENSSL_thread_stop(); }

void randomBytes32(TString& out, EErrorCode& status) {
  unsigned char bytes[32];
  randomBytes(bytes, sizeof bytes, status);
  // On failure out keeps its previous value.
  if (status.isFailure()) return;
  out = TString::fromBytes(bytes, sizeof bytes);
  OPENSSL_cleanse(bytes, sizeof bytes);
}

void randomKeyText(TString& out, EErrorCode& status) {
  TString bytes;
  randomBytes32(bytes, status);
  if (status.isFailure()) return;
  // 32 bytes give 44 characters, less than one 64-character line, so the key text has no newline.
  base64Encode(bytes.data(), static_cast<uint32_t>(bytes.length()), out, status);
}
