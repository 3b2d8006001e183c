/*
 * Compares source folders with their stored nodes and settles for each item whether it is
 * excluded, unchanged, deleted or due for a new zip pack. The walk over a small folder lists the
 * source into the child nodes, applies the path rules, then looks at each remaining child and at
 * last descends into the sub-folders. The listing has to come first, since a known node whose name
 * it lacks counts as absent. One SSmallFolderScan is shared by all levels and gathers the entries,
 * the pack size and the changed and skipped marks; once the size passes the part size, the walk
 * goes no deeper.
 */
#include "engine/passes/sourcescan.h"

#include "engine/kit/CBackupOption.h"
#include "engine/kit/CMatchList.h"
#include "engine/tree/foundnode.h"
#include "engine/tree/storagenaming.h"
#include "engine/passes/itemrights.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"
#include "foundation/textutil.h"
#include "foundation/unicode.h"
#include "foundation/tracelog.h"

namespace {

// Whether the path lies on the way to an include rule: every component names a level of the tree.
bool isOnWayToIncludeRule(const CMatchTree& include, const TString& path) {
  // The root has no component to look up, so it is on the way as soon as there is any include rule
  // at all.
  if (path.isEmpty() || path == "/") return include.m_matchAll || !include.m_folder.m_items.isEmpty() ||
                                            !include.m_folder.m_folders.isEmpty();
  const SMatchFolder* level = &include.m_folder;
  int32_t position = 0;
  bool any = false;
  while (true) {
    // If the tree has level a with level b below it, "/a" and "/a/b" answer true and "/a/c" false.
    // A path that yields no component answers false.
    const TString component = path.tokenize("/", position);
    if (component.isEmpty()) break;
    any = true;
    const SMatchFolder* next = level->m_folders.lookup(component);
    if (!next) return false;
    level = next;
  }
  return any;
}

void decide(CFileSystemNode& node, bool kept, const CMatchList& matchList, const TString& path,
            COperationFeedback* feedback) {
  // A folder that no rule keeps stays in the walk when an include rule lies below it; otherwise
  // the walk would never reach the included items.
  if (!kept && matchList.m_include.m_devicesReady) kept = isOnWayToIncludeRule(matchList.m_include, path);
  node.m_state.excluded = !kept;
  if (!kept && !node.m_exclusionReason.isEmpty() && feedback)
    feedback->messagef(kLevelDetail, "item %s is excluded, reason: %s", node.m_name.c_str(),
                       node.m_exclusionReason.c_str());
}

// `format` must take exactly one string, the path.
void disappeared(COperationFeedback* feedback, const char* format, const TString& path) {
  if (feedback) feedback->messagef(kLevelDetail, format, path.c_str());
}

// A listing failure of a folder: a second look through the helper. Answers true when the folder is gone
// (the status is then cleared); otherwise the status holds the failure with the folder's prefix.
bool folderVanishedAfterFailure(const TString& path, CBaseFileSystem* source, EErrorCode& status) {
  SNode again;
  bool exists = false;
  // The second look has its own status, so the listing's failure survives in `status` until the
  // outcome is known.
  EErrorCode check;
  source->statNodeForced(path, again, exists, true, check);
  if (check.isFailure()) {
    // Without the helper a plain look still tells whether the folder is there.
    EErrorCode plain;
    // A successful plain look also replaces `again` and `exists`, and the tests below then work
    // with its answer.
    source->statNode(path, again, exists, plain);
    if (plain.isSuccess()) check.clear();
  }
  const TString prefix("cannot analyze folder %s, ", path.c_str());
  if (check.isFailure()) {
    status.add(check);
    status.addPrefix(prefix.c_str());
    return false;
  }
  // The folder is there, so its listing really failed and that failure stands. A path now held by
  // another type counts as vanished, just like a missing one.
  if (exists && again.type == node_folder) {
    status.addPrefix(prefix.c_str());
    return false;
  }
  status.clear();
  return true;
}

// The entry keeps a pointer to the node, so the node must stay at its address until the entries
// have been used. Only files bring a size; folders and links enter with 0.
void addEntry(TToZipFileList& entries, const TString& path, const TString& folderInPack, CFileSystemNode& node) {
  SToZipFile& entry = entries.addTail()->m_element;
  entry.path = path;
  entry.folderInPack = folderInPack;
  entry.type = node.m_node.type;
  entry.node = &node;
  entry.size = node.m_node.type == node_file ? node.m_node.size : 0;
  logMessage(kTraceInner, "     zip_oper_upload %s", path.c_str());
}

}  // namespace

