// A folder's node record file in the folder passes: the roll-back of a transaction an earlier run left
// unfinished in the folder, the file's writing inside a folder transaction, and the empty node file of
// a folder that has none. Where the file lies and how it is read: engine/records/nodefile.h.
//
// Each operation works with the run's options, storage, feedback, executor and hash engine.
// Threads: the folder's worker thread. Every operation clears the status on success.
#pragma once

#include "engine/txn/SRunContext.h"
#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CFolderNode;
class CTransactionJournal;
class ITransOperListener;

// Looks for an unfinished transaction in the stored folder (a path on the run's storage) with the
// journal given. None: done. Otherwise "Transaction for folder %s not finished - rollback" (level 1),
// the roll-back (or roll-forward) of it with verifyMode, and "Transaction for folder %s rolled back"
// (level 1); a damaged journal is recovered as CTransactionJournal::setAsideDamaged says. A failure
// carries the journal's own text, no prefix; checked then tells whether the look succeeded (the
// roll-back failed, and the journal stays for the next attempt) or not. For runs that may change the
// storage only.
void rollbackUnfinishedTransaction(const SRunContext& run, CTransactionJournal& transaction, const TString& folder,
                                   const TString& computerFolder, uint32_t verifyMode, bool& checked,
                                   EErrorCode& status);

// Looks for an unfinished transaction in the folder's stored copy ("cannot check transaction status, "
// in front of a failure). None: done. Otherwise "Transaction for folder %s not finished - rollback"
// (level 1), the roll-back (or roll-forward) of it with the options' verify mode ("can roll back
// transaction, " in front of a failure, the journal then stays for the next attempt), and "Transaction
// for folder %s rolled back" (level 1). transaction is a collecting one of the folder's journal place.
// A damaged journal is recovered as above. For runs that may change the storage only.
void rollbackFolderTransaction(const SRunContext& run, CFolderNode& folder, CTransactionJournal& transaction,
                               EErrorCode& status);

// The load of the folder's node record for verifications and restores, which never change a storage
// (loadSavedNodes with expectExists). An unfinished transaction in the folder's stored copy is
// reported (level 0: "folder %s holds an unfinished transaction of an interrupted backup, left as it
// is until the next backup", with " (its journal is damaged: <reason>)" after the folder when the
// journal cannot be read) and left as it is, and the folder is read in its last committed state, as
// the transaction's roll-back would bring it back (CTransactionJournal::committedPlaces): the record
// from the rollback folder once the transaction kept it there ("nodes %s read from the rollback folder
// of that transaction", level 0; whatever lies at its place then is the new write, whole or cut
// short), and every version whose body the transaction moved (into the history, into the rollback
// folder) with the storage name of where it lies now. With a damaged journal only the record's copy
// is looked for. transaction: a collecting one of the folder's journal place; it holds the journal's
// operations afterwards.
void loadNodesAsLeft(const SRunContext& run, CFolderNode& folder, CTransactionJournal& transaction,
                     EErrorCode& status, bool expectExists = true);

// Adds the write of the node file (version 1) to the transaction: a serialize operation, overwriting
// exactly when m_bnodesLoaded is set, with the listener. text receives the transaction line
// ("searialize nodes.nds", or "searialize %s" with the flat name).
void saveSavedNodes(const SRunContext& run, CFolderNode& folder, CTransactionJournal& transaction,
                    ITransOperListener* listener, TString& text, EErrorCode& status);

// For a folder that vanished from the source while its stored copy is known: empties the record and,
// only when no node file exists, writes an empty one (version 1) in a transaction of its own, run at
// once. An existing node file is never touched.
void ensureNodeFile(const SRunContext& run, CFolderNode& folder, ITransOperListener* listener, EErrorCode& status);
