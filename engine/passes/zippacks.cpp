/*
 * Bundles the small files and small subfolders of one folder into zip archives and queues each
 * archive as a single upload in a transaction journal. packSmallFiles gathers waiting files in
 * size-bounded batches, while packSmallFolders analyses subfolders and collects their entries.
 * Both hand their items to uploadPack, which builds the zip and passes what really went in to
 * addPackUpload, where the nodes get their flags, digests and common archive name. SPackLists
 * carries the item lists and temporary folders from there to commit, which releases them after
 * success. A packed folder that has outgrown the part size leaves this path through
 * reuploadOutgrownPack.
 */
#include "engine/passes/zippacks.h"

#include <vector>

#include "engine/format/storageformat.h"
#include "engine/kit/CBackupOption.h"
#include "engine/kit/CFolderSizes.h"
#include "engine/txn/CTransactionJournal.h"
#include "engine/passes/historymoves.h"
#include "engine/tree/packbookkeeping.h"
#include "engine/passes/sourcescan.h"
#include "engine/tree/storagenaming.h"
#include "engine/records/CFolderNode.h"
#include "engine/passes/foldercommit.h"
#include "engine/passes/savednodes.h"
#include "filesystem/CBaseFileSystem.h"
#include "filesystem/CChangeMonitor.h"
#include "filesystem/CFolderChanges.h"
#include "filesystem/nodequeries.h"
#include "filesystem/zipbundles.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"
#include "foundation/timeutil.h"
#include "foundation/tracelog.h"

// Selection, changes, sizes, monitor and option are dereferenced here, so the run context must
// have them set before a pass is built. The feedback pointer is taken as it is and may be null,
// which is why the functions below test it before use.
SFolderPass::SFolderPass(const SRunContext& context, CFolderNode& folderRecord, ITransOperListener* passListener)
    : run(context),
      folder(folderRecord),
      matchList(*context.m_selection),
      changes(*context.m_changes),
      sizes(*context.m_sizes),
      monitor(*context.m_monitor),
      feedback(context.m_feedback),
      source(context.m_local),
      storage(context.m_storage),
      options(*context.m_option),
      executor(context.m_executor),
      calculator(context.m_hashEngine),
      listener(passListener) {}

namespace {

// Clears the flag as well as setting it: a node whose earlier version was encrypted must lose the
// flag when it is packed again in a run without a key.
void setEncryptedFlag(CFileSystemNode& node, const CBackupOption& options) {
  if (options.m_encryptionKey.isEmpty())
    node.m_file.flags &= ~kFileEncrypted;
  else
    node.m_file.flags |= kFileEncrypted;
}

void transactionSettings(const CBackupOption& options, int32_t& place, bool& plain, int32_t& compressed) {
  folderTransactionSettings(options.m_nodesMode, place, plain, compressed);
}

// The lists are released only once the transaction has gone through, because the journal was given
// addresses inside them. On failure they stay unreleased and the caller returns with the status.
void commit(SFolderPass& pass, CTransactionJournal& transaction, SPackLists& lists, const TString& report,
            EErrorCode& status) {
  commitFolderTransaction(pass.run, pass.folder, transaction, report, pass.listener, &lists, status);
  if (status.isFailure()) return;
  lists.release();
}

// The nodes of a map in map order; the map must not change while the list is used.
std::vector<CFileSystemNode*> nodesInOrder(TNodeMap& nodes) {
  std::vector<CFileSystemNode*> order;
  for (auto& entry : nodes) order.push_back(&entry.m_value);
  return order;
}

}  // namespace

