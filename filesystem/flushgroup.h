// Flushing what a run writes with fewer waits: while a group is open for a file system, the
// flushTogether calls of that file system (from any thread) go through the group.
//   - Files are flushed at once, as before: their callers commit on their durability (a transaction
//     removes the journal that would undo them right after). The group chooses how: a batch of at
//     least `m_fileSystemSyncFrom` files gets one flush of the whole file system (syncfs) instead of
//     one per file, but only where that is the same: the caller said the paths are the disk's own
//     (`m_diskPaths`), the kernel reports every write-back failure of the file system to the flush
//     (Linux 5.8 and later), the file system was opened before the group's first write, and every
//     file of the batch lies on it. Otherwise each file gets its own flush.
//   - Folders are only recorded (each once) and flushed together when the group holds `m_folders`
//     of them, when its first one waited `m_window`, and whenever the owner asks (`flush`): before
//     anything durable names the written items as done (a continue file, the run's success). A
//     power cut before that may take the entries and times those flushes were for, so a caller may
//     hand the group only folder flushes whose loss a redone run mends (an item missing again is
//     written again), never one that its own next step relies on.
// A failed folder flush is kept: every later flush of the group fails with it (a failed flush must
// not be tried again as if nothing had happened: what it could not write may be gone).
//
// A commit group (`m_deferFolders` false, a backup's storage) holds nothing back: every flush through it
// (flushTogether, flushBeforeNextStep) is done when the call returns, so each caller's order of writes
// and flushes stays its own. What the group changes is who flushes: the callers that wait for a flush
// at the same moment, on several threads, are served by one flush of all their paths (one flush of
// the file system where that covers them, else each path once, however many callers named it), made
// by the first of them. A flush that is running lets the callers that arrive meanwhile gather for the
// next; with other members at work (CFlushGroupMember) the next one waits at most `m_gather` for them,
// and never for more than `m_together` callers. A caller alone is flushed at once, with the very calls
// it would make without a group. Each caller gets the answers of its own paths: a folder that failed
// for one caller fails no other.
//
// A restore's group may also hold a transaction's commit back (`holdCommit`): the files it wrote are
// then not flushed at once but with the group, and its commit (the removal of the journal that would
// undo it) runs in the group's flush, after everything the group holds is durable:
//   1. the files, then the folders (in levels that keep every held commit's order, e.g. a rollback
//      folder before the folder its copies left);
//   2. the held commits (each removes its journal), then one flush of the folders they changed;
//   3. their clean-ups (the rollback folders go), then one flush of the folders those changed.
// A power cut before step 2 is durable leaves every held transaction's journal in place, and the next
// run recovers them; so nothing a journal's removal makes final is ever lost. A held commit must be
// settled (`settle`) before another transaction of the same journal begins.
//
// A backup's commit group may hold commits too (`m_heldCommits` > 0): up to that many transactions'
// commits, flushed as above by the commit that fills the group or that comes after its first waited
// `m_heldWindow`, by a `settle` that needs it, and whenever its owner asks (before a continue file or
// the run's end names what they wrote). Two things differ from a restore's group, because a backup's
// transactions depend on each other (a folder's transaction writes the node files of its subfolders,
// whose own transactions replace them, and a record names what earlier transactions stored):
//   - the folders of step 1 are flushed in levels that keep every held commit's own order (a folder
//     goes after every folder that comes before it in any held commit);
//   - the commits of step 2 run in the order they were held, each one's folders flushed before the
//     next commit runs: a power cut never keeps a later transaction's commit and loses an earlier one's.
// A transaction must settle the group (`settle` with `items`) before it changes an item a held commit
// wrote or replaced, or anything above or below it: its journal could otherwise undo or outlive the
// held one in the wrong order. One that is not held itself settles every held commit first.
// One exception lets a folder's transaction join the group of the transaction that made the folder
// (`m_made`: a new folder's upload, with the node file written for it), instead of waiting for its
// flush: the transaction whose journal lies in such a folder may change what lies below the folder and
// the items written with it. That is safe because
//   - the recovery rolls back a journal in a folder that a journal's upload made before that journal
//     (deepest first), so the maker's roll-back finds its items as it left them;
//   - the commits run in the order they were held, and the maker was held first: the later journal is
//     never gone while the maker's stays, but it may stay alone (and is then rolled back by itself);
//   - the transaction first flushes the folder above its own (`settleIn` tells it to), so that its
//     journal is reachable on the disk before anything it changes can be;
//   - the maker's files it replaces (the node file) are flushed as it joins and leave the group's
//     held files (a flush would meet them moved), so the copy its roll-back puts back is durable.
//
// Threads: any thread may flush through an open group and flush it; `open` and `close` come from the
// owner's thread (close waits for the threads still flushing through the group).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "foundation/array.h"
#include "foundation/map.h"

