/*
 * Turns typed values into a tagged byte stream and finds and decodes them again. A value starts
 * with 0xAA and its tag, its further parts start with 0xAA 'n', and a nested group lies between an
 * open and a close marker. When writing, the caller adds up the size functions and then lets the
 * write functions advance an out pointer; these take no buffer length, so each size function must
 * match its writer byte for byte. When reading, findField cuts out one field and readField or
 * readGroup decodes it, while a CFieldReader remembers where the last field ended so that the next
 * search goes on from there.
 */
#include "foundation/fieldstream.h"

#include <cstring>

namespace {

// --- escaping ----------------------------------------------------------------------------------------

// Bytes of one value part once escaped: every maximal run of 0xAA gains the pair AA A9.
size_t escapedSize(const uint8_t* data, size_t n) {
  // Each data byte counts once and the loop adds only the escape pairs: 01 AA AA 02 gives 4 + 2 =
  // 6.
  size_t size = n;
  size_t i = 0;
  while (i < n) {
    const void* hit = memchr(data + i, kFieldMarker, n - i);
    if (!hit) break;
    i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
    while (i < n && data[i] == kFieldMarker) ++i;
    // One pair per run, however long the run is.
    size += 2;
  }
  return size;
}

// Copies the stretches between runs in blocks and ends each run with the pair, so k bytes of 0xAA
// become k + 1 and then A9: 01 AA 02 is stored as 01 AA AA A9 02. Even a single 0xAA thus becomes
// a run of two, which nextMarker takes for data, and a run at the end of a part cannot merge with
// the marker that follows.
uint8_t* writeEscaped(uint8_t* out, const uint8_t* data, size_t n) {
  size_t i = 0;
  while (i < n) {
    const void* hit = memchr(data + i, kFieldMarker, n - i);
    size_t runStart = hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - data) : n;
    memcpy(out, data + i, runStart - i);
    out += runStart - i;
    i = runStart;
    // No further 0xAA was found, so the rest is already copied and no pair is due.
    if (i == n) break;
    while (i < n && data[i] == kFieldMarker) {
      *out++ = kFieldMarker;
      ++i;
    }
    *out++ = kFieldMarker;
    *out++ = kFieldGroupOpen;
  }
  return out;
}

uint8_t* writeMarker(uint8_t* out, uint8_t tag) {
  out[0] = kFieldMarker;
  out[1] = tag;
  return out + 2;
}

// Shifting fixes the stored order whatever the processor's own order is: 0x01020304 is stored as
// 04 03 02 01.
void putLittle32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

void putLittle64(uint8_t* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t getLittle32(const uint8_t* in) {
  uint32_t v = 0;
  // The byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[i]) << (8 * i);
  return v;
}

uint64_t getLittle64(const uint8_t* in) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(in[i]) << (8 * i);
  return v;
}

// The marker is not escaped, only the value: the single byte 07 takes 2 + 1 bytes, the byte AA
// takes 2 + 3.
size_t rawFieldSize(const uint8_t* data, size_t n) { return 2 + escapedSize(data, n); }

uint8_t* writeRawField(uint8_t* out, uint8_t tag, const uint8_t* data, size_t n) {
  return writeEscaped(writeMarker(out, tag), data, n);
}

// A length or count word: 4 bytes, escaped on its own.
size_t wordSize(uint32_t v) {
  uint8_t b[4];
  // The size depends on the value: 5 takes 4 bytes, while 170 is AA 00 00 00 before escaping and
  // takes 6.
  putLittle32(b, v);
  return escapedSize(b, 4);
}

uint8_t* writeWord(uint8_t* out, uint32_t v) {
  uint8_t b[4];
  putLittle32(b, v);
  return writeEscaped(out, b, 4);
}

// One string inside a field: AA 'n', its length word, AA 'n', its characters.
size_t stringPartsSize(const TString& s) {
  const auto* chars = reinterpret_cast<const uint8_t*>(s.data());
  size_t n = static_cast<size_t>(s.length());
  // An empty string takes 2 + 4 + 2 = 8 bytes; the list and map readers bound their counts with
  // this minimum.
  return 2 + wordSize(static_cast<uint32_t>(n)) + 2 + escapedSize(chars, n);
}

