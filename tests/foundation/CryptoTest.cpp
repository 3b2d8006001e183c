#include "foundation/crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/support/HexBytes.h"

using testsupport::hexOf;
using testsupport::tstringOfHex;

namespace {

TString bytes(const std::string& s) { return TString::fromBytes(s.data(), static_cast<int32_t>(s.size())); }
std::string str(const TString& s) { return std::string(s.data(), static_cast<size_t>(s.length())); }

std::string patternBytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  std::mt19937 random(seed);
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

// --- a reference built from the plain cipher, to check the system's modes against ---------------------

std::string md5Of(const std::string& s) {
  unsigned char d[16];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), d, &n, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(d), 16);
}

std::string aesRaw(const EVP_CIPHER* cipher, bool encrypt, const std::string& key32, const std::string& iv,
                   const std::string& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key32.data()),
                    iv.empty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.data()), encrypt);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::string out(in.size(), '\0');
  int n = 0;
  EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                   reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

std::string ecbEncrypt(const std::string& key32, const std::string& block) {
  return aesRaw(EVP_aes_256_ecb(), true, key32, "", block);
}

std::string xorOf(const std::string& a, const std::string& b) {
  std::string out(a);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(a[i] ^ b[i]);
  return out;
}

// The IV a chain starts from: AES(MD5(ivText) XOR MD5(key padded to 32 bytes)).
std::string derivedIv(const std::string& key32, const std::string& ivText) {
  return ecbEncrypt(key32, xorOf(md5Of(ivText), md5Of(key32)));
}

