// What the source files of the transaction journal share (CTransactionJournal.cpp: collecting and
// names; CTransactionJournalCoding.cpp: the journal's bytes; CTransactionJournalExecute.cpp: the steps of
// a transaction and the order of their flushes and renames; CTransactionJournalRecovery.cpp: what runs
// over an unfinished journal). Nothing outside engine/txn includes it.
#pragma once

#include <cstdint>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "foundation/map.h"

class CBaseFileSystem;

// The name an operation keeps its item's earlier contents under in the rollback folder, or empty
// when the operation keeps nothing there.
TString rollbackNameOf(uint8_t type, int32_t flags, const TString& target);

// Enters the operation's rollback name (if it has one) into names. A name already there is refused
// with the one-operation-per-object message for target and answers false; names is then unchanged.
bool claimRollbackNameIn(map<TString, bool>& names, uint8_t type, int32_t flags, const TString& target,
                         EErrorCode& status);

// Flushes a folder whose entries must be durable before the next step ("cannot execute transaction, "
// in front of the storage's own text).
void flushEntries(CBaseFileSystem* storage, const TString& folder, EErrorCode& status);

// After a failed write of the journal into folder: a vanished folder (or one that is no folder any
// more) replaces the failure's text with "folder %s does not exist, estimate required" and sets its
// estimate-required flag; either way "cannot execute transaction, " goes in front. Answers false, the
// failure unchanged, when the folder could not be looked at.
bool markVanishedFolder(CBaseFileSystem* storage, const TString& folder, EErrorCode& status);
