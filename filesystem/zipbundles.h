// Bundles of small files: many small items of one folder packed into one ZIP archive on the local disk,
// which the backup then stores as one body instead of one per item. The archive is written through the
// program's archive back-end (filesystem/CArchiveFileSystem.h); without one registered, packing fails
// ("cannot copy zip files, cannot make an archive: ...").
//
// uploadFilesAsZip copies each item from the source file system into a new archive (deflate) named
// "upload.zip" in a new folder made from "/tmp/uploadzipXXXXX", and records for each item what was
// stored: its size, its attributes and the SHA-256 digests of the stored bytes. An item that is gone,
// or is no longer of its type, by the time it is packed is reported as vanished instead. Each file is
// first staged in the temporary folder as "file<i>" (i: its position in the input list) and removed
// again once it is in the archive. For an estimate the function only lists the items with the sizes
// the caller already knows.
//
// Threads: runs on the calling thread; its temporary folder is private to the call.
#pragma once

#include <cstdint>

#include "foundation/CCalculate.h"
#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "foundation/list.h"
#include "foundation/map.h"

class CBaseFileSystem;
class COperationFeedback;

// The bundle's own item records live in a namespace: the node tree has pack records of the same names
// with other members, and both end up in one program.
namespace zipbundle {

// One item to pack.
struct SToZipFile {
  TString sourcePath;  // the item's path on the source file system
  TString zipFolder;   // the folder inside the archive that receives it
  uint8_t type = 0;    // ENodeType: 1 file, 2 folder, 3 link
  void* owner = nullptr;  // the caller's record of the item, handed back unchanged
  int64_t size = -1;      // the size the caller knows, -1 when none; used when only listing
  SSha256 hash;           // not used here
};

// One packed (or, when only listing, listed) item.
struct SZippedFile {
  TString sourcePath;  // copied from the item
  TString zipFolder;   // copied from the item
  uint8_t type = 0;    // copied from the item
  // The bytes stored for a file, 0x80 for a folder or a link; the item's size when only listing.
  int64_t size = 0;
  map<TString, TString> attributes;          // the item's attributes on the source (getAttr)
  map<TString, TString> otherAttributes;     // left empty
  SSha256 hash;  // mode 1: the digests of the file's bytes as they went into the archive
  void* owner = nullptr;  // copied from the item
};

// What uploadFilesAsZip made.
struct SZipBundle {
  // One record per packed item, in list order (emptied first).
  list<SZippedFile> m_zipped;
  // The owner of every item that was gone, or had become another type, when it was packed (emptied first).
  list<void*> m_vanished;
  TString m_tmpFolder;        // the temporary folder
  TString m_archivePath;      // m_tmpFolder + "/upload.zip"
  int64_t m_totalBytes = 0;   // the bytes recorded (set to 0 first)
};

// Packs `items` into a new archive, or only lists them, into `made`.
//   source: the file system the items are read from.
//   listOnly: nothing is made or copied; each item gives a record with its own size, and the total is
//     the sum of the files' sizes (a negative, unknown size counts as 0) plus 0x80 for each folder and
//     link.
//   calculator: the hash engine for the digests (null: the process-wide one); feedback: stop questions
//     and retry messages of the copies (may be null).
// In the archive a file or folder is stored under zipFolder joined with the last component of its
// source path; a link is recorded (size 0x80) but gets no entry. No progress is reported.
// On success the archive and its folder belong to the caller, who uploads the archive and deletes the
// folder. On failure both are removed (the status says why: "cannot copy zip files, ..." in front of the
// cause; "cannot copy zip files,(not finished) " when a source copy did not reach the source's end,
// "cannot copy zip files,(not finished1) " when the copy into the archive did not; "cannot place node
// type %s to zip" for an item that is not a file, folder or link, with its type's display text).
void uploadFilesAsZip(CBaseFileSystem* source, const list<SToZipFile>& items, bool listOnly, CCalculate* calculator,
                      COperationFeedback* feedback, SZipBundle& made, EErrorCode& status);

}  // namespace zipbundle
