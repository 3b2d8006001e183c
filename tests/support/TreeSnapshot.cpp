/*
 * Walks a folder tree depth first through the storage interface and records type, size and SHA-256
 * for the items it finds, then compares two such records by path. One recursive function does the
 * walk and passes the same map and error text down, so the first failure ends the whole walk and
 * leaves the map partly filled. A snapshot is therefore usable only after a true answer. File
 * contents are held in memory one file at a time.
 */
#include "tests/support/TreeSnapshot.h"

#include <cstdio>

#include "filesystem/CBaseFileSystem.h"
#include "foundation/crypto.h"

namespace testsupport {

namespace {

std::string hex(const TString& bytes) {
  std::string out;
  char two[3];
  for (int32_t i = 0; i < bytes.length(); ++i) {
    // The cast keeps a signed char from being widened with its sign: 0xab would print as
    // "ffffffab", cut to "ff" by the three-byte buffer.
    snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(bytes[i]));
    out += two;
  }
  return out;
}

bool digestOf(const std::string& data, std::string& out) {
  TString digest;
  EErrorCode status;
  sha256Buffer(data.data(), static_cast<uint32_t>(data.size()), digest, status);
  if (status.isFailure()) return false;
  out = hex(digest);
  return true;
}

bool readWhole(CBaseFileSystem* storage, const TString& path, std::string& data, std::string& error) {
  EErrorCode status;
  int32_t handle = -1;
  storage->openFile(path, true, false, false, false, -1, handle, status);
  if (status.isFailure()) {
    error = std::string("open ") + path.c_str() + ": " + status.m_message.c_str();
    return false;
  }
  bool end = false;
  while (!end) {
    TString block;
    storage->readFile(handle, 0x10000, block, end, status);
    if (status.isFailure()) break;
    data.append(block.data(), static_cast<size_t>(block.length()));
  }
  // The handle is closed after a failed read too, and into a status of its own so that the read's
  // error survives for the message.
  EErrorCode closeStatus;
  storage->closeFile(handle, false, closeStatus);
  if (status.isFailure()) {
    error = std::string("read ") + path.c_str() + ": " + status.m_message.c_str();
    return false;
  }
  return true;
}

bool walk(CBaseFileSystem* storage, const std::string& root, const std::string& relative, TTreeSnapshot& snapshot,
          std::string& error, const std::function<bool(const std::string&)>& skip) {
  const std::string folder = relative.empty() ? root : root + "/" + relative;
  EErrorCode status;
  int32_t handle = -1;
  storage->openFolder(TString(folder.c_str()), handle, status);
  if (status.isFailure()) {
    error = "open folder " + folder + ": " + status.m_message.c_str();
    return false;
  }
  list<TString> names;
  // The map sorts the names and folds repeated ones, so it does not matter whether a call to
  // listFolder extends or replaces the list.
  std::map<std::string, bool> all;
  bool finished = false;
  while (!finished && status.isSuccess()) {
    storage->listFolder(handle, 1000, names, finished, status);
    for (const TString& name : names) all[name.c_str()] = true;
  }
  // Closing before the recursion below keeps one folder handle open at a time, however deep the
  // tree is.
  EErrorCode closeStatus;
  storage->closeFolder(handle, closeStatus);
  if (status.isFailure()) {
    error = "list folder " + folder + ": " + status.m_message.c_str();
    return false;
  }
  for (const auto& entry : all) {
    const std::string rel = relative.empty() ? entry.first : relative + "/" + entry.first;
    // Asked before the stat, so a skipped item is neither read nor descended into and cannot make
    // the snapshot fail.
    if (skip && skip(rel)) continue;
    const TString path((root + "/" + rel).c_str());
    SNode node;
    bool exists = false;
    storage->statNode(path, node, exists, status);
    if (status.isFailure()) {
      error = "stat " + rel + ": " + status.m_message.c_str();
      return false;
    }
    // An item that went away between the listing and the stat is left out and is not an error.
    if (!exists) continue;
    SSnapshotEntry item;
    item.type = node.type;
    if (node.type == node_file) {
      std::string data;
      if (!readWhole(storage, path, data, error)) return false;
      item.size = static_cast<long long>(data.size());
      if (!digestOf(data, item.digest)) {
        error = "digest of " + rel;
        return false;
      }
    } else if (node.type == node_link) {
      TString target;
      int32_t options = 0;
      storage->statLinkTarget(path, target, options, status);
      if (status.isFailure()) {
        error = "link " + rel + ": " + status.m_message.c_str();
        return false;
      }
      digestOf(target.c_str(), item.digest);
    }
    snapshot[rel] = item;
    if (node.type == node_folder && !walk(storage, root, rel, snapshot, error, skip)) return false;
  }
  return true;
}

}  // namespace

bool snapshotTree(CBaseFileSystem* storage, const std::string& root, TTreeSnapshot& snapshot, std::string& error,
                  const std::function<bool(const std::string&)>& skip) {
  snapshot.clear();
  error.clear();
  return walk(storage, root, "", snapshot, error, skip);
}

// The first pass finds missing and changed paths, the second only added ones, so "+" lines come
// last. Expected {a, b} against {a with another digest, c} gives "~ a", "- b", "+ c".
std::string snapshotDifference(const TTreeSnapshot& expected, const TTreeSnapshot& actual) {
  std::string out;
  for (const auto& entry : expected) {
    auto found = actual.find(entry.first);
    if (found == actual.end()) out += "- " + entry.first + "\n";
    else if (!(found->second == entry.second)) out += "~ " + entry.first + "\n";
  }
  for (const auto& entry : actual) {
    if (expected.find(entry.first) == expected.end()) out += "+ " + entry.first + "\n";
  }
  return out;
}

}  // namespace testsupport
