/*
 * Turns three node records into tagged group fields and back. For each record, fieldSize adds up
 * the same members that writeField emits between writeGroupOpen and writeGroupClose, so a member
 * added to one must be added to the other and to readField. The readers share openGroup, decode
 * into locals and touch the caller's record only once the whole group has passed.
 */
#include "filesystem/nodecodecs.h"

namespace {

// The nested reader of a group field, or false when the field is no well-formed group.
bool openGroup(const uint8_t* field, size_t fieldLength, CFieldReader& nested) {
  size_t offset = 0, length = 0;
  if (!readGroup(field, fieldLength, offset, length)) return false;
  nested = CFieldReader(field + offset, length);
  return true;
}

}  // namespace

size_t fieldSize(const SNode& value) {
  return groupFieldSize(fieldSize(static_cast<uint8_t>(value.type)) + fieldSize(value.mtime) +
                        fieldSize(value.size) + fieldSize(value.device));
}

uint8_t* writeField(uint8_t* out, uint8_t tag, const SNode& value) {
  out = writeGroupOpen(out, tag);
  out = writeField(out, 'a', static_cast<uint8_t>(value.type));
  out = writeField(out, 'b', value.mtime);
  out = writeField(out, 'c', value.size);
  out = writeField(out, 'd', value.device);
  return writeGroupClose(out);
}

bool readField(const uint8_t* field, size_t fieldLength, SNode& member) {
  CFieldReader nested(nullptr, 0);
  if (!openGroup(field, fieldLength, nested)) return false;
  // Starting from a copy of the record lets a member whose field is absent keep its present value.
  SNode value = member;
  uint8_t type = static_cast<uint8_t>(value.type);
  // The enum is stored as one byte, so it is read through a byte local and cast back only when the
  // read succeeds.
  if (nested.read('a', type)) value.type = static_cast<ENodeType>(type);
  nested.read('b', value.mtime);
  nested.read('c', value.size);
  nested.read('d', value.device);
  // The reads above do not stop at a bad member; this count tells a malformed one from one that is
  // merely absent.
  if (nested.rejectedFields() != 0) return false;
  member = value;
  return true;
}

size_t fieldSize(const SAttributes& value) {
  return groupFieldSize(fieldSize(value.attributes) + fieldSize(value.extendedAttributes));
}

uint8_t* writeField(uint8_t* out, uint8_t tag, const SAttributes& value) {
  out = writeGroupOpen(out, tag);
  out = writeField(out, 'a', value.attributes);
  out = writeField(out, 'b', value.extendedAttributes);
  return writeGroupClose(out);
}

bool readField(const uint8_t* field, size_t fieldLength, SAttributes& member) {
  CFieldReader nested(nullptr, 0);
  if (!openGroup(field, fieldLength, nested)) return false;
  // Starts empty rather than as a copy, so a missing map empties the caller's.
  SAttributes value;
  nested.read('a', value.attributes);
  nested.read('b', value.extendedAttributes);
  if (nested.rejectedFields() != 0) return false;
  // Swapping waits until both maps are read, so a malformed second map cannot leave the first one
  // replaced.
  member.attributes.swap(value.attributes);
  member.extendedAttributes.swap(value.extendedAttributes);
  return true;
}

size_t fieldSize(const SFile& value) {
  return groupFieldSize(fieldSize(value.offset) + fieldSize(value.flags) + fieldSize(value.pieceHashes));
}

uint8_t* writeField(uint8_t* out, uint8_t tag, const SFile& value) {
  out = writeGroupOpen(out, tag);
  out = writeField(out, 'a', value.offset);
  // The tags skip letters here; readField must ask for these same ones.
  out = writeField(out, 'c', value.flags);
  out = writeField(out, 'e', value.pieceHashes);
  return writeGroupClose(out);
}

bool readField(const uint8_t* field, size_t fieldLength, SFile& member) {
  CFieldReader nested(nullptr, 0);
  if (!openGroup(field, fieldLength, nested)) return false;
  int64_t offset = member.offset;
  uint32_t flags = member.flags;
  TStringArray hashes;
  nested.read('a', offset);
  nested.read('c', flags);
  nested.read('e', hashes);
  if (nested.rejectedFields() != 0) return false;
  member.offset = offset;
  member.flags = flags;
  // Without an 'e' field the list is still empty here, which replaces the earlier digests.
  member.setHashes(hashes);
  return true;
}