// Builds one zip from `items` and queues its upload. Each node travels through the zip step as an
// opaque owner pointer and is cast back afterwards, so the results can be matched to nodes without
// looking up paths. Nodes must therefore stay where they are in their maps during the call.
// `packedBytes` receives the zip step's total even when that step fails.
void uploadPack(SFolderPass& pass, const SPackTransaction& target, TString& templateName, TToZipFileList& items,
                SPackLists& lists, int64_t& packedBytes, EErrorCode& status) {
  TZippedFileList& zipped = lists.m_packs.addTail()->m_element;
  list<zipbundle::SToZipFile> bundleItems;
  for (SToZipFile& item : items) {
    zipbundle::SToZipFile& entry = bundleItems.addTail()->m_element;
    entry.sourcePath = item.path;
    entry.zipFolder = item.folderInPack;
    entry.type = item.type;
    entry.owner = item.node;
    entry.size = item.size;
  }
  zipbundle::SZipBundle made;
  zipbundle::uploadFilesAsZip(pass.source, bundleItems, pass.options.m_bestimate, pass.calculator, pass.feedback,
                              made, status);
  packedBytes = made.m_totalBytes;
  if (status.isFailure()) return;
  list<zipbundle::SZippedFile>& bundled = made.m_zipped;
  const list<void*>& vanished = made.m_vanished;
  const TString& tmpFolder = made.m_tmpFolder;
  const TString& archivePath = made.m_archivePath;
  // Noted in the lists rather than handled here, so that the folder holding the archive belongs to
  // the transaction and not to this call.
  if (!tmpFolder.isEmpty()) lists.m_tmpFolders.addTail(tmpFolder);
  // An item that disappeared between the scan and the zipping is no failure. Excluding its node
  // also keeps packSmallFiles from choosing it again in its next round, which would otherwise
  // repeat without progress.
  for (void* owner : vanished) {
    CFileSystemNode* node = static_cast<CFileSystemNode*>(owner);
    node->m_state.excluded = true;
    node->m_children.removeAll();
  }
  for (zipbundle::SZippedFile& packed : bundled) {
    SZippedFile& record = zipped.addTail()->m_element;
    record.name = lastPathComponent(packed.sourcePath);
    record.path = packed.sourcePath;
    record.folderInPack = packed.zipFolder;
    record.type = packed.type;
    record.size = packed.size;
    record.attributes.attributes = packed.attributes;
    record.attributes.extendedAttributes = packed.otherAttributes;
    record.node = static_cast<CFileSystemNode*>(packed.owner);
    array<TString>* digests = &packed.hash.m_digests;
    // The digests are finished before they are copied into the record. A failure here returns
    // before addPackUpload has marked any packed node as current.
    packed.hash.finish(digests, status);
    if (status.isFailure()) return;
    record.hash.m_digests = *digests;
  }
  // Everything vanished: there is no archive to queue, and the call succeeds with the journal
  // untouched.
  if (zipped.isEmpty()) {
    status.clear();
    return;
  }
  // The journal receives the address of this list, so it lives in `lists`, which outlasts this
  // call, and not on the stack.
  list<SZipNode>& zipNodes = lists.m_zipNodes.emplace_back();
  addPackUpload(pass, target, templateName, archivePath, zipped, zipNodes, status);
}

