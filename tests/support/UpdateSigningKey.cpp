/*
 * Makes two EC key files and one public key by running openssl through the shell, and signs files
 * with them. The keys are made on the first call that needs them, which may be a signUpdateFile
 * without a key.
 */
#include "tests/support/UpdateSigningKey.h"

#include <cstdlib>

#include "tests/support/TempFolder.h"

namespace testsupport {

namespace {

bool run(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

const SUpdateSigningKey& updateSigningKey() {
  // The static initialiser runs once even with several threads calling, and the object is not
  // deleted, so the returned reference stays valid during process exit.
  static SUpdateSigningKey* keys = [] {
    auto* made = new SUpdateSigningKey;
    made->folder = processLifetimeFolder().path();
    const std::string f = made->folder + "/";
    made->privateKey = f + "key.pem";
    made->otherKey = f + "other.pem";
    // The chain stops at the first command that fails, and the public key is read only when all
    // three succeeded.
    made->ok = run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + made->privateKey) &&
               run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + made->otherKey) &&
               run("openssl pkey -in " + made->privateKey + " -pubout -out " + f + "public.pem");
    std::string pem;
    made->ok = made->ok && readFileBytes(f + "public.pem", pem);
    made->publicPem = pem;
    for (char c : pem)
      if (c != '\n') made->publicOneLine += c;
    return made;
  }();
  return *keys;
}

std::string signUpdateFile(const std::string& path, const std::string& key) {
  const std::string signer = key.empty() ? updateSigningKey().privateKey : key;
  if (!run("openssl dgst -sha256 -sign '" + signer + "' -out '" + path + ".sig' '" + path + "'")) return "";
  std::string signature;
  readFileBytes(path + ".sig", signature);
  return signature;
}

}  // namespace testsupport
