// One ZIP archive on the local disk, presented as a storage so that the generic copies can pack files
// into an archive or take them out of one (the small-file bundles of a backup, the saved configuration,
// zipped run logs): the program's archive back-end (filesystem/CArchiveFileSystem.h), registered at
// program start with registerZipFileSystem.
//
// It is never made from a storage URL. A user constructs it (or createArchiveFileSystem does), attaches an archive with `openArchive`
// either for writing or for reading (never both), copies, and calls `destroy`.
//   - Writing streams into the archive file: `createFolder` writes a folder entry at once; a file is
//     opened, declared with `setStatNode` (type, size, time), written and closed, one file at a time.
//     The entry's header goes out with the first `writeFile`, so a file needs at least one (possibly
//     empty) `writeFile` to be stored. Bytes past the declared size are dropped. Stored files get mode
//     0644, folders 0755; no other attribute is kept. Only a successful `destroy` finishes the archive.
//     The archive file itself is created with mode 0600 (it may hold settings with passwords).
//   - Reading loads the whole archive into an in-memory tree when it is attached; every later call is
//     answered from that tree, and any number of files and listings may be open. Nothing written through
//     this object enters the tree.
//
// Paths address the tree component by component: a leading "/" is optional, a trailing "/", empty
// components and "." components are ignored, and "/" or "" is the root. An archive entry whose name has a
// ".." component (or names the root without being a folder) fails the load, so nothing taken out of an
// archive lands outside its folder. When writing, the path given to `openFile` or `createFolder` becomes
// the entry's name unchanged.
//
// Differences from the storage interface's documentation:
//   - `statNode` of a missing path fails ("cannot find %s"), with type 0 and exists false.
//   - `createFolder` always reports alreadyExisted false and needs an archive attached for writing.
//   - `openFile`: overwrite and forced are not looked at; the start position must be -1; no append.
//     In write mode the handle is always 0 (one open file); in read mode two handles on the same file
//     share one read position, and opening the file again rewinds it.
//   - Folders, parent folders the archive names only implicitly (type 0, time 0, device -1), symbolic
//     links and special entries (type 0, no content) can all be opened as files of 0 bytes.
//   - `createLink`, `setAttr` succeed and store nothing; `statLinkTarget`, `getAttr` succeed and leave
//     their outputs as they were.
//   - `destroyThread` and `closeHandles` are refused with texts of their own; `seekFile`, `copyFile`,
//     deleting, renaming, `getMountPoints`, `statMountPoint`, `truncateFile`, `tmpFolder` and `ready`
//     are the root's refusals in the plain wording ("operation is not supported").
//
// Names: the archive library hands names back in Unicode's composed form (NFC), so a name written
// decomposed (NFD) is read back composed.
//
// Threads: one thread uses an object at a time (only the handle tables have locks); every user builds
// its own object.
#pragma once

#include <cstdint>
#include <vector>

#include "filesystem/CArchiveFileSystem.h"
#include "foundation/CAutoRefPtr.h"
#include "foundation/CHandleStorage.h"

struct archive;
struct archive_entry;

// An open folder listing: the listed folder's path and how many names were returned so far.
struct CZipFolderHandle {
  TString m_path;
  int32_t m_nIndex = 0;
};

class CZipFileSystem : public CArchiveFileSystem {
 public:
  // One node of the tree of a loaded archive.
  struct SEntry {
    map<TString, SEntry> children;  // keyed by one name component
    SNode node;                     // a node made on the way to a deeper name: type 0, time 0, size 0, device -1
    TString data;                   // the whole content of a file (any bytes)
    int64_t position = 0;           // read position, shared by every handle open on this entry
  };

  // The most bytes one archived file may hold when it is read into memory.
  static constexpr int64_t kMaxEntrySize = 0x7FFFFFEF;
  // The most bytes all files of one archive may hold together when it is read into memory. The
  // archives this system reads (small-file bundles, the saved configuration, zipped run logs) stay far
  // below it; an archive whose entries declare or deliver more is refused before memory is taken.
  static constexpr int64_t kMaxArchiveTotal = 256LL * 1024 * 1024;

  CZipFileSystem();
  // Calls `destroy` (its result dropped) and frees the tree and the handle tables.
  ~CZipFileSystem() override;

