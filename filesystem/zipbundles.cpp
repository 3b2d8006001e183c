/*
 * Packs a list of files, folders and links into one new ZIP archive in a temporary folder, or only
 * totals them for an estimate. The packing path calls begin once, pack for each item in list
 * order, and finish once, stopping at the first false. File data moves twice: from the source to a
 * staging file on the local disk, then from there into the archive, where it is hashed. Records,
 * vanished owners and the running total go straight into the caller's bundle, so they are filled
 * while the packing is still under way.
 */
#include "filesystem/zipbundles.h"

#include <memory>

#include "filesystem/CArchiveFileSystem.h"
#include "filesystem/CLocalFileSystem.h"
#include "filesystem/filecopy.h"
#include "filesystem/nodequeries.h"
#include "foundation/pathutil.h"
#include "platform/paths.h"

namespace zipbundle {

namespace {

constexpr const char* kPrefix = "cannot copy zip files, ";
constexpr const char* kTemplate = "/tmp/uploadzipXXXXX";
constexpr const char* kArchiveName = "upload.zip";
// What a folder or a link counts for in the totals and records.
constexpr int64_t kNodeBytes = 0x80;

// What the test after a failure decided.
enum EChange { change_none, change_vanished, change_abort };

// The packing of one call: the archive, the local file system of the temporary files, and the
// clean-up of both.
class CZipPacker {
 public:
  // Keeps references to the caller's two lists, so both must outlive the packer; the source,
  // calculator and feedback pointers are only borrowed.
  CZipPacker(CBaseFileSystem* source, list<SZippedFile>& zipped, list<void*>& vanished, CCalculate* calculator,
             COperationFeedback* feedback)
      : m_pSource(source), m_zipped(zipped), m_vanished(vanished), m_pCalculator(calculator), m_pFeedback(feedback) {}

  // Makes the temporary folder and opens the archive in it.
  bool begin(TString& tmpFolder, TString& archivePath, EErrorCode& status) {
    m_local.tmpFolder(TString(platform::temporaryTemplate(kTemplate).c_str()), tmpFolder, status);
    if (status.isFailure()) {
      status.addPrefix(kPrefix);
      return false;
    }
    // Remembered before the archive is made, because discard removes the folder only when this
    // path is set; a failure in the next steps would otherwise leave it behind.
    m_tmpFolder = tmpFolder;
    archivePath = appendPath(tmpFolder, TString(kArchiveName));
    m_zip.reset(createArchiveFileSystem(status));
    if (status.isSuccess()) m_zip->openArchive(archivePath, false, status);
    if (status.isFailure()) {
      abort(status);
      return false;
    }
    return true;
  }

  // Packs one item (position i in the input list). False ends the packing (status filled, everything
  // removed).
  bool pack(const SToZipFile& item, int i, int64_t& totalBytes, EErrorCode& status) {
    const TString entryPath = appendPath(item.zipFolder, lastPathComponent(item.sourcePath));
    // The input position keeps staging names apart: a/x.txt at position 0 and b/x.txt at position
    // 1 become file0 and file1.
    const TString stagingPath = appendPath(m_tmpFolder, TString("file%i", i));

    // The record is appended first and filled in place, since its SSha256 cannot be copied. It
    // must stay the tail until this item is done, because changeTest takes it back with
    // removeTail.
    SZippedFile& record = m_zipped.addTail()->m_element;
    record.hash.m_mode = 1;
    record.owner = item.owner;
    record.type = item.type;
    record.sourcePath = item.sourcePath;
    record.size = 0;
    SAttributes attributes;
    m_pSource->getAttr(item.sourcePath, attributes, status);
    record.attributes = attributes.attributes;
    // Once an item has vanished, its record is gone from the list and the reference dangles, so
    // pack must return without touching it. True lets the caller go on with the next item.
    switch (changeTest(item, status)) {
      case change_abort: return abort(status);
      case change_vanished: return true;
      case change_none: break;
    }

    switch (item.type) {
      case node_link:
        record.size = kNodeBytes;
        totalBytes += kNodeBytes;
        record.zipFolder = item.zipFolder;
        return true;

      case node_folder: {
        bool alreadyExisted = false;
        m_zip->createFolder(entryPath, alreadyExisted, status);
        if (status.isFailure()) return discard();
        record.size = kNodeBytes;
        totalBytes += kNodeBytes;
        record.zipFolder = item.zipFolder;
        return true;
      }

      case node_file: {
        int64_t noProgress = kCopyProgressNone;
        bool endOfFile = false;
        int64_t bytes = 0;
        SSha256 stagingHash;  // mode 0: nothing hashed while staging
        // Staging fixes the content and its length before the archive sees it, so a source that
        // changes later cannot alter what is stored.
        copyFileBetween(m_pSource, &m_local, item.sourcePath, stagingPath,
                        {.m_overwrite = true,
                         .m_progressAmount = &noProgress,
                         .m_endOfFile = &endOfFile,
                         .m_bytesDone = &bytes,
                         .m_hash = &stagingHash,
                         .m_calculator = m_pCalculator,
                         .m_feedback = m_pFeedback},
                        status);
        // The item can also disappear or change type during the copy, so the same test runs again
        // here.
        if (status.isFailure()) {
          switch (changeTest(item, status)) {
            case change_abort: return abort(status);
            case change_vanished: return true;
            case change_none: break;
          }
        }
        // The end-of-file flag is checked apart from the status, so a copy that reports no failure
        // but stopped short is not recorded as complete.
        if (!endOfFile) return abortWith(status, "cannot copy zip files,(not finished) ");
        record.size = bytes;
        record.zipFolder = item.zipFolder;
        totalBytes += bytes;

        bool stored = false;
        int64_t storedBytes = 0;
        // The size given is the count just staged, not item.size, which may be -1 or out of date.
        // With mode 1 in record.hash, the digests cover the bytes read from the staging file.
        copyFileBetween(&m_local, m_zip.get(), stagingPath, entryPath,
                        {.m_knownSize = bytes,
                         .m_progressAmount = &noProgress,
                         .m_endOfFile = &stored,
                         .m_bytesDone = &storedBytes,
                         .m_hash = &record.hash,
                         .m_calculator = m_pCalculator,
                         .m_feedback = m_pFeedback},
                        status);
        if (status.isFailure()) return abort(status);
        if (!stored) return abortWith(status, "cannot copy zip files,(not finished1) ");
        // Removed before the next item, so that staged copies do not pile up on the disk beside
        // the archive.
        m_local.deleteFile(stagingPath, true, status);
        if (status.isFailure()) return abort(status);
        return true;
      }

      default:
        status.setFailuref("cannot place node type %s to zip", nodeTypeName(item.type).c_str());
        // Goes through discard, not abort, so this message is reported without kPrefix.
        return discard();
    }
  }