// Works in two rounds over the packed items. The first brings each node to its stored state and
// fills `zipNodes`; the second gives the nodes their storage name. The archive itself is queued
// last, under the name derived from the first item.
void addPackUpload(SFolderPass& pass, const SPackTransaction& target, const TString& templateName,
                   const TString& archivePath, TZippedFileList& zipped, list<SZipNode>& zipNodes, EErrorCode& status) {
  TString& reportText = target.m_reportText;
  if (pass.feedback && pass.feedback->checkStop(status)) return;
  const CBackupOption& options = pass.options;
  const CCopyOption& copy = options.m_copyOption;
  for (SZippedFile& item : zipped) {
    CFileSystemNode& node = *item.node;
    // Folders and links count with size 0, and so does their entry in `zipNodes`; only files carry
    // their zipped size, which may differ from the size seen by the scan.
    if (item.type == node_folder) {
      node.m_file.flags |= kFilePackedFolder;
      node.m_node.size = 0;
    } else {
      node.m_file.flags |= kFileInPack;
      node.m_node.size = item.type == node_file ? item.size : 0;
    }
    node.m_attributes = item.attributes;
    node.m_state.state = node_current;
    if (item.type == node_link) node.m_file.flags |= kFileNoBody;
    node.m_file.setHashes(item.hash.m_digests);
    node.m_file.offset = -1;
    setEncryptedFlag(node, options);
    SZipNode& counted = zipNodes.addTail()->m_element;
    counted.m_path = item.path;
    counted.m_type = static_cast<ENodeType>(item.type);
    counted.m_size = item.type == node_file ? item.size : 0;
  }
  TString packName;
  const int32_t count = static_cast<int32_t>(zipped.count());
  bool first = true;
  for (SZippedFile& item : zipped) {
    CFileSystemNode& node = *item.node;
    // The name is computed once, from the first item, and copied to the others. That shared
    // m_fileSystemName is what ties the nodes to one pack: numbersOfZippedItemsLeft is later asked
    // by this name. With a template name "docs" the override is "docs_folder"; packSmallFiles
    // passes an empty template and so sets no override.
    if (first) {
      SStorageNaming naming = storageNaming(copy);
      if (!templateName.isEmpty()) naming.m_nameOverride = TString("%s_folder", templateName.c_str());
      naming.m_bpacked = true;
      naming.m_packCount = count;
      currentFileSystemName(pass.folder, node, naming, status);
      if (status.isFailure()) return;
      packName = node.m_fileSystemName;
      reportText += TString("\n\tUpload zip %s with content:", packName.c_str());
      first = false;
    } else {
      node.m_fileSystemName = packName;
    }
    TString inPack = appendPath(item.folderInPack, item.name);
    // Items at the top of the pack have no folder, so the slash is added to give all report lines
    // the same rooted form, such as "/a.txt" beside "/docs/b.txt".
    if (!inPack.startsWith("/")) inPack = TString("/") + inPack;
    reportText += TString("\n\t\tStore %s %s", nodeTypeName(item.type).c_str(), inPack.c_str());
  }
  if (packName.isEmpty()) {
    status.setFailuref("small folder %s cannot be empty", pass.folder.m_sourcePath.c_str());
    return;
  }
  reportText += TString("\n\tFinish zip %s", packName.c_str());
  for (const SZippedFile& item : zipped)
    logMessage(kTraceStep, "copy %s -> %s", abbreviatePath(item.path, 2).c_str(),
               abbreviatePath(appendPath(pass.folder.m_destinationPath, packName), 2).c_str());
  SUploadItem archive;
  archive.m_sourcePath = archivePath;
  archive.m_target = packName;
  archive.m_encryption = bodyWriteCipher(options.m_encryptionKey);
  archive.m_copyFlag = copy.m_bcopyFlag;
  archive.m_digestMode = 1;
  target.m_journal.addUploadZip(archive, &zipNodes, pass.listener, status);
  if (status.isFailure()) return;
  status.clear();
}

// Walks the recorded size tree along `path` and answers true when some record on the way, the root
// included, has a positive size and no subfolder records. The answer sticks once true, so a path
// below such a record inherits it. For "/a/b/c" with "b" recorded at 5000 bytes without
// subfolders, the walk sets `small` at "b", finds no record for "c" and returns true.
bool isSmallFolderBySize(CFolderSizes& sizes, const TString& path) {
  // The tree lock is held for the whole walk and each record's lock is taken inside it; other code
  // taking both must keep this order.
  sizes.m_lock.lock();
  SSizesFolder* record = &sizes.m_rootSizes;
  record->m_lock.lock();
  bool small = record->m_size > 0 && record->m_sizeFolders.isEmpty();
  record->m_lock.unlock();
  int32_t position = 0;
  while (true) {
    const TString component = path.tokenize("/", position);
    if (component.isEmpty()) break;
    SSizesFolder* next = record->m_sizeFolders.lookup(component);
    if (!next) break;
    record = next;
    record->m_lock.lock();
    if (record->m_sizeFolders.isEmpty() && record->m_size > 0) small = true;
    record->m_lock.unlock();
  }
  record->m_lock.lock();
  sizes.m_lock.unlock();
  record->m_lock.unlock();
  return small;
}