uint8_t* writeStringParts(uint8_t* out, const TString& s) {
  const auto* chars = reinterpret_cast<const uint8_t*>(s.data());
  size_t n = static_cast<size_t>(s.length());
  // The length word holds the number of characters before escaping, which is what readChars
  // compares with after decoding.
  out = writeWord(writeMarker(out, kFieldContinuation), static_cast<uint32_t>(n));
  return writeEscaped(writeMarker(out, kFieldContinuation), chars, n);
}

// --- marker recognition ------------------------------------------------------------------------------

// From position i in the free state, the position of the next marker's 0xAA, or length when the
// buffer ends first. A run of two or more 0xAA is data, and so is the byte that ends the run.
size_t nextMarker(const uint8_t* b, size_t length, size_t i) {
  while (i < length) {
    const void* hit = memchr(b + i, kFieldMarker, length - i);
    if (!hit) return length;
    size_t a = static_cast<size_t>(static_cast<const uint8_t*>(hit) - b);
    if (a + 1 >= length) return length;  // a lone 0xAA at the end completes nothing
    // A single 0xAA followed by a different byte is a marker, and that byte tells its kind.
    if (b[a + 1] != kFieldMarker) return a;
    size_t j = a + 2;
    while (j < length && b[j] == kFieldMarker) ++j;
    // Goes on behind the byte that ended the run: in AA AA A9 AA 'b' the run ends at 2, the search
    // resumes at 3 and finds the marker there. When the run reaches the end, i becomes length + 1
    // and the loop stops.
    i = j + 1;
  }
  return length;
}

// The end of the field whose marker is at position: the next marker at depth 0 that is not an 'n'
// marker, or the end of the buffer.
size_t fieldEnd(const uint8_t* b, size_t length, size_t position) {
  size_t depth = 0;
  // Starts behind the field's own marker, which would otherwise be taken for its end.
  size_t i = position + 2;
  while (true) {
    size_t m = nextMarker(b, length, i);
    if (m >= length) return length;
    uint8_t x = b[m + 1];
    if (x == kFieldGroupOpen) {
      ++depth;
    } else if (x == kFieldGroupClose) {
      // A close without an open before it belongs to a group around this field, so the field ends
      // in front of it.
      if (depth == 0) return m;
      --depth;
    } else if (x != kFieldContinuation && depth == 0) {
      return m;
    }
    i = m + 2;
  }
}

// Outcome of a walk: the tag was met, a close marker of a surrounding group came first, or the
// buffer ran out. findField repeats a walk from the front only after the last of these.
enum class EWalk { found, closed, end };

// Looks for a tag at the nesting level of from, which must lie outside any value, such as at a
// marker. Fields inside nested groups are passed over even when their tag is the same, and 'n' is
// never found as a tag. position is set only on success.
EWalk walkFor(const uint8_t* b, size_t length, uint8_t tag, size_t from, size_t& position) {
  size_t depth = 0;
  size_t i = from;
  while (true) {
    size_t m = nextMarker(b, length, i);
    if (m >= length) return EWalk::end;
    uint8_t x = b[m + 1];
    if (x == kFieldGroupOpen) {
      ++depth;
    } else if (x == kFieldGroupClose) {
      if (depth == 0) return EWalk::closed;
      --depth;
    } else if (depth == 0 && x == tag && x != kFieldContinuation) {
      position = m;
      return EWalk::found;
    }
    i = m + 2;
  }
}

bool isContinuationAt(const uint8_t* b, size_t length, size_t position) {
  return position + 1 < length && b[position] == kFieldMarker && b[position + 1] == kFieldContinuation;
}

// Reads one fixed-width value: the field's first value part must hold exactly width data bytes.
bool readFixed(const uint8_t* field, size_t fieldLength, uint8_t* out, size_t width) {
  // Holds the widest value, so width must not exceed 8. A longer part is cut to fit but counted in
  // full, and the length test refuses it.
  uint8_t tmp[8];
  SFieldPart part = unescapeField(field, fieldLength, 0, tmp, sizeof tmp);
  if (part.broken || part.next == 0 || part.dataLength != width) return false;
  // out is touched only now, so a refused value leaves it as it was.
  memcpy(out, tmp, width);
  return true;
}

