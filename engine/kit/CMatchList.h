// The inclusion and exclusion rules of a job, and the answer for any source path whether it belongs to
// the backup and why.
//
// Rules are absolute paths kept in three rule trees: the items chosen for backup, the items the user
// excluded inside them, and hard exclusions the user never sees (the system's own paths, the system's
// pseudo and volatile volumes, and a storage on this computer), plus wildcard patterns that exclude
// items by name. Rule paths compare byte by byte and case-sensitively, by whole components: /Users/bo
// does not cover /Users/bob. The deepest rule that covers a path decides; a rule in both the include
// and the exclude tree includes.
//
// Before a run the list is initialised against the source file system (init): the hard exclusions are
// rebuilt and the device of every include rule is recorded, so that the walk can tell when it crosses
// onto another disk. Until a device pass has succeeded every path answers "device id list is not
// initialized".
//
// Threads: no lock of its own. Rules change and init runs before the list is handed to workers or to
// the change monitor; the decision operations (isPathIncluded, findMatch, isOnIncludedDevice) only read
// and may run on many threads at once.
#pragma once

#include <cstdint>
#include <vector>

#include "filesystem/IMatchList.h"
#include "foundation/EErrorCode.h"
#include "foundation/SNode.h"
#include "foundation/TString.h"
#include "foundation/array.h"
#include "foundation/map.h"
#include "platform/systemvolumes.h"

class CBaseFileSystem;

// One rule end point.
struct SMatchItem {
  // In the include tree the device of the rule's item at the last device pass (-1: it did not exist);
  // -1 in the other trees and for a rule not yet looked at.
  int64_t m_value = -1;
};

// One level of a rule tree.
struct SMatchFolder {
  map<TString, SMatchItem> m_items;      // the rules that end here, by their last component
  map<TString, SMatchFolder> m_folders;  // the next levels, by component

  // Same item keys (values not compared) and equal subfolders on both sides, a missing one counting
  // as empty.
  static bool isEqual(const SMatchFolder& a, const SMatchFolder& b);
  // The item keys of `a` that `b` lacks, counted through every level (a missing subfolder of `b`
  // counting as empty).
  static int32_t countMissing(const SMatchFolder& a, const SMatchFolder& b);
  // The item keys of `a` that `b` holds, counted the same way.
  static int32_t countCommon(const SMatchFolder& a, const SMatchFolder& b);
};

// One rule tree.
class CMatchTree {
 public:
  // Adds the rule (its levels made on the way) and returns its end point for the caller to set. "/" and
  // the empty path set m_matchAll and return m_root. Leaves m_devicesReady alone.
  SMatchItem& addPath(const TString& path);
  // Replaces every rule by the given paths (one trailing "/" of each removed); the devices are to be
  // looked up again.
  void setPaths(const array<TString>& paths);
  // Every rule: "/" first when the tree covers everything, then each rule with a trailing "/" (the
  // rule /a/b is listed as /a/b/). The order within a level carries no meaning. setPaths of the result
  // rebuilds the same tree.
  void paths(array<TString>& out) const;
  // The deepest rule that covers `path` (the path itself or an ancestor): returns the length of its
  // rule path (1 for the rule "/"), fills `rulePath` and `value`; -1, the empty text and -1 when none.
  int32_t findMatch(const TString& path, TString& rulePath, int64_t& value) const;
  // Whether the item lies on the disk of the include rule that covers it; `reason` says why not
  // (empty when no rule covers it, or when its disk belongs to another include rule).
  bool isOnIncludedDevice(const TString& path, const SNode& node, TString& reason) const;
  // The device pass of an include tree: records the device of every rule item that exists (missing
  // ones get -1). Runs only when the devices are not ready. A statNode failure ends the pass with
  // "cannot init match list, " in front and leaves the devices not ready.
  void initDevices(CBaseFileSystem* fileSystem, EErrorCode& status);
  // The rule paths (without a trailing "/") whose item the last device pass did not find; none while
  // the devices are not ready.
  void missingPaths(array<TString>& out) const;
  // Back to a new tree: no rules, m_root -1, no devices, both flags false.
  void clear();
  // Replaces the rules by a deep copy of the other tree's (with their values); m_root -1, devices not
  // ready.
  void copyRules(const CMatchTree& other);
  // Whole-tree flags equal and equal root levels.
  bool isEqual(const CMatchTree& other) const;
  // Adds to `out` every rule path of `a` that `b` lacks; when `a` covers everything and `b` does not,
  // so does `out`.
  static void addMissingPaths(const CMatchTree& a, const CMatchTree& b, CMatchTree& out);