void applyExclusionRules(const TString& folderPath, CFileSystemNode& node, COperationFeedback* feedback,
                         const CMatchList& matchList, EErrorCode& status) {
  const TString path = appendPath(folderPath, node.m_name);
  int32_t pattern = -1;
  const bool kept = matchList.isPathIncluded(path, node.m_node, node.m_exclusionReason, pattern);
  decide(node, kept, matchList, path, feedback);
  status.clear();
}

// The facts come apart from the node because a stored node still holds its old ones while the rule
// must judge those found now. The call decides `excluded` anew, so it belongs after the path rules
// and only on items they kept.
void applyIncludedDeviceRule(const TString& folderPath, CFileSystemNode& node, const SNode& item,
                             COperationFeedback* feedback, const CMatchList& matchList, EErrorCode& status) {
  const TString path = appendPath(folderPath, node.m_name);
  const bool kept = matchList.m_include.isOnIncludedDevice(path, item, node.m_exclusionReason);
  decide(node, kept, matchList, path, feedback);
  status.clear();
}

// Answers a string literal, which nobody has to free, or null when the item can be stored. The
// depth limit touches folders only: with a limit of 10, a folder at depth 9 is refused and one at
// depth 8 accepted.
const char* unstorableReason(const TString& name, int32_t depth, const SNode& facts) {
  TString folded;
  EErrorCode nameCheck;
  // Only the failure matters here; the folded name is dropped.
  normalizeCasefoldName(name, folded, nameCheck);
  if (nameCheck.isFailure()) return "its name is not valid UTF-8";
  if (facts.type == node_notanode) return "it is a FIFO, socket or device node";
  if (facts.type == node_folder && depth + 1 >= kMaxWalkDepth) return "it is a folder at the walk's depth limit";
  return nullptr;
}

void reportSkippedItem(const TString& folderPath, const TString& name, const char* reason,
                       COperationFeedback* feedback, bool report) {
  if (!report || !feedback) return;
  const TString text("skip item %s: %s", percentEncode(appendPath(folderPath, name)).c_str(), reason);
  // The encoded path may contain percent signs, so the text is passed as an argument and not as
  // the format.
  feedback->messagef(kLevelAlways, "%s", text.c_str());
  feedback->addEvent(folderPath, text);
}

// Without `report` the message is left out, but the item is excluded all the same; an estimate
// thus reaches the same decisions silently.
bool keepStorableItem(const TString& folderPath, int32_t depth, CFileSystemNode& node, const SNode& facts,
                      COperationFeedback* feedback, bool report) {
  const char* reason = unstorableReason(node.m_name, depth, facts);
  if (!reason) return true;
  node.m_state.excluded = true;
  node.m_exclusionReason = reason;
  reportSkippedItem(folderPath, node.m_name, reason, feedback, report);
  return false;
}

// Adds a waiting node for names not yet known and notes each name in `listed`. Stored nodes whose
// names do not turn up remain in `nodes`; their absence from `listed` is what marks them as gone
// later.
void listSourceFolder(const TString& sourcePath, const SSourceListing& from, TNodeMap& nodes,
                      map<TString, bool>& listed, EErrorCode& status) {
  CBaseFileSystem* source = from.source;
  COperationFeedback* feedback = from.feedback;
  int32_t handle = -1;
  source->openFolder(sourcePath, handle, status);
  if (status.isFailure()) return;
  bool finished = false;
  list<TString> names;
  while (!finished && status.isSuccess()) {
    source->listFolder(handle, 1000, names, finished, status);
    for (const TString& name : names) {
      if (status.isFailure()) break;
      listed[name] = true;
      EErrorCode provided;
      provideWaitingNode(nodes, name, provided);
      // A stop request lands in `status` and ends both loops, yet the folder is still closed
      // below.
      if (feedback && feedback->checkStop(status)) break;
    }
    if (status.isSuccess()) status.clear();
  }
  if (status.isSuccess()) {
    // Asked while the handle is open and only after a complete listing. These names get no node,
    // so they can only be reported here.
    list<TString> leftOut;
    EErrorCode asked;
    source->leftOutOfListing(handle, leftOut, asked);
    for (const TString& name : leftOut) {
      SNode item;
      item.type = node_notanode;
      TString reason;
      int32_t pattern = -1;
      // An item the rules leave out anyway is not worth a report and does not count as skipped.
      if (!from.matchList->isPathIncluded(appendPath(sourcePath, name), item, reason, pattern)) continue;
      if (from.skipped) *from.skipped = true;
      reportSkippedItem(sourcePath, name, "it is a FIFO, socket or device node", feedback, from.report);
    }
  }
  EErrorCode closed;
  source->closeFolder(handle, closed);
  // Closing runs on every path and its result is added to the status rather than put in its place.
  status.add(closed);
}