// Reads the length word of the part at position (which must be an 'n' marker when needContinuation)
// and checks that the 'n' part of the characters follows. On success position is the characters'
// 'n' marker and the answer is the length, which fits the bytes left in the field.
bool readLength(const uint8_t* field, size_t fieldLength, size_t& position, bool needContinuation,
                int32_t& length) {
  if (needContinuation && !isContinuationAt(field, fieldLength, position)) return false;
  uint8_t word[4];
  SFieldPart part = unescapeField(field, fieldLength, position, word, sizeof word);
  // The continuation test also ensures that part.next + 2 is within the field, so the subtraction
  // below cannot wrap. For a 5-character string without 0xAA bytes the field has 13 bytes and next
  // is 6, which leaves room for 13 - 6 - 2 = 5.
  if (part.broken || part.dataLength != 4 || !isContinuationAt(field, fieldLength, part.next)) return false;
  // A word with its top bit set becomes negative here and is refused by the next test.
  int32_t n = static_cast<int32_t>(getLittle32(word));
  // Escaping only adds bytes, so the data can never be longer than what is left of the field.
  if (n < 0 || static_cast<size_t>(n) > fieldLength - part.next - 2) return false;
  position = part.next;
  length = n;
  return true;
}

// Reads the characters of the 'n' part at position into out; they must be exactly n bytes.
bool readChars(const uint8_t* field, size_t fieldLength, size_t& position, int32_t n, TString& out) {
  // Decodes into a string of its own, so out and position change only once the length has matched.
  TString s;
  uint8_t* dest = nullptr;
  // For n = 0 no buffer is requested; unescapeField then gets capacity 0 and does not touch the
  // null destination.
  if (n > 0) dest = reinterpret_cast<uint8_t*>(s.prepareWrite(n));
  SFieldPart part = unescapeField(field, fieldLength, position, dest, static_cast<size_t>(n));
  if (part.broken || part.dataLength != static_cast<size_t>(n)) return false;
  if (n > 0) s.finishWrite(n);
  out = s;
  position = part.next;
  return true;
}

// One string of a list or map: its length part and its characters part.
bool readStringParts(const uint8_t* field, size_t fieldLength, size_t& position, TString& out) {
  int32_t n = 0;
  // The first step moves position to the characters, where the second one starts. If the second
  // fails, position has already moved; readFieldStringParts therefore passes a copy.
  return readLength(field, fieldLength, position, true, n) && readChars(field, fieldLength, position, n, out);
}

}  // namespace

// --- writing -------------------------------------------------------------------------------------------

size_t fieldSize(uint8_t value) { return rawFieldSize(&value, 1); }
// Only 1 and 0 are written, though reading takes any non-zero byte as true.
size_t fieldSize(bool value) { return fieldSize(static_cast<uint8_t>(value ? 1 : 0)); }
// Signed values use the unsigned form of the same width: -1 is stored as FF FF FF FF and converted
// back on reading.
size_t fieldSize(int32_t value) { return fieldSize(static_cast<uint32_t>(value)); }
size_t fieldSize(uint32_t value) { return 2 + wordSize(value); }
size_t fieldSize(float value) {
  uint32_t bits;
  // Carries the bit pattern as a 32-bit word; memcpy avoids a pointer cast that the aliasing rules
  // forbid.
  memcpy(&bits, &value, 4);
  return fieldSize(bits);
}
size_t fieldSize(int64_t value) { return fieldSize(static_cast<uint64_t>(value)); }
size_t fieldSize(uint64_t value) {
  // Escaping depends on the bytes themselves, so the value is laid out just as writeField does it
  // and then measured.
  uint8_t b[8];
  putLittle64(b, value);
  return rawFieldSize(b, 8);
}

size_t fieldSize(const TString& value) {
  const auto* chars = reinterpret_cast<const uint8_t*>(value.data());
  size_t n = static_cast<size_t>(value.length());
  // Equals stringPartsSize: the first marker carries the tag instead of 'n' and is just as long.
  return 2 + wordSize(static_cast<uint32_t>(n)) + 2 + escapedSize(chars, n);
}

