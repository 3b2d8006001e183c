// How the FTP back-end names a storage path on its server.
#pragma once

#include "foundation/TString.h"
#include "foundation/storageurl.h"

// The path part of a storage URL (the whole text for a plain path), "/" when it is empty: what CWD,
// RNTO and the folder cache use.
inline TString ftpServerPath(const TString& path) {
  TString result = urlPath(path);
  return result.isEmpty() ? TString("/") : result;
}
