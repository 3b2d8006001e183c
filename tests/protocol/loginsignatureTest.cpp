// The public-key steps of the remote login, checked against OpenSSL itself.
#include "protocol/loginsignature.h"

#include <gtest/gtest.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <string>

#include "net/rsakeys.h"

namespace {

// The decoder fills the key through the pointer given at its creation, so the result is OpenSSL's
// own reading of the text and owes nothing to the code under test. For RSA, "type-specific" means
// the PKCS#1 structure, and selection chooses between the public key and the key pair. The result
// is null when the text does not decode; otherwise the caller owns it and frees it with
// EVP_PKEY_free.
EVP_PKEY* decodePkcs1(const TString& text, int selection) {
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* decoder =
      OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", "type-specific", "RSA", selection, nullptr, nullptr);
  if (!decoder) return nullptr;
  // The decoder moves this pointer forward and lowers the length as it reads, so both are local
  // copies.
  const unsigned char* data = reinterpret_cast<const unsigned char*>(text.data());
  size_t length = static_cast<size_t>(text.length());
  if (OSSL_DECODER_from_data(decoder, &data, &length) != 1) key = nullptr;
  OSSL_DECODER_CTX_free(decoder);
  return key;
}

struct SKeyPair {
  TString privateKey, publicKey;
};

SKeyPair newPair() {
  SKeyPair made;
  EErrorCode status;
  rsaGeneratePrivateKey(made.privateKey, made.publicKey, status);
  return made;
}

// The static is made on the first call and then shared, so the slow key generation runs once for
// all tests that use it. A test that needs a second, different key calls newPair itself.
const SKeyPair& testPair() {
  static const SKeyPair pair = newPair();
  return pair;
}

std::string hex(const unsigned char* bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// The input is a std::string, so zero bytes inside it are hashed like any others.
TString sha256Of(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return TString::fromBytes(digest, 32);
}

}  // namespace

TEST(LoginSignature, IsTheSha256DigestInfoOfTheDigestAndOnlyThatChecks) {
  const SKeyPair& pair = testPair();
  // The length is given because the text holds a zero byte: 6 + 1 + 17 = 24. Without it the string
  // would end after "ticket", which is the very input of the "another digest" case below.
  const TString digest = sha256Of(std::string("ticket\0and encrypted key", 24));
  TString signature;
  EErrorCode status;
  signLoginDigest(pair.privateKey, digest, signature, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // An RSA signature is as long as the modulus, so 256 bytes mean a 2048-bit key.
  ASSERT_EQ(signature.length(), 256);

  // Opened with the public key alone, the signature holds the DER DigestInfo of SHA-256 and the digest.
  EVP_PKEY* open = decodePkcs1(pair.publicKey, EVP_PKEY_PUBLIC_KEY);
  ASSERT_NE(open, nullptr);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(open, nullptr);
  unsigned char recovered[256];
  // Goes in as the room in the buffer and comes back as the number of bytes recovered.
  size_t recoveredLength = sizeof recovered;
  ASSERT_EQ(EVP_PKEY_verify_recover_init(context), 1);
  // No signature digest is set on the context, so OpenSSL strips only the padding and returns the
  // whole DigestInfo, not just the digest in it.
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING), 1);
  ASSERT_EQ(EVP_PKEY_verify_recover(context, recovered, &recoveredLength,
                                    reinterpret_cast<const unsigned char*>(signature.data()), 256),
            1);
  EVP_PKEY_CTX_free(context);
  EVP_PKEY_free(open);
  // The prefix is 19 bytes and the digest 32, so 51 bytes are expected. The length 0x31 = 49
  // counts what follows the first two bytes, and the final 0x20 = 32 is the digest's length.
  EXPECT_EQ(hex(recovered, recoveredLength), "3031300d060960864801650304020105000420" +
                                                  hex(reinterpret_cast<const unsigned char*>(digest.data()), 32));