  // Attaches the archive file at `path`: for writing (read false; the file is created or emptied, mode
  // 0600) or for reading (read true; the whole archive is loaded into the tree, replacing what an
  // earlier read left there). A symbolic link at `path` is refused. On success the location becomes
  // the path. Fails with "zip was already open" while an archive is attached. A read attach that fails
  // while loading entries ("cannot read archive_read_next_header %s (...)"; "cannot read %s file from
  // archive (...)" for content the library cannot deliver whole; "..., file too large" past
  // kMaxEntrySize; a name that leaves its folder) stays attached with the entries loaded before the
  // failing one; a failure before that leaves nothing attached. A later entry of an existing name
  // replaces the earlier one. Only entries stored or deflated are read ("cannot read %s file from
  // archive, compression method %s is not supported": other methods could make the library take
  // memory the archive decides); the files together may hold kMaxArchiveTotal bytes ("cannot read %s
  // file from archive, the archive holds more than %lli bytes").
  void openArchive(const TString& path, bool read, EErrorCode& status) override;

  // Every entry the attached archive names, as it names it, in archive order (reading only; loaded with
  // the tree, up to a failing entry): for callers that judge names the tree tidies away (empty and "."
  // components) or link targets, which the tree does not keep.
  struct SRawEntry {
    TString name;
    bool link = false;
    TString linkTarget;  // a link's target as stored; empty for other entries
    uint32_t permissions = 0;  // the permission bits the entry stores (07777 at most; 0 when none)
  };
  const std::vector<SRawEntry>& rawEntries() const { return m_rawEntries; }

  void destroyThread(EErrorCode& status) override;
  // Writing: finishes the archive file; its success is the only sign that the archive is complete.
  // Reading: releases the reader. The archive is detached whatever the result; the tree, the handles
  // and a file still open for writing are left as they are. Without an attached archive it succeeds.
  void destroy(EErrorCode& status) override;
  // A new object with the same location, user and password and no archive attached.
  CBaseFileSystem* clone() override;

  void openFile(const TString& path, bool read, bool overwrite, bool append, bool forced, int64_t offset,
                int32_t& handle, EErrorCode& status) override;
  void closeFile(const int32_t& handle, bool sync, EErrorCode& status) override;
  void flushFolder(const TString& path, EErrorCode& status) override;
  void readFile(const int32_t& handle, int32_t size, TString& data, bool& endOfFile, EErrorCode& status) override;
  void writeFile(const int32_t& handle, const TString& data, EErrorCode& status) override;
  // Declares the file open for writing: a file (its size and time; mode 0644) or a folder (its time;
  // mode 0755). Other node types are refused.
  void setStatNode(const int32_t& handle, const SNode& node, EErrorCode& status) override;
  void openFolder(const TString& path, int32_t& handle, EErrorCode& status) override;
  // Names come in the order of the tree's hash map (neither sorted nor in archive order).
  void listFolder(const int32_t& handle, int32_t requestSize, list<TString>& names, bool& finished,
                  EErrorCode& status) override;
  void closeFolder(const int32_t& handle, EErrorCode& status) override;
  void closeHandles(int32_t thread, EErrorCode& status) override;
  void statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) override;
  void createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) override;
  void createLink(const TString& path, const TString& target, int32_t options, EErrorCode& status) override;
  void statLinkTarget(const TString& path, TString& target, int32_t& options, EErrorCode& status) override;
  void getAttr(const TString& path, SAttributes& attributes, EErrorCode& status) override;
  void setAttr(const TString& path, const SAttributes& attributes, EErrorCode& status) override;

 protected:
  // The limit a read attach applies to one archived file (kMaxEntrySize; tests lower it).
  int64_t m_nMaxEntrySize = kMaxEntrySize;
  // The limit a read attach applies to all archived files together (kMaxArchiveTotal; tests lower it).
  int64_t m_nMaxArchiveTotal = kMaxArchiveTotal;

 private:
  void openForWriting(const TString& path, EErrorCode& status);
  void openForReading(const TString& path, EErrorCode& status);
  // Reads the archive's entries into the tree (the archive is attached for reading).
  void loadEntries(const TString& path, EErrorCode& status);
  // Reads the content of the file entry the reader stands on into `entry`; at most `room` bytes.
  void loadFileData(const TString& name, SEntry& entry, char* scratch, int64_t room, EErrorCode& status);
  // Releases the archive object and closes its file, without reporting anything.
  void releaseArchive();

  struct archive* m_pArchive = nullptr;
  int m_nArchiveFd = -1;  // the attached archive's file, opened here so that no link is followed
  bool m_bReadMode = false;
  struct archive_entry* m_pCurrentEntry = nullptr;
  bool m_bHeaderWritten = false;
  int64_t m_nDeclaredSize = -1;
  int64_t m_nWritten = 0;
  SEntry m_root;
  std::vector<SRawEntry> m_rawEntries;
  CHandleStorage<CAutoRefPtr<CZipFolderHandle>> m_folderHandles;
  CHandleStorage<SEntry*> m_fileHandles;
};

// Makes CZipFileSystem the program's archive back-end (registerArchiveFileSystemFactory). Call it at
// program start, before any archive is made.
void registerZipFileSystem();
