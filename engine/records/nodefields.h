// The field codecs of the node tree (the node record file's encoding of CFileSystemNode and its
// members), on top of foundation/fieldstream.h and filesystem/nodecodecs.h:
//
//   node record fields  'a' m_name, 'b' m_node, 'c' m_attributes, 'd' m_history, 'f' m_fileSystemName,
//                       'k' m_file, 'l' m_state, 'm' m_folderGenerations, 'o' m_nodeFileName,
//                       'p' m_children (m_exclusionReason, and changed and folderExistence of m_state,
//                       are not written)
//   SNodeState          group: 'a' state (byte), 'b' generation (64-bit), 'c' excluded, 'd' mountPoint
//   generation set      count; per entry AA 'n' the 64-bit key, AA 'n' the bool
//   history list        count; per version, oldest first, AA 'n' and a group of its node record
//   node map            count; per entry AA 'n' the name (string), AA 'n' and a group of the node record
//
// fieldSize gives the exact bytes writeField produces. readField of a container empties it and then
// reads each element; a node read back keeps, for every absent field, the value it had (a newly
// inserted node: its defaults), while its maps, lists and digest list are emptied first. An element
// count beyond what the field can hold, a negative count, or a malformed element rejects the field
// (false): a container is then left empty or partly read, and the reader counts the rejection, so a
// record reader can refuse the whole record.
//
// Pure functions over buffers the caller owns; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/tree/CFileSystemNode.h"
#include "filesystem/nodecodecs.h"
#include "foundation/fieldstream.h"

size_t fieldSize(const SNodeState& value);
uint8_t* writeField(uint8_t* out, uint8_t tag, const SNodeState& value);
bool readField(const uint8_t* field, size_t fieldLength, SNodeState& member);

size_t fieldSize(const TGenerationSet& value);
uint8_t* writeField(uint8_t* out, uint8_t tag, const TGenerationSet& value);
bool readField(const uint8_t* field, size_t fieldLength, TGenerationSet& member);

size_t fieldSize(const TNodeList& value);
uint8_t* writeField(uint8_t* out, uint8_t tag, const TNodeList& value);
bool readField(const uint8_t* field, size_t fieldLength, TNodeList& member);

size_t fieldSize(const TNodeMap& value);
uint8_t* writeField(uint8_t* out, uint8_t tag, const TNodeMap& value);
bool readField(const uint8_t* field, size_t fieldLength, TNodeMap& member);

// The bytes of one node's fields (without an enclosing group).
size_t nodeFieldsSize(const CFileSystemNode& node);
// Writes one node's fields and answers the position after them.
uint8_t* writeNodeFields(uint8_t* out, const CFileSystemNode& node);
// Applies the fields of reader to the node (see above). False when a field was rejected.
bool readNodeFields(CFieldReader& reader, CFileSystemNode& node);
