/*
 * Wraps the OpenSSL calls for RSA signing, checking, encrypting, decrypting and fingerprinting,
 * each starting from a key in PEM text. Every function first parses its key through one shared
 * reader, then drives a fresh OpenSSL context in a fixed order: create, init, set the padding,
 * run. Results go to the caller's output argument only after the last OpenSSL step has succeeded,
 * and each failure is turned into a fixed status text. Signing and checking depend on each other:
 * the checker compares against the exact block that the signer's settings produce.
 */
#include "protocol/loginsignature.h"

#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "foundation/crypto.h"
#include "net/opensslowners.h"

const unsigned char kSha256DigestInfoPrefix[19] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                    0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

namespace {

// Names the step that failed, because checking and decrypting report a different text for each
// one; signing, encrypting and fingerprinting only ask whether it is ok.
enum class EKeyRead { ok, bioNew, bioWrite, decode };

// Reads an RSA key from its PKCS #1 PEM text (public or private, as `selection` says).
EKeyRead readKey(const TString& pem, int selection, TPkey& key) {
  TBio in(BIO_new(BIO_s_mem()));
  if (!in) return EKeyRead::bioNew;
  // Empty text ends here, so it is reported as a write failure and not as an undecodable key.
  if (pem.length() <= 0 || BIO_write(in.get(), pem.data(), pem.length()) != pem.length()) return EKeyRead::bioWrite;
  EVP_PKEY* made = nullptr;
  // The decoder keeps the address of `made` and stores the key there during OSSL_DECODER_from_bio,
  // so `made` must outlive it. "type-specific" asks for the PKCS #1 structure, and `selection` for
  // the public or private part.
  OSSL_DECODER_CTX* decoder =
      OSSL_DECODER_CTX_new_for_pkey(&made, "PEM", "type-specific", "RSA", selection, nullptr, nullptr);
  if (!decoder) return EKeyRead::decode;
  const bool decoded = OSSL_DECODER_from_bio(decoder, in.get()) == 1 && made;
  OSSL_DECODER_CTX_free(decoder);
  if (!decoded) {
    // EVP_PKEY_free accepts null, so this covers both a decoder that made nothing and one that
    // failed after making a key.
    EVP_PKEY_free(made);
    return EKeyRead::decode;
  }
  key.reset(made);
  return EKeyRead::ok;
}

}  // namespace

void signLoginDigest(const TString& privateKeyPem, const TString& digest, TString& signature, EErrorCode& status) {
  // The sign calls below pass a fixed length of 32, so a shorter digest would be read past its
  // end.
  if (digest.length() != 32) {
    status.setFailure("cannot rsaSign, digest must be 32 bytes");
    return;
  }
  TPkey key;
  if (readKey(privateKeyPem, OSSL_KEYMGMT_SELECT_PRIVATE_KEY, key) != EKeyRead::ok) {
    status.setFailure("cannot rsaSign, key is not readable");
    return;
  }
  TPkeyCtx context(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  size_t length = 0;
  // The call with a null buffer signs nothing and only reports the space needed, for example 256
  // bytes for a 2048-bit key. Naming SHA-256 as the signature digest makes OpenSSL put the
  // DigestInfo prefix before the 32 bytes; without it the bare digest would be signed and
  // checkLoginSignature would refuse the result.
  if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_sign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(digest.data()), 32) != 1) {
    status.setFailure("cannot rsaSign");
    return;
  }
  TString out;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(out.prepareWrite(static_cast<int32_t>(length)));
  // `length` goes in as the buffer's capacity and comes back as the bytes written, so finishWrite
  // must take it after this call.
  if (EVP_PKEY_sign(context.get(), bytes, &length, reinterpret_cast<const unsigned char*>(digest.data()), 32) != 1) {
    status.setFailure("cannot rsaSign");
    return;
  }
  out.finishWrite(static_cast<int32_t>(length));
  signature = out;
  status.clear();
}

