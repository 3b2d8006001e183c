// The server keys a user has trusted: the first RSA login to a remote wardend (and the first SFTP login
// to an SSH server) records the SHA-256 fingerprint of its public key per "host:port"; every later
// login to that address must present the same key, so that a man in the middle cannot sign its own
// key exchange.
//
// The keys live in "~/Library/Application Support/tessaly/server.keys" (moved by HOME and TESSALY_ROOT),
// one line per server: the "host:port" text, a blank, 64 lower-case hex digits. The file is written
// only at mode 0600, through a unique temporary file that replaces it in one step.
//
// Threads: any thread; the file is read and rewritten under one process-wide lock, because every
// pool of the process shares the one file.
#pragma once

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

// The file's fixed path text.
extern const char* const kServerKeysLocation;

// Compares the fingerprint of the server's public key (PEM) with the one recorded for `hostPort`.
// Unknown server: the fingerprint is recorded and the call succeeds. Same key: success. Another key:
// "server key of %s has changed; if the server was set up again, remove its line from %s" (level 2).
// Failures to read the key or to read or write the file are failures too (with "cannot check server key,
// " in front), so an unverified key is never trusted.
void checkServerKeyPin(const TString& hostPort, const TString& publicKeyPem, EErrorCode& status);

// The same check for a fingerprint the caller took itself (the raw SHA-256 digest of an SSH host
// key). `recorded`, when given, becomes true when this call recorded an unknown server's key.
void checkServerFingerprint(const TString& hostPort, const TString& fingerprint, bool* recorded,
                            EErrorCode& status);
