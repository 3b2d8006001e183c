// The queue of folders a walk still has to process, kept as a tree of their destination paths.
//
// Every pending folder is an SNextItem under its destination path (the folder's path on the storage),
// split into components: m_pendingFolders holds, per component, the items that end at that level and
// the levels below. The walk's start folder (the path "/" or the empty path) is m_startItem, pending
// while m_bhasStartItem is set. m_locationPrefix is the scheme and server shared by every destination
// ("zvf://server" for zvf://server/a/b, empty for plain paths); an item's full destination is the
// prefix followed by its path, except when the prefix is "localhost" (then the path alone).
//
// Invariant: a level that holds neither items nor levels does not stay in the tree.
//
// Stored form (a group of the continue state): 'a' m_startItem (item group), 'b' m_pendingFolders
// (folder group), 'c' m_bhasStartItem, 'd' m_locationPrefix. Item fields: 'b' source path, 'c' folder
// time, 'd' restore path, 'e' folder existence (byte), 'f' node-file name. Folder fields: 'a' items,
// 'b' levels, each a map of records (count; per entry the key's string parts and a record element).
//
// Threads: no lock of its own; the owner guards it (the workers' lock for the walk and the continue
// state's queue).
#pragma once

#include <cstdint>

#include "engine/records/recordfields.h"
#include "foundation/TString.h"
#include "foundation/map.h"

struct SNextItem {
  TString m_sourcePath;         // the folder's path on the source
  TString m_restorePath;        // a restore's target path of the folder; empty otherwise
  int64_t m_folderTime = -1;    // a restore's stored modification time of the folder; -1 otherwise
  uint8_t m_folderExistence = 0;  // EFolderExistence of the folder
  TString m_nodeFileName;       // the folder's flat node-file name; empty with per-folder node files

  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('b', m_sourcePath);
    visit('c', m_folderTime);
    visit('d', m_restorePath);
    visit('e', m_folderExistence);
    visit('f', m_nodeFileName);
  }
};

struct SNextItemFolder {
  map<TString, SNextItem> m_items;          // items ending at this level, by last component
  map<TString, SNextItemFolder> m_folders;  // the next components below this level

  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_items);
    visit('b', m_folders);
  }
};

size_t fieldSize(const map<TString, SNextItem>& value);
uint8_t* writeField(uint8_t* out, uint8_t tag, const map<TString, SNextItem>& value);
bool readField(const uint8_t* field, size_t fieldLength, map<TString, SNextItem>& member);
size_t fieldSize(const map<TString, SNextItemFolder>& value);
uint8_t* writeField(uint8_t* out, uint8_t tag, const map<TString, SNextItemFolder>& value);
bool readField(const uint8_t* field, size_t fieldLength, map<TString, SNextItemFolder>& member);

// One item taken from the tree, with its place.
struct STakenItem {
  SNextItem m_item;
  TString m_destinationPath;  // the prefix (unless "localhost") and the item's path; the start item: the prefix
  int32_t m_depth = 0;        // components of the item's path; 0 for the start item
};

class CNextItemTree {
 public:
  // Adds the item for `destinationPath` (a URL or a plain path; "/" or an empty path is the start
  // item), replacing an item of the same path; takes the scheme and server of the destination as
  // m_locationPrefix when it is empty ("localhost" for a plain path).
  void setNextItem(const TString& sourcePath, const TString& destinationPath, const TString& restorePath,
                   const TString& nodeFileName, int64_t folderTime, uint8_t folderExistence);
  // Takes the next item: from the top level down through the first level in map order as long as there
  // is one, the first item of the level reached; else the start item when pending. Removes it and the
  // levels it emptied. False when nothing is pending (m_locationPrefix is then cleared).
  bool popNextItem(STakenItem& taken);
  // Adds every item of `other` at the same path (its five values replacing an item there), its start
  // item when pending, and its prefix when that is not empty.
  void merge(const CNextItemTree& other);
  // Every item removed, the start item empty and not pending; m_locationPrefix is left alone.
  void clear();
  // Nothing pending.
  bool isEmpty() const;
  // Calls visit(path, item) for the start item (path "") when pending, then for every item of the
  // levels, each under "/" before each component of its path.
  template <class FVisit>
  void forEach(FVisit visit) const {
    if (m_bhasStartItem) visit(TString(""), m_startItem);
    forEachIn(m_pendingFolders, TString(""), visit);
  }

  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit.group('a', m_startItem);
    visit.group('b', m_pendingFolders);
    visit('c', m_bhasStartItem);
    visit('d', m_locationPrefix);
  }

  SNextItem m_startItem;
  SNextItemFolder m_pendingFolders;
  bool m_bhasStartItem = false;
  TString m_locationPrefix;

 private:
  template <class FVisit>
  static void forEachIn(const SNextItemFolder& folder, const TString& path, FVisit& visit) {
    for (const auto& entry : folder.m_items) visit(path + "/" + entry.m_key, entry.m_value);
    for (const auto& entry : folder.m_folders) forEachIn(entry.m_value, path + "/" + entry.m_key, visit);
  }
};

// The destination of an item at `path` of a tree with `prefix`: the path alone when the prefix is
// "localhost" (or empty), else prefix + path.
TString nextItemDestination(const TString& prefix, const TString& path);
