/*
 * Each helper opens a handle, moves data in a loop that stops at the first failure, and then
 * closes the handle even when the loop failed. The close reports into a status of its own, which
 * reaches the caller only when nothing failed earlier, so the first error is the one seen.
 * copyTreeBetween drives the rest: it looks at the source node's type, hands files to copyFile,
 * recreates links, and calls itself for the children of folders.
 */
#include "tests/support/StorageCopy.h"

namespace testsupport {

// Both "" and "/" with "a" give "/a", and "/x" with "a" gives "/x/a"; without the special case "/"
// would give "//a".
TString joinPath(const TString& path, const TString& name) {
  TString joined = (path == "/") ? TString() : path;
  joined.append('/');
  joined.append(name);
  return joined;
}

// The modification time reaches the storage only through the fs_needsize record; any other storage
// ignores `mtime` here.
void writeWholeFile(CBaseFileSystem& fs, const TString& path, const TString& bytes, int64_t mtime, EErrorCode& status) {
  int32_t handle = -1;
  fs.openFile(path, false, true, false, false, -1, handle, status);
  if (status.isFailure()) return;
  if (fs.capabilities() & fs_needsize) {
    SNode node;
    node.type = node_file;
    node.size = bytes.length();
    node.mtime = mtime;
    fs.setStatNode(handle, node, status);
  }
  // The end is tested after the write, so empty content still makes one writeFile call with no
  // bytes. 70000 bytes go out as 65536 and then 4464. A failed setStatNode skips the loop but not
  // the close.
  for (int32_t offset = 0; status.isSuccess();) {
    const int32_t count = bytes.length() - offset < kCopyBlockSize ? bytes.length() - offset : kCopyBlockSize;
    fs.writeFile(handle, bytes.mid(offset, count), status);
    offset += count;
    if (offset >= bytes.length()) break;
  }
  EErrorCode closed;
  fs.closeFile(handle, false, closed);
  if (status.isSuccess()) status = closed;
}

void readWholeFile(CBaseFileSystem& fs, const TString& path, TString& bytes, EErrorCode& status) {
  bytes = TString();
  int32_t handle = -1;
  fs.openFile(path, true, false, false, false, -1, handle, status);
  if (status.isFailure()) return;
  // Only the end flag or a failure ends the loop, not a short or empty block. After a failure
  // `bytes` keeps what was read so far.
  for (bool end = false; !end && status.isSuccess();) {
    TString block;
    fs.readFile(handle, kCopyBlockSize, block, end, status);
    bytes.append(block);
  }
  EErrorCode closed;
  fs.closeFile(handle, false, closed);
  if (status.isSuccess()) status = closed;
}

void listAllNames(CBaseFileSystem& fs, const TString& path, int32_t batch, std::vector<std::string>& names,
                  EErrorCode& status) {
  names.clear();
  int32_t handle = -1;
  fs.openFolder(path, handle, status);
  if (status.isFailure()) return;
  for (bool finished = false; !finished && status.isSuccess();) {
    list<TString> page;
    fs.listFolder(handle, batch, page, finished, status);
    for (const TString& name : page) names.emplace_back(name.c_str());
  }
  EErrorCode closed;
  fs.closeFolder(handle, closed);
  if (status.isSuccess()) status = closed;
}

namespace {

void copyFile(CBaseFileSystem& source, const TString& sourcePath, const SNode& node, CBaseFileSystem& target,
              const TString& targetPath, EErrorCode& status) {
  int32_t in = -1, out = -1;
  source.openFile(sourcePath, true, false, false, false, -1, in, status);
  if (status.isFailure()) return;
  target.openFile(targetPath, false, true, false, false, -1, out, status);
  // The source is already open here, so it is closed before leaving; its result goes to `ignored`
  // to keep the target's error in `status`.
  if (status.isFailure()) {
    EErrorCode ignored;
    source.closeFile(in, false, ignored);
    return;
  }
  if (target.capabilities() & fs_needsize) target.setStatNode(out, node, status);
  for (bool end = false; !end && status.isSuccess();) {
    TString block;
    source.readFile(in, kCopyBlockSize, block, end, status);
    // The last block is written too, even when it is empty, so an empty file still gets one
    // writeFile call.
    if (status.isSuccess()) target.writeFile(out, block, status);
  }
  EErrorCode closedOut, closedIn;
  target.closeFile(out, false, closedOut);
  source.closeFile(in, false, closedIn);
  // A copy error comes first, then the target's close, then the source's.
  if (status.isSuccess()) status = closedOut.isFailure() ? closedOut : closedIn;
}

}  // namespace

void copyTreeBetween(CBaseFileSystem& source, const TString& sourcePath, CBaseFileSystem& target,
                     const TString& targetPath, std::vector<std::string>* skipped, EErrorCode& status) {
  SNode node;
  bool exists = false;
  source.statNode(sourcePath, node, exists, status);
  if (status.isFailure()) return;
  if (node.type == node_file) {
    copyFile(source, sourcePath, node, target, targetPath, status);
    return;
  }
  // The link's target text is passed on unchanged, so a link into the copied tree still names the
  // source's path if it was absolute.
  if (node.type == node_link) {
    TString linkTarget;
    int32_t options = 0;
    source.statLinkTarget(sourcePath, linkTarget, options, status);
    if (status.isSuccess()) target.createLink(targetPath, linkTarget, options, status);
    return;
  }
  std::vector<std::string> names;
  if (node.type != node_folder) {
    // A bare node that holds others (a folder an archive names only through its contents) is copied as a
    // folder; anything else is left out.
    EErrorCode listed;
    if (node.type == node_node) listAllNames(source, sourcePath, 1000, names, listed);
    if (names.empty()) {
      if (skipped) skipped->emplace_back(sourcePath.c_str());
      status.clear();
      return;
    }
  }
  bool existed = false;
  target.createFolder(targetPath, existed, status);
  if (status.isFailure()) return;
  // A bare node was listed above already. The list is complete and its handle closed before any
  // child is copied, so the recursion never holds listings open.
  if (node.type == node_folder) listAllNames(source, sourcePath, 1000, names, status);
  for (const std::string& name : names) {
    if (status.isFailure()) return;
    copyTreeBetween(source, joinPath(sourcePath, name.c_str()), target, joinPath(targetPath, name.c_str()), skipped,
                    status);
  }
}

}  // namespace testsupport
