// Storage locations typed by a user or read from settings: splitting and tidying any text.
#include <cstdint>
#include <cstdlib>

#include "foundation/CStorageLocation.h"
#include "foundation/storageurl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool homeSet = (setenv("HOME", "/nonexistent/fuzz-home", 1), true);
  (void)homeSet;
  TString location = TString::fromBytes(data, static_cast<int32_t>(size));
  TString scheme = urlScheme(location);
  TString path = urlPath(location);
  TString server = urlServer(location);
  // Parts are cut from the text; a local path's server is "localhost".
  if (path.length() > location.length()) abort();
  if (server.length() > location.length() && server != "localhost") abort();
  if (!scheme.isEmpty() && !location.startsWith(scheme.c_str())) abort();
  TString tidied = location;
  normalizeStoragePath(tidied);
  TString before = textBeforeQuote(location);
  TString after = textAfterQuote(location);
  if (before.length() + after.length() > location.length()) abort();
  // The parsed value keeps the text, and a value that parsed agrees with the text functions.
  EErrorCode status;
  const CStorageLocation parsed = CStorageLocation::parse(location, status);
  if (!parsed.text().equalBytes(location) || parsed.isValid() != status.isSuccess()) abort();
  if (parsed.isValid() && (parsed.scheme() != scheme || parsed.path() != path || parsed.server() != server ||
                           parsed.withoutLogin() != urlWithoutLogin(location)))
    abort();
  return 0;
}
