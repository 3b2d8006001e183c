#include "net/rsakeys.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

namespace {

struct SPkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct SBioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using TPkey = std::unique_ptr<EVP_PKEY, SPkeyFree>;
using TBio = std::unique_ptr<BIO, SBioFree>;

// Writes one part of the key as PEM in its PKCS #1 ("type-specific") form into the memory buffer.
bool writePkcs1Pem(EVP_PKEY* key, int selection, BIO* out) {
  OSSL_ENCODER_CTX* encoder = OSSL_ENCODER_CTX_new_for_pkey(key, selection, "PEM", "type-specific", nullptr);
  if (!encoder) return false;
  const bool written = OSSL_ENCODER_CTX_get_num_encoders(encoder) > 0 && OSSL_ENCODER_to_bio(encoder, out) == 1;
  OSSL_ENCODER_CTX_free(encoder);
  return written;
}

// The whole content of a memory buffer.
bool readBio(BIO* bio, TString& text) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  if (length <= 0 || length > INT32_MAX) return false;
  text = TString::fromBytes(data, static_cast<int32_t>(length));
  return true;
}

}  // namespace

void rsaGeneratePrivateKey(TString& privateKey, TString& publicKey, EErrorCode& status) {
  TPkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
  if (!key) {
    status.setFailure("cannot rsaGeneratePrivateKey RSA_generate_key");
    return;
  }
  TBio privateOut(BIO_new(BIO_s_mem()));
  TBio publicOut(BIO_new(BIO_s_mem()));
  if (!privateOut || !publicOut) {
    status.setFailure("cannot rsaGeneratePrivateKey BIO_new");
    return;
  }
  if (!writePkcs1Pem(key.get(), OSSL_KEYMGMT_SELECT_KEYPAIR, privateOut.get())) {
    status.setFailure("cannot rsaGeneratePrivateKey PEM_write_bio_RSAPrivateKey");
    return;
  }
  if (!writePkcs1Pem(key.get(), OSSL_KEYMGMT_SELECT_PUBLIC_KEY, publicOut.get())) {
    status.setFailure("cannot rsaGeneratePrivateKey PEM_write_bio_RSAPublicKey");
    return;
  }
  TString privateText, publicText;
  if (!readBio(privateOut.get(), privateText) || !readBio(publicOut.get(), publicText)) {
    status.setFailure("cannot rsaGeneratePrivateKey BIO_read");
    return;
  }
  privateKey = privateText;
  publicKey = publicText;
  status.clear();
}

namespace {

struct SPkeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using TPkeyContext = std::unique_ptr<EVP_PKEY_CTX, SPkeyContextFree>;

// Reads an RSA key from PEM text held in a memory buffer: the PKCS #1 form (or the generic one).
// The buffer step fails with a message ending in "BIO_new" or "BIO_write"; a text that is no key
// gives a null key and a clear status, so that each caller can name the failure its own way.
TPkey readRsaKey(const TString& text, int selection, const char* context, EErrorCode& status) {
  status.clear();
  TBio bio(BIO_new(BIO_s_mem()));
  if (!bio) {
    status.setFailuref("cannot %s BIO_new", context);
    return nullptr;
  }
  if (text.length() > 0 && BIO_write(bio.get(), text.data(), text.length()) != text.length()) {
    status.setFailuref("cannot %s BIO_write", context);
    return nullptr;
  }
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* decoder = OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", nullptr, "RSA", selection, nullptr, nullptr);
  if (!decoder) return nullptr;
  if (OSSL_DECODER_from_bio(decoder, bio.get()) != 1) key = nullptr;
  OSSL_DECODER_CTX_free(decoder);
  ERR_clear_error();
  return TPkey(key);
}

bool sha256Of(const TString& message, unsigned char (&digest)[32]) {
  unsigned int length = 0;
  return EVP_Digest(message.data(), static_cast<size_t>(message.length()), digest, &length, EVP_sha256(), nullptr) ==
             1 &&
         length == 32;
}

}  // namespace

