/*
 * Gathers the items of one zip pack from a node tree and takes that pack apart again in a target
 * file system. The gathering fixes the pack's name at the first waiting node it meets and leaves a
 * list of records; the download fetches the pack into a temporary folder through a transaction,
 * opens it as an archive and creates the records' items in list order. Each record carries a node
 * pointer and a hash through these steps, so the node tree must stay in place until the download
 * returns. Parent folders' times are noted before the first write into them and put back after the
 * last one.
 */
#include "engine/passes/packdownload.h"

#include <cstdlib>
#include <memory>

#include "engine/format/storageformat.h"
#include "engine/kit/CBackupOption.h"
#include "engine/txn/CTransactionJournal.h"
#include "engine/records/CFolderNode.h"
#include "filesystem/CArchiveFileSystem.h"
#include "filesystem/CBaseFileSystem.h"
#include "filesystem/CUnixFileSystem.h"
#include "filesystem/filecopy.h"
#include "filesystem/nodeoperations.h"
#include "filesystem/nodequeries.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"
#include "platform/paths.h"

namespace {

// An absent key and an empty value both give `missing`. Other text is read as base 10 with no
// check of where the number ends, so "12x" gives 12 and "x" gives 0, not `missing`.
int64_t decimalAttribute(const map<TString, TString>& attributes, const char* key, int64_t missing) {
  const TString* value = attributes.lookup(TString(key));
  if (!value || value->isEmpty()) return missing;
  return static_cast<int64_t>(strtoll(value->c_str(), nullptr, 10));
}

// Order counts, as digest i belongs to piece i. Each expected digest must be 32 bytes long, the
// size of a raw SHA-256, so a shortened or empty one in a record never passes as a match.
bool sameDigests(const array<TString>& expected, const array<TString>& got) {
  if (expected.count() != got.count()) return false;
  for (uint64_t i = 0; i < expected.count(); ++i)
    if (expected[i].length() != 32 || !expected[i].equalBytes(got[i])) return false;
  return true;
}

// The local temporary folder of one download; removed with everything in it when the scope ends.
class CDownloadFolder {
 public:
  CDownloadFolder() { m_local.setup(CStorageLocation("/"), TString(""), TString("")); }
  // An empty m_path means that no folder was made (an estimate, or a failed make), and then
  // nothing may be deleted, since the file system is rooted at "/". Clean-up failures are dropped:
  // a destructor has no status to hand them to.
  ~CDownloadFolder() {
    EErrorCode ignored;
    if (!m_path.isEmpty()) m_local.deleteNode(m_path, false, ignored);
    m_local.destroy(ignored);
  }
  // The path is kept only on success, so the destructor deletes nothing but a folder created here.
  void make(EErrorCode& status) {
    TString made;
    m_local.tmpFolder(TString(platform::temporaryTemplate("/tmp/uploadzipXXXXX").c_str()), made, status);
    if (status.isSuccess()) m_path = made;
  }
  CUnixFileSystem m_local;
  TString m_path;
};

// What a pack's items are taken out into: the target file system, whether present items are replaced,
// the hash engine and the feedback, and the times of the parent folders touched so far.
struct SUnpackTarget {
  CBaseFileSystem* m_pTarget;
  bool m_breplace;
  CCalculate* m_pHashEngine;
  COperationFeedback* m_pFeedback;
  // Folder path to its "attr_mtime" before the first item was made in it; -1 when the target gave
  // no such attribute.
  map<TString, int64_t> m_folderTimes;
};

// One item taken out of the archive into the target.
void unpackItem(CArchiveFileSystem& zip, SZippedFile& item, SUnpackTarget& unpack, EErrorCode& status) {
  CBaseFileSystem* target = unpack.m_pTarget;
  map<TString, int64_t>& folderTimes = unpack.m_folderTimes;
  const bool replace = unpack.m_breplace;
  CCalculate* hashEngine = unpack.m_pHashEngine;
  COperationFeedback* feedback = unpack.m_pFeedback;
  const TString entry = appendPath(item.folderInPack, item.name);
  TString parent = parentFolder(item.path);
  // An item directly below the root has an empty parent path, which is no usable key or path for
  // getAttr.
  if (parent.isEmpty()) parent = "/";
  // The time must be read before the item is made, because making it changes the folder's time.
  // With /t/a and /t/b, the first item records 100 for /t; the second finds the entry and does not
  // replace 100 with the time that creating /t/a left behind.
  if (!folderTimes.contains(parent)) {
    SAttributes present;
    target->getAttr(parent, present, status);
    if (status.isFailure()) {
      status.addPrefix("cannot unzip files, ");
      return;
    }
    folderTimes[parent] = decimalAttribute(present.attributes, "attr_mtime", -1);
  }
  switch (item.type) {
    case node_link: {
      const TString* linkTarget = item.attributes.attributes.lookup(TString("attr_linktarget"));
      const int32_t options =
          static_cast<int32_t>(decimalAttribute(item.attributes.attributes, "attr_linkoptions", 0));
      const TString made = linkTarget ? *linkTarget : TString("");
      target->createLink(item.path, made, options, status);
      // The link a killed restore made (its time lost with a power cut) stays and gets its attributes.
      if (status.isFailure() && isSameLinkAt(target, item.path, made, options)) status.clear();
      break;
    }
    case node_folder: {
      // Whether the folder was there already makes no difference: it gets the packed attributes
      // either way.
      bool existed = false;
      target->createFolder(item.path, existed, status);
      break;
    }
    case node_file: {
      bool endOfFile = false;
      int64_t done = 0;
      // The record's hash is filled by this copy and finished only in downloadPack, once all items
      // are unpacked.
      item.hash.reset();
      item.hash.m_mode = 2;
      copyFileBetween(&zip, target, entry, item.path,
                      {.m_overwrite = replace,
                       .m_endOfFile = &endOfFile,
                       .m_bytesDone = &done,
                       .m_hash = &item.hash,
                       .m_calculator = hashEngine,
                       .m_feedback = feedback},
                      status);
      // A copy may stop short and still report success; without this test a truncated file would
      // get its attributes and count as restored.
      if (status.isSuccess() && !endOfFile) {
        status.setFailuref("cannot copy unzip files,(not finished) %s", entry.c_str());
        return;
      }
      // From here the size is the number of bytes copied, no longer the recorded one. The length
      // check in downloadPack depends on this.
      if (status.isSuccess()) item.size = done;
      break;
    }
    default:
      status.setFailure("unzip files Tessaly Internal error");
      return;
  }
  if (status.isFailure()) {
    status.addPrefix("cannot unzip files, ");
    return;
  }
  // A folder whose time an earlier item recorded keeps that time, not the one packed with it.
  SAttributes attributes;
  attributes.attributes = item.attributes.attributes;
  attributes.extendedAttributes = item.attributes.extendedAttributes;
  const int64_t* recorded = folderTimes.lookup(item.path);
  if (recorded) setMtimeAttribute(attributes.attributes, *recorded);
  // Attributes come after the content, since writing a file's bytes would move its modification
  // time again.
  setAttrOwnerOptional(target, item.path, attributes, feedback, status);
  if (status.isFailure()) status.addPrefix("cannot unzip files, ");
}

}  // namespace

