// The model behind a file tree: the computer's files, a job's backed-up versions, or a storage's
// folders. It is filled lazily: asking for the children of a folder never listed posts a listing
// (CListFolderCommand) to the model's GUI worker and answers at once with one "loading..." row; when
// the listing comes back on the main thread (installListing) the new children replace the old ones,
// kept children keep their outline items and loaded subtrees, and the owner view (IOwnerView, the
// first object of the model's CGuiCommand) is told what to redraw, expand and select.
//
// A folder's first listing arrives in batches as it is read (installBatches): the first batch
// replaces the "loading..." row, each later one joins the rows in sorted place (the filter applied),
// and the owner is told after each. A row to select that is a direct child of the folder is selected
// when its batch arrives; the walk towards a deeper selection, and the dropping of a saved expand
// state that found nothing, wait for the end of the listing (finishBatches). Leaving the folder
// before its listing ended (cancelListing) drops its rows read so far: it is listed anew when asked
// again. Listing it again (relistFolder, the folder-change monitor) installs the whole new listing
// at once, so the rows shown never shrink to a part of the folder.
//
// The model also keeps the name filter with the hidden-files and favourites choices, a pending
// request to select a path (a path, or a storage URL selected by its path part), and the rows of the
// saved expand state (CExpandState) to expand again as their folders are listed: by name and depth,
// until a listing finds none of them and no other listing is pending.
//
// Listing errors never become boxes: a failed listing installs its rows read so far and an error row
// "error: <message>".
//
// Threads: the main thread only. The worker never touches the model: a listing carries copies of
// what it needs, and `reset` cancels every listing posted before it, so that they change nothing when
// they come back.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/shell/CDPFileSystemNode.h"
#include "app/shell/CListFolderCommand.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/CAutoRefPtr.h"
#include "foundation/TString.h"

class CBackupList;
class CExpandState;
class CGuiWorker;
struct CGuiCommand;

class CDPFileSystem {
 public:
  // No file system, no backup list, no nodes: every request answers one "empty" row.
  CDPFileSystem() = default;
  // Cancels the worker's listings (they come back stopped) and drops the tree without telling the
  // owner (the owner goes with the model).
  ~CDPFileSystem();
  CDPFileSystem(const CDPFileSystem&) = delete;
  CDPFileSystem& operator=(const CDPFileSystem&) = delete;

  // The rows under `node` (null: the top level), as the owner shows them. A folder never listed gets
  // one "loading..." row and a listing is posted; a listed folder whose view is out of date has it
  // rebuilt: message rows unchanged, else the children the filter and the hidden-files choice let
  // through (folders always pass), sorted case-insensitively by title. The top level is never
  // filtered or sorted. The answer stays valid until the model changes.
  const std::vector<CDPFileSystemNode*>& children(CDPFileSystemNode* node);

  // The filter text (lower-cased; a text without any of "*?[]/" is wrapped as "*text*") and both
  // choices. When any of them changed, every listed view is marked out of date; nothing is listed
  // again.
  void setFilter(const TString& text, bool showHiddenFiles, bool showFinderFavorites);

  // Empties the tree (the top-level array goes to the owner with deleteDPFilesystemNodes), cancels
  // the worker's listings, releases the file system and forgets the backup list, the job and the
  // version. The root title and path, the filter, the choices, a pending selection and the expand
  // state stay.
  void reset();

  // Lists again the folder at `relativePath` below `node` (walked through the listed children by
  // name); nothing when a component is not found or the target is not a folder.
  void relistFolder(const TString& relativePath, CDPFileSystemNode* node);

  // Counts a listing as pending and posts it: `path` to list, `rootName` the m_name of its top-level
  // node (empty for the top level), `topLevel` for the top-level listing; `inBatches` (a folder's
  // first listing) has it hand its rows over as they are read.
  void postListFolderCommand(const TString& path, const TString& rootName, bool topLevel, bool inBatches = false);