class CBaseFileSystem;

// A transaction's commit held back by a restore's group until what it wrote is durable (holdCommit).
struct SHeldCommit {
  TString m_key;              // the transaction's journal: what `settle` names
  array<TString> m_files;     // the files it wrote, not flushed yet
  array<TString> m_folders;   // the folders whose entries it changed, in the order of their flushes
  array<TString> m_items;     // the items it wrote, replaced or removed (settle's `items`)
  // The folders it made (a commit group's exception above), each with the items written with it.
  struct SMade {
    TString m_folder;
    array<TString> m_with;
  };
  std::vector<SMade> m_made;
  // Run once all of the above is durable: the commit; it adds the folders whose entries it changed to
  // the array (flushed together after every held commit ran). A failure stops the group's flush.
  std::function<void(array<TString>&, EErrorCode&)> m_commit;
  // Optional, run once the commits' folders are durable: what may go only after the commit (the
  // rollback folder); the same contract as m_commit.
  std::function<void(array<TString>&, EErrorCode&)> m_cleanup;
};

// How a group flushes; the defaults are the restore's.
struct SFlushGroupSettings {
  uint64_t m_folders = 256;                    // the group's folders are flushed once it holds this many
  std::chrono::milliseconds m_window{5000};    // or once its first folder waited this long
  uint64_t m_fileSystemSyncFrom = 8;           // a batch of this many files: one flush of the file system
  bool m_diskPaths = false;                    // the file system's paths are the disk's own
  bool m_deferFolders = true;                  // false: a commit group (above)
  uint64_t m_together = 16;                    // commit group: the most callers one flush serves
  std::chrono::milliseconds m_gather{2};       // commit group: the longest wait for members at work
  // Commit group: the most transactions' commits held at once (0: none held, each commits itself),
  // and the age of the group's first commit from which the next one held flushes the group.
  uint64_t m_heldCommits = 0;
  std::chrono::milliseconds m_heldWindow{200};
};

class CFlushGroup {
 public:
  CFlushGroup() = default;
  // Closes the group; what it still holds is not flushed.
  ~CFlushGroup();
  CFlushGroup(const CFlushGroup&) = delete;
  CFlushGroup& operator=(const CFlushGroup&) = delete;

  // Opens the group for `fileSystem` (not owned; it outlives the group's use): from now on its
  // flushTogether calls are recorded here. `anchor`: a path on the file system the run writes below
  // (the deepest existing folder on its way is opened for the file-system flush). A group already
  // open for the file system leaves this one closed (its flushes then run at once).
  void open(CBaseFileSystem* fileSystem, const TString& anchor, const SFlushGroupSettings& settings);
  // Stops recording; what the group holds stays unflushed (call flush first) and its held commits are
  // dropped, never run (their journals stay for the recovery, also when the group is opened again).
  // Waits for the callers that are flushing through the group and for its members (CFlushGroupMember)
  // to leave it; the owner's thread must hold no member.
  void close();

