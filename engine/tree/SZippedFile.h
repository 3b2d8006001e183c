// One item that lies in a zip pack of small items.
#pragma once

#include <cstdint>

#include "engine/tree/CFileSystemNode.h"
#include "foundation/CCalculate.h"
#include "foundation/list.h"

struct SZippedFile {
  TString name;            // the item's name inside its folder of the pack
  TString path;            // packing: the source path; unpacking: where the item is created
  TString sourcePath;      // unpacking: the item's path in the backed-up source, for messages
  TString folderInPack;    // the entry's name in the archive is folderInPack + "/" + name
  uint8_t type = node_node;  // ENodeType
  int64_t size = -1;       // bytes stored for a file; 128 for a folder or a link
  SAttributes attributes;  // the attribute maps as packed, or as the node records them
  SSha256 hash;            // digests of the bytes written or read
  CFileSystemNode* node = nullptr;  // the item's node (not owned)
};

using TZippedFileList = list<SZippedFile>;