uint8_t* writeField(uint8_t* out, uint8_t tag, uint8_t value) { return writeRawField(out, tag, &value, 1); }
uint8_t* writeField(uint8_t* out, uint8_t tag, bool value) {
  return writeField(out, tag, static_cast<uint8_t>(value ? 1 : 0));
}
uint8_t* writeField(uint8_t* out, uint8_t tag, int32_t value) {
  return writeField(out, tag, static_cast<uint32_t>(value));
}
uint8_t* writeField(uint8_t* out, uint8_t tag, uint32_t value) { return writeWord(writeMarker(out, tag), value); }
uint8_t* writeField(uint8_t* out, uint8_t tag, float value) {
  uint32_t bits;
  memcpy(&bits, &value, 4);
  return writeField(out, tag, bits);
}
uint8_t* writeField(uint8_t* out, uint8_t tag, int64_t value) {
  return writeField(out, tag, static_cast<uint64_t>(value));
}
uint8_t* writeField(uint8_t* out, uint8_t tag, uint64_t value) {
  uint8_t b[8];
  putLittle64(b, value);
  return writeRawField(out, tag, b, 8);
}

// "ab" under the tag 's' becomes AA 's' 02 00 00 00 AA 'n' 'a' 'b', 10 bytes.
uint8_t* writeField(uint8_t* out, uint8_t tag, const TString& value) {
  const auto* chars = reinterpret_cast<const uint8_t*>(value.data());
  size_t n = static_cast<size_t>(value.length());
  out = writeWord(writeMarker(out, tag), static_cast<uint32_t>(n));
  return writeEscaped(writeMarker(out, kFieldContinuation), chars, n);
}

size_t fieldSize(const TStringArray& value) {
  // Marker and count word are written even for an empty list, which takes 6 bytes.
  size_t size = 2 + wordSize(static_cast<uint32_t>(value.count()));
  for (const TString& element : value) size += stringPartsSize(element);
  return size;
}

// The count is the number of pairs, not of strings.
size_t fieldSize(const TStringMap& value) {
  size_t size = 2 + wordSize(static_cast<uint32_t>(value.count()));
  for (const auto& entry : value) size += stringPartsSize(entry.m_key) + stringPartsSize(entry.m_value);
  return size;
}

uint8_t* writeField(uint8_t* out, uint8_t tag, const TStringArray& value) {
  out = writeWord(writeMarker(out, tag), static_cast<uint32_t>(value.count()));
  for (const TString& element : value) out = writeStringParts(out, element);
  return out;
}

// Keys and values alternate, and only this order tells them apart when the map is read.
uint8_t* writeField(uint8_t* out, uint8_t tag, const TStringMap& value) {
  out = writeWord(writeMarker(out, tag), static_cast<uint32_t>(value.count()));
  for (const auto& entry : value) {
    out = writeStringParts(out, entry.m_key);
    out = writeStringParts(out, entry.m_value);
  }
  return out;
}

// Puts the open marker directly behind the tag marker, as in AA 'g' AA A9; readGroup expects it at
// offsets 2 and 3.
uint8_t* writeGroupOpen(uint8_t* out, uint8_t tag) { return writeMarker(writeMarker(out, tag), kFieldGroupOpen); }
uint8_t* writeGroupClose(uint8_t* out) { return writeMarker(out, kFieldGroupClose); }

size_t escapedPartSize(const void* data, size_t n) { return escapedSize(static_cast<const uint8_t*>(data), n); }

uint8_t* writeEscapedPart(uint8_t* out, const void* data, size_t n) {
  return writeEscaped(out, static_cast<const uint8_t*>(data), n);
}

// --- reading -------------------------------------------------------------------------------------------

