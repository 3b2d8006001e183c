// The change tree: which folders and items changed, as the volume monitor reports them and as a backup
// run later walks them.
//
// A record for every folder on the way to a changed item, and in each folder a record for every changed
// item, with a flag that says whether everything below the item changed too. The same type serves the
// monitor's own collection, the engine's list for the next run and the copy kept in the continue state.
//
// Locks, in this one order: the tree lock, the root lock, folder locks. A thread holds at most one
// folder lock of a tree (a copy holds one of each of its two trees).
// - The tree lock guards the shape of the tree: a folder's maps gain or lose entries only under it, and
//   m_fullChange changes only under it.
// - A folder's lock guards that folder's two maps and the records in them: a map gains an entry under
//   both locks; a record's flag is read or written under the folder's lock (a writer holds only that lock
//   once `lockParentFolder` returned). A reader of one folder's maps holds that folder's lock.
// - The root lock guards m_root in the same way.
// Records never move: the map's nodes stay where they were made while the map grows, and folder records
// are removed only when the whole tree is emptied, so a lock or record a thread holds stays valid.
#pragma once

#include <cstdint>

#include "foundation/CTyCriticalSection.h"
#include "foundation/TString.h"
#include "foundation/map.h"

// One changed item; the value type of a folder's item map.
struct SChangesNode {
  bool m_recursively = false;  // everything below the item changed too
};

// One folder on the way to changed items.
struct SChangesFolder {
  CTyCriticalSection m_lock;                  // guards the two maps of this folder
  map<TString, SChangesNode> m_nodes;         // the changed items of this folder, by item name
  map<TString, SChangesFolder> m_folders;     // the folders below which something changed, by name
};

class CFolderChanges {
 public:
  CFolderChanges() = default;
  CFolderChanges(const CFolderChanges&) = delete;
  CFolderChanges& operator=(const CFolderChanges&) = delete;

  // Finds or makes the record of the item at `path` (its folder records made on the way) and returns it
  // with its folder's lock held; the caller changes the record and releases that lock. `heldFolder`
  // names the lock the caller holds from an earlier call, or is null: that lock is released first (and
  // `heldFolder` set to null) before the tree is looked at, so a caller handling many paths holds at
  // most one folder lock and never waits for the tree while holding one. A returned record names its
  // own lock in `heldFolder`. For "/" or an empty path the answer is the root record, with the root
  // lock held and named, and the root-reported flag set. Null when a recursively changed folder above
  // (or a recursively reported root) already covers the path; `heldFolder` is then null. Any thread.
  SChangesNode* lockParentFolder(const TString& path, CTyCriticalSection*& heldFolder);

  // The record of the folder at `folderPath`, made with every missing record on the way; the root
  // folder record for "/" or an empty path; null when an item record on the way is marked recursive.
  // The caller holds the tree lock and no folder lock; each folder on the way is locked while it is read.
  SChangesFolder* provideFolder(const TString& folderPath);

  // True when the list covers the path: the whole root was reported recursively; the path is "/" or
  // empty; a folder above it was reported recursively; its own name was reported in its parent folder;
  // or changes were reported somewhere below it (every component has a folder record). Makes no
  // record. Takes the tree lock, then each visited folder's lock while it reads that folder. Any thread.
  bool isPathChanged(const TString& path);

  // Empties the list: under m_treeLock and then m_rootLock, waits until no other thread holds a folder
  // lock (waitForChangesTree), then removes every record, clears the root's
  // recursive flag and m_fullChange. m_eventNumbers stays. Any thread.
  void clear();
  // True when nothing was reported since the list was last emptied.
  bool isEmpty();

  SChangesNode m_root;                           // the root "/" itself; recursive means everything changed
  SChangesFolder m_folder;                       // the root folder record (first path components)
  bool m_fullChange = false;                     // "/" (or an empty path) was reported since the last emptying
  CTyCriticalSection m_treeLock;                 // held while a path is looked up in the folder maps
  CTyCriticalSection m_rootLock;                 // held instead of a folder's lock by whoever holds m_root
  map<TString, unsigned long long> m_eventNumbers;  // the monitor's event numbers by device key (the run's)

 private:
  // True when "/" was reported recursively; reads m_root under the root lock. The caller holds the tree
  // lock and no folder lock.
  bool rootCoversAll();
};

// Waits until no other thread holds a folder lock of the tree: takes and at once releases the folder's
// lock and then, depth first, the lock of every folder below, one at a time. The caller holds the tree
// lock, without which no thread takes a folder lock, so a lock passed stays free.
void waitForChangesTree(SChangesFolder& folder);
