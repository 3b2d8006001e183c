// RSA key pairs for the logins between the programs and the helper daemon, as PEM texts.
//
// Keys travel and are stored in the PKCS #1 forms: the private key as "-----BEGIN RSA PRIVATE KEY-----"
// text (unencrypted), the public key as "-----BEGIN RSA PUBLIC KEY-----" text.
//
// Threads: no shared state; any thread may call the functions.
#pragma once

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

// A new 2048-bit RSA key with public exponent 65537. On success both texts are replaced; on failure
// (level 2, one of "cannot rsaGeneratePrivateKey RSA_generate_key", "... BIO_new",
// "... PEM_write_bio_RSAPrivateKey", "... BIO_read", "... PEM_write_bio_RSAPublicKey") both are left
// as they were.
void rsaGeneratePrivateKey(TString& privateKey, TString& publicKey, EErrorCode& status);

// --- the RSA exchange of the remote login -------------------------------------------------------------
// Both programs use these same functions: the daemon encrypts the session key and signs, the client
// decrypts it and checks the signature. The signature is the PKCS #1 version 1.5 scheme over a
// SHA-256 DigestInfo of SHA-256(message); nothing else is produced or accepted.

// encrypted = message encrypted with RSA and OAEP padding (SHA-1, no label) under the PKCS #1 PEM
// public key, as long as the key's modulus. Failures (level 2; encrypted unchanged): "cannot
// rsaEncryptMessage BIO_new", "cannot rsaEncryptMessage BIO_write", "cannot PEM_read_bio_RSAPublicKey"
// (not a valid public key), "cannot rsaEncryptMessage RSA_public_encrypt".
void rsaEncryptMessage(const TString& publicKey, const TString& message, TString& encrypted, EErrorCode& status);

// message = the OAEP-encrypted bytes decrypted under the PKCS #1 PEM private key. Failures (level 2;
// message unchanged): "cannot rsaDecryptMessage" (not a valid private key), "cannot rsaDecryptMessage
// RSA_private_decrypt" (not encrypted for this key).
void rsaDecryptMessage(const TString& privateKey, const TString& encrypted, TString& message, EErrorCode& status);

// signature = the SHA-256 DigestInfo signature of message under the PKCS #1 PEM private key, as long as
// its modulus (256 bytes for 2048 bits). Failures (level 2; signature unchanged): "cannot rsaSignMessage
// BIO_new", "cannot rsaSignMessage BIO_write", "cannot rsaSignMessage" (not a valid private key),
// "cannot rsaSignMessage RSA_sign %lu" (OpenSSL's error code).
void rsaSignMessage(const TString& privateKey, const TString& message, TString& signature, EErrorCode& status);

// valid = the signature is rsaSignMessage's for message under the key whose PKCS #1 PEM public key is
// given. A signature that does not match is not a failure (valid false, success); a key that cannot
// be read is: "cannot PEM_read_bio_RSAPublicKey".
void rsaVerifyMessage(const TString& publicKey, const TString& message, const TString& signature, bool& valid,
                      EErrorCode& status);