// Runs a whole stream through a chained-mode instance, fed in the given piece sizes.
std::string cbcStream(const TString& key, const std::string& ivText, bool encrypt, const std::string& data,
                      const std::vector<size_t>& feeds = {}) {
  EErrorCode status;
  SAesInstance* instance = nullptr;
  createAesInstance(key, bytes(ivText), encrypt, instance, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  std::string out;
  size_t at = 0;
  std::vector<size_t> sizes = feeds.empty() ? std::vector<size_t>{data.size()} : feeds;
  for (size_t n : sizes) {
    if (at + n > data.size()) n = data.size() - at;
    TString produced;
    aesCbcUpdate(instance, bytes(data.substr(at, n)), produced, status);
    EXPECT_TRUE(status.isSuccess());
    out += str(produced);
    at += n;
  }
  TString flushed;
  destroyAesInstance(instance, flushed, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(instance, nullptr);
  return out + str(flushed);
}

const std::string kKey32 = patternBytes(32, 1);

}  // namespace

TEST(Crypto, DigestsMatchTheirStandardValues) {
  EErrorCode status;
  TString out;
  md5Buffer("abc", 3, out, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(hexOf(out), hexOf(tstringOfHex("900150983cd24fb0d6963f7d28e17f72")));
  md5Buffer(nullptr, 0, out, status);
  EXPECT_EQ(hexOf(out), hexOf(tstringOfHex("d41d8cd98f00b204e9800998ecf8427e")));
  sha256Buffer("abc", 3, out, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(hexOf(out), hexOf(tstringOfHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")));
  sha256Buffer(nullptr, 0, out, status);
  EXPECT_EQ(hexOf(out), hexOf(tstringOfHex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")));
}

TEST(Crypto, Base64KeepsItsLineBreaksExceptTheLast) {
  struct Case {
    size_t length;
    size_t characters;
    int newlines;
  } cases[] = {{0, 0, 0}, {1, 4, 0}, {32, 44, 0}, {48, 64, 0}, {49, 69, 1}, {96, 129, 1}, {97, 134, 2}};
  for (const Case& c : cases) {
    std::string data = patternBytes(c.length, 3);
    EErrorCode status;
    TString text, line;
    base64Encode(data.data(), static_cast<uint32_t>(data.size()), text, status);
    EXPECT_TRUE(status.isSuccess());
    base64EncodeLine(data.data(), static_cast<uint32_t>(data.size()), line, status);
    std::string t = str(text);
    EXPECT_EQ(t.size(), c.characters) << c.length;
    EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), c.newlines) << c.length;
    if (c.newlines) {
      EXPECT_EQ(t[64], '\n');
    }
    t.erase(std::remove(t.begin(), t.end(), '\n'), t.end());
    EXPECT_EQ(str(line), t) << "the one-line form is the same text without breaks";
  }
  EErrorCode status;
  TString text;
  base64Encode("Man", 3, text, status);
  EXPECT_EQ(text, "TWFu");
  base64Encode("Ma", 2, text, status);
  EXPECT_EQ(text, "TWE=");
}

TEST(Crypto, IncrementalSha256AndItsFailedContexts) {
  std::string data = patternBytes(1000, 5);
  EErrorCode status;
  SSha256Context* context = nullptr;
  sha256Init(context, status);
  ASSERT_TRUE(status.isSuccess());
  sha256Update(context, data.data(), 300, status);
  sha256Update(context, data.data() + 300, 700, status);
  sha256Update(context, nullptr, 0, status);
  EXPECT_TRUE(status.isSuccess());
  unsigned char digest[32];
  sha256Final(context, digest, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(context, nullptr);
  TString whole;
  sha256Buffer(data.data(), 1000, whole, status);
  EXPECT_EQ(hexOf(digest, 32), hexOf(whole));

  // No context at all.
  SSha256Context* none = nullptr;
  sha256Final(none, digest, status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(status.m_message, "cannot SHA256_Final");

  // A context whose update failed no longer gives a digest: it is refused and kept for its owner.
  sha256Init(context, status);
  sha256Update(context, data.data(), -1, status);
  EXPECT_EQ(status.m_message, "cannot SHA256_Update");
  sha256Update(context, data.data(), 10, status);
  EXPECT_EQ(status.m_message, "cannot SHA256_Update");
  sha256Final(context, digest, status);
  EXPECT_EQ(status.m_message, "cannot SHA256_Final");
  ASSERT_NE(context, nullptr);
  sha256Free(context);
  EXPECT_EQ(context, nullptr);
}

TEST(Crypto, PasswordKeyIsFixedForEveryProgram) {
  // The salt: 31 lower-case letters and digits and a zero byte.
  for (int i = 0; i < 31; ++i) {
    char c = static_cast<char>(kPasswordKeySalt[i]);
    EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << i;
  }
  EXPECT_EQ(kPasswordKeySalt[31], 0);
  EXPECT_EQ(kPasswordKeyIterations, 1);

  // Keys of stored storages depend on these values never changing.
  struct Case {
    std::string password;
    const char* key;
  } cases[] = {
      {"password", "8316e312342c102bd6b617d9e01c09a01530fc2754b5f63e99993ef309b79af8"},
      {"", "83670f1c45fb0d10b0a37909c22d1c6be7e6dad0c39858f80e9fa82c56039a59"},
      {std::string("\xAA\0x", 3), "421df441843eccab1422d29295c6876fe2c357eb4c6737e0c0f93c16a4a917b9"},
  };
  for (const Case& c : cases) {
    EErrorCode status;
    TString key;
    aesKeyFromPassword(bytes(c.password), key, status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_EQ(hexOf(key), hexOf(tstringOfHex(c.key)));
  }
}

TEST(Crypto, ChainedModeHoldsBackAndFinishesAsTheStreamRequires) {
  TString key = bytes(kKey32);
  EErrorCode status;
  SAesInstance* instance = nullptr;
  createAesInstance(key, bytes("iv"), true, instance, status);
  ASSERT_TRUE(status.isSuccess());
  std::string data = patternBytes(32, 9);
  TString out;
  aesCbcUpdate(instance, bytes(data.substr(0, 10)), out, status);
  EXPECT_EQ(out.length(), 0);
  aesCbcUpdate(instance, bytes(data.substr(10, 10)), out, status);
  EXPECT_EQ(out.length(), 0);
  aesCbcUpdate(instance, bytes(data.substr(20, 12)), out, status);
  EXPECT_EQ(out.length(), 16);
  std::string produced = str(out);
  aesCbcFinal(instance, out, status);
  EXPECT_EQ(out.length(), 16);
  produced += str(out);
  TString flushed;
  destroyAesInstance(instance, flushed, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(flushed.length(), 0);

  // 32 bytes in one call: 16 from the update, 16 from the final, plain CBC from the derived IV.
  std::string iv = derivedIv(kKey32, "iv");
  std::string cbc = aesRaw(EVP_aes_256_cbc(), true, kKey32, iv, data);
  EXPECT_EQ(hexOf(produced.data(), 32), hexOf(cbc.data(), 32));
  EXPECT_EQ(hexOf(cbcStream(key, "iv", true, data)), hexOf(cbc.data(), 32));
}

TEST(Crypto, ChainedModeStealsCiphertextAndKeepsEveryLength) {
  TString key = bytes(kKey32);
  std::string iv = derivedIv(kKey32, "name");

  // 20 bytes: the second cipher block first, then the first 4 bytes of the first.
  std::string plain = patternBytes(20, 10);
  std::string padded = plain + std::string(12, '\0');
  std::string blocks = aesRaw(EVP_aes_256_cbc(), true, kKey32, iv, padded);
  std::string expected = blocks.substr(16, 16) + blocks.substr(0, 4);
  std::string cipher = cbcStream(key, "name", true, plain);
  EXPECT_EQ(hexOf(cipher), hexOf(expected));
  EXPECT_EQ(hexOf(cbcStream(key, "name", false, cipher)), hexOf(plain));

  // 5 bytes: XOR with the encryption of the IV, the same transformation in both directions.
  std::string shortPlain = patternBytes(5, 11);
  std::string shortCipher = xorOf(shortPlain, ecbEncrypt(kKey32, iv).substr(0, 5));
  EXPECT_EQ(hexOf(cbcStream(key, "name", true, shortPlain)), hexOf(shortCipher));
  EXPECT_EQ(hexOf(cbcStream(key, "name", false, shortCipher)), hexOf(shortPlain));

  // Every length comes out as long as it went in, whatever the feeding, and decrypts back.
  std::mt19937 random(12);
  for (size_t length : {0, 1, 5, 15, 16, 17, 20, 31, 32, 33, 47, 48, 100, 1000, 65536 + 7}) {
    std::string data = patternBytes(length, static_cast<uint32_t>(length));
    std::vector<size_t> feeds;
    for (size_t left = length; left > 0;) {
      size_t n = 1 + random() % 70;
      feeds.push_back(n);
      left -= n < left ? n : left;
    }
    std::string whole = cbcStream(key, "x", true, data);
    ASSERT_EQ(whole.size(), length);
    EXPECT_EQ(hexOf(cbcStream(key, "x", true, data, feeds)), hexOf(whole)) << length;
    EXPECT_EQ(cbcStream(key, "x", false, whole, feeds), data) << length;
  }
}

TEST(Crypto, ChainedModeIvAndKeyRules) {
  TString key = bytes(kKey32);
  std::string data = patternBytes(40, 13);
  // The same key and text always give the same chain.
  EXPECT_EQ(cbcStream(key, "same", true, data), cbcStream(key, "same", true, data));
  EXPECT_NE(cbcStream(key, "same", true, data), cbcStream(key, "other", true, data));

  // setAesIv finishes the running chain and starts a fresh one.
  EErrorCode status;
  SAesInstance* instance = nullptr;
  createAesInstance(key, bytes("first"), true, instance, status);
  TString out, flushed;
  aesCbcUpdate(instance, bytes(data.substr(0, 20)), out, status);
  EXPECT_EQ(out.length(), 0);
  setAesIv(instance, bytes("second"), flushed, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(str(flushed), cbcStream(key, "first", true, data.substr(0, 20)));
  aesCbcUpdate(instance, bytes(data.substr(20)), out, status);
  std::string second = str(out);
  destroyAesInstance(instance, flushed, status);
  second += str(flushed);
  EXPECT_EQ(second, cbcStream(key, "second", true, data.substr(20)));

  // A short key is padded with zero bytes; of a long key only the first 32 bytes enter the cipher,
  // while its digest (and so the IV) covers the whole text.
  std::string shortKey = "secret";
  EXPECT_EQ(cbcStream(bytes(shortKey), "v", true, data),
            cbcStream(bytes(shortKey + std::string(26, '\0')), "v", true, data));
  std::string longKey = kKey32 + "tail";
  std::string viaLong = cbcStream(bytes(longKey), "v", true, data.substr(0, 16));
  std::string iv = ecbEncrypt(kKey32, xorOf(md5Of("v"), md5Of(longKey)));
  EXPECT_EQ(hexOf(viaLong), hexOf(aesRaw(EVP_aes_256_cbc(), true, kKey32, iv, data.substr(0, 16))));

  // A missing instance is fine to destroy.
  SAesInstance* none = nullptr;
  destroyAesInstance(none, flushed, status);
  EXPECT_TRUE(status.isSuccess());
}

TEST(Crypto, CounterModeOffsetsLieOnThePieceGrid) {
  TString key = bytes(kKey32);
  struct Case {
    int64_t offset;
    bool encrypt;
    const char* error;
  } cases[] = {
      {0, true, nullptr},
      {0x3090000, true, nullptr},
      {0x3090000LL * 3, true, nullptr},
      {0x3090010, true, "offset should be a multiple of value 50921472"},
      {16, true, "offset should be a multiple of value 50921472"},
      {-0x3090000LL, true, "offset should be a multiple of value 50921472"},
      {0, false, nullptr},
      {0x3090010, false, nullptr},
      {0x3090000, false, "offset should be a multiple of value 50921472 + 16"},
      {16, false, "offset should be a multiple of value 50921472 + 16"},
      {-0x3090010LL, false, "offset should be a multiple of value 50921472 + 16"},
  };
  for (const Case& c : cases) {
    EErrorCode status;
    SAesCtrInstance* instance = reinterpret_cast<SAesCtrInstance*>(1);
    createAesCtrInstance(key, c.offset, c.encrypt, instance, status);
    if (c.error) {
      EXPECT_EQ(status.m_level, 2) << c.offset;
      EXPECT_EQ(status.m_message, c.error) << c.offset;
      EXPECT_EQ(instance, nullptr);
    } else {
      EXPECT_TRUE(status.isSuccess()) << c.offset;
      ASSERT_NE(instance, nullptr);
      EXPECT_EQ(instance->m_position, c.offset);
      delete instance;
    }
  }
}

TEST(Crypto, CounterModeKeystreamIsTheCipherOfNonceAndOffset) {
  // The standard AES-256 vector: under key 00..1f the block 00112233..ff encrypts to 8ea2b7ca...
  // A stored piece whose nonce is that block and whose cipher text is zero shows the keystream of
  // offset 0, which is exactly that encryption.
  TString key = tstringOfHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  TString stored = tstringOfHex("00112233445566778899aabbccddeeff 00000000000000000000000000000000");
  EErrorCode status;
  SAesCtrInstance* instance = nullptr;
  createAesCtrInstance(key, 0, false, instance, status);
  TString plain;
  aesCtrProcess(instance, stored, plain, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(hexOf(plain), "8e a2 b7 ca 51 67 45 bf ea fc 49 90 4b 49 60 89");
  delete instance;

  // Encrypting: a nonce in front, then plain XOR AES(nonce with the offset XOR-ed into bytes 0-7).
  std::string data = patternBytes(40, 14);
  createAesCtrInstance(bytes(kKey32), 0, true, instance, status);
  TString cipher;
  aesCtrProcess(instance, bytes(data), cipher, status);
  ASSERT_EQ(cipher.length(), 16 + 40);
  std::string nonce = str(cipher).substr(0, 16);
  std::string stream;
  for (uint64_t x = 0; x < 48; x += 16) {
    std::string counter = nonce;
    for (int i = 0; i < 8; ++i) counter[i] = static_cast<char>(counter[i] ^ static_cast<char>(x >> (8 * i)));
    stream += ecbEncrypt(kKey32, counter);
  }
  EXPECT_EQ(hexOf(str(cipher).substr(16)), hexOf(xorOf(data, stream.substr(0, 40))));
  // Empty input succeeds and leaves the out string alone.
  TString untouched("before");
  aesCtrProcess(instance, TString(), untouched, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(untouched, "before");
  delete instance;
}

TEST(Crypto, CounterModeAcrossAPieceBoundary) {
  const int64_t piece = kAesCtrPieceSize;
  const size_t length = static_cast<size_t>(piece) + 1;
  auto plainByte = [](size_t i) { return static_cast<char>((i * 131) ^ (i >> 9)); };
  TString key = bytes(kKey32);
  EErrorCode status;

  TString cipher;
  {
    TString plain;
    char* p = plain.prepareWrite(static_cast<int32_t>(length));
    for (size_t i = 0; i < length; ++i) p[i] = plainByte(i);
    plain.finishWrite(static_cast<int32_t>(length));
    SAesCtrInstance* instance = nullptr;
    createAesCtrInstance(key, 0, true, instance, status);
    aesCtrProcess(instance, plain, cipher, status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(instance->m_position, piece + 1);
    delete instance;
  }
  // Two nonces: 16 + piece + 16 + 1 bytes.
  ASSERT_EQ(static_cast<int64_t>(cipher.length()), 16 + piece + 16 + 1);
  const char* c = cipher.data();
  EXPECT_NE(std::string(c, 16), std::string(c + 16 + piece, 16)) << "every piece draws its own nonce";

  // The second piece's keystream continues the stream's offsets under its own nonce.
  std::string nonce2(c + 16 + piece, 16);
  for (int i = 0; i < 8; ++i) nonce2[i] = static_cast<char>(nonce2[i] ^ static_cast<char>(piece >> (8 * i)));
  std::string k = ecbEncrypt(kKey32, nonce2);
  EXPECT_EQ(static_cast<char>(c[32 + piece] ^ k[0]), plainByte(static_cast<size_t>(piece)));

  // Decrypting in one call.
  {
    SAesCtrInstance* instance = nullptr;
    createAesCtrInstance(key, 0, false, instance, status);
    TString plain;
    aesCtrProcess(instance, cipher, plain, status);
    ASSERT_TRUE(status.isSuccess());
    ASSERT_EQ(plain.length(), static_cast<int32_t>(length));
    size_t wrong = 0;
    for (size_t i = 0; i < length; ++i) wrong += plain.data()[i] != plainByte(i);
    EXPECT_EQ(wrong, 0u);
    delete instance;
  }

  // Split at every byte of the first nonce (decrypting the start of the stream) ...
  const size_t prefix = 16 + 100;
  for (size_t split = 1; split <= 16; ++split) {
    SAesCtrInstance* instance = nullptr;
    createAesCtrInstance(key, 0, false, instance, status);
    TString a, b;
    aesCtrProcess(instance, TString::fromBytes(c, static_cast<int32_t>(split)), a, status);
    aesCtrProcess(instance, TString::fromBytes(c + split, static_cast<int32_t>(prefix - split)), b, status);
    EXPECT_TRUE(status.isSuccess());
    std::string got = str(a) + str(b);
    std::string expected;
    for (size_t i = 0; i < 100; ++i) expected += plainByte(i);
    EXPECT_EQ(got, expected) << split;
    delete instance;
  }
  // ... and of the second (decrypting the second piece from its own stored offset).
  const int64_t second = kAesCtrStoredPieceSize;
  for (size_t split = 0; split <= 17; ++split) {
    SAesCtrInstance* instance = nullptr;
    createAesCtrInstance(key, second, false, instance, status);
    ASSERT_TRUE(status.isSuccess());
    TString a, b;
    aesCtrProcess(instance, TString::fromBytes(c + second, static_cast<int32_t>(split)), a, status);
    aesCtrProcess(instance, TString::fromBytes(c + second + split, static_cast<int32_t>(17 - split)), b, status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_EQ(str(a) + str(b), std::string(1, plainByte(static_cast<size_t>(piece)))) << split;
    delete instance;
  }
  // One instance across the boundary, split inside the second nonce.
  {
    SAesCtrInstance* instance = nullptr;
    createAesCtrInstance(key, 0, false, instance, status);
    size_t split = static_cast<size_t>(second) + 7;
    TString a, b;
    aesCtrProcess(instance, TString::fromBytes(c, static_cast<int32_t>(split)), a, status);
    aesCtrProcess(instance, TString::fromBytes(c + split, cipher.length() - static_cast<int32_t>(split)), b, status);
    EXPECT_EQ(static_cast<int64_t>(a.length()), piece);
    EXPECT_EQ(str(b), std::string(1, plainByte(static_cast<size_t>(piece))));
    delete instance;
  }
}

TEST(Crypto, CounterModeCallsMayBeginAnywhereInABlock) {
  TString key = bytes(kKey32);
  std::string data = patternBytes(1000, 15);
  EErrorCode status;
  SAesCtrInstance* encrypt = nullptr;
  createAesCtrInstance(key, 0, true, encrypt, status);
  std::string stored;
  std::mt19937 random(16);
  for (size_t at = 0; at < data.size();) {
    size_t n = std::min<size_t>(1 + random() % 37, data.size() - at);
    TString out;
    aesCtrProcess(encrypt, bytes(data.substr(at, n)), out, status);
    stored += str(out);
    at += n;
  }
  delete encrypt;
  ASSERT_EQ(stored.size(), 16 + data.size());
  SAesCtrInstance* decrypt = nullptr;
  createAesCtrInstance(key, 0, false, decrypt, status);
  std::string plain;
  for (size_t at = 0; at < stored.size();) {
    size_t n = std::min<size_t>(1 + random() % 23, stored.size() - at);
    TString out;
    aesCtrProcess(decrypt, bytes(stored.substr(at, n)), out, status);
    plain += str(out);
    at += n;
  }
  delete decrypt;
  EXPECT_EQ(plain, data);
}

TEST(Crypto, RandomValues) {
  EErrorCode status;
  TString a, b, text;
  randomBytes32(a, status);
  EXPECT_TRUE(status.isSuccess());
  randomBytes32(b, status);
  EXPECT_EQ(a.length(), 32);
  EXPECT_FALSE(a.equalBytes(b));
  for (int i = 0; i < 20; ++i) {
    randomKeyText(text, status);
    EXPECT_TRUE(status.isSuccess());
    ASSERT_EQ(text.length(), 44);
    EXPECT_EQ(text[43], '=');
    EXPECT_NE(text[42], '=');
  }
}