  checkLoginSignature(pair.publicKey, digest, signature, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();

  // Any change of digest, signature or key makes it fail.
  const SKeyPair other = newPair();
  std::string flippedBytes(signature.data(), 256);
  flippedBytes[100] ^= 1;
  struct {
    const char* what;
    TString key, digest, signature;
  } const cases[] = {
      {"another digest", pair.publicKey, sha256Of("ticket"), signature},
      {"a changed signature", pair.publicKey, digest, TString::fromBytes(flippedBytes.data(), 256)},
      {"a shortened signature", pair.publicKey, digest, TString::fromBytes(signature.data(), 255)},
      {"another key", other.publicKey, digest, signature},
  };
  for (const auto& c : cases) {
    checkLoginSignature(c.key, c.digest, c.signature, status);
    EXPECT_TRUE(status.isFailure()) << c.what;
  }
}

TEST(LoginSignature, EncryptsWithOaepForTheKeyOwnerOnly) {
  const SKeyPair& pair = testPair();
  // The secret begins with a zero byte and ends in 0xFF, so a step that treats it as C text would
  // lose it. The length is therefore given here and in the comparisons.
  const TString secret = TString::fromBytes("\0\x01 thirty-two bytes of secret!!\xFF", 32);
  TString encrypted, again;
  EErrorCode status;
  rsaEncryptMessage(pair.publicKey, secret, encrypted, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  ASSERT_EQ(encrypted.length(), 256);
  rsaEncryptMessage(pair.publicKey, secret, again, status);
  EXPECT_NE(std::string(encrypted.data(), 256), std::string(again.data(), again.length()));  // OAEP is randomised

  // OpenSSL itself opens it with OAEP.
  EVP_PKEY* key = decodePkcs1(pair.privateKey, EVP_PKEY_KEYPAIR);
  ASSERT_NE(key, nullptr);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
  unsigned char plain[256];
  size_t plainLength = sizeof plain;
  ASSERT_EQ(EVP_PKEY_decrypt_init(context), 1);
  // No OAEP digest is set, so OpenSSL's default applies, and the message opens only if it was
  // encrypted with the same one.
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING), 1);
  ASSERT_EQ(EVP_PKEY_decrypt(context, plain, &plainLength, reinterpret_cast<const unsigned char*>(encrypted.data()),
                             256),
            1);
  EVP_PKEY_CTX_free(context);
  EVP_PKEY_free(key);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), plainLength), std::string(secret.data(), 32));

  TString opened;
  rsaDecryptMessage(pair.privateKey, encrypted, opened, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(std::string(opened.data(), opened.length()), std::string(secret.data(), 32));

  const SKeyPair other = newPair();
  // Marks the output, to show that a failed decryption leaves it untouched.
  opened = TString("unchanged");
  rsaDecryptMessage(other.privateKey, encrypted, opened, status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_EQ(std::string(opened.c_str()), "unchanged");
}

TEST(LoginSignature, TextsThatAreNoKeyAreRefused) {
  // The PEM frame is well formed, but its body decodes to three zero bytes, which are no RSA key.
  const TString broken = TString("-----BEGIN RSA PUBLIC KEY-----\nAAAA\n-----END RSA PUBLIC KEY-----\n");
  const TString digest = sha256Of("message");
  struct {
    const char* what;
    TString key;
  } const keys[] = {{"empty", TString()}, {"plain text", TString("no key at all")}, {"broken PEM", broken}};
  for (const auto& k : keys) {
    // The same output goes through every call of the round, so the one comparison at the end shows
    // that none of the failures wrote to it.
    TString out("unchanged");
    EErrorCode status;
    rsaEncryptMessage(k.key, TString("secret"), out, status);
    EXPECT_EQ(std::string(status.m_message.c_str()), "cannot PEM_read_bio_RSAPublicKey") << k.what;
    signLoginDigest(k.key, digest, out, status);
    EXPECT_TRUE(status.isFailure()) << k.what;
    rsaDecryptMessage(k.key, TString("message"), out, status);
    EXPECT_TRUE(status.isFailure()) << k.what;
    checkLoginSignature(k.key, digest, TString("signature"), status);
    EXPECT_TRUE(status.isFailure()) << k.what;
    EXPECT_EQ(std::string(out.c_str()), "unchanged") << k.what;
  }
  // A public key cannot sign.
  TString out;
  EErrorCode status;
  signLoginDigest(testPair().publicKey, digest, out, status);
  EXPECT_TRUE(status.isFailure());
}