namespace {

// The present facts of an item of a small folder: stated when the listing showed it, else absent.
void statListedItem(SSmallFolderScan& scan, const TString& path, bool wasListed, CFileSystemNode& node, bool& exists,
                    EErrorCode& status, SAttributes* rights = nullptr) {
  const int64_t generation = scan.m_options.m_copyOption.m_generation;
  exists = false;
  // An item missing from the listing counts as absent without asking the source, so the whole scan
  // rests on one view of the folder even if the item appears meanwhile.
  if (wasListed)
    statItemNode(node, path, generation, exists, scan.m_pSource, status, rights);
  else
    markItemAbsent(node, path, generation);
}

// A new item of a small folder: what vanished becomes deleted; what is there becomes a zip entry.
void analyzeWaitingItem(SSmallFolderScan& scan, const TString& sourcePath, const SNode& stored,
                        const TString& folderInPack, CFileSystemNode& node, bool wasListed, EErrorCode& status) {
  const TString childPath = appendPath(sourcePath, node.m_name);
  bool itemExists = false;
  statListedItem(scan, childPath, wasListed, node, itemExists, status);
  if (status.isFailure()) return;
  // Tested before existence, so that such an item is named as skipped and not recorded as deleted.
  if (node.m_node.type == node_notanode &&
      !keepStorableItem(sourcePath, 0, node, node.m_node, scan.m_pFeedback, !scan.m_options.m_bestimate)) {
    scan.m_bskipped = true;
    return;
  }
  if (!itemExists || node.m_node.type == node_node) {
    node.m_state.state = node_deleted;
    scan.m_bchanged = true;
    status.clear();
    return;
  }
  // An item on another device than its folder is a mount point: folder on device 3, item on device
  // 5. The mark is kept in the node, and a later scan needs it to tell an unmounted device from
  // deleted data.
  node.m_state.mountPoint = node.m_node.device != stored.device;
  applyIncludedDeviceRule(sourcePath, node, node.m_node, scan.m_pFeedback, scan.m_matchList, status);
  if (node.m_state.excluded) return;
  if (!keepStorableItem(sourcePath, 0, node, node.m_node, scan.m_pFeedback, !scan.m_options.m_bestimate)) {
    scan.m_bskipped = true;
    return;
  }
  addEntry(scan.m_entries, childPath, folderInPack, node);
  addPackedItemSize(scan.m_packSize, node.m_node.type, node.m_node.size, childPath, status);
  if (status.isFailure()) return;
  scan.m_bchanged = true;
}

// A changed sub-folder of a small folder takes its new attributes; its last version stays as a history
// copy of the folder's facts (its items stay with it). A folder that vanished meanwhile is skipped; one still there whose attributes cannot be read
// fails.
void refreshPackedFolder(SSmallFolderScan& scan, const TString& childPath, CFileSystemNode& node,
                         const CFileSystemNode& present, EErrorCode& status) {
  CBaseFileSystem* source = scan.m_pSource;
  SAttributes attributes;
  // The attributes are read before the node is touched, so a failure leaves both the node and its
  // history as they were.
  source->getAttr(childPath, attributes, status);
  if (status.isFailure()) {
    SNode again;
    bool stillThere = false;
    EErrorCode check;
    source->statNodeForced(childPath, again, stillThere, true, check);
    if (check.isFailure()) {
      status.add(check);
      return;
    }
    // `status` still holds the failed attribute read, which is what the caller gets.
    if (stillThere && again.type == node_folder) return;
    disappeared(scan.m_pFeedback, "Source folder %s disappear during zip upload - SKIP", childPath);
    status.clear();
    return;
  }
  logMessage(kTraceInner, "copyNodeAttributes %s", childPath.c_str());
  CFileSystemNode& copy = keepFolderFactsInHistory(node);
  node.m_node = present.m_node;
  node.m_attributes = attributes;
  node.m_state.generation = scan.m_options.m_copyOption.m_generation;
  // The generations go on with the present folder. They are taken back from the history copy
  // before it is emptied, so that only one of the two holds them; in the other order they would be
  // lost.
  node.m_folderGenerations = copy.m_folderGenerations;
  copy.m_folderGenerations.removeAll();
  node.m_file.flags |= kFilePackedFolder;
  node.m_state.state = node_current;
  status.clear();
}

// A stored item of a small folder: unchanged ones stay; a changed one becomes a new zip entry (or
// deleted) while its old version stays in its pack as a history copy.
void analyzeCurrentItem(SSmallFolderScan& scan, const TString& sourcePath, const SNode& stored,
                        const TString& folderInPack, CFileSystemNode& node, bool wasListed, EErrorCode& status) {
  const int64_t generation = scan.m_options.m_copyOption.m_generation;
  const TString childPath = appendPath(sourcePath, node.m_name);
  // The present facts go into a separate node, as the stored ones are still needed for the
  // comparison and for the history copy.
  CFileSystemNode temp;
  SAttributes presentRights;
  bool itemExists = false;
  statListedItem(scan, childPath, wasListed, temp, itemExists, status, &presentRights);
  if (status.isFailure()) return;
  // Replaced by an item that cannot be kept: named, and the stored one counts as deleted.
  if (temp.m_node.type == node_notanode) {
    reportSkippedItem(sourcePath, node.m_name, unstorableReason(node.m_name, 0, temp.m_node), scan.m_pFeedback,
                      !scan.m_options.m_bestimate);
    scan.m_bskipped = true;
  }
  if (!itemExists) temp.m_node.type = node_node;
  // A node of the same type that already carries the present generation is left as it is, with no
  // comparison of size or time.
  if (temp.m_node.type == node.m_node.type && node.m_state.generation == generation) {
    node.m_state.folderExistence = folder_maynotexist;
    status.clear();
    return;
  }
  // What was a mount point and is missing now is an unmounted device. Excluding it keeps its
  // stored content from being recorded as deleted.
  if (node.m_state.mountPoint && !itemExists) {
    node.m_state.excluded = true;
    if (scan.m_pFeedback)
      scan.m_pFeedback->messagef(kLevelAlways, "mount point %s is excluded because it is not mounted",
                                 childPath.c_str());
    status.clear();
    return;
  }
  if (itemExists) {
    node.m_state.mountPoint = temp.m_node.device != stored.device;
    applyIncludedDeviceRule(sourcePath, node, temp.m_node, scan.m_pFeedback, scan.m_matchList, status);
    if (node.m_state.excluded) return;
    if (!keepStorableItem(sourcePath, 0, node, temp.m_node, scan.m_pFeedback, !scan.m_options.m_bestimate)) {
      scan.m_bskipped = true;
      return;
    }
  }
  // The rights are compared only when type, size and time agree. A file rewritten with the same
  // 1000 bytes but a new time is changed, and so is one where only the rights differ.
  if (itemExists && temp.m_node.type == node.m_node.type && temp.m_node.size == node.m_node.size &&
      temp.m_node.mtime == node.m_node.mtime && !itemRightsChanged(node, childPath, scan.m_pSource, &presentRights)) {
    status.clear();
    return;
  }
  scan.m_bchanged = true;
  // A changed folder that stays a folder needs no new zip entry: only its facts are renewed, and
  // its children are judged on their own.
  if (itemExists && node.m_node.type == node_folder && temp.m_node.type == node_folder) {
    refreshPackedFolder(scan, childPath, node, temp, status);
    return;
  }
  // Any other change: the old version stays in its pack as a history copy.
  CFileSystemNode& copy = keepVersionInHistory(node);
  notePackOfVersion(copy, scan.m_packs);
  node.m_node = temp.m_node;
  node.m_state.generation = generation;
  // Digests and flags describe the old body and must not be carried over to the new version.
  node.m_file = SFile();
  // The old children do not belong to the new item. If it is a folder, it starts empty and is
  // filled when the walk descends into it.
  node.m_children.removeAll();
  if (itemExists) {
    // The new version goes into a new pack: until then it names none, so that it is never taken for
    // a second, unpacked user of the old pack's name.
    node.m_fileSystemName = TString();
    node.m_state.state = node_waitingforupload;
    addEntry(scan.m_entries, childPath, folderInPack, node);
    addPackedItemSize(scan.m_packSize, node.m_node.type, node.m_node.size, childPath, status);
  } else {
    node.m_state.state = node_deleted;
  }
}

}  // namespace