  // The batches a listing read so far join its folder's rows (called by the listing's hand-off on
  // the main thread, never for a cancelled listing). Nothing when the folder left the tree.
  void installBatches(SListingBatches& listing);
  // The end of a listing shown in batches (called by its `ready`): its last batches, then `rest`
  // (an error row) join the rows, the pending selection and expand state are settled and the listing
  // is no longer pending. A listing that showed no batch (an empty folder, a failed opening) is
  // installed as a whole listing.
  void finishBatches(SListingBatches& listing, const TDPFileSystemNodeArray& rest,
                     const CAutoRefPtr<CBaseFileSystem>& fileSystem);
  // Leaving a folder (its row collapsed): when the folder's first listing, or one below it, is still
  // under way, those listings are cancelled, no longer pending, and the folder's rows read so far go
  // to the owner; the folder counts as never listed. Answers whether anything was cancelled; a folder
  // listed to its end keeps its rows.
  bool cancelListing(CDPFileSystemNode* node);

  // Merges a finished listing (called by the listing's `ready`, never for a stopped one). `result` is
  // the new array; `fileSystem` the file system the listing used (a backup's history view the first
  // time), which the model keeps when it has none or another.
  void installListing(const TDPFileSystemNodeArray& result, const CAutoRefPtr<CBaseFileSystem>& fileSystem,
                      const TString& path, const TString& rootName, bool topLevel);

  // Loads the expand state saved for the job (its name escaped with escapeNameHex); a state that
  // cannot be loaded is dropped and its failure returned.
  void loadExpandState(const TString& jobName, EErrorCode& status);

  // The node whose path equals `path` among the listed nodes (null: none). For tests and owners.
  CDPFileSystemNode* findListedNode(const TString& path);

  CAutoRefPtr<CBaseFileSystem> m_fileSystem;  // the file system browsed; empty while none
  TString m_rootTitle;                        // title of the first top-level row
  TDPFileSystemNodeArray m_roots;             // the top-level nodes; null until asked for
  std::vector<CDPFileSystemNode*> m_rootView; // every top-level node, in listing order
  TString m_filter;                           // lower case; empty: no filter
  bool m_showHiddenFiles = false;
  bool m_showFinderFavorites = false;
  CGuiWorker* m_worker = nullptr;             // not owned, outlives the model: where listings run
  CGuiCommand* m_command = nullptr;           // not owned: its owner gets the model's messages
  std::shared_ptr<CExpandState> m_expandState;  // rows to expand again; may be null
  int32_t m_pendingListings = 0;              // posted and not yet installed
  bool m_allowMissing = false;                // a missing top-level path or a folder on the way to a selection shows as empty
  bool m_selectPending = false;
  TString m_selectPath;                       // path or storage URL to select once listed
  bool m_resolveLinks = false;                // listings find out which links lead to folders
  CBackupList* m_backupList = nullptr;        // not owned: set while a job's versions are browsed
  TString m_backupName;                       // that job's name
  TString m_rootPath;                         // the single top-level row's path; empty: this computer
  int64_t m_generation = -1;                  // the version browsed; -1 the present
  SComputerSources m_sources;                 // where the computer's top level finds volumes and favourites
  std::vector<std::shared_ptr<SListingBatches>> m_batchListings;  // listings shown in batches, not yet finished

 private:
  void releaseRoots();
  void cancelBatchListings();
  CDPFileSystemNode* findListingTarget(const TString& path, const TString& rootName);
  bool passesFilter(const CDPFileSystemNode& node) const;
  void mergeIntoView(CDPFileSystemNode& node, size_t from);
  bool expandAgain(CDPFileSystemNode* target, CDPFileSystemNodeArray& nodes, size_t from);
  void dropExpandStateUnless(bool matched);
  void rebuildView(CDPFileSystemNode& node);
  void markUnlisted(CDPFileSystemNode& node);
  void selectAfterListing(CDPFileSystemNode* target, const TDPFileSystemNodeArray& result);
  void restoreExpandState(CDPFileSystemNode* target, const TDPFileSystemNodeArray& result);
  CDPFileSystemNode* findBelow(CDPFileSystemNode& node, const TString& path);
};
