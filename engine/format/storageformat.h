// The storage format: the one place the engine takes the names of a storage's layout, the layouts of
// its node records, the frames and ciphers of what it stores, and the text forms of stored names from.
// FORMAT.md beside this file describes every stored file.
//
// Constants and pure functions; any thread.
#pragma once

#include <cstdint>

#include "foundation/EErrorCode.h"
#include "foundation/SEncryptionParams.h"
#include "foundation/TString.h"

class CBaseFileSystem;

// ---- the layout of a storage ------------------------------------------------------------------------

// At the storage root: the computer folder, which holds the storage's description, the root's node
// record and the prefix folders of flat layouts, and the transactions of the description.
extern const char* const kComputerFolderName;  // ".computer"
extern const char* const kDescriptionName;     // "backup.destination"
// A folder's node record: in the folder's history folder on per-folder layouts; the root's record in the
// computer folder on flat ones.
extern const char* const kNodeRecordName;  // "nodes.nds"
// The history folder of every stored folder: older versions, the folder's node record on per-folder
// layouts, and the journal and rollback folder of the folder's transactions.
extern const char* const kHistoryFolderName;  // ".savednodes"

// The computer folder of the storage at `location`: location + "/.computer".
TString computerFolderPath(const TString& location);
// The description in a computer folder: computerFolder + "/backup.destination".
TString descriptionPath(const TString& computerFolder);

// ---- the layouts of node records (a description's m_nodesMode) ----------------------------------------

// Stored as a 32-bit number; a storage may hold any value, and the tests below decide what it means.
enum ENodesMode : int32_t {
  nodesmode_perfolder = 0,        // ".savednodes/nodes.nds" in each stored folder, plain
  nodesmode_perfolderolder = 1,   // written by older versions; read and written as mode 0
  nodesmode_flat = 2,             // numbered node-record files below the computer folder, plain
  nodesmode_flatcompressed = 3,   // the same, compressed; small items are packed into zip packs
};

// The mode a new storage is given.
constexpr int32_t kNewStorageNodesMode = nodesmode_flatcompressed;

// Node records lie in numbered files below the computer folder (mode 2 and above).
inline bool isFlatNodesMode(int32_t mode) { return mode >= nodesmode_flat; }
// Node records are compressed, and small items packed (mode 3 only).
inline bool isCompressedNodesMode(int32_t mode) { return mode == nodesmode_flatcompressed; }
// Node records are written plain (below mode 3; their writes count as node files of the statistics).
inline bool isPlainNodesMode(int32_t mode) { return mode < nodesmode_flatcompressed; }
// The mode a run works with: 0 for the per-folder modes, the stored mode otherwise.
inline int32_t operationNodesMode(int32_t mode) { return isFlatNodesMode(mode) ? mode : nodesmode_perfolder; }

// How a run recovers node records (the options' m_nodeFileRecovery, kept in continue files): a record
// that should be there and is not yet, or is broken, is read again under the storage's retry rule
// (kNodeFileRetries: flat layouts on storages other than local disks), and, when it stays missing or
// broken, the folder is stored again (kNodeFileReupload, always set by a run).
constexpr uint32_t kNodeFileRetries = 0x1;
constexpr uint32_t kNodeFileReupload = 0x2;
// Set by runs that must not change the storage (verification, restore): a broken record is reported
// (an event) and left where it is, and the folder read as holding nothing. Without it a backup moves
// the broken record aside ("<name>.broken-<seconds>") before storing the folder again.
constexpr uint32_t kNodeFileLeaveBroken = 0x4;
uint32_t nodeFileRecovery(int32_t mode, bool localDisk);

// The frame of a node record: compressed exactly in mode 3; with a storage key (not empty) the whole
// frame encrypted in the counter mode, with an empty IV text.
void nodeRecordFrame(int32_t mode, const TString& key, bool& compressed, SEncryptionParams& params);

