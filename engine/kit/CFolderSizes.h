// The sizes of folders' contents that an estimate measured: a tree of records by path component. The
// backup run keeps, for every folder from the top down whose whole content is below the small-folder
// limit, the record of its path with that size (and no records below it); the upload walk reads them
// to pack small folders, and the continue state carries them.
//
// Locks: the table's m_lock while records are found or made; each record's own lock while its size or
// its map is read or changed (a reader takes the found record's lock before it releases the table's).
#pragma once

#include <cstdint>

#include "foundation/CTyCriticalSection.h"
#include "foundation/TString.h"
#include "foundation/map.h"

// One folder's record.
struct SSizesFolder {
  SSizesFolder() = default;
  // Copies the size and the subfolders (not the lock).
  SSizesFolder(const SSizesFolder& other) : m_size(other.m_size), m_sizeFolders(other.m_sizeFolders) {}
  SSizesFolder& operator=(const SSizesFolder& other) {
    if (this != &other) {
      m_size = other.m_size;
      m_sizeFolders = other.m_sizeFolders;
    }
    return *this;
  }

  CTyCriticalSection m_lock;
  int64_t m_size = 0;                          // bytes of the folder's content
  map<TString, SSizesFolder> m_sizeFolders;    // subfolders by name
};

class CFolderSizes {
 public:
  CFolderSizes() = default;
  CFolderSizes(const CFolderSizes&) = delete;
  CFolderSizes& operator=(const CFolderSizes&) = delete;

  // The record of `path`, made along the path when missing; the root for "/" and the empty path. The
  // caller holds m_lock.
  SSizesFolder* folderWithPath(const TString& path);
  // Copies the other table's sizes, flag and counter into this one: each record's size, then its
  // subfolders into the records of the same names (made when missing); no record here is removed.
  void copy(CFolderSizes& other);
  // Every record removed, the root's size 0, flag and counter back to their defaults.
  void clear();

  SSizesFolder m_rootSizes;
  bool m_flag = false;           // kept and copied for its readers
  CTyCriticalSection m_lock;     // guards finding and making records
  // Taken by the backup run inside m_lock while it empties or refills the table; as everything that
  // takes it holds m_lock already, it guards nothing m_lock does not.
  CTyCriticalSection m_lock2;
  int32_t m_counter = 0;         // kept and copied for its readers
};