size_t findField(const uint8_t* buffer, size_t length, uint8_t tag, size_t start, size_t& fieldLength) {
  // Set first, so that a failed search answers with length 0.
  fieldLength = 0;
  size_t position = kNoField;
  EWalk walk = EWalk::end;
  if (start != kNoField) {
    walk = start < length ? walkFor(buffer, length, tag, start, position) : EWalk::end;
    // A tag missed between start and the end may lie before start, so the walk is repeated from
    // the front. Fields may therefore be read in any order, while reading them in stored order
    // goes forward without a second pass.
    if (walk == EWalk::end) walk = walkFor(buffer, length, tag, 0, position);
  } else {
    walk = walkFor(buffer, length, tag, 0, position);
  }
  if (walk != EWalk::found) return kNoField;
  // The length covers the marker, the 'n' parts and any whole group that belong to the field.
  fieldLength = fieldEnd(buffer, length, position) - position;
  return position;
}

// Decodes one value part: skips the two marker bytes at position and copies data until the next
// marker or the end. The skipped marker is not examined, so the same code serves tagged and 'n'
// parts.
SFieldPart unescapeField(const uint8_t* buffer, size_t length, size_t position, uint8_t* destination,
                         size_t capacity) {
  SFieldPart part{position, 0, false};
  // Too short for a marker: next stays at position, which callers that start at 0 recognise as
  // next == 0.
  if (position >= length || length - position < 2) return part;
  size_t count = 0;
  // Stores only what fits but counts everything, so that a caller comparing dataLength with the
  // length it expects notices a part that was cut.
  auto emit = [&](const uint8_t* bytes, size_t n) {
    if (count < capacity) memcpy(destination + count, bytes, n < capacity - count ? n : capacity - count);
    count += n;
  };
  auto emitMarkerBytes = [&](size_t n) {
    for (size_t k = 0; k < n; ++k) {
      if (count < capacity) destination[count] = kFieldMarker;
      ++count;
    }
  };
  size_t i = position + 2;
  while (i < length) {
    const void* hit = memchr(buffer + i, kFieldMarker, length - i);
    size_t a = hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - buffer) : length;
    emit(buffer + i, a - i);
    i = a;
    if (i >= length) break;
    if (i + 1 >= length) {
      part.broken = true;  // the stream stops after a lone 0xAA
      i = length;
      break;
    }
    // A single 0xAA starts the next marker; the part ends in front of it.
    if (buffer[i + 1] != kFieldMarker) {
      part.next = i;
      part.dataLength = count;
      return part;
    }
    size_t j = i;
    while (j < length && buffer[j] == kFieldMarker) ++j;
    // A run closed by A9 holds one 0xAA more than the data: for AA AA AA A9, j - i is 3, two bytes
    // are produced and decoding resumes behind the A9.
    if (j < length && buffer[j] == kFieldGroupOpen) {
      emitMarkerBytes(j - i - 1);  // the escape pair is dropped
      i = j + 1;
    } else {
      // A run of two or more without the closing byte counts as data as it stands; the byte at j,
      // if there is one, is copied in the next round.
      emitMarkerBytes(j - i);
      i = j;
    }
  }
  // A broken part also ends here with its count filled in, so callers must test broken as well as
  // the length.
  part.next = length;
  part.dataLength = count;
  return part;
}

bool readField(const uint8_t* field, size_t fieldLength, uint8_t& member) {
  return readFixed(field, fieldLength, &member, 1);
}

bool readField(const uint8_t* field, size_t fieldLength, bool& member) {
  uint8_t b;
  if (!readFixed(field, fieldLength, &b, 1)) return false;
  member = b != 0;
  return true;
}

bool readField(const uint8_t* field, size_t fieldLength, int32_t& member) {
  uint32_t v;
  if (!readField(field, fieldLength, v)) return false;
  member = static_cast<int32_t>(v);
  return true;
}

bool readField(const uint8_t* field, size_t fieldLength, uint32_t& member) {
  uint8_t b[4];
  if (!readFixed(field, fieldLength, b, 4)) return false;
  member = getLittle32(b);
  return true;
}

bool readField(const uint8_t* field, size_t fieldLength, float& member) {
  uint32_t v;
  if (!readField(field, fieldLength, v)) return false;
  memcpy(&member, &v, 4);
  return true;
}

bool readField(const uint8_t* field, size_t fieldLength, int64_t& member) {
  uint64_t v;
  if (!readField(field, fieldLength, v)) return false;
  member = static_cast<int64_t>(v);
  return true;
}