void rsaEncryptMessage(const TString& publicKey, const TString& message, TString& encrypted, EErrorCode& status) {
  TPkey key = readRsaKey(publicKey, OSSL_KEYMGMT_SELECT_PUBLIC_KEY, "rsaEncryptMessage", status);
  if (status.isFailure()) return;
  if (!key) {
    status.setFailure("cannot PEM_read_bio_RSAPublicKey");
    return;
  }
  TPkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  size_t length = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(message.data());
  const size_t inLength = static_cast<size_t>(message.length());
  if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_encrypt(context.get(), nullptr, &length, in, inLength) != 1) {
    ERR_clear_error();
    status.setFailure("cannot rsaEncryptMessage RSA_public_encrypt");
    return;
  }
  std::string out(length, '\0');
  if (EVP_PKEY_encrypt(context.get(), reinterpret_cast<unsigned char*>(out.data()), &length, in, inLength) != 1) {
    ERR_clear_error();
    status.setFailure("cannot rsaEncryptMessage RSA_public_encrypt");
    return;
  }
  encrypted = TString::fromBytes(out.data(), static_cast<int32_t>(length));
  status.clear();
}

void rsaDecryptMessage(const TString& privateKey, const TString& encrypted, TString& message, EErrorCode& status) {
  TPkey key = readRsaKey(privateKey, OSSL_KEYMGMT_SELECT_KEYPAIR, "rsaDecryptMessage", status);
  if (status.isFailure()) return;
  if (!key) {
    status.setFailure("cannot rsaDecryptMessage");
    return;
  }
  TPkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  const auto* in = reinterpret_cast<const unsigned char*>(encrypted.data());
  const size_t inLength = static_cast<size_t>(encrypted.length());
  size_t length = 0;
  std::string out;
  bool ok = context && EVP_PKEY_decrypt_init(context.get()) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) == 1 &&
            EVP_PKEY_decrypt(context.get(), nullptr, &length, in, inLength) == 1;
  if (ok) {
    out.resize(length);
    ok = EVP_PKEY_decrypt(context.get(), reinterpret_cast<unsigned char*>(out.data()), &length, in, inLength) == 1;
  }
  if (!ok) {
    ERR_clear_error();
    status.setFailure("cannot rsaDecryptMessage RSA_private_decrypt");
    return;
  }
  message = TString::fromBytes(out.data(), static_cast<int32_t>(length));
  status.clear();
}

void rsaSignMessage(const TString& privateKey, const TString& message, TString& signature, EErrorCode& status) {
  TPkey key = readRsaKey(privateKey, OSSL_KEYMGMT_SELECT_KEYPAIR, "rsaSignMessage", status);
  if (status.isFailure()) return;
  if (!key) {
    status.setFailure("cannot rsaSignMessage");
    return;
  }
  unsigned char digest[32];
  if (!sha256Of(message, digest)) {
    status.setFailure("cannot compute hash");
    return;
  }
  // Signing a SHA-256 digest with PKCS #1 padding wraps it in its DigestInfo first.
  TPkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  size_t length = 0;
  std::string out;
  bool ok = context && EVP_PKEY_sign_init(context.get()) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) == 1 &&
            EVP_PKEY_sign(context.get(), nullptr, &length, digest, sizeof digest) == 1;
  if (ok) {
    out.resize(length);
    ok = EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char*>(out.data()), &length, digest, sizeof digest) ==
         1;
  }
  if (!ok) {
    status.setFailuref("cannot rsaSignMessage RSA_sign %lu", ERR_get_error());
    ERR_clear_error();
    return;
  }
  signature = TString::fromBytes(out.data(), static_cast<int32_t>(length));
  status.clear();
}

void rsaVerifyMessage(const TString& publicKey, const TString& message, const TString& signature, bool& valid,
                      EErrorCode& status) {
  valid = false;
  TPkey key = readRsaKey(publicKey, OSSL_KEYMGMT_SELECT_PUBLIC_KEY, "rsaVerifyMessage", status);
  if (status.isFailure()) return;
  if (!key) {
    status.setFailure("cannot PEM_read_bio_RSAPublicKey");
    return;
  }
  unsigned char digest[32];
  if (!sha256Of(message, digest)) {
    status.setFailure("cannot compute hash");
    return;
  }
  TPkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  valid = context && EVP_PKEY_verify_init(context.get()) == 1 &&
          EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1 &&
          EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) == 1 &&
          EVP_PKEY_verify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          static_cast<size_t>(signature.length()), digest, sizeof digest) == 1;
  ERR_clear_error();
  status.clear();
}
