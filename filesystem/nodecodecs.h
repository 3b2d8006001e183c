// The field codecs of the node records every layer shares: the facts of an item (SNode), its
// attribute maps (SAttributes) and how its body is stored (SFile). Node record files and the
// daemon protocol's commands write them with the same bytes, each as a group field:
//
//   SNode        'a' type (byte), 'b' mtime, 'c' size, 'd' device (64-bit each)
//   SAttributes  'a' the attribute map, 'b' the extended-attribute map (string maps)
//   SFile        'a' offset (64-bit), 'c' flags (unsigned 32-bit), 'e' pieceHashes (string list)
//
// fieldSize gives the exact bytes writeField produces. readField reads a group field as
// foundation/fieldstream.h's readers do: a member without its field keeps its value, except the maps
// and the digest list, which are emptied first (a record absent from the group reads back empty).
// A malformed group or member rejects the whole field: the record is left exactly as it was.
//
// Pure functions over buffers the caller owns; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filesystem/CBaseFileSystem.h"
#include "foundation/SNode.h"
#include "foundation/fieldstream.h"

size_t fieldSize(const SNode& value);
uint8_t* writeField(uint8_t* out, uint8_t tag, const SNode& value);
bool readField(const uint8_t* field, size_t fieldLength, SNode& member);

size_t fieldSize(const SAttributes& value);
uint8_t* writeField(uint8_t* out, uint8_t tag, const SAttributes& value);
bool readField(const uint8_t* field, size_t fieldLength, SAttributes& member);

size_t fieldSize(const SFile& value);
uint8_t* writeField(uint8_t* out, uint8_t tag, const SFile& value);
bool readField(const uint8_t* field, size_t fieldLength, SFile& member);