  // Makes every recorded folder durable. Success when there was nothing or all of it was flushed;
  // the first failure otherwise ("cannot flush the written files, ..."), kept for every later call.
  void flush(EErrorCode& status);

  // Whether an open group of `fileSystem` holds commits back (holdCommit would take one).
  static bool holdsCommits(CBaseFileSystem* fileSystem);
  // Hands a transaction's commit to the open group of `fileSystem` that holds commits: false when there is none
  // (nothing taken; the caller flushes and commits itself). True: the group took it; the status is that
  // of a flush the full group made then (a failure leaves the journals of the commits it held in place),
  // else cleared.
  static bool holdCommit(CBaseFileSystem* fileSystem, SHeldCommit&& commit, EErrorCode& status);
  // When the open group of `fileSystem` holds (or is running) the commit named `key`: flushes the group
  // now, its status as flush's. Otherwise nothing, status cleared.
  static void settle(CBaseFileSystem* fileSystem, const TString& key, EErrorCode& status);
  // Before a transaction of the journal `key` changes `items`: flushes the open group of `fileSystem`
  // now when it holds that journal's commit, or one whose items are any of `items` or lie above or
  // below one of them, or (`all`) any commit at all; its status as flush's. Otherwise nothing, status
  // cleared. A group whose flush failed answers that failure (the commits it dropped are not done).
  static void settle(CBaseFileSystem* fileSystem, const TString& key, const array<TString>& items, bool all,
                     EErrorCode& status);
  // The same for a transaction whose journal lies in `folder`. In a commit group that holds the
  // commit that made `folder` (m_made), the items below `folder` and those written with it count as
  // no conflict with that commit nor with the makers of the folders above it; `madeHeld` then tells
  // the caller to flush the folder above `folder` before its journal is written. Else false.
  static void settleIn(CBaseFileSystem* fileSystem, const TString& key, const TString& folder,
                       const array<TString>& items, bool all, bool& madeHeld, EErrorCode& status);

  // Counts for tests: folder groups flushed; flushes of the whole file system (file batches and groups).
  uint64_t groupsFlushed() const { return m_groups; }
  uint64_t fileSystemFlushes() const { return m_fileSystemSyncs; }
  // Count for tests: flushes a commit group made (each served one caller or more).
  uint64_t commitFlushes() const { return m_commitFlushes; }

  // The hook of flushTogether: true when an open group of `fileSystem` took the paths; the status is
  // then the files' flush, or for folders that of a flush the group made because it was full (else
  // cleared); `each` gets each file's answer where each file was flushed, else the batch's.
  static bool record(CBaseFileSystem* fileSystem, const array<TString>& paths, bool folders, EErrorCode& status,
                     array<EErrorCode>* each);
  // The hook of flushBeforeNextStep: true when an open commit group of `fileSystem` flushed the paths
  // (status and `each` as flushTogetherAtOnce's); false otherwise (the caller flushes them itself).
  static bool flushNow(CBaseFileSystem* fileSystem, const array<TString>& paths, bool folders, EErrorCode& status,
                       array<EErrorCode>* each);

