// Moving bytes and trees through the storage interface with its plain calls, the way the generic copies
// of the file-system layer do it, for tests of storages that are filled or emptied by copying.
#pragma once

#include <string>
#include <vector>

#include "filesystem/CBaseFileSystem.h"

namespace testsupport {

// Block size of the copies (that of the generic file copy between two storages).
constexpr int32_t kCopyBlockSize = 65536;

// `path` joined with `name` by one "/" ("" and "/" join as the root).
TString joinPath(const TString& path, const TString& name);

// Writes `bytes` as the whole file at `path`: openFile for writing (overwrite), setStatNode with a file
// record of that size and `mtime` when the capability word has fs_needsize, writeFile in blocks (at
// least one, even for no bytes), closeFile.
void writeWholeFile(CBaseFileSystem& fs, const TString& path, const TString& bytes, int64_t mtime, EErrorCode& status);

// Reads the whole file at `path` in blocks until the end flag.
void readWholeFile(CBaseFileSystem& fs, const TString& path, TString& bytes, EErrorCode& status);

// Every name of the folder at `path`, asked for in batches of `batch` names until the listing finishes.
void listAllNames(CBaseFileSystem& fs, const TString& path, int32_t batch, std::vector<std::string>& names,
                  EErrorCode& status);

// Copies the node at `sourcePath` (a folder with everything in it) to `targetPath`: folders by
// createFolder (an existing one is accepted), files by openFile / setStatNode (when the target has
// fs_needsize) / readFile and writeFile in blocks / closeFile, links by statLinkTarget and createLink.
// A node of type 0 that lists children (a folder an archive names only through its contents) is copied
// as a folder; items of any other type are left out, their source paths added to `skipped` when given.
void copyTreeBetween(CBaseFileSystem& source, const TString& sourcePath, CBaseFileSystem& target,
                     const TString& targetPath, std::vector<std::string>* skipped, EErrorCode& status);

}  // namespace testsupport
