// The encryption ticket of a storage description: the proof that a key is the storage's. It is the
// chained-mode AES encryption (empty IV text) of kEncryptionTicketMarker followed by a fresh random key
// text. A key proves itself when the decryption begins with the marker; a storage is unencrypted exactly
// when the empty key (zero bytes) proves itself.
//
// The marker is part of the stored format: every build that opens the same storages uses this value.
// Any thread; no state.
#pragma once

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

// 17 characters.
constexpr const char* kEncryptionTicketMarker = "Tessaly-ticket-v1";

// ticket = a new ticket for the key (empty: the empty key). Failure: the random generator's or the
// cipher's, ticket unchanged.
void makeEncryptionTicket(const TString& key, TString& ticket, EErrorCode& status);
// proves = the ticket decrypted with the key begins with the marker. A wrong key is no failure;
// only a failure of the cipher itself is.
void ticketProvesKey(const TString& ticket, const TString& key, bool& proves, EErrorCode& status);
