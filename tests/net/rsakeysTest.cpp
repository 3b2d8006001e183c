#include "net/rsakeys.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>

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
