// An archive file on the local disk presented as a storage: what packs items into one archive and takes
// them out again (a backup's packs of small items, the saved configuration, zipped run logs).
//
// This layer declares it and the back-end library that implements it registers its maker at program
// start, as the storage back-ends register theirs (filesystem/createFileSystem.h): the engine packs and
// unpacks through this interface and links no archive code.
//
// Use: createArchiveFileSystem, openArchive for writing or for reading (never both), copies through the
// storage interface, destroy (only its success finishes an archive being written), delete. What each
// storage operation does on an archive, and which it refuses, the implementing class documents.
//
// Threads: one thread uses an object at a time; every user makes its own.
#pragma once

#include <cstdint>

#include "filesystem/CBaseFileSystem.h"

class CArchiveFileSystem : public CBaseFileSystem {
 public:
  // Attaches the archive file at `path`: for writing (read false; the file is created or emptied, mode
  // 0600) or for reading (read true). A symbolic link at `path` is refused. Fails while an archive is
  // attached. What a failed attach leaves attached the implementing class documents.
  virtual void openArchive(const TString& path, bool read, EErrorCode& status) = 0;

 protected:
  explicit CArchiveFileSystem(const SFileSystemClass& description) : CBaseFileSystem(description) {}
};

// Builds a new archive file system with no archive attached; the caller owns it.
using TArchiveFileSystemMaker = CArchiveFileSystem* (*)();

// Registers the maker of the program's archive back-end; null removes it. Call it at program start
// (tests: before their first archive), not while other threads make archives.
void registerArchiveFileSystemFactory(TArchiveFileSystemMaker maker);

// A new archive file system with no archive attached, which the caller deletes after `destroy`. With
// no back-end registered it answers null and fails with "cannot make an archive: no archive back-end
// is part of this program". Any thread may call it.
CArchiveFileSystem* createArchiveFileSystem(EErrorCode& status);

// Sets "attr_mtime" to the decimal text of the time, replacing an earlier value. A file taken out of an
// archive carries no attributes; its users build the map they set on the copy with this.
void setMtimeAttribute(map<TString, TString>& attributes, int64_t mtime);