  // ---- rule edits of the backup list (CMatchTreeEdit.cpp) ---------------------------------------
  // Removes the rule of exactly this path and answers whether there was one ("/" and "": clears
  // m_matchAll). Levels left empty are dropped. Leaves m_devicesReady alone.
  bool removeOwnRule(const TString& path);
  // Removes every rule below the path; the path's own rule stays. "/" and "": the tree loses every
  // rule (m_root -1, m_matchAll false). Levels left empty are dropped.
  void removePath(const TString& path);

  // ---- path lookups (the file browser's tick boxes, the restore start) ---------------------------
  // The level of a folder path, walked component by component through the sub-folder maps; "/" and
  // the empty path give the root level; none when a component is not a sub-folder.
  SMatchFolder* folderWithPath(const TString& path);
  const SMatchFolder* folderWithPath(const TString& path) const;
  // Removes the path's own rule: for "/" or the empty path the match-everything flag (removed tells
  // whether it was set); otherwise the item of the path's last component in its parent's level, after
  // which the levels left empty along the path are removed. A path not in the tree changes nothing.
  void removeItem(const TString& path, bool& removed);
  // Below `level`, along `path`: removes every sub-folder level that holds nothing, deepest first,
  // stopping at the first one that still holds something. notEmpty tells whether `level` itself
  // still holds an item or a sub-folder.
  static void pruneEmptyFolders(const TString& path, SMatchFolder& level, bool& notEmpty);

  SMatchItem m_root;            // the rule "/": the root's device after a device pass, else -1
  SMatchFolder m_folder;        // the root level
  bool m_matchAll = false;      // the rule "/" is present: the tree covers every path
  map<long, bool> m_devices;    // devices of every existing rule item (include tree only)
  bool m_devicesReady = false;  // the device pass has run since the rules last changed
};

class CMatchList : public IMatchList {
 public:
  CMatchList() = default;
  CMatchList(const CMatchList& other) { copy(other); }
  CMatchList& operator=(const CMatchList& other) {
    copy(other);
    return *this;
  }
  virtual ~CMatchList() = default;

  // Prepares the list for a run on `fileSystem` (the source): rebuilds the hard exclusions (with
  // `excludeStorage`, a location on this computer, a plain path or a "localhost" URL, and everything
  // below it; the system's own paths; the mount points of the system's pseudo and volatile volumes),
  // then runs the device pass of the include tree. A failure of that pass is returned with
  // "cannot init match list, " in front (so its text begins with that fragment twice).
  void init(CBaseFileSystem* fileSystem, bool excludeStorage, const TString& location, EErrorCode& status);
  // Hard-excludes the mount points of the given system volumes, each with its reason. init adds those
  // of the current mount table.
  void addSystemVolumes(const std::vector<platform::SSystemVolume>& volumes);
  // Whether the path belongs to the backup. Only the node's type is read (a folder is node_folder).
  // `reason` says why; `pattern` is the index of the excluding wildcard pattern, else -1 (left alone
  // for a hard exclusion). A system volume's exclusion says so after the rule: "exclude by hard
  // exclude /proc pattern: system volume of type proc".
  bool isPathIncluded(const TString& path, const SNode& node, TString& reason, int32_t& pattern) const override;
  // The rules of the other list; the hard exclusions, the storage fields and the devices are left to
  // the next init.
  void copy(const CMatchList& other);
  // Every tree back to its new state and no patterns.
  void clear();
  // Same include and exclude trees and the same patterns in the same order.
  bool isEqual(const CMatchList& other) const;
  // The include (true) or exclude (false) rules that are folder rules (first character "/", folders
  // true) or the others, each followed by ";"; "all;" for an include list and "none;" for an exclude
  // list when nothing is kept.
  TString rulesText(bool include, bool folders) const;
  // Appends a wildcard pattern; a folder (node type 2) gets "/" in front, which makes it a folder
  // pattern (CMatchTreeEdit.cpp).
  void appendRulePath(const TString& pattern, int32_t nodeType);

  CMatchTree m_include;       // the items chosen for backup
  CMatchTree m_exclude;       // the items the user excluded inside included ones
  CMatchTree m_hardExclude;   // the system exclusions and the storage location
  map<TString, TString> m_hardReasons;  // why a hard rule excludes, by rule path, where it says more
  array<TString> m_patterns;  // wildcard patterns; a first "/" makes a folder pattern
  bool m_excludeStorage = false;  // as given to the last init; neither stored nor copied
  TString m_storageLocation;      // as given to the last init; neither stored nor copied
};

// The texts of `a` that do not occur in `b` (exact comparison).
int32_t countMissingPatterns(const array<TString>& a, const array<TString>& b);

