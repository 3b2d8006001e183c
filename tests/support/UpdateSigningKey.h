// A key pair that signs update images in tests, made once per process by the system's openssl (an EC
// P-256 key, as the maker may use), with a second private key whose signatures the first's public half
// must refuse, in a folder that goes at process exit. `publicOneLine` is the public key as "update-key" of
// the maker's settings holds it.
#pragma once

#include <string>

namespace testsupport {

struct SUpdateSigningKey {
  std::string folder;         // where the files lie
  bool ok = false;
  std::string publicOneLine;  // as "update-key" holds it
  std::string publicPem;      // the same key as a PEM text of several lines
  std::string privateKey;     // the signing key's file
  std::string otherKey;       // a second private key's file
};

// The process's key pair; `ok` false when openssl could not make it.
const SUpdateSigningKey& updateSigningKey();

// Writes "<path>.sig", the signature of the file at `path` by the test key (or by the private key in
// the file `key`), and answers its bytes; empty when openssl failed.
std::string signUpdateFile(const std::string& path, const std::string& key = "");

}  // namespace testsupport