bool readField(const uint8_t* field, size_t fieldLength, uint64_t& member) {
  uint8_t b[8];
  if (!readFixed(field, fieldLength, b, 8)) return false;
  member = getLittle64(b);
  return true;
}

bool readField(const uint8_t* field, size_t fieldLength, TString& member) {
  size_t position = 0;
  int32_t n = 0;
  if (fieldLength < 2) return false;
  // The first marker carries the field's tag, so no 'n' is required at position 0.
  if (!readLength(field, fieldLength, position, false, n)) return false;
  return readChars(field, fieldLength, position, n, member);
}

// The count word of a list or map field; it must fit the bytes left, each item taking at least
// minItemBytes. On success position is the first item's 'n' marker (or the end).
static bool readCount(const uint8_t* field, size_t fieldLength, size_t minItemBytes, size_t& position,
                      int32_t& count) {
  uint8_t word[4];
  SFieldPart part = unescapeField(field, fieldLength, 0, word, sizeof word);
  if (part.broken || part.next == 0 || part.dataLength != 4) return false;
  int32_t n = static_cast<int32_t>(getLittle32(word));
  // Dividing the rest avoids an overflow that multiplying the count could cause: 24 bytes left at
  // 8 per item allow at most 3. This also limits how much a damaged count can make the list reader
  // allocate.
  if (n < 0 || static_cast<size_t>(n) > (fieldLength - part.next) / minItemBytes) return false;
  position = part.next;
  count = n;
  return true;
}

bool readField(const uint8_t* field, size_t fieldLength, TStringArray& member) {
  size_t position = 0;
  int32_t count = 0;
  // An element is at least AA 'n', a 4-byte length and AA 'n'.
  if (!readCount(field, fieldLength, 8, position, count)) return false;
  // Filled apart from member, so a field that fails at a later element leaves member as it was.
  TStringArray result;
  if (!result.setCount(static_cast<uint64_t>(count))) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (!readStringParts(field, fieldLength, position, result[i])) return false;
  }
  member.copy(result);
  return true;
}

bool readField(const uint8_t* field, size_t fieldLength, TStringMap& member) {
  size_t position = 0;
  int32_t count = 0;
  // A pair is two strings of at least 8 bytes each, hence 16.
  if (!readCount(field, fieldLength, 16, position, count)) return false;
  TStringMap result;
  for (int32_t i = 0; i < count; ++i) {
    TString key, value;
    if (!readStringParts(field, fieldLength, position, key)) return false;
    if (!readStringParts(field, fieldLength, position, value)) return false;
    result[key.c_str()] = value;
  }
  member.copy(result);
  return true;
}

// Works on a field that begins at its marker and does not check the tag byte, so it serves tagged
// groups and 'n' group parts alike. In AA 'g' AA A9 AA 'a' 07 AA A8 the close is at 7, which gives
// offset 4 and length 3.
bool readGroup(const uint8_t* field, size_t fieldLength, size_t& contentOffset, size_t& contentLength) {
  if (fieldLength < 4 || field[0] != kFieldMarker || field[2] != kFieldMarker || field[3] != kFieldGroupOpen) {
    return false;
  }
  // Counts only the groups opened inside the content; the group's own open marker lies before the
  // starting point.
  size_t depth = 0;
  size_t i = 4;
  while (true) {
    size_t m = nextMarker(field, fieldLength, i);
    if (m >= fieldLength) return false;  // the group never closes
    uint8_t x = field[m + 1];
    if (x == kFieldGroupOpen) {
      ++depth;
    } else if (x == kFieldGroupClose) {
      if (depth == 0) {
        contentOffset = 4;
        contentLength = m - 4;
        return true;
      }
      --depth;
    }
    i = m + 2;
  }
}

// --- CFieldReader --------------------------------------------------------------------------------------

size_t CFieldReader::locate(uint8_t tag, size_t& fieldLength) {
  size_t position = findField(m_buffer, m_length, tag, m_start, fieldLength);
  // The next search starts right behind this field; after a miss it starts at the front.
  m_start = position == kNoField ? kNoField : position + fieldLength;
  return position;
}

