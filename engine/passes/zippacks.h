// Zip packs of small items, the upload side: on storages with flat, compressed node files (nodes mode
// 3) a folder pass packs the small files of a folder, and the whole content of small folders, into zip
// archives made on the local disk and stores each archive as one body. Every node that lives in a pack
// carries the pack's storage name and SFile flag 0x4 (an item) or 0x8 (a small folder stored whole).
//
// Threads: the worker thread of the folder; the folder-size lookup takes the sizes' locks.
#pragma once

#include <cstdint>
#include <list>

#include "engine/passes/foldercommit.h"
#include "engine/txn/CTransOper.h"
#include "engine/tree/SToZipFile.h"
#include "engine/tree/SZippedFile.h"
#include "engine/txn/SRunContext.h"
#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "foundation/list.h"

class CBackupOption;
class CBaseFileSystem;
class CCalculate;
class CChangeMonitor;
class CFolderChanges;
class CFolderNode;
class CFolderSizes;
class CMatchList;
class COperationFeedback;
class CTransactionJournal;
class ITransOperExecutor;
class ITransOperListener;

// What one folder pass works with (none owned): the run, the folder, the pass's listener, and, as
// names of their own, the run's services and inputs. feedback may be null.
struct SFolderPass {
  SFolderPass(const SRunContext& context, CFolderNode& folderRecord, ITransOperListener* passListener);

  const SRunContext& run;
  CFolderNode& folder;
  const CMatchList& matchList;
  CFolderChanges& changes;
  CFolderSizes& sizes;
  CChangeMonitor& monitor;
  COperationFeedback* feedback;
  CBaseFileSystem* source;
  CBaseFileSystem* storage;
  CBackupOption& options;
  ITransOperExecutor* executor;
  CCalculate* calculator;
  ITransOperListener* listener;
  bool skippedItems = false;  // the pass met an item the backup cannot keep (named unless an estimate)
};

// The transaction a pass adds its packs to, and the report text that describes it.
struct SPackTransaction {
  CTransactionJournal& m_journal;
  TString& m_reportText;
};

// Builds one pack from `items` (uploadFilesAsZip; in an estimate only counted) and adds its upload to
// the transaction. templateName: the small-folder template ("" for small files); packedBytes (out):
// the bytes the pack accounts for. Items that vanished before they were packed become excluded (their
// children emptied). A pack that holds nothing adds nothing. Failures are returned; the temporary
// folder is then already in `lists` for deletion.
void uploadPack(SFolderPass& pass, const SPackTransaction& target, TString& templateName, TToZipFileList& items,
                SPackLists& lists, int64_t& packedBytes, EErrorCode& status);

// Records a built pack in its nodes (flags 0x4/0x8, packed sizes, attributes, piece digests, state
// current), names it after its first item ("%s_folder" with a template name) by the packed form of the
// current storage-name rule, appends "Upload zip %s with content:", one "Store %s %s" line per item and
// "Finish zip %s" to the report text, and adds the upload-zip operation for the local archive. An empty
// pack fails with "small folder %s cannot be empty". A stop asked before anything is done returns it.
void addPackUpload(SFolderPass& pass, const SPackTransaction& target, const TString& templateName,
                   const TString& archivePath, TZippedFileList& zipped, list<SZipNode>& zipNodes, EErrorCode& status);

// Whether the estimate found the folder at `path` small: the deepest record without sub-records on
// the path (the root included) holds a positive size. Takes the sizes' lock, then the record's.
bool isSmallFolderBySize(CFolderSizes& sizes, const TString& path);

// The small-file stage of a folder pass: batches of at least two waiting, unsplit files below a
// quarter of the part size (at most the part size with 128 counted per file) go into packs, each pack
// in a transaction of its own committed at once. A stop or a failure ends the stage with its status.
void packSmallFiles(SFolderPass& pass, EErrorCode& status);

// The small-folder stage of a folder pass: small folders already stored as one pack are analysed and
// their changes packed; new folders that the estimate found small are packed whole with their
// neighbours ("<first>_folder" packs); a packed folder grown beyond the part size is reported ("Folder
// %s was small, but now it is more than %s - reupload folder") and becomes an ordinary folder again.
// An item of a packed folder that the backup cannot keep sets the pass's skippedItems.
void packSmallFolders(SFolderPass& pass, EErrorCode& status);
