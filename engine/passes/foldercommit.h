// The commit of a folder's transaction during a backup's folder pass: the node file is written with
// the transaction, the history folder is made when a move into it was queued, the transaction's text
// goes to the run log, and the transaction is executed, verified and committed; then the packs and
// temporary folders it used are released and the transaction is emptied for the next batch.
//
// Threads: the folder's worker thread.
#pragma once

#include "engine/tree/SZippedFile.h"
#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "foundation/list.h"

class CBackupOption;
class CBaseFileSystem;
class CCalculate;
class CFolderChanges;
class CFolderNode;
class COperationFeedback;
class CTransactionJournal;
class ITransOperExecutor;
class ITransOperListener;

// Makes sure the folder's ".savednodes" exists before a transaction with moves into it runs: in state
// historyfolder_needed it is created (not in an estimate; a failure is returned and the state stays)
// and the state becomes historyfolder_present. Other states touch nothing.
void ensureHistoryFolder(CFolderNode& folder, CBaseFileSystem* storage, bool estimate, EErrorCode& status);

// The commit step: the parent's change record is entered when m_bsyncParentChanges asks for it; the
// node-file write is added (saveSavedNodes); the history folder is made sure of; the log line
// (reportText, "\n\t", the node-file text; or the node-file text alone) goes out at level 0 unless the
// run estimates; the transaction runs with the options' verify mode and the folder's statistics. On
// success the folder's change text is emptied, m_bchanged cleared and m_btransacted set. A failure is
// returned with the transaction as it stands (a journal on the storage is the next run's recovery).
void executeFolderTransaction(CFolderNode& folder, CTransactionJournal& transaction, const TString& reportText,
                              CFolderChanges* changes, ITransOperListener* listener, COperationFeedback* feedback,
                              CBaseFileSystem* sourceFileSystem, CBaseFileSystem* storage, CBackupOption& options,
                              ITransOperExecutor* executor, CCalculate* hashEngine, EErrorCode& status);

// Commits a transaction that holds at least one operation (an empty one is neither logged nor run):
// executeFolderTransaction, the stop question, then the release of the pass's temporary folders
// (deleted through the source file system, a local one; may be null) and pack lists (may be null),
// and the transaction is emptied for reuse. Failures are returned; the transaction then stays.
void commitFolderTransaction(CFolderNode& folder, CTransactionJournal& transaction, list<TString>* tmpFolders,
                             list<TZippedFileList>* packs, const TString& reportText, CFolderChanges* changes,
                             COperationFeedback* feedback, CBaseFileSystem* sourceFileSystem,
                             CBaseFileSystem* storage, CBackupOption& options, ITransOperExecutor* executor,
                             CCalculate* hashEngine, ITransOperListener* listener, EErrorCode& status);
