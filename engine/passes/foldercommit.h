// The commit of a folder's transaction during a backup's folder pass: the node file is written with
// the transaction, the history folder is made when a move into it was queued, the transaction's text
// goes to the run log, and the transaction is executed, verified and committed; then the packs and
// temporary folders it used are released and the transaction is emptied for the next batch.
//
// Threads: the folder's worker thread.
#pragma once

#include <list>

#include "engine/txn/CTransOper.h"
#include "engine/tree/SZippedFile.h"
#include "engine/txn/SRunContext.h"
#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "foundation/list.h"

class CBaseFileSystem;
class CFolderNode;
class CTransactionJournal;
class ITransOperListener;

// The lists a transaction's packs need until it is committed: the temporary folders (deleted through
// the source file system when the lists are released, also after a failure), the packed items, and the
// items as the upload-zip operation counts them.
struct SPackLists {
  explicit SPackLists(CBaseFileSystem* source) : m_source(source) {}
  ~SPackLists();
  SPackLists(const SPackLists&) = delete;
  SPackLists& operator=(const SPackLists&) = delete;
  // Deletes the temporary folders left and empties every list.
  void release();

  CBaseFileSystem* m_source;
  list<TString> m_tmpFolders;
  list<TZippedFileList> m_packs;
  std::list<list<SZipNode>> m_zipNodes;
};

// Makes sure the folder's ".savednodes" exists before a transaction with moves into it runs: in state
// historyfolder_needed it is created (not in an estimate; a failure is returned and the state stays)
// and the state becomes historyfolder_present. Other states touch nothing.
void ensureHistoryFolder(CFolderNode& folder, CBaseFileSystem* storage, bool estimate, EErrorCode& status);

// The commit step: the parent's change record (in the run's change list, when it has one) is entered
// when m_bsyncParentChanges asks for it; the node-file write is added (saveSavedNodes); the history
// folder is made sure of; the log line (reportText, "\n\t", the node-file text; or the node-file text
// alone) goes out at level 0 unless the run estimates; the transaction runs with the options' verify
// mode and the folder's statistics. On success the folder's change text is emptied, m_bchanged cleared
// and m_btransacted set. A failure is returned with the transaction as it stands (a journal on the
// storage is the next run's recovery).
void executeFolderTransaction(const SRunContext& run, CFolderNode& folder, CTransactionJournal& transaction,
                              const TString& reportText, ITransOperListener* listener, EErrorCode& status);

// Commits a transaction that holds at least one operation (an empty one is neither logged nor run):
// executeFolderTransaction, the stop question, then the release of the pass's temporary folders
// (deleted through the run's local file system) and pack lists (`lists` may be null), and the
// transaction is emptied for reuse. Failures are returned; the transaction then stays.
void commitFolderTransaction(const SRunContext& run, CFolderNode& folder, CTransactionJournal& transaction,
                             const TString& reportText, ITransOperListener* listener, SPackLists* lists,
                             EErrorCode& status);
