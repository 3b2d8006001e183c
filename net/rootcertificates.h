// The root certificates the programs carry, and their file in the shared folder.
#pragma once

#include <cstddef>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

struct ssl_ctx_st;

// The built-in PEM certificates (public certification authorities), each line ending in CR LF.
// Made at build time from the system's bundle.
const char* builtInRootCertificates();
size_t builtInRootCertificatesSize();

// The real path of "/Users/Shared/tessaly/rootCerts.pem".
TString rootCertificatesPath();

// Writes the built-in certificates to the file when nothing is at its path (an existing file, a
// link included, is left untouched and never compared). The shared folder is made when missing,
// with mode 01777. The file is written to a new, unique temporary name in the same folder
// (exclusive create, never through a link), gets mode 0644 and is renamed into place, so its name
// only ever holds the whole file. Failures: "cannot install root certificates, ..."; a
// temporary file is removed again.
void installRootCertificates(EErrorCode& status);

// Adds the file's certificates to the context's trust store, when the file can be trusted: a
// regular file (not a link), owned by root or this process's user, writable by nobody else.
// Otherwise one log line says why, and only the system's store serves. A file that holds no
// readable certificate fails with "cannot initialize openssl cert chain (...)".
void loadRootCertificates(ssl_ctx_st* context, EErrorCode& status);

// Works out now what the TLS library otherwise works out at a certificate's first use in a check
// (its key identifiers, its other extensions and its digest) for every certificate in the context's
// trust store. The library writes these under the certificate's own lock but reads them later
// without it, so two threads' first checks against one trust anchor would write and read them at
// once. Call it under socketLock() before any connection object is made from the context; no
// failure. Certificates the library reads later from the system's certificate folder (an issuer no
// bundle holds) are not covered.
void settleTrustedCertificates(ssl_ctx_st* context);