// Packs waiting files in rounds, each with a transaction of its own that is committed before the
// next round begins. Packed files become current and vanished ones excluded, so each round sees
// fewer candidates. Rounds already committed stay in place when a later one fails.
void packSmallFiles(SFolderPass& pass, EErrorCode& status) {
  CFolderNode& folder = pass.folder;
  const CBackupOption& options = pass.options;
  const int64_t partSize = options.m_partSize;
  int32_t place = 0, compressed = 0;
  bool plain = true;
  transactionSettings(options, place, plain, compressed);
  while (true) {
    TToZipFileList batch;
    int64_t sum = 0;
    for (CFileSystemNode* node : nodesInOrder(folder.m_nodes)) {
      if (node->m_state.state != node_waitingforupload || node->m_state.excluded) continue;
      if (node->m_node.type != node_file || node->m_file.offset != -1) continue;
      // With a part size of 1,000,000, files below 250,000 bytes qualify. Each counts 128 bytes
      // extra: four files of 249,000 make 996,512 and fit, while a fifth would exceed the part
      // size and waits for the next round.
      if (node->m_node.size >= partSize / 4) continue;
      // Stops at the first file that does not fit instead of trying smaller ones after it, so
      // batches follow map order.
      if (sum + node->m_node.size + 128 > partSize) break;
      sum += node->m_node.size + 128;
      const TString path = appendPath(folder.m_sourcePath, node->m_name);
      SToZipFile& entry = batch.addTail()->m_element;
      entry.path = path;
      entry.type = node_file;
      entry.node = node;
      entry.size = node->m_node.size;
      logMessage(kTraceInner, "     szip_oper_upload %s", path.c_str());
    }
    // A single remaining file is not zipped; it keeps its waiting state and the loop ends.
    if (batch.count() < 2) break;
    if (pass.feedback && pass.feedback->checkStop(status)) return;
    CTransactionJournal transaction(place, plain, compressed);
    TString report("Upload transaction for folder %s", folder.m_sourcePath.c_str());
    SPackLists lists(pass.source);
    TString templateName;
    int64_t packed = 0;
    uploadPack(pass, {transaction, report}, templateName, batch, lists, packed, status);
    if (status.isFailure()) return;
    commit(pass, transaction, lists, report, status);
    if (status.isFailure()) return;
  }
  status.clear();
}

