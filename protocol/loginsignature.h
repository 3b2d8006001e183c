// The public-key steps of the RSA login between a program and a remote wardend, shared by both sides
// so that they sign and check exactly one form.
//
// The signature over the login digest (SHA-256 of the client ticket followed by the encrypted login
// secret) is an RSA PKCS #1 v1.5 signature whose DigestInfo names SHA-256:
//   30 31 30 0d 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20 ‖ the 32-byte digest.
// Keys travel as PEM texts in their PKCS #1 forms (net/rsakeys.h makes them).
//
// Threads: no shared state; any thread may call the functions.
#pragma once

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

// The 19 bytes that precede a SHA-256 digest in its DigestInfo.
extern const unsigned char kSha256DigestInfoPrefix[19];

// signature = the server's signature over the 32-byte digest with its private key (PEM). Failures:
// "cannot rsaSign, key is not readable", "cannot rsaSign, digest must be 32 bytes", "cannot rsaSign";
// the signature is then left as it was.
void signLoginDigest(const TString& privateKeyPem, const TString& digest, TString& signature, EErrorCode& status);

// Checks the signature over the 32-byte digest with the public key (PEM): the block recovered with the
// key must equal the SHA-256 DigestInfo of the digest byte for byte. Failures: "cannot rsaVerifySign
// BIO_new", "cannot rsaVerifySign BIO_write", "cannot rsaVerifySign" (the key cannot be read), and "sign
// is not correct" for a signature that does not check out. Success clears the status.
void checkLoginSignature(const TString& publicKeyPem, const TString& digest, const TString& signature,
                         EErrorCode& status);

// cipher = the plain bytes encrypted for the holder of the public key (PEM): RSA with OAEP padding
// (SHA-1, MGF1 SHA-1, no label). Failures: "cannot PEM_read_bio_RSAPublicKey" (no readable key),
// "cannot rsaEncryptMessage"; cipher is then left as it was.
void rsaEncryptMessage(const TString& publicKeyPem, const TString& plain, TString& cipher, EErrorCode& status);

// plain = the cipher decrypted with the private key (PEM), OAEP padding as above. Failures: "cannot
// rsaDescryptMessage BIO_new", "cannot rsaDescryptMessage BIO_write", "cannot PEM_read_bio_RSAPrivateKey",
// "cannot rsaDescryptMessage, message does not decrypt"; plain is then left as it was.
void rsaDecryptMessage(const TString& privateKeyPem, const TString& cipher, TString& plain, EErrorCode& status);

// fingerprint = SHA-256 of the public key's DER form (SubjectPublicKeyInfo), 32 bytes, so the same key
// gives the same value whatever line ends its PEM text has. Failure: "cannot read server key".
void publicKeyFingerprint(const TString& publicKeyPem, TString& fingerprint, EErrorCode& status);
