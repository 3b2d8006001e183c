// Taking zip packs of small items apart again: gathering the items of one pack from a node tree, and
// fetching a pack from the storage, creating its items in a target file system and checking every
// file's SHA-256 against the digests its node keeps. A restore unpacks into the target folder; a
// verification unpacks into a file system that keeps nothing (fs_nullstorage), so only the digests
// are checked.
//
// Entries inside a pack are named folderInPack + "/" + the item's name; the reader accepts them with
// or without the leading "/".
//
// Threads: the folder's worker thread; every call owns its temporary folder and archive reader.
#pragma once

#include "engine/tree/SZippedFile.h"
#include "engine/txn/SRunContext.h"
#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CBackupOption;
class CBaseFileSystem;
class CCalculate;
class CFolderNode;
class COperationFeedback;
class ITransOperExecutor;
class ITransOperListener;

// Where the items of a pack lie: the folder on the source side, the storage folder that holds the pack,
// the folder they are restored into, and their folder inside the pack.
struct SPackPlace {
  TString m_sourceFolder;
  TString m_storageFolder;
  TString m_targetFolder;
  TString m_folderInPack;
  // The place of a sub-folder: every folder but the storage's one step deeper.
  SPackPlace below(const TString& name) const;
};

// Appends to `items` the records of one pack found in `children`: every node that waits for download,
// is not excluded, and either names the pack `packName` or is a folder (the first such node chooses
// the pack when packName is empty; report gets "\n\tDownload zip %s with content:" with the storage
// folder + "/" + the pack name). Each taken node adds "\n\t\tRetrieve %s %s" (type text, its path
// inside the pack) and a record with name, type, size, both attribute maps, node, path target folder +
// "/" + name, the folder in the pack and source path source folder + "/" + name. Then the same for the
// children of every folder child that waits or is current and is not excluded, at the place below it.
// The first failure is returned; otherwise the status is cleared.
void collectZipDownloadContent(const SPackPlace& place, TNodeMap& children, TZippedFileList& items,
                               TString& packName, TString& report, EErrorCode& status);

// Fetches the pack at packPath (a storage path) into a new local folder "/tmp/uploadzipXXXXX" (under
// TMPDIR when set, platform/paths.h) as "download.zip" through a transaction of its own (its journal
// lies in that folder), then, unless the run estimates, creates every item of `items`, in list order,
// in the run's local file system (the restore's target, or a verification's file system that keeps
// nothing): folders and links (from "attr_linktarget" and "attr_linkoptions") made, files copied from
// their entries while their digests are taken; each item gets its attributes; the parent folders keep
// their modification times. Every item's node becomes node_current; a file whose digests differ from
// its node's pieceHashes is reported ("file %s(%s) restored but sha256 checksum is INVALID", or,
// unpacking into a file system that keeps nothing, "FAILED: file %s(%s) checksum is INVALID"; level 0)
// with the event "file %s(%s) is broken, sha256 checksum is INVALID", and the unpacking goes on. A
// non-empty report is written (level 0) unless the run estimates. Failures: the transaction's; "cannot
// copy zip files, " in front of a failed temporary folder; "cannot unzip files, " in front of a failed
// creation or attribute write; "cannot copy unzip files,(not finished) " for a copy that stopped short;
// "unzip files Tessaly Internal error" for an item of another type. The temporary folder is removed in
// every case.
void downloadPack(const SRunContext& run, CFolderNode& folder, const TString& packPath, TZippedFileList& items,
                  const TString& report, ITransOperListener* listener, EErrorCode& status);