// The storage folder is passed on unchanged because a pack holds items of a whole subtree but lies
// in one storage folder.
SPackPlace SPackPlace::below(const TString& name) const {
  return {appendPath(m_sourceFolder, name), m_storageFolder, appendPath(m_targetFolder, name),
          appendPath(m_folderInPack, name)};
}

// Works level by level: first all items of this folder, then its sub-folders. A waiting folder's
// record thus stands before those of its content, and downloadPack, which follows the list,
// creates the folder before anything inside it.
void collectZipDownloadContent(const SPackPlace& place, TNodeMap& children, TZippedFileList& items,
                               TString& packName, TString& report, EErrorCode& status) {
  const TString& folderInPack = place.m_folderInPack;
  for (auto& entry : children) {
    CFileSystemNode& node = entry.m_value;
    if (node.m_state.excluded || node.m_state.state != node_waitingforupload) continue;
    // With packName "p1", a file naming "p2" is left for another call, while a folder is taken
    // whatever pack it names. Taken nodes become node_current in downloadPack, so a later
    // gathering does not meet them again.
    if (!packName.isEmpty() && node.m_fileSystemName != packName && node.m_node.type != node_folder) continue;
    if (packName.isEmpty()) {
      packName = node.m_fileSystemName;
      report += TString("\n\tDownload zip %s with content:", appendPath(place.m_storageFolder, packName).c_str());
    }
    report += TString("\n\t\tRetrieve %s %s", nodeTypeName(node.m_node.type).c_str(),
                      appendPath(folderInPack, node.m_name).c_str());
    SZippedFile& item = items.addTail()->m_element;
    item.name = node.m_name;
    item.type = node.m_node.type;
    item.attributes.attributes = node.m_attributes.attributes;
    item.attributes.extendedAttributes = node.m_attributes.extendedAttributes;
    item.node = &node;
    item.size = node.m_node.size;
    item.path = appendPath(place.m_targetFolder, node.m_name);
    item.folderInPack = folderInPack;
    item.sourcePath = appendPath(place.m_sourceFolder, node.m_name);
  }
  for (auto& entry : children) {
    CFileSystemNode& node = entry.m_value;
    // Folders that are already current are searched too, as waiting items may lie below them.
    if (node.m_node.type != node_folder || node.m_state.excluded ||
        (node.m_state.state != node_waitingforupload && node.m_state.state != node_current))
      continue;
    collectZipDownloadContent(place.below(node.m_name), node.m_children, items, packName, report, status);
    if (status.isFailure()) return;
  }
  status.clear();
}