 private:
  friend class CFlushGroupMember;
  struct SCaller;
  // The open group of the file system, counted as used until `release` (close waits for its users).
  static CFlushGroup* acquire(CBaseFileSystem* fileSystem);
  void release();
  void recordHere(const array<TString>& paths, bool folders, EErrorCode& status, array<EErrorCode>* each);
  // A commit group's flush of the paths, shared with the callers waiting at the same moment.
  void flushWithOthers(const array<TString>& paths, bool folders, EErrorCode& status, array<EErrorCode>* each);
  void flushCallers(std::deque<SCaller*>& callers);
  void add(const array<TString>& paths, bool& full);
  bool fullNow() const;  // m_lock held
  bool holding() const { return m_settings.m_deferFolders || m_settings.m_heldCommits > 0; }
  // m_lock held; `folder` (may be empty) and `madeHeld` as settleIn's.
  bool conflicts(const TString& key, const TString& folder, const array<TString>& items, bool all,
                 bool& madeHeld) const;
  // settleIn's join of a maker's group (no conflict, madeHeld): the maker's files that the transaction
  // will replace (its node file) are flushed now and leave the held files, with no group flush at work
  // meanwhile: the transaction moves them into its rollback folder, from where a roll-back puts them
  // back. `held` set when a flush committed the maker in between (then settle as before).
  void joinMaker(const TString& key, const TString& folder, const array<TString>& items, bool all, bool& held,
                 bool& madeHeld, EErrorCode& status);
  // Barrier 1 of a commit group: the held commits' folders in levels that keep each one's order.
  void flushInLevels(const std::vector<SHeldCommit>& commits, EErrorCode& status);
  // A commit group's flush of what it held (barriers 1 and 2 above).
  void flushHeldInOrder(const array<TString>& files, std::vector<SHeldCommit>& commits, EErrorCode& status);
  // Forgets the flushed commits' keys and items, counts the group and keeps a failure.
  void finishFlush(const std::vector<SHeldCommit>& commits, EErrorCode& status);
  // One flush of the given items: the whole file system where it covers them, else each of them.
  void flushItems(const array<TString>& files, const array<TString>& folders, EErrorCode& status);
  bool sameFileSystem(const array<TString>& files, const array<TString>& folders) const;

  CBaseFileSystem* m_fileSystem = nullptr;
  SFlushGroupSettings m_settings;
  int m_anchor = -1;            // a descriptor on the file system, opened before the first write
  int64_t m_anchorDevice = -1;
  mutable std::mutex m_lock;
  std::mutex m_flushLock;  // one flush at a time: a held commit runs before a settle of it returns
  array<TString> m_folders;
  // Held commits (under m_lock): their files, their folders by rank (counted toward the group's size),
  // the commits, the keys not yet committed (a flush at work keeps its keys until its commits ran).
  array<TString> m_heldFiles;
  std::vector<array<TString>> m_ranks;
  std::vector<map<TString, bool>> m_rankSeen;
  uint64_t m_rankedFolders = 0;
  std::vector<SHeldCommit> m_commits;
  map<TString, uint64_t> m_heldKeys;
  map<TString, uint64_t> m_heldItems;  // the held commits' items
  map<TString, uint64_t> m_heldAbove;  // the folders above them
  map<TString, uint64_t> m_heldMade;   // the folders the held commits made (m_made)
  map<TString, TString> m_heldMadeWith;  // the items written with them, to the folder
  map<TString, bool> m_folderSeen;
  std::chrono::steady_clock::time_point m_first;
  EErrorCode m_failure;  // kept once a flush failed
  uint64_t m_groups = 0;
  uint64_t m_fileSystemSyncs = 0;
  bool m_open = false;
  // A commit group's state, under m_lock: the callers waiting for a flush, whether one is running,
  // the members at work.
  std::condition_variable m_changed;
  std::deque<SCaller*> m_callers;
  bool m_flushing = false;
  uint64_t m_members = 0;
  uint64_t m_users = 0;  // callers and members inside the group
  uint64_t m_commitFlushes = 0;
};

// A transaction at work on a file system while it runs: the flushes of an open commit group of that
// file system wait for the callers of its members (up to the group's `m_gather`), not for others.
// No open commit group: nothing. Closing the group waits for its members. Any thread.
class CFlushGroupMember {
 public:
  explicit CFlushGroupMember(CBaseFileSystem* fileSystem);
  ~CFlushGroupMember();
  CFlushGroupMember(const CFlushGroupMember&) = delete;
  CFlushGroupMember& operator=(const CFlushGroupMember&) = delete;

 private:
  CFlushGroup* m_group = nullptr;
};