  // Completes the archive.
  void finish(EErrorCode& status) {
    // Here the result of destroy counts, unlike in discard: an archive that could not be completed
    // is a failure of the whole call, and the folder goes with it.
    m_zip->destroy(status);
    if (status.isFailure()) {
      EErrorCode scratch;
      m_local.deleteNode(m_tmpFolder, false, scratch);
      status.addPrefix(kPrefix);
      return;
    }
    status.clear();
  }

 private:
  // After a failure (a level other than 0, 1 and 0x10): is the item still what it was?
  EChange changeTest(const SToZipFile& item, EErrorCode& status) {
    if (status.m_level == EErrorCode::levelSuccess || status.m_level == EErrorCode::levelNote ||
        status.m_level == EErrorCode::levelStopped)
      return change_none;
    SNode node;
    bool exists = false;
    EErrorCode answer;
    // The answer has a status of its own, so the failure that led here is kept unless the item
    // proves to have changed.
    m_pSource->statNodeForced(item.sourcePath, node, exists, true, answer);
    if (answer.isFailure()) {
      status.add(answer);
      return change_abort;
    }
    // An item still of its type means the failure was a real one, so the packing ends.
    if (node.type == item.type) return change_abort;
    m_zipped.removeTail();
    m_vanished.addTail(item.owner);
    // The change explains the failure, so it is dropped and the next item starts with a clear
    // status.
    status.clear();
    return change_vanished;
  }

  // Removes the archive and the temporary folder; the status stays as it is.
  bool discard() {
    EErrorCode scratch;
    // The archive is closed before its folder is deleted. Both tests matter when begin fails early
    // and there is no archive yet.
    if (m_zip) m_zip->destroy(scratch);
    if (!m_tmpFolder.isEmpty()) m_local.deleteNode(m_tmpFolder, false, scratch);
    return false;
  }
  bool abort(EErrorCode& status) {
    discard();
    status.addPrefix(kPrefix);
    return false;
  }
  bool abortWith(EErrorCode& status, const char* message) {
    discard();
    // Replaces the status, whereas abort keeps the cause and puts kPrefix in front of it.
    status.setFailure(message);
    return false;
  }

  CBaseFileSystem* m_pSource;
  list<SZippedFile>& m_zipped;
  list<void*>& m_vanished;
  CCalculate* m_pCalculator;
  COperationFeedback* m_pFeedback;
  CLocalFileSystem m_local;
  std::unique_ptr<CArchiveFileSystem> m_zip;  // the program's archive back-end, made by begin
  TString m_tmpFolder;
};

}  // namespace

void uploadFilesAsZip(CBaseFileSystem* source, const list<SToZipFile>& items, bool listOnly, CCalculate* calculator,
                      COperationFeedback* feedback, SZipBundle& made, EErrorCode& status) {
  list<SZippedFile>& zipped = made.m_zipped;
  list<void*>& vanished = made.m_vanished;
  int64_t* totalBytes = &made.m_totalBytes;
  int64_t total = 0;
  // Emptied before the two modes part, so results of an earlier call never mix with this one.
  zipped.removeAll();
  vanished.removeAll();
  if (totalBytes) *totalBytes = 0;

  if (listOnly) {
    for (const SToZipFile& item : items) {
      SZippedFile& record = zipped.addTail()->m_element;
      record.sourcePath = item.sourcePath;
      record.zipFolder = item.zipFolder;
      record.type = item.type;
      // The record keeps the size as given, even -1; only the total adjusts it. Files of 1000 and
      // -1 bytes, one folder and one link give 1000 + 0 + 128 + 128 = 1256.
      record.size = item.size;
      record.owner = item.owner;
      if (item.type == node_file)
        total += item.size > 0 ? item.size : 0;
      else if (item.type == node_folder || item.type == node_link)
        total += kNodeBytes;
    }
    if (totalBytes) *totalBytes = total;
    status.clear();
    return;
  }

  CZipPacker packer(source, zipped, vanished, calculator, feedback);
  if (!packer.begin(made.m_tmpFolder, made.m_archivePath, status)) return;
  int i = 0;
  for (const SToZipFile& item : items) {
    // The position advances for vanished items too, so it always matches the input list.
    const bool packed = packer.pack(item, i++, total, status);
    // Written after each item, before the result is tested, so the caller sees the running total
    // even when the packing ends early.
    if (totalBytes) *totalBytes = total;
    if (!packed) return;
  }
  packer.finish(status);
}

}  // namespace zipbundle
