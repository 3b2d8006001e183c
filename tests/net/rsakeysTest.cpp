#include "net/rsakeys.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <string>

namespace {

// Reads a PKCS #1 PEM text back; null when it is not one.
EVP_PKEY* decodePkcs1(const TString& text, int selection) {
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* decoder =
      OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", "type-specific", "RSA", selection, nullptr, nullptr);
  if (!decoder) return nullptr;
  const unsigned char* data = reinterpret_cast<const unsigned char*>(text.data());
  size_t length = static_cast<size_t>(text.length());
  if (OSSL_DECODER_from_data(decoder, &data, &length) != 1) key = nullptr;
  OSSL_DECODER_CTX_free(decoder);
  return key;
}

bool signsAndVerifies(EVP_PKEY* signer, EVP_PKEY* verifier) {
  const unsigned char message[] = "ticket and key";
  unsigned char signature[512];
  size_t signatureLength = sizeof signature;
  EVP_MD_CTX* sign = EVP_MD_CTX_new();
  bool ok = EVP_DigestSignInit(sign, nullptr, EVP_sha256(), nullptr, signer) == 1 &&
            EVP_DigestSign(sign, signature, &signatureLength, message, sizeof message) == 1;
  EVP_MD_CTX_free(sign);
  if (!ok) return false;
  EVP_MD_CTX* verify = EVP_MD_CTX_new();
  ok = EVP_DigestVerifyInit(verify, nullptr, EVP_sha256(), nullptr, verifier) == 1 &&
       EVP_DigestVerify(verify, signature, signatureLength, message, sizeof message) == 1;
  EVP_MD_CTX_free(verify);
  return ok;
}

}  // namespace

TEST(RsaKeys, GeneratesAMatching2048BitPairInPkcs1PemForms) {
  TString privateKey, publicKey;
  EErrorCode status;
  rsaGeneratePrivateKey(privateKey, publicKey, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(privateKey.startsWith("-----BEGIN RSA PRIVATE KEY-----\n"));
  EXPECT_TRUE(publicKey.startsWith("-----BEGIN RSA PUBLIC KEY-----\n"));
  EXPECT_TRUE(publicKey.endsWith("-----END RSA PUBLIC KEY-----\n"));

  EVP_PKEY* pair = decodePkcs1(privateKey, EVP_PKEY_KEYPAIR);
  EVP_PKEY* open = decodePkcs1(publicKey, EVP_PKEY_PUBLIC_KEY);
  ASSERT_NE(pair, nullptr);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(EVP_PKEY_get_bits(pair), 2048);
  BIGNUM* exponent = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(open, OSSL_PKEY_PARAM_RSA_E, &exponent), 1);
  EXPECT_EQ(BN_get_word(exponent), 65537u);
  BN_free(exponent);
  EXPECT_TRUE(signsAndVerifies(pair, open));

  // A second pair is a different key: the first public half does not check its signatures.
  TString otherPrivate, otherPublic;
  rsaGeneratePrivateKey(otherPrivate, otherPublic, status);
  ASSERT_TRUE(status.isSuccess());
  EVP_PKEY* other = decodePkcs1(otherPrivate, EVP_PKEY_KEYPAIR);
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(signsAndVerifies(other, open));
  EVP_PKEY_free(other);
  EVP_PKEY_free(open);
  EVP_PKEY_free(pair);
}

