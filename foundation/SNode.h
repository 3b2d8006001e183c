// The node records every file system and the node tree share: what statNode reports about an item, and
// how a backed-up item's body lies on a storage.
#pragma once

#include <cstdint>

#include "foundation/TString.h"
#include "foundation/array.h"

// The kind of an item (one byte, as statNode reports it).
enum ENodeType : uint8_t {
  node_node = 0,      // nothing found: the item does not exist
  node_file = 1,      // regular file
  node_folder = 2,    // folder
  node_link = 3,      // symbolic link
  node_notanode = 4,  // neither: pipe, socket, device node
};

// The facts of an item. A fresh record is type node_node, time 0, size 0, device -1.
struct SNode {
  ENodeType type = node_node;
  int64_t mtime = 0;    // modification time, whole seconds since 1970
  int64_t size = 0;     // bytes of a file; the Unix file system reports 0 for folders and links
  int64_t device = -1;  // the volume's device number (st_dev sign-extended); -1 when unknown or absent
};

// How a backed-up item's body is stored.
struct SFile {
  uint32_t flags = 0;          // 0x1 no body, 0x2 encrypted, 0x4 inside a zip pack, 0x8 folder zipped whole
  array<TString> pieceHashes;  // SHA-256 digest of each stored piece, in piece order
  int64_t offset = -1;         // bytes stored so far while a part upload is under way, else -1

  // Replaces the digest array: empties it (strings destroyed, places freed), then copies the given one.
  // Passing the record's own array leaves it as it is.
  void setHashes(const array<TString>& hashes);
};
