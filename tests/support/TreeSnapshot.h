// A snapshot of a folder tree on any storage, taken through the storage interface: relative path ->
// (type, size, SHA-256 of a file's bytes or a link's target). Crash and recovery tests compare the
// storage after recovery with the states before and after the interrupted work.
#pragma once

#include <functional>
#include <map>
#include <string>

class CBaseFileSystem;

namespace testsupport {

struct SSnapshotEntry {
  int type = 0;  // ENodeType
  long long size = 0;
  std::string digest;  // hex SHA-256 of a file's bytes or of a link's target; empty for folders

  bool operator==(const SSnapshotEntry& other) const {
    return type == other.type && size == other.size && digest == other.digest;
  }
};

using TTreeSnapshot = std::map<std::string, SSnapshotEntry>;

// Every item below `root` (root itself not included), keyed by its path relative to root ("a/b").
// `skip`, when given, leaves out an item (and everything below it) whose relative path it accepts.
// Answers false (with a reason in `error`) when the tree could not be read.
bool snapshotTree(CBaseFileSystem* storage, const std::string& root, TTreeSnapshot& snapshot, std::string& error,
                  const std::function<bool(const std::string&)>& skip = nullptr);

// A readable list of the differences ("+ a/b", "- a/c", "~ a/d"), empty when equal.
std::string snapshotDifference(const TTreeSnapshot& expected, const TTreeSnapshot& actual);

}  // namespace testsupport
