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
