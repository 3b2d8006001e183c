// The source side of a folder pass: the two exclusion tests of an item against the job's inclusion
// rules, and the analysis of a small folder whose whole content is (or is to be) stored as one zip
// pack. The change monitor's replay of a volume's events is filesystem/CChangeMonitor.h's
// collectFolderChanges.
//
// Threads: the worker thread that owns the folder; only the nodes of that folder are touched.
#pragma once

#include <cstdint>

#include "engine/tree/CFileSystemNode.h"
#include "engine/tree/SToZipFile.h"
#include "engine/tree/packbookkeeping.h"

class CBackupOption;
class CBaseFileSystem;
class CMatchList;
class COperationFeedback;

// Sets the node's `excluded` by the full inclusion rules, asked for folderPath + "/" + name with the
// node's stored facts (the reason lands in m_exclusionReason). A path the rules leave out is kept all
// the same when it lies on the way to an include rule (the include tree's devices must be ready; "/"
// is kept when the tree has any rule). An excluded node with a reason gives "item %s is excluded,
// reason: %s" (level 1). Never fails; the status is cleared.
void applyExclusionRules(const TString& folderPath, CFileSystemNode& node, COperationFeedback* feedback,
                         const CMatchList& matchList, EErrorCode& status);

// The same with the include rule's device test on the item's present facts: an item on another disk
// than its include rule is excluded ("item %s is located on another disk, check if you would like to
// include it in the backup"). Callers run it only on nodes the full rules kept, so it never readmits
// an item. Never fails; the status is cleared.
void applyIncludedDeviceRule(const TString& folderPath, CFileSystemNode& node, const SNode& item,
                             COperationFeedback* feedback, const CMatchList& matchList, EErrorCode& status);

// The depth of the walk's loop guard: a folder this many levels down or deeper is never walked.
constexpr int32_t kMaxWalkDepth = 50;

// Why the backup cannot keep an item named `name` of a folder `depth` levels down, or null when it
// can: its name must be valid UTF-8 and, once its facts are known (`facts` not node_node), it must be
// neither a FIFO, socket or device node nor a folder at the walk's loop guard (depth + 1 >=
// kMaxWalkDepth).
const char* unstorableReason(const TString& name, int32_t depth, const SNode& facts);
// With `report` (the storing pass, not the estimate) writes "skip item <path>: <reason>", the path's
// bytes beyond ASCII escaped, and makes it one of the run's problems (addEvent), so that the run ends
// with them counted.
void reportSkippedItem(const TString& folderPath, const TString& name, const char* reason,
                       COperationFeedback* feedback, bool report);
// unstorableReason for the node: an item the backup cannot keep is excluded (the reason as its
// exclusion reason) and reported; answers whether the item is kept. Never fails.
bool keepStorableItem(const TString& folderPath, int32_t depth, CFileSystemNode& node, const SNode& facts,
                      COperationFeedback* feedback, bool report);

// What the analysis of a small folder and its subfolders reads and what it collects across them.
struct SSmallFolderScan {
  const CMatchList& m_matchList;
  const CBackupOption& m_options;
  CBaseFileSystem* m_pSource;
  COperationFeedback* m_pFeedback;
  TPackMap m_packs;            // the packs whose changed versions stay as history copies
  TToZipFileList m_entries;    // the zip entries
  int64_t m_packSize = 0;      // the pack shares of the entries
  bool m_bchanged = false;     // anything differs from the stored state
  bool m_bskipped = false;     // an item the backup cannot keep was met (named unless an estimate)
};

// Analyses the small folder at sourcePath (stored facts `stored`, items `children`) and, depth first,
// its subfolders: new and changed items become zip entries (folderInPack + "/" + name for the items
// of subfolders) appended to the scan's entries, their pack shares added to its pack size, and its changed flag set when
// anything differs from the stored state; changed packed versions stay as history copies and their
// packs are noted in its packs. Every item it cannot keep (an unreadable subfolder included) sets its
// skipped flag, named or not. Stops early (status cleared) once the pack size passes the part size. A
// vanished folder is no failure ("Source folder %s disappear during upload - SKIP"); a listing that
// fails on a folder still there fails with "cannot analyze folder %s, " in front.
void analyzeSmallFolder(const TString& sourcePath, const SNode& stored, TNodeMap& children,
                        const TString& folderInPack, SSmallFolderScan& scan, EErrorCode& status);

// Lists the source folder into `listed` (every name) and gives each name its node (provideWaitingNode),
// 1000 names per call, with a stop check per name. The entries the listing left out (FIFOs, sockets,
// device nodes) are reported as skipped items (reportSkippedItem with `report`) when the match list
// includes them: a folder on the way to a source lists items the backup never takes; each such item
// sets *skipped (when given), named or not. The status is the listing's (a stop included).
struct SSourceListing {
  CBaseFileSystem* source = nullptr;
  COperationFeedback* feedback = nullptr;  // may be null: no stop checks, no reports
  const CMatchList* matchList = nullptr;
  bool report = false;      // name left-out items in the run's log (an estimate does not)
  bool* skipped = nullptr;  // may be null; set when an included item was left out
};
void listSourceFolder(const TString& sourcePath, const SSourceListing& from, TNodeMap& nodes,
                      map<TString, bool>& listed, EErrorCode& status);
