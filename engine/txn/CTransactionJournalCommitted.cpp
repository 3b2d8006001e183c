// Reading around an unfinished transaction: a verification or a restore must not recover it (it never
// changes the storage), yet it must see the last committed state, which the transaction's roll-back
// would bring back. Each operation is asked here where its roll-back would take an item from, and the
// readers go there instead of the item's own place.
#include "engine/txn/CTransactionJournal.h"

#include "engine/txn/transoperkinds.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/pathutil.h"

void CTransactionJournal::committedPlaces(const SRunContext& run, const TString& folder, const TString& otherFolder,
                                          map<TString, TString>& moved, EErrorCode& status) {
  moved.removeAll();
  if (m_state == transaction_post) {
    status.clear();
    return;
  }
  CBaseFileSystem* storage = run.m_storage;
  SSha256 sha;
  deserialize(m_compressed != 0, journalPath(folder, m_journalPlace), SEncryptionParams(), sha, storage,
              run.m_hashEngine, run.m_feedback, status);
  if (status.isFailure()) return;
  const bool noRename = (storage->capabilities() & fs_nofilerename) != 0;
  const STransStep step = walkStep(run, folder, otherFolder);
  for (CTransOper& top : m_operations) {
    for (CTransOper* op = &top; op; op = op->m_child) {
      const TString item = transOperKind(op->m_type).itemPath(*op, step);
      const TString copy = rollbackCopyPath(*op, folder, m_journalPlace);
      uint8_t done = oper_pending;
      switch (op->m_type) {
        case oper_rename:
          // The roll-back renames the item back once only its new name is there.
          statusFromTwoPaths(storage, appendPath(folder, op->m_renameFrom), item, done, status);
          if (status.isSuccess() && done == oper_complete) moved[appendPath(folder, op->m_renameFrom)] = item;
          break;
        case oper_delete:
        case oper_serialize_delete:
          statusFromTwoPaths(storage, item, copy, done, status);
          if (status.isSuccess() && done == oper_complete) moved[item] = copy;
          break;
        case oper_serialize:
        case oper_serialize_in_place: {
          // Whatever lies at the record's place once its earlier contents were kept aside is the new
          // write, whole or cut short: the earlier contents are the committed ones. A copy without its
          // marker was never completed, and the record itself never left its place.
          if (!(op->m_flags & kTransOperOverwrite)) break;
          bool kept = false;
          storage->isFileExist(copy, kept, status);
          if (status.isSuccess() && kept && (noRename || op->m_type == oper_serialize_in_place))
            storage->isFileExist(copy + kAtomSuffix, kept, status);
          if (status.isSuccess() && kept) moved[item] = copy;
          break;
        }
        default:
          // Uploads go to names the committed state does not use; deferred deletions wait for the
          // roll-forward marker, which makes the new state the committed one.
          break;
      }
      if (status.isFailure()) {
        status.addPrefix("cannot read around an unfinished transaction, ");
        return;
      }
    }
  }
  status.clear();
}