// `stored` supplies the folder's device, against which the children's devices are compared. A
// return with a cleared status does not mean that the folder was fully scanned: it may have
// vanished, been unreadable, or come after the pack was full.
void analyzeSmallFolder(const TString& sourcePath, const SNode& stored, TNodeMap& children,
                        const TString& folderInPack, SSmallFolderScan& scan, EErrorCode& status) {
  COperationFeedback* feedback = scan.m_pFeedback;
  CBaseFileSystem* source = scan.m_pSource;
  SNode present;
  bool exists = false;
  source->statNode(sourcePath, present, exists, status);
  if (status.isFailure()) return;
  // Reached when items scanned earlier have already filled the pack; this folder then adds
  // nothing.
  if (scan.m_packSize > scan.m_options.m_partSize) {
    status.clear();
    return;
  }
  if (!exists || present.type != node_folder) {
    disappeared(feedback, "Source folder %s disappear during upload - SKIP", sourcePath);
    status.clear();
    return;
  }

  map<TString, bool> listed;
  listSourceFolder(sourcePath, {source, feedback, &scan.m_matchList, !scan.m_options.m_bestimate, &scan.m_bskipped},
                   children, listed, status);
  // A stop is passed up at once, without a second look at the folder.
  if (status.isFailure() && !status.isStopped()) {
    // Saved first, because the call below may clear the status or add another failure to it.
    const bool denied = status.m_bAccessDenied;
    if (folderVanishedAfterFailure(sourcePath, source, status)) {
      disappeared(feedback, "Source folder %s disappear during upload - SKIP", sourcePath);
    } else if (denied) {
      // A folder this account may not read is skipped, named and counted.
      reportSkippedItem(parentFolder(sourcePath), lastPathComponent(sourcePath), "it cannot be read", feedback,
                        !scan.m_options.m_bestimate);
      scan.m_bskipped = true;
      status.clear();
    }
    return;
  }
  const bool report = !scan.m_options.m_bestimate;
  // The rules run over all children, known and new, before any is looked at. Only listed ones are
  // tested for being storable, so a vanished item is left for the next loop to record as deleted.
  for (auto& entry : children) {
    applyExclusionRules(sourcePath, entry.m_value, feedback, scan.m_matchList, status);
    if (status.isFailure()) return;
    if (!entry.m_value.m_state.excluded && listed.contains(entry.m_value.m_name) &&
        !keepStorableItem(sourcePath, 0, entry.m_value, entry.m_value.m_node, feedback, report))
      scan.m_bskipped = true;
  }

  // The nodes change in this loop and the entries point at them, so the table is held still
  // meanwhile. Every exit from the loop is a break, not a return, so that the unlock below is
  // reached.
  children.lockRehash();
  for (auto& entry : children) {
    CFileSystemNode& node = entry.m_value;
    if (feedback && feedback->checkStop(status)) break;
    if (node.m_state.excluded) continue;
    const bool wasListed = listed.contains(node.m_name);
    if (node.m_state.state == node_waitingforupload)
      analyzeWaitingItem(scan, sourcePath, stored, folderInPack, node, wasListed, status);
    else if (node.m_state.state == node_current)
      analyzeCurrentItem(scan, sourcePath, stored, folderInPack, node, wasListed, status);
    if (status.isFailure()) break;
    status.clear();
  }
  children.unlockRehash();
  if (status.isFailure()) return;
  logMessage(kTraceInner, "zip_folder_size %s, size %lli", sourcePath.c_str(), static_cast<long long>(scan.m_packSize));

  // Descending only after the whole level is done puts a new folder's entry ahead of those of its
  // content.
  for (auto& entry : children) {
    CFileSystemNode& node = entry.m_value;
    if (node.m_node.type != node_folder || node.m_state.excluded) continue;
    if (node.m_state.state != node_waitingforupload && node.m_state.state != node_current) continue;
    analyzeSmallFolder(appendPath(sourcePath, node.m_name), node.m_node, node.m_children,
                       appendPath(folderInPack, node.m_name), scan, status);
    if (status.isFailure()) return;
    // The limit is tested after each sub-folder and must be exceeded: with a part size of 1000, a
    // total of 1000 goes on and 1001 stops. The items of one level are added together, so the
    // total can end well above the limit.
    if (scan.m_packSize > scan.m_options.m_partSize) break;
  }
  status.clear();
}