// The journal of a folder's transactions under a mode: its place (0 per-folder modes, 1 flat), whether
// node records are plain (isPlainNodesMode), and its frame (1 compressed in mode 3, else 0).
void folderTransactionSettings(int32_t mode, int32_t& journalPlace, bool& plainNodes, int32_t& compressed);

// ---- flat node-record files ------------------------------------------------------------------------

// Node-record files per group folder.
constexpr int64_t kNodeFilesPerGroup = 4096;
// A run's prefix folder in the computer folder: "prefix_<prefix>".
TString prefixFolderName(int64_t prefix);
// The name, below the computer folder, of node-record file `number` of a run's prefix:
// "prefix_<P>/nodes_<number / 4096>/nodes_<P>_<number>.nds".
TString flatNodeFileName(int64_t prefix, int64_t number);
// Whether a name read from a storage is a flat node-record name of exactly that form (decimal numbers
// and nothing else), or "nodes.nds", the root's record directly in the computer folder.
bool isFlatNodeFileName(const TString& name);

// ---- the journal of a transaction (see engine/txn/CTransactionJournal.h) -----------------------------

// Where a transaction keeps its journal: in the folder's history folder, or in the folder itself (the
// node-record transactions of flat layouts; a restore's transactions in the target folder, whose
// rollback folder has a name of the restore's own: the target holds the user's items by their names).
enum EJournalPlace : int32_t {
  journalplace_historyfolder = 0,
  journalplace_folder = 1,
  journalplace_target = 2,
};

// The journal's name in places 1 and 2, and the rollback folder's in place 2 (an item of either name in
// a restore's target is the restore's own).
extern const char* const kRestoreJournalName;         // "rnodes.journal"
extern const char* const kRestoreRollbackFolderName;  // "rnodes.rollback"
// The journal, its atom marker and its roll-forward marker in `folder`; empty for an unknown place.
TString journalPath(const TString& folder, int32_t place);
TString journalAtomPath(const TString& folder, int32_t place);
TString rollforwardJournalPath(const TString& folder, int32_t place);
// folder + "/.savednodes/rollback" for place 0, folder + "/rnodes.rollback" for place 2, folder +
// "/rollback" for any other place.
TString rollbackFolderPath(const TString& folder, int32_t place);
// The suffix of a journal being written where files can be renamed, and of the marker that an item's
// copy in the rollback folder is complete where they cannot.
extern const char* const kJournalWriteSuffix;  // ".new"
extern const char* const kRollbackFolderName;  // "rollback"
extern const char* const kAtomSuffix;          // ".atom"

// ---- bodies ---------------------------------------------------------------------------------------------

// The cipher of a body written to a storage: the storage's key (empty: the body is stored as it is) in
// the counter mode.
SEncryptionParams bodyWriteCipher(const TString& key);
// The cipher of a stored body read back: decrypted with the storage's key when it was stored encrypted
// (the node's kFileEncrypted flag), else read as it is; ivName names the item.
SEncryptionParams bodyReadCipher(const TString& key, bool encrypted, const TString& ivName);

// ---- stored names -------------------------------------------------------------------------------------

// The name of a zip pack of small items before the namespace rules: "<generation>_<name>_more_<count>.zip".
TString packName(int64_t generation, const TString& name, int32_t packCount);
// Random names of storages that encrypt names: this many characters of this alphabet.
constexpr int kRandomNameLength = 11;
extern const char* const kRandomNameAlphabet;  // "0123456789abcdefghijklmnopqrstuvwxyz"

// The name a damaged file or folder of the storage is kept under: "<path>.broken-<seconds>" (the wall
// clock's seconds), or, when something of that name is there already (two kept aside within one
// second), "<path>.broken-<seconds>-<n>" with the first free n from 2. A failed look-up is returned
// and the name is then empty. Nothing is written. Any thread.
TString freeBrokenName(CBaseFileSystem* storage, const TString& path, EErrorCode& status);
