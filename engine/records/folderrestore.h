// The restore of one stored folder, as it was at one generation, into a target folder: roll back
// what an earlier restore or backup left unfinished, load the folder's node file, keep each node's
// version valid at the generation, leave alone what the target already holds unchanged, download the
// rest in journaled batches (large bodies in parts), put the folder's time back, check that each
// stored subfolder exists and hand the subfolders back for their own calls.
//
// Items stored in zip packs (small files, small folders) are not restored by this function yet: a
// folder that needs one fails with "cannot restore folder %s, items in zip packs are not supported"
// before anything is written.
//
// Names read from the storage are checked before use: a node whose name or body name could leave
// its folder is reported ("invalid stored name %s", level 0) and not restored. The target folder
// must be a real folder, never a link ("restore folder %s is a link").
//
// Threads: a worker thread; each call owns its folder record.
#pragma once

#include <cstdint>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "foundation/list.h"

class CBackupOption;
class CBaseFileSystem;
class CCalculate;
class CFolderNode;
class CMatchList;
class COperationFeedback;
class ITransOperExecutor;

// A stored subfolder the restore walk visits next.
struct SRestoreSubfolder {
  TString sourcePath;    // the subfolder on the backed-up computer
  TString storagePath;   // its stored copy
  TString restorePath;   // its target
  TString nodeFileName;  // its flat node file (nodes modes 2 and 3)
  int64_t mtime = -1;    // the time to put back on the target once restored, -1 none
};

// folder: m_depth, m_sourcePath, m_destinationPath, m_restorePath and m_nodeFileName filled by the
// caller. selection: the items to restore (null: all). folderTime: the target folder's time to put
// back (-1: none). subfolders receives the subfolders to restore next. On success the status is clear
// even when single items were reported broken or missing; the record is emptied.
void restoreFolder(CFolderNode& folder, const CMatchList* selection, COperationFeedback* feedback,
                   CBaseFileSystem* local, CBaseFileSystem* storage, const CBackupOption& options, int64_t folderTime,
                   ITransOperExecutor* executor, CCalculate* hashEngine, list<SRestoreSubfolder>& subfolders,
                   EErrorCode& status);
