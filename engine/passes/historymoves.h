// History versions and new generations: when a stored item changed or vanished, its present version
// stays restorable either by a move of its body into the folder's history folder ".savednodes" under
// a generation-numbered name, or, as a new generation, by leaving the body where it is and giving the
// new version a name of its own. The move rule (storagenaming.h) decides which.
//
// Threads: the folder's worker thread; nothing here locks.
#pragma once

#include "engine/tree/storagenaming.h"

// The name under which the node's present body lies once it is history. When the move rule holds it
// is historyFileSystemName's name in ".savednodes" for the node's own generation, claimed in the index
// (its failure is passed on unchanged); otherwise the node's present storage name, whose folded form
// is reserved in the index (an entry without a node, replacing any owner; the case folding's failure
// is passed on unchanged). On success the status is cleared.
void historyNameOfNode(TStorageNameIndex& index, const CFileSystemNode& node, const SStorageNaming& naming,
                       TString& historyName, EErrorCode& status);

class CBackupOption;
class CFolderNode;
class CTransactionJournal;
class ITransOperListener;

// The naming operations on a folder record: the same as the index forms, on its m_storageNames.
void currentFileSystemName(CFolderNode& folder, CFileSystemNode& node, const SStorageNaming& naming,
                           EErrorCode& status);
void historyNameOfNode(CFolderNode& folder, const CFileSystemNode& node, const SStorageNaming& naming,
                       TString& historyName, EErrorCode& status);

// Where a folder pass moves versions into the history: its folder record, the history transaction that
// carries the renames and the listener they report to, the options and the running generation.
struct SHistoryMoves {
  CFolderNode& m_folder;
  CTransactionJournal& m_history;
  ITransOperListener* m_pListener;
  const CBackupOption& m_options;
  int64_t m_generation;
};

// A pack's storage name to one node that uses it (not owned).
using THistoryPackMap = map<TString, CFileSystemNode*>;

// Replaces the stored node's present version by the present node's facts and keeps the replaced
// version as the newest history version (node_current, under the name historyNameOfNode gives it):
//   - a body moved into ".savednodes" queues a rename in the history transaction (with the listener
//     and the stored node as its context) and marks the history folder as needed; a moved body of an
//     item that vanished frees its plain name in the index;
//   - a new generation leaves the body where it is (its name stays reserved);
//   - an item without a body (SFile flag 0x1) queues nothing.
// Pack references follow a moved pack (flag 0x4), and the packs of a small folder's items that lose
// all their users move into the history as a whole (flag 0x8); older versions of a folder that share
// its stored folder follow it. The node then takes the present facts without children and becomes
// node_waitingforupload with a new current storage name (exists; a folder also gets "should not
// exist") or node_deleted. The reason is "item changed" when the item exists with its type, else
// "item deleted"; itemText receives the line that says what happened, which also becomes the folder's
// m_changeText (m_bchanged set). Failures: "cannot analyze history item state, " + the naming failure
// (nothing changed); the rename's or the case folding's failure (the history folder state may already
// be 1, nothing else changed); "cannot analyze item state, " + the new name's failure (the node
// already holds the history version and the present facts).
void moveNodeToHistory(const SHistoryMoves& moves, const CFileSystemNode& present, bool exists, bool sameType,
                       CFileSystemNode& stored, TString& itemText, EErrorCode& status);

// Moves every pack of the map that has no current item left besides its entry's node into the history
// folder: a rename in the history transaction when moving files into the history is on (one
// "\n\tMove zip %s to history folder with name %s, reason all items changed" line appended to text),
// and every reference to the pack in the folder's nodes renamed. Failures as for moveNodeToHistory.
void moveZipsToHistory(CFolderNode& folder, CTransactionJournal& history, THistoryPackMap& packs, TString& text,
                       ITransOperListener* listener, const CBackupOption& options, EErrorCode& status);
