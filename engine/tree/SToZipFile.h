// One item on its way into a zip pack of small items, or out of one.
#pragma once

#include <cstdint>

#include "engine/tree/CFileSystemNode.h"
#include "foundation/CCalculate.h"
#include "foundation/list.h"

struct SToZipFile {
  TString path;            // packing: the item's full source path; unpacking: not used
  TString folderInPack;    // the item's folder inside the pack, empty at the pack's top level
  TString sourcePath;      // unpacking: the item's path in the backed-up source, for messages
  uint8_t type = node_node;  // ENodeType of the item
  CFileSystemNode* node = nullptr;  // the item's node (not owned)
  int64_t size = -1;       // the item's size
  SSha256 hash;            // filled while the item's bytes are copied
};

using TToZipFileList = list<SToZipFile>;