void checkLoginSignature(const TString& publicKeyPem, const TString& digest, const TString& signature,
                         EErrorCode& status) {
  TPkey key;
  switch (readKey(publicKeyPem, OSSL_KEYMGMT_SELECT_PUBLIC_KEY, key)) {
    case EKeyRead::bioNew:
      status.setFailure("cannot rsaVerifySign BIO_new");
      return;
    case EKeyRead::bioWrite:
      status.setFailure("cannot rsaVerifySign BIO_write");
      return;
    case EKeyRead::decode:
      status.setFailure("cannot rsaVerifySign");
      return;
    case EKeyRead::ok:
      break;
  }
  // Recover the signed block without any digest knowledge and compare it whole: the one accepted form
  // is the SHA-256 DigestInfo of exactly this digest.
  TPkeyCtx context(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  unsigned char recovered[1024];
  // Also capacity in, recovered size out. 1024 bytes hold the block of a key of up to 8192 bits.
  size_t length = sizeof(recovered);
  // The chain stops at the first failure, so a null context is never used. A digest of the wrong
  // length ends here too and gets the same text as a bad signature, which keeps the 32-byte
  // comparison below within the digest.
  const bool recoveredOk =
      context && digest.length() == 32 && signature.length() > 0 && EVP_PKEY_verify_recover_init(context.get()) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_verify_recover(context.get(), recovered, &length,
                              reinterpret_cast<const unsigned char*>(signature.data()),
                              static_cast<size_t>(signature.length())) == 1;
  // The length must be 19 + 32 = 51 and is tested first, so the comparisons read only recovered
  // bytes and a block with extra bytes after the digest is refused.
  if (!recoveredOk || length != sizeof(kSha256DigestInfoPrefix) + 32 ||
      std::memcmp(recovered, kSha256DigestInfoPrefix, sizeof(kSha256DigestInfoPrefix)) != 0 ||
      CRYPTO_memcmp(recovered + sizeof(kSha256DigestInfoPrefix), digest.data(), 32) != 0) {
    status.setFailure("sign is not correct");
    return;
  }
  status.clear();
}

void rsaEncryptMessage(const TString& publicKeyPem, const TString& plain, TString& cipher, EErrorCode& status) {
  TPkey key;
  if (readKey(publicKeyPem, OSSL_KEYMGMT_SELECT_PUBLIC_KEY, key) != EKeyRead::ok) {
    status.setFailure("cannot PEM_read_bio_RSAPublicKey");
    return;
  }
  TPkeyCtx context(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  size_t length = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
  const size_t inLength = static_cast<size_t>(plain.length());
  // Another size query, as in signLoginDigest. OAEP takes 42 bytes of each block with SHA-1, so a
  // 2048-bit key encrypts at most 256 - 42 = 214 bytes; longer text makes the encryption fail and
  // is not split.
  if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_encrypt(context.get(), nullptr, &length, in, inLength) != 1) {
    status.setFailure("cannot rsaEncryptMessage");
    return;
  }
  TString out;
  auto* bytes = reinterpret_cast<unsigned char*>(out.prepareWrite(static_cast<int32_t>(length)));
  if (EVP_PKEY_encrypt(context.get(), bytes, &length, in, inLength) != 1) {
    status.setFailure("cannot rsaEncryptMessage");
    return;
  }
  out.finishWrite(static_cast<int32_t>(length));
  cipher = out;
  status.clear();
}

void rsaDecryptMessage(const TString& privateKeyPem, const TString& cipher, TString& plain, EErrorCode& status) {
  TPkey key;
  switch (readKey(privateKeyPem, OSSL_KEYMGMT_SELECT_PRIVATE_KEY, key)) {
    case EKeyRead::bioNew:
      status.setFailure("cannot rsaDescryptMessage BIO_new");
      return;
    case EKeyRead::bioWrite:
      status.setFailure("cannot rsaDescryptMessage BIO_write");
      return;
    case EKeyRead::decode:
      status.setFailure("cannot PEM_read_bio_RSAPrivateKey");
      return;
    case EKeyRead::ok:
      break;
  }
  TPkeyCtx context(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  unsigned char out[1024];
  size_t length = sizeof(out);
  // The length is tested before the cast to size_t, which would turn a negative value into a huge
  // one.
  if (!context || cipher.length() <= 0 || EVP_PKEY_decrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_decrypt(context.get(), out, &length, reinterpret_cast<const unsigned char*>(cipher.data()),
                       static_cast<size_t>(cipher.length())) != 1) {
    status.setFailure("cannot rsaDescryptMessage, message does not decrypt");
    return;
  }
  plain = TString::fromBytes(out, static_cast<int32_t>(length));
  // Wipes the decrypted text from the stack once `plain` has been built from it; OPENSSL_cleanse
  // is used because a compiler may drop a memset of a buffer that is not read again.
  OPENSSL_cleanse(out, sizeof(out));
  status.clear();
}

void publicKeyFingerprint(const TString& publicKeyPem, TString& fingerprint, EErrorCode& status) {
  TPkey key;
  unsigned char* der = nullptr;
  int length = 0;
  // The key is encoded only if it was read, since || stops at the first true operand. With `der`
  // null, i2d_PUBKEY allocates the buffer itself, which is why it is released with OPENSSL_free
  // below.
  if (readKey(publicKeyPem, OSSL_KEYMGMT_SELECT_PUBLIC_KEY, key) != EKeyRead::ok ||
      (length = i2d_PUBKEY(key.get(), &der)) <= 0) {
    status.setFailure("cannot read server key");
    return;
  }
  // The hash step sets the final status, success or failure; the buffer is released either way.
  sha256Buffer(der, static_cast<uint32_t>(length), fingerprint, status);
  OPENSSL_free(der);
}