namespace {

struct SKeyPair {
  TString privateKey, publicKey;
};

const SKeyPair& testPair() {
  static SKeyPair pair = [] {
    SKeyPair made;
    EErrorCode status;
    rsaGeneratePrivateKey(made.privateKey, made.publicKey, status);
    return made;
  }();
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

}  // namespace

TEST(RsaKeys, SignatureIsTheSha256DigestInfoOfTheMessageAndOnlyThatChecks) {
  const SKeyPair& pair = testPair();
  const TString message = TString::fromBytes("ticket\0and encrypted key", 24);
  TString signature;
  EErrorCode status;
  rsaSignMessage(pair.privateKey, message, signature, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  ASSERT_EQ(signature.length(), 256);

  // Opened with the public key alone, the signature holds the DER DigestInfo of SHA-256 and the digest.
  EVP_PKEY* open = decodePkcs1(pair.publicKey, EVP_PKEY_PUBLIC_KEY);
  ASSERT_NE(open, nullptr);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(open, nullptr);
  unsigned char recovered[256];
  size_t recoveredLength = sizeof recovered;
  ASSERT_EQ(EVP_PKEY_verify_recover_init(context), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING), 1);
  ASSERT_EQ(EVP_PKEY_verify_recover(context, recovered, &recoveredLength,
                                    reinterpret_cast<const unsigned char*>(signature.data()), 256),
            1);
  EVP_PKEY_CTX_free(context);
  EVP_PKEY_free(open);
  unsigned char digest[32];
  unsigned int digestLength = 0;
  ASSERT_EQ(EVP_Digest(message.data(), 24, digest, &digestLength, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(hex(recovered, recoveredLength),
            "3031300d060960864801650304020105000420" + hex(digest, sizeof digest));

  bool valid = false;
  rsaVerifyMessage(pair.publicKey, message, signature, valid, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_TRUE(valid);

  // Any change of message, signature or key makes it fail, without a failure of the check itself.
  TString otherPrivate, otherPublic;
  rsaGeneratePrivateKey(otherPrivate, otherPublic, status);
  ASSERT_TRUE(status.isSuccess());
  std::string flippedBytes(signature.data(), 256);
  flippedBytes[100] ^= 1;
  const TString flipped = TString::fromBytes(flippedBytes.data(), 256);
  struct {
    const char* what;
    TString key, message, signature;
  } const cases[] = {
      {"another message", pair.publicKey, TString::fromBytes("ticket\0and encrypted kez", 24), signature},
      {"the message cut at its zero byte", pair.publicKey, TString("ticket"), signature},
      {"a changed signature", pair.publicKey, message, flipped},
      {"a shortened signature", pair.publicKey, message, TString::fromBytes(signature.data(), 255)},
      {"another key", otherPublic, message, signature},
  };
  for (const auto& c : cases) {
    valid = true;
    rsaVerifyMessage(c.key, c.message, c.signature, valid, status);
    EXPECT_TRUE(status.isSuccess()) << c.what;
    EXPECT_FALSE(valid) << c.what;
  }
}

TEST(RsaKeys, EncryptsWithOaepForTheKeyOwnerOnly) {
  const SKeyPair& pair = testPair();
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

  TString otherPrivate, otherPublic;
  rsaGeneratePrivateKey(otherPrivate, otherPublic, status);
  opened = TString("unchanged");
  rsaDecryptMessage(otherPrivate, encrypted, opened, status);
  EXPECT_EQ(std::string(status.m_message.c_str()), "cannot rsaDecryptMessage RSA_private_decrypt");
  EXPECT_EQ(std::string(opened.c_str()), "unchanged");
}

TEST(RsaKeys, TextsThatAreNoKeyAreRefusedByName) {
  const SKeyPair& pair = testPair();
  const TString broken = TString("-----BEGIN RSA PUBLIC KEY-----\nAAAA\n-----END RSA PUBLIC KEY-----\n");
  struct {
    const char* what;
    TString key;
  } const keys[] = {{"empty", TString()}, {"plain text", TString("no key at all")}, {"broken PEM", broken}};
  for (const auto& k : keys) {
    TString out("unchanged");
    EErrorCode status;
    rsaEncryptMessage(k.key, TString("secret"), out, status);
    EXPECT_EQ(std::string(status.m_message.c_str()), "cannot PEM_read_bio_RSAPublicKey") << k.what;
    rsaSignMessage(k.key, TString("message"), out, status);
    EXPECT_EQ(std::string(status.m_message.c_str()), "cannot rsaSignMessage") << k.what;
    rsaDecryptMessage(k.key, TString("message"), out, status);
    EXPECT_EQ(std::string(status.m_message.c_str()), "cannot rsaDecryptMessage") << k.what;
    bool valid = true;
    rsaVerifyMessage(k.key, TString("message"), TString("signature"), valid, status);
    EXPECT_EQ(std::string(status.m_message.c_str()), "cannot PEM_read_bio_RSAPublicKey") << k.what;
    EXPECT_FALSE(valid);
    EXPECT_EQ(std::string(out.c_str()), "unchanged") << k.what;
  }
  // A public key cannot sign.
  TString out;
  EErrorCode status;
  rsaSignMessage(pair.publicKey, TString("message"), out, status);
  EXPECT_TRUE(status.isFailure());
}
