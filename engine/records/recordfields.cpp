/*
 * Turns the storage records' numbers, maps, match lists and change states into tagged byte fields
 * and back. For each container a size function, a writer and a reader must describe the same
 * layout: the writers get only an output pointer and no buffer end, so the size function is what
 * tells a caller how much room they need. The readers take one field's bytes and move a shared
 * position through them, from the count to the last element. Change states nest match lists, which
 * nest match trees, which are stored as string lists. Nothing is kept between calls.
 */
#include "engine/records/recordfields.h"

namespace {

// Shifts instead of a memory copy make the bytes the same on every processor: 0x0102 at width 4
// gives 02 01 00 00. Bits above the width are dropped.
void littleEndian(uint64_t value, uint8_t* bytes, int width) {
  for (int i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t fromLittleEndian(const uint8_t* bytes, int width) {
  uint64_t value = 0;
  // The cast comes before the shift because a byte would otherwise be promoted to int, where
  // shifts of 32 and more are undefined.
  for (int i = 0; i < width; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return value;
}

// Must add up exactly the three fields that the match list's writeField puts inside its group.
size_t matchListContentSize(const CMatchList& value) {
  return fieldSize(value.m_include) + fieldSize(value.m_exclude) + fieldSize(value.m_patterns);
}

// The fields of a change state element.
struct FChangeState {
  // A reference, so reading through the adapter fills the caller's own element.
  CChangeState& m_state;
  // Sizing, writing and reading all go through this one list, so a field added here joins all
  // three. The letters are the stored identity of the fields: changing one cuts the link to
  // records already written.
  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_state.m_matchList);
    visit('b', m_state.m_events);
    visit('c', m_state.m_pendingEvents);
    visit('d', m_state.m_pending);
    visit('e', m_state.m_forcedFolders);
  }
};

// A change state element: AA 'n' AA A9 at least, AA A8.
constexpr size_t kMinRecordElement = 6;

}  // namespace

// The value is laid out first because the escaped size depends on its bytes. With nothing to
// escape, a width of 8 gives 2 + 8 = 10. The width must not exceed the 8-byte buffer.
size_t numberPartSize(uint64_t value, int width) {
  uint8_t bytes[8];
  littleEndian(value, bytes, width);
  return 2 + fieldPartSize(bytes, static_cast<size_t>(width));
}

uint8_t* writeNumberPart(uint8_t* out, uint64_t value, int width) {
  uint8_t bytes[8];
  littleEndian(value, bytes, width);
  return writeFieldPart(writeFieldMarker(out, kFieldContinuation), bytes, static_cast<size_t>(width));
}

// On failure value keeps what the caller had in it.
bool readNumberPart(const uint8_t* field, size_t fieldLength, size_t& position, uint64_t& value, int width) {
  uint8_t bytes[8];
  if (!readFieldFixedPart(field, fieldLength, position, bytes, static_cast<size_t>(width))) return false;
  value = fromLittleEndian(bytes, width);
  return true;
}

// The count is stored in 4 bytes and read back as an int32, so a container must stay within that
// range.
size_t containerHeadSize(uint64_t count) {
  uint8_t bytes[4];
  littleEndian(count, bytes, 4);
  return 2 + fieldPartSize(bytes, 4);
}

uint8_t* writeContainerHead(uint8_t* out, uint8_t tag, uint64_t count) {
  uint8_t bytes[4];
  littleEndian(count, bytes, 4);
  return writeFieldPart(writeFieldMarker(out, tag), bytes, 4);
}

// The inner call runs first: the continuation marker, then the group opening, 4 bytes in all. With
// the 2 closing bytes this is the fixed part of recordElementSize.
uint8_t* writeRecordElementOpen(uint8_t* out) {
  return writeFieldMarker(writeFieldMarker(out, kFieldContinuation), kFieldGroupOpen);
}

uint8_t* writeRecordElementClose(uint8_t* out) { return writeFieldMarker(out, kFieldGroupClose); }

// ---- array of 64-bit numbers --------------------------------------------------------------------

size_t fieldSize(const TGenerationArray& value) {
  size_t size = containerHeadSize(value.count());
  for (int64_t element : value) size += numberPartSize(static_cast<uint64_t>(element), 8);
  return size;
}

uint8_t* writeField(uint8_t* out, uint8_t tag, const TGenerationArray& value) {
  out = writeContainerHead(out, tag, value.count());
  // The cast to unsigned keeps the bit pattern, so -1 is written as eight FF bytes and the
  // reader's cast back gives -1 again.
  for (int64_t element : value) out = writeNumberPart(out, static_cast<uint64_t>(element), 8);
  return out;
}

bool readField(const uint8_t* field, size_t fieldLength, TGenerationArray& member) {
  member.removeAll();
  size_t position = 0;
  int32_t count = 0;
  // 10 is the least an element can take, a 2-byte marker and 8 value bytes. It lets a damaged
  // count be refused before the loop: a million elements cannot fit in a field of 50 bytes.
  if (!readFieldCount(field, fieldLength, 10, position, count)) return false;
  for (int32_t i = 0; i < count; ++i) {
    uint64_t value = 0;
    if (!readNumberPart(field, fieldLength, position, value, 8)) return false;
    member.add(static_cast<int64_t>(value));
  }
  return true;
}

// ---- map<int64, TString> ------------------------------------------------------------------------

size_t fieldSize(const TPathMap& value) {
  size_t size = containerHeadSize(value.count());
  for (const auto& entry : value)
    size += numberPartSize(static_cast<uint64_t>(entry.m_key), 8) + fieldStringPartsSize(entry.m_value);
  return size;
}

uint8_t* writeField(uint8_t* out, uint8_t tag, const TPathMap& value) {
  out = writeContainerHead(out, tag, value.count());
  for (const auto& entry : value) {
    out = writeNumberPart(out, static_cast<uint64_t>(entry.m_key), 8);
    out = writeFieldStringParts(out, entry.m_value);
  }
  return out;
}

bool readField(const uint8_t* field, size_t fieldLength, TPathMap& member) {
  member.removeAll();
  size_t position = 0;
  int32_t count = 0;
  // 10 bytes for the key part and 8 as the least for the string's parts.
  if (!readFieldCount(field, fieldLength, 10 + 8, position, count)) return false;
  for (int32_t i = 0; i < count; ++i) {
    uint64_t key = 0;
    TString text;
    if (!readNumberPart(field, fieldLength, position, key, 8)) return false;
    if (!readFieldStringParts(field, fieldLength, position, text)) return false;
    // Reached only when both parts were read, so a failure never leaves a key without its text.
    member[static_cast<int64_t>(key)] = text;
  }
  return true;
}

// ---- map<TString, uint64> -----------------------------------------------------------------------

size_t fieldSize(const TEventMap& value) {
  size_t size = containerHeadSize(value.count());
  for (const auto& entry : value) size += fieldStringPartsSize(entry.m_key) + numberPartSize(entry.m_value, 8);
  return size;
}

uint8_t* writeField(uint8_t* out, uint8_t tag, const TEventMap& value) {
  out = writeContainerHead(out, tag, value.count());
  for (const auto& entry : value) {
    // The key's string comes before the number here, the reverse of the path map; the reader
    // depends on that order.
    out = writeFieldStringParts(out, entry.m_key);
    out = writeNumberPart(out, entry.m_value, 8);
  }
  return out;
}

bool readField(const uint8_t* field, size_t fieldLength, TEventMap& member) {
  member.removeAll();
  size_t position = 0;
  int32_t count = 0;
  if (!readFieldCount(field, fieldLength, 8 + 10, position, count)) return false;
  for (int32_t i = 0; i < count; ++i) {
    TString key;
    uint64_t value = 0;
    if (!readFieldStringParts(field, fieldLength, position, key)) return false;
    if (!readNumberPart(field, fieldLength, position, value, 8)) return false;
    member[key] = value;
  }
  return true;
}

// ---- map<uint64, bool> --------------------------------------------------------------------------

size_t fieldSize(const TTransactionSet& value) { return flagMapFieldSize(value); }

// With nothing to escape, an entry takes 10 bytes for the key and 3 for the flag, so two entries
// after the 6-byte head make 32.
uint8_t* writeField(uint8_t* out, uint8_t tag, const TTransactionSet& value) {
  return writeFlagMapField(out, tag, value);
}

bool readField(const uint8_t* field, size_t fieldLength, TTransactionSet& member) {
  return readFlagMapField(field, fieldLength, member);
}

// ---- match tree and match list --------------------------------------------------------------------

size_t fieldSize(const CMatchTree& value) {
  TStringArray paths;
  // The paths are produced once for the size and again for the writing, so the tree must not
  // change in between.
  value.paths(paths);
  return fieldSize(paths);
}

uint8_t* writeField(uint8_t* out, uint8_t tag, const CMatchTree& value) {
  TStringArray paths;
  value.paths(paths);
  return writeField(out, tag, paths);
}

bool readField(const uint8_t* field, size_t fieldLength, CMatchTree& member) {
  TStringArray paths;
  const bool read = readField(field, fieldLength, paths);
  // Done even when the list was rejected: the old rules go in either case, and the result still
  // reports the failure.
  member.clear();
  member.setPaths(paths);
  return read;
}

size_t fieldSize(const CMatchList& value) { return groupFieldSize(matchListContentSize(value)); }

uint8_t* writeField(uint8_t* out, uint8_t tag, const CMatchList& value) {
  out = writeGroupOpen(out, tag);
  out = writeField(out, 'a', value.m_include);
  out = writeField(out, 'b', value.m_exclude);
  out = writeField(out, 'd', value.m_patterns);
  return writeGroupClose(out);
}

namespace {

// Applies a match-list group's fields; an absent tree or pattern list reads back empty.
bool readMatchListFields(CFieldReader& reader, CMatchList& member) {
  if (!reader.read('a', member.m_include)) {
    // Leaves the tree as a stored empty list would, so old rules do not survive a record without
    // this field.
    member.m_include.clear();
    member.m_include.setPaths(TStringArray());
  }
  if (!reader.read('b', member.m_exclude)) {
    member.m_exclude.clear();
    member.m_exclude.setPaths(TStringArray());
  }
  // The result of the read below is not looked at, so this emptying is what makes a missing
  // pattern list read as empty.
  member.m_patterns.removeAll();
  reader.read('d', member.m_patterns);
  // Missing fields are accepted; only malformed ones make the whole match list fail.
  return reader.rejectedFields() == 0;
}

}  // namespace

bool readField(const uint8_t* field, size_t fieldLength, CMatchList& member) {
  size_t offset = 0, length = 0;
  if (!readGroup(field, fieldLength, offset, length)) return false;
  // The nested reader sees only the group's content, so it cannot run into the fields that follow.
  CFieldReader nested(field + offset, length);
  return readMatchListFields(nested, member);
}

// ---- change states --------------------------------------------------------------------------------

size_t fieldSize(const list<CChangeState>& value) { return recordListFieldSize<FChangeState>(value); }

uint8_t* writeField(uint8_t* out, uint8_t tag, const list<CChangeState>& value) {
  return writeRecordListField<FChangeState>(out, tag, value);
}

bool readField(const uint8_t* field, size_t fieldLength, list<CChangeState>& member) {
  member.removeAll();
  size_t position = 0;
  int32_t count = 0;
  if (!readFieldCount(field, fieldLength, kMinRecordElement, position, count)) return false;
  for (int32_t i = 0; i < count; ++i) {
    size_t offset = 0, length = 0;
    if (!readFieldGroupPart(field, fieldLength, position, offset, length)) return false;
    // The element joins the list before its fields are read, so a rejected state stays as the
    // last, partly filled one. Callers must not use the list after false.
    FChangeState fields{member.addTail()->m_element};
    CFieldReader nested(field + offset, length);
    readFields(fields, nested);
    if (nested.rejectedFields() != 0) return false;
  }
  return true;
}