// Adds the rejection to this reader and to each reader above it, so the outermost count includes
// nested groups. It follows m_parent, so a parent must exist for as long as its nested reader is
// used.
void CFieldReader::countRejected() {
  for (CFieldReader* r = this; r; r = r->m_parent) ++r->m_rejected;
}

// Answers false for an absent group and for a malformed one, but only the malformed one counts as
// rejected.
bool CFieldReader::readGroup(uint8_t tag, CFieldReader& nested) {
  size_t fieldLength = 0;
  size_t position = locate(tag, fieldLength);
  if (position == kNoField) return false;
  size_t offset = 0, length = 0;
  // The :: selects the free function; the plain name would mean this member.
  if (!::readGroup(m_buffer + position, fieldLength, offset, length)) {
    countRejected();
    return false;
  }
  // nested looks into this reader's buffer instead of holding a copy, so that buffer must outlive
  // it. The content is still escaped.
  nested.m_buffer = m_buffer + position + offset;
  nested.m_length = length;
  nested.m_start = kNoField;
  nested.m_rejected = 0;
  nested.m_parent = this;
  return true;
}

// Uses locate and so moves the start of the next search behind the field it found; a read of the
// same tag then reaches that field only through the second walk in findField.
bool CFieldReader::has(uint8_t tag) {
  size_t fieldLength = 0;
  return locate(tag, fieldLength) != kNoField;
}

// --- parts of composite values ---------------------------------------------------------------------------

size_t fieldPartSize(const uint8_t* data, size_t n) { return escapedSize(data, n); }

uint8_t* writeFieldPart(uint8_t* out, const uint8_t* data, size_t n) { return writeEscaped(out, data, n); }

uint8_t* writeFieldMarker(uint8_t* out, uint8_t marker) { return writeMarker(out, marker); }

size_t fieldWordSize(uint32_t value) { return wordSize(value); }

uint8_t* writeFieldWord(uint8_t* out, uint32_t value) { return writeWord(out, value); }

size_t fieldStringPartsSize(const TString& value) { return stringPartsSize(value); }

uint8_t* writeFieldStringParts(uint8_t* out, const TString& value) { return writeStringParts(out, value); }

bool readFieldCount(const uint8_t* field, size_t fieldLength, size_t minItemBytes, size_t& position,
                    int32_t& count) {
  // readCount divides by this value, so zero must not reach it.
  if (minItemBytes == 0) minItemBytes = 1;
  return readCount(field, fieldLength, minItemBytes, position, count);
}

bool readFieldStringParts(const uint8_t* field, size_t fieldLength, size_t& position, TString& value) {
  // Works on copies, so that position and value stay unchanged when either half fails.
  size_t at = position;
  TString s;
  if (!readStringParts(field, fieldLength, at, s)) return false;
  value = s;
  position = at;
  return true;
}

bool readFieldFixedPart(const uint8_t* field, size_t fieldLength, size_t& position, uint8_t* out, size_t width) {
  // Checked before decoding because tmp holds 8 bytes and width bytes are copied out of it.
  if (width > 8 || !isContinuationAt(field, fieldLength, position)) return false;
  uint8_t tmp[8];
  SFieldPart part = unescapeField(field, fieldLength, position, tmp, sizeof tmp);
  if (part.broken || part.dataLength != width) return false;
  memcpy(out, tmp, width);
  // Now at the marker behind this part or at the end of the field, ready for the next part.
  position = part.next;
  return true;
}

bool readFieldGroupPart(const uint8_t* field, size_t fieldLength, size_t& position, size_t& contentOffset,
                        size_t& contentLength) {
  // The group's first marker must be 'n' here, as readGroup itself does not look at that byte.
  if (!isContinuationAt(field, fieldLength, position)) return false;
  size_t offset = 0, length = 0;
  if (!readGroup(field + position, fieldLength - position, offset, length)) return false;
  // readGroup counts from the part's marker, while the caller needs an offset within the whole
  // field.
  contentOffset = position + offset;
  contentLength = length;
  // The 2 steps over the close marker: a part at 10 with 3 content bytes has its content at 14 and
  // leaves position at 19.
  position = contentOffset + contentLength + 2;
  return true;
}
