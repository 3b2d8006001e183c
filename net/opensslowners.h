// Owners of OpenSSL objects for code that makes keys, signs or decodes PEM: each frees its object
// with the matching OpenSSL call when it goes out of scope. Any thread; each owner is one thread's.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <memory>

struct SPkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct SBioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct SPkeyCtxFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using TPkey = std::unique_ptr<EVP_PKEY, SPkeyFree>;
using TBio = std::unique_ptr<BIO, SBioFree>;
using TPkeyCtx = std::unique_ptr<EVP_PKEY_CTX, SPkeyCtxFree>;