namespace {

// A packed folder that outgrew the part size becomes an ordinary folder again, in a transaction of its
// own: the pack's items go to the history (or the folder's last version does), and the folder is listed
// afresh by its own pass.
void reuploadOutgrownPack(SFolderPass& pass, CFileSystemNode& node, const TString& path, int64_t total,
                          const TString& title, EErrorCode& status) {
  // The caller has already flushed and committed its own transaction, so the changes made here go
  // into `own` alone.
  CFolderNode& folder = pass.folder;
  CBackupOption& options = pass.options;
  const CCopyOption& copy = options.m_copyOption;
  const int64_t generation = copy.m_generation;
  if (pass.feedback)
    pass.feedback->messagef(kLevelAlways, "Folder %s was small, but now it is more than %s - reupload folder",
                            path.c_str(),
                            sizeText(total).c_str());
  int32_t ownPlace = 0, ownCompressed = 0;
  bool ownPlain = true;
  transactionSettings(options, ownPlace, ownPlain, ownCompressed);
  CTransactionJournal own(ownPlace, ownPlain, ownCompressed);
  TString ownText(title);
  // Asks whether other items of the folder still use this pack. If none do, the pack itself can
  // move to the history. Otherwise it must stay where it is, and only this folder's last version
  // is noted as history.
  if (numbersOfZippedItemsLeft(folder.m_nodes, node.m_fileSystemName, false, &node, false) == 0) {
    CFileSystemNode present;
    bool exists = false;
    statItemNode(present, path, generation, exists, pass.source, status);
    if (status.isFailure()) return;
    // When the folder has vanished from the source, its stored facts stand in for the present
    // ones.
    if (!exists) present.m_node = node.m_node;
    TString itemText;
    moveNodeToHistory({folder, own, pass.listener, options, generation}, present, true, true, node, itemText, status);
    if (status.isFailure()) return;
    if (!itemText.isEmpty()) ownText += TString("\n\t") + itemText;
    ensureHistoryFolder(folder, pass.storage, options.m_bestimate, status);
    if (status.isFailure()) return;
  } else {
    logMessage(kTraceInner, "copyNodeAttributes %s", path.c_str());
    // Must come before m_file is reset, since the version to keep is described by the fields
    // cleared below.
    keepVersionInHistory(node);
    node.m_children.removeAll();
    node.m_file = SFile();
    node.m_state.state = node_waitingforupload;
    node.m_state.generation = generation;
    // The node still bears the shared name of the old pack, which other items go on using, so it
    // needs a name of its own.
    currentFileSystemName(folder, node, storageNaming(copy), status);
    if (status.isFailure()) {
      status.addPrefix("cannot analyze item state, ");
      return;
    }
  }
  // The new version starts empty: its items are listed again by its own pass.
  node.m_children.removeAll();
  // Resetting m_file drops the packed flag too, so packSmallFolders no longer takes the node for a
  // packed folder.
  node.m_file = SFile();
  node.m_state.state = node_waitingforupload;
  node.m_state.generation = generation;
  node.m_state.folderExistence = folder_shouldnotexist;
  node.m_state.changed = true;
  node.m_folderGenerations[generation] = true;
  assignNodeFileName(node, options, pass.storage, status);
  if (status.isFailure()) return;
  folder.m_bchanged = true;
  folder.m_changeText = TString("Folder %s was small, but now it is more than %s - reupload folder", path.c_str(),
                                sizeText(total).c_str());
  executeFolderTransaction(pass.run, folder, own, ownText, pass.listener, status);
  if (status.isFailure()) return;
  CTyCriticalSection* held = nullptr;
  // The lock can be handed over even when no record is found, so it is released by its own test
  // and not inside this one.
  if (SChangesNode* record = pass.changes.lockParentFolder(path, held)) record->m_recursively = true;
  if (held) held->unlock();
}

}  // namespace