// Nodes turn to node_current only in the last loop, so a failed fetch or unpacking leaves them
// waiting.
void downloadPack(const SRunContext& run, CFolderNode& folder, const TString& packPath, TZippedFileList& items,
                  const TString& report, ITransOperListener* listener, EErrorCode& status) {
  COperationFeedback* feedback = run.m_feedback;
  CBaseFileSystem* target = run.m_local;
  const CBackupOption& options = *run.m_option;
  CCalculate* hashEngine = run.m_hashEngine;
  COperationFeedback& fb = feedbackOr(feedback);
  const bool estimate = options.m_bestimate;
  const bool verifyOnly = (target->capabilities() & fs_nullstorage) != 0;

  // The pack is encrypted when its items were stored so.
  bool encrypted = false;
  list<SZipNode> counted;
  for (SZippedFile& item : items) {
    // One encrypted item is enough to treat the whole pack as encrypted, because the pack is read
    // as a single body with one cipher.
    if (item.node && (item.node->m_file.flags & kFileEncrypted)) encrypted = true;
    SZipNode& packed = counted.addTail()->m_element;
    packed.m_path = item.sourcePath;
    packed.m_type = static_cast<ENodeType>(item.type);
    // Only files count with their size; a 1000-byte file and a link enter the list as 1000 and
    // 128.
    packed.m_size = item.type == node_file ? item.size : 128;
  }
  const SEncryptionParams encryption = bodyReadCipher(options.m_encryptionKey, encrypted, packPath);

  // Declared before the transaction, hence destroyed after it: the journal's folder outlives the
  // transaction that uses it.
  CDownloadFolder download;
  if (!estimate) {
    download.make(status);
    if (status.isFailure()) {
      status.addPrefix("cannot copy zip files, ");
      return;
    }
    if (!report.isEmpty()) fb.messagef(kLevelAlways, "%s", report.c_str());
  }
  for (const SZippedFile& item : items) {
    if (verifyOnly)
      fb.progressf("verify %s", -1, abbreviatePath(item.sourcePath, 5).c_str());
    else
      fb.progressf("copy %s -> %s", -1, abbreviatePath(packPath, 2).c_str(), abbreviatePath(item.path, 2).c_str());
  }

  // The pack's own transaction keeps its journal in the download folder ("rnodes." names).
  CTransactionJournal transaction(journalplace_folder, isPlainNodesMode(options.m_nodesMode),
                                  isCompressedNodesMode(options.m_nodesMode) ? 1 : 0);
  SUploadItem pack;
  pack.m_sourcePath = packPath;
  pack.m_target = TString("download.zip");
  pack.m_encryption = encryption;
  pack.m_copyFlag = options.m_restoreOption.m_breplace;
  pack.m_digestMode = 2;
  transaction.addUploadZip(pack, &counted, listener, status);
  if (status.isFailure()) return;
  const uint32_t noVerify = 0;
  // The fetch reads the storage and writes the download folder.
  SRunContext fetch = run;
  fetch.m_local = run.m_storage;
  fetch.m_storage = &download.m_local;
  transaction.execute(fetch, download.m_path, TString(), &noVerify, &folder.m_transactionStat, estimate, status);
  if (status.isFailure()) return;

  if (!estimate) {
    std::unique_ptr<CArchiveFileSystem> archive(createArchiveFileSystem(status));
    if (status.isFailure()) return;
    CArchiveFileSystem& zip = *archive;
    zip.openArchive(appendPath(download.m_path, "download.zip"), true, status);
    if (status.isFailure()) return;
    SUnpackTarget unpack{target, options.m_restoreOption.m_breplace, hashEngine, feedback, {}};
    // A failure breaks out instead of returning, so that the archive is still closed below.
    for (SZippedFile& item : items) {
      unpackItem(zip, item, unpack, status);
      if (status.isFailure()) break;
    }
    const map<TString, int64_t>& folderTimes = unpack.m_folderTimes;
    // Unpacking changed the parents' times: each gets back the time it had (or was given).
    if (status.isSuccess()) {
      for (const auto& entry : folderTimes) {
        if (entry.m_value == -1) continue;
        SAttributes attributes;
        // The attributes are read afresh and only the time is replaced, so whatever the unpacking
        // set on the folder is written back as it is.
        target->getAttr(entry.m_key, attributes, status);
        if (status.isFailure()) break;
        setMtimeAttribute(attributes.attributes, entry.m_value);
        target->setAttr(entry.m_key, attributes, status);
        if (status.isFailure()) break;
      }
      if (status.isFailure()) status.addPrefix("cannot unzip files, ");
    }
    // Closing has its own status so that it cannot cover the outcome of the unpacking.
    EErrorCode closed;
    zip.destroy(closed);
    if (status.isFailure()) return;
  }

  for (SZippedFile& item : items) {
    if (!item.node) continue;
    item.node->m_state.state = node_current;
    // An estimate copied nothing, and folders and links have no body, so there is nothing to
    // compare.
    if (estimate || item.type != node_file) continue;
    array<TString>* digests = nullptr;
    item.hash.finish(digests, status);
    if (status.isFailure()) return;
    // An empty file has no digests to compare: the entry's length is checked for every file, so a
    // record that names an entry holding other bytes than it records (an old version's) is caught.
    const array<TString>& expected = item.node->m_file.pieceHashes;
    const bool sameLength = item.size == item.node->m_node.size;
    // A record of 0 bytes without digests passes when 0 bytes were copied and is reported when the
    // entry held 5. Where digests are expected, a null result from finish counts as a mismatch.
    if (sameLength && (expected.count() == 0 || (digests && sameDigests(expected, *digests)))) continue;
    const TString entry = withoutLeadingSlash(appendPath(item.folderInPack, item.name));
    const TString storageItem = appendPath(packPath, entry);
    fb.messagef(kLevelAlways,
                verifyOnly ? "FAILED: file %s(%s) checksum is INVALID" : "file %s(%s) restored but sha256 checksum is INVALID",
                storageItem.c_str(), item.sourcePath.c_str());
    fb.addEvent(folder.m_sourcePath, TString("file %s(%s) is broken, sha256 checksum is INVALID", storageItem.c_str(),
                                             item.sourcePath.c_str()));
  }
  // A broken file is told by message and event only; the call itself still succeeds.
  status.clear();
}
