// One folder of an FTP server as the FTP back-end's folder cache keeps it: the items of its listing by
// name, and the records of its sub-folders.
//
// The cache (CFtpFileSystem) is a tree of these records whose root is the server's "/". A record is
// made unlisted (empty, m_bListed false) the first time a path through it is looked up, filled by one
// listing, emptied again when the folder changes in ways the back-end cannot follow, and removed with
// its whole subtree when the folder is moved, deleted or the cache is cleared.
//
// Threads: the record's lock is held by the thread that reads or fills it; the shape of the tree
// (inserting and removing records) is guarded by the cache's own lock (CFtpFileSystem).
#pragma once

#include "foundation/CTyCriticalSection.h"
#include "foundation/SNode.h"
#include "foundation/TString.h"
#include "foundation/map.h"

struct SFtpFolder {
  // Held by the thread that reads or fills this record.
  CTyCriticalSection m_lock;
  // The folder's items by decomposed name: files and folders only (links, devices, pipes and
  // sockets never become items). A file's size is -2 while an upload of it is under way.
  map<TString, SNode> m_items;
  // Records of sub-folders by name; made on demand, also for folders never listed.
  map<TString, SFtpFolder> m_folders;
  // m_items holds one complete listing.
  bool m_bListed = false;

  SFtpFolder() = default;
  SFtpFolder(const SFtpFolder&) = delete;
  SFtpFolder& operator=(const SFtpFolder&) = delete;

  // Locks (true) or unlocks (false) this record's lock and then, depth first, that of every record
  // below it. Locking and then unlocking the tree waits until no other thread holds any of them.
  void lockTree(bool lock);
};