// Goes through the subfolders in map order and gathers the entries of several into `pending`, so
// one zip can hold many small folders. Two sums steer it: `packBytes` decides when `pending`
// becomes a zip, `transactionBytes` when the queued zips are committed. A folder is taken either
// because it is already packed or because it is new and its recorded size says it is small.
void packSmallFolders(SFolderPass& pass, EErrorCode& status) {
  CFolderNode& folder = pass.folder;
  CBackupOption& options = pass.options;
  const CCopyOption& copy = options.m_copyOption;
  const int64_t partSize = options.m_partSize;
  int32_t place = 0, compressed = 0;
  bool plain = true;
  transactionSettings(options, place, plain, compressed);
  CTransactionJournal transaction(place, plain, compressed);
  const TString title("Upload transaction for folder %s", folder.m_sourcePath.c_str());
  TString report = title;
  SPackLists lists(pass.source);
  TToZipFileList pending;
  TString templateName;
  int64_t packBytes = 0, transactionBytes = 0;

  auto flushPending = [&](EErrorCode& st) {
    if (pending.isEmpty()) return;
    int64_t packed = 0;
    uploadPack(pass, {transaction, report}, templateName, pending, lists, packed, st);
    pending.removeAll();
    // Cleared so that the next pack is named after the first folder added to it.
    templateName = TString();
    transactionBytes += packed;
  };
  auto commitNow = [&](EErrorCode& st) {
    commit(pass, transaction, lists, report, st);
    report = title;
    transactionBytes = 0;
  };

  for (CFileSystemNode* child : nodesInOrder(folder.m_nodes)) {
    CFileSystemNode& node = *child;
    if (node.m_node.type != node_folder || node.m_state.excluded) continue;
    if (node.m_state.state != node_waitingforupload && node.m_state.state != node_current) continue;
    const bool packedFolder = (node.m_file.flags & kFilePackedFolder) != 0;
    const TString path = appendPath(folder.m_sourcePath, node.m_name);
    // A folder already packed is analysed in every run, estimates included, because changes inside
    // it are found here. A new one needs the option, a waiting state and the size test, and is not
    // considered in an estimate.
    bool eligible = packedFolder;
    if (!eligible && !options.m_bestimate && copy.m_bsmallFoldersInZips && node.m_state.state == node_waitingforupload)
      eligible = isSmallFolderBySize(pass.sizes, path);
    if (!eligible) continue;

    SSmallFolderScan scan{pass.matchList, options, pass.source, pass.feedback, {}, {}};
    analyzeSmallFolder(path, node.m_node, node.m_children, node.m_name, scan, status);
    // Recorded before the status test, so skipped items count even when the analysis fails.
    if (scan.m_bskipped) pass.skippedItems = true;
    if (status.isFailure()) return;
    TToZipFileList& items = scan.m_entries;
    int64_t& total = scan.m_packSize;
    TPackMap& notes = scan.m_packs;
    if (scan.m_bchanged) {
      folder.m_changeText = TString("small folder %s changed", path.c_str());
      folder.m_bchanged = true;
    }
    // Moving replaced packs to the history goes into the same transaction as the new zips, so both
    // are committed together unless a flush commits in between. Each moved pack counts 128 bytes
    // towards the transaction.
    moveZipsToHistory(folder, transaction, notes, report, pass.listener, options, status);
    if (status.isFailure()) return;
    transactionBytes += 128 * static_cast<int64_t>(notes.count());
    // A waiting folder needs an entry for itself, counted at 128 bytes; one that is already
    // current adds only its changed items. With a part size of 1000, a waiting folder with 900
    // bytes of items reaches 1028 and is too big, while a current one still fits.
    const bool withSelf = node.m_state.state == node_waitingforupload;
    if (withSelf) total += 128;

    if (total <= partSize) {
      // Nothing new to pack is told by the entries, not by their bytes: a file that became empty adds
      // nothing to the pack's size, yet it must go into a pack like any other changed item.
      if (items.isEmpty() && !withSelf) continue;
      if (templateName.isEmpty()) templateName = node.m_name;
      // The folder's own entry goes in ahead of its items and has no folderInPack, which puts it
      // at the top of the zip.
      if (withSelf) {
        SToZipFile& self = pending.addTail()->m_element;
        self.path = path;
        self.type = node_folder;
        self.node = &node;
        self.size = 0;
      }
      for (SToZipFile& item : items) {
        SToZipFile& entry = pending.addTail()->m_element;
        entry.path = item.path;
        entry.folderInPack = item.folderInPack;
        entry.type = item.type;
        entry.node = item.node;
        entry.size = item.size;
      }
      packBytes += total;
      logMessage(kTraceInner, "small folder %s to zip template name %s", path.c_str(), templateName.c_str());
      // Tested after adding, so a pack can exceed the part size: totals of 400, 500 and 300
      // against a limit of 1000 are flushed together at 1200. As each total is at most the part
      // size, the sum stays within twice that.
      if (packBytes > partSize) {
        flushPending(status);
        if (status.isFailure()) return;
        if (transactionBytes > partSize) {
          commitNow(status);
          if (status.isFailure()) return;
        }
        packBytes = 0;
      }
      continue;
    }

    if (!packedFolder) {
      // A new folder too big for a pack: uploaded as an ordinary folder.
      node.m_children.removeAll();
      continue;
    }

    // A packed folder that outgrew the part size becomes an ordinary folder again.
    flushPending(status);
    if (status.isFailure()) return;
    packBytes = 0;
    // Commits what was gathered so far before the folder is converted. The flush has given the
    // pending nodes their new pack name, which the count of items left in the old pack depends on.
    commitNow(status);
    if (status.isFailure()) return;
    reuploadOutgrownPack(pass, node, path, total, title, status);
    if (status.isFailure()) return;
  }
  // Packs the remainder, then commits even if nothing was pending, since the transaction may hold
  // history moves or zips from earlier flushes.
  flushPending(status);
  if (status.isFailure()) return;
  commitNow(status);
  if (status.isFailure()) return;
  status.clear();
}
