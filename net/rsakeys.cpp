#include "net/rsakeys.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>

#include <memory>

#include "net/opensslowners.h"

namespace {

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
