// The field stream: the one tagged binary encoding of every settings file, storage record and
// daemon-protocol payload.
//
// A record is the concatenation of its members' fields. A field is the marker byte 0xAA, a tag byte
// chosen by the record (normally a lower-case letter) and the value bytes. There is no header,
// count or terminator. A member that is itself a record is a group: marker and tag, AA A9, the
// nested record's fields, AA A8.
//
// Escaping: inside a value every data byte is written as it is, and after every maximal run of data
// bytes 0xAA the pair AA A9 is added (AA -> AA AA A9, 12 AA -> 12 AA AA A9). Each value part (one
// integer, one length word, the characters of one string) is escaped on its own, so a value part
// never ends with a bare 0xAA. A reader therefore sees a marker exactly where an 0xAA that does not
// follow an 0xAA is followed by a byte other than 0xAA.
//
// Reserved bytes: 0xAA (marker), 0xA9 (group open; second byte of the escape pair), 0xA8 (group
// close) and 'n' (continuation marker between the parts of one value; never a member tag).
// 0xF0 to 0xF4 are the daemon protocol's header tags.
//
// Value forms (every part escaped on its own):
//   byte, bool            1 byte (bool 0 or 1)
//   int32, uint32, float  4 bytes little-endian (float: IEEE 754 single precision)
//   int64, uint64         8 bytes little-endian
//   string                int32 length, AA 'n', the characters (no terminator)
//   string list           int32 count; per element: AA 'n', int32 length, AA 'n', characters
//   string map            int32 count; per entry in the map's iteration order: AA 'n', key length,
//                         AA 'n', key, AA 'n', value length, AA 'n', value
//
// Writing a record: add up fieldSize of every member (the exact stream length), allocate once, then
// writeField each member in the record's order. Reading: CFieldReader looks members up in writer
// order (one pass for a stream in that order; a field elsewhere is still found). A missing field is
// never an error: the member keeps its value. A malformed field (a length or count beyond the field,
// a negative one, a value wider than its member, a group without its close) is rejected: the member
// keeps its value, nothing is written outside it, and the reader remembers that it rejected one.
//
// Every function here keeps no state and may run on any thread over buffers the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/TString.h"
#include "foundation/array.h"
#include "foundation/map.h"

constexpr uint8_t kFieldMarker = 0xAA;
constexpr uint8_t kFieldGroupOpen = 0xA9;
constexpr uint8_t kFieldGroupClose = 0xA8;
constexpr uint8_t kFieldContinuation = 'n';

// "No position": a field that was not found, or no start position for findField.
constexpr size_t kNoField = SIZE_MAX;

using TStringArray = array<TString>;
using TStringMap = map<TString, TString>;

// --- writing ---------------------------------------------------------------------------------------

// The bytes writeField produces for a member, marker and tag included.
size_t fieldSize(uint8_t value);
size_t fieldSize(bool value);
size_t fieldSize(int32_t value);
size_t fieldSize(uint32_t value);
size_t fieldSize(float value);
size_t fieldSize(int64_t value);
size_t fieldSize(uint64_t value);
size_t fieldSize(const TString& value);
size_t fieldSize(const TStringArray& value);
size_t fieldSize(const TStringMap& value);
// Text literals must be written as TString: without this they would silently become bool fields.
size_t fieldSize(const char* value) = delete;
// The size of a group field whose nested record's fields take contentSize bytes.
constexpr size_t groupFieldSize(size_t contentSize) { return 2 + 2 + contentSize + 2; }

// Writes 0xAA, the tag and the encoded value at out and answers the position after it. The room
// must have been measured with fieldSize.
uint8_t* writeField(uint8_t* out, uint8_t tag, uint8_t value);
uint8_t* writeField(uint8_t* out, uint8_t tag, bool value);
uint8_t* writeField(uint8_t* out, uint8_t tag, int32_t value);
uint8_t* writeField(uint8_t* out, uint8_t tag, uint32_t value);
uint8_t* writeField(uint8_t* out, uint8_t tag, float value);
uint8_t* writeField(uint8_t* out, uint8_t tag, int64_t value);
uint8_t* writeField(uint8_t* out, uint8_t tag, uint64_t value);
uint8_t* writeField(uint8_t* out, uint8_t tag, const TString& value);
uint8_t* writeField(uint8_t* out, uint8_t tag, const TStringArray& value);
uint8_t* writeField(uint8_t* out, uint8_t tag, const TStringMap& value);
uint8_t* writeField(uint8_t* out, uint8_t tag, const char* value) = delete;
// A group: writeGroupOpen (AA tag AA A9), the nested record's fields, writeGroupClose (AA A8).
uint8_t* writeGroupOpen(uint8_t* out, uint8_t tag);
uint8_t* writeGroupClose(uint8_t* out);

// One value part of n bytes as it goes on the wire (every run of 0xAA followed by AA A9), for the
// value forms that the writers above do not cover (a fixed 16-byte block, an integer list): its
// size once escaped, and the writer, which answers the position after the part.
size_t escapedPartSize(const void* data, size_t n);
uint8_t* writeEscapedPart(uint8_t* out, const void* data, size_t n);

// --- reading ---------------------------------------------------------------------------------------

// The position of the marker of the field with this tag at depth 0 of the buffer, or kNoField.
// The walk starts at start (a marker position, normally the end of the previously found field), or
// at the beginning when start is kNoField; when it reaches the end after starting elsewhere it walks
// once more from the beginning. Meeting an AA A8 at depth 0 (the end of the enclosing group) ends
// the search with nothing. fieldLength receives the bytes from the marker to the next marker at
// depth 0 that is not an 'n' marker (or to the end), 0 when nothing was found.
size_t findField(const uint8_t* buffer, size_t length, uint8_t tag, size_t start, size_t& fieldLength);

// One value part as unescapeField decodes it.
struct SFieldPart {
  size_t next;        // position of the next marker, or the end of the buffer
  size_t dataLength;  // data bytes the part holds (may exceed the destination's capacity)
  bool broken;        // the buffer ended on a lone 0xAA
};

// Decodes the value part that follows the marker at position: copies its data bytes (escape pairs
// dropped) into destination, at most capacity of them, and stops at the next marker. With fewer
// than 2 bytes from position to the end, nothing is decoded and next is position.
SFieldPart unescapeField(const uint8_t* buffer, size_t length, size_t position, uint8_t* destination,
                         size_t capacity);

// Reads a member from one field (field points at its marker, fieldLength as findField gave it).
// Answers true when the member was replaced; false rejects the field and leaves the member as it was.
bool readField(const uint8_t* field, size_t fieldLength, uint8_t& member);
bool readField(const uint8_t* field, size_t fieldLength, bool& member);
bool readField(const uint8_t* field, size_t fieldLength, int32_t& member);
bool readField(const uint8_t* field, size_t fieldLength, uint32_t& member);
bool readField(const uint8_t* field, size_t fieldLength, float& member);
bool readField(const uint8_t* field, size_t fieldLength, int64_t& member);
bool readField(const uint8_t* field, size_t fieldLength, uint64_t& member);
bool readField(const uint8_t* field, size_t fieldLength, TString& member);
bool readField(const uint8_t* field, size_t fieldLength, TStringArray& member);
bool readField(const uint8_t* field, size_t fieldLength, TStringMap& member);
// The content of a group field: the bytes after AA tag AA A9 up to its AA A8. False when the field
// is shorter than 4 bytes, does not open a group, or has no closing AA A8.
bool readGroup(const uint8_t* field, size_t fieldLength, size_t& contentOffset, size_t& contentLength);

// Reads a record's members in the order its writer emits them. Each read looks the tag up from the
// end of the previously found field (from the beginning when the previous member was missing).
// Not thread-safe; the buffer must outlive the reader.
class CFieldReader {
 public:
  CFieldReader(const uint8_t* buffer, size_t length) : m_buffer(buffer), m_length(length) {}
  explicit CFieldReader(const TString& stream)
      : CFieldReader(reinterpret_cast<const uint8_t*>(stream.data()), static_cast<size_t>(stream.length())) {}

  // Finds the member's field and reads it. True when the member was read; a missing or rejected
  // field leaves the member as it was (a rejection is remembered, see rejectedFields).
  template <class T>
  bool read(uint8_t tag, T& member) {
    size_t fieldLength = 0;
    size_t position = locate(tag, fieldLength);
    if (position == kNoField) return false;
    if (readField(m_buffer + position, fieldLength, member)) return true;
    countRejected();
    return false;
  }

  // Finds a nested record's group and points nested at its content (nested must not outlive this
  // reader). False when missing or malformed.
  bool readGroup(uint8_t tag, CFieldReader& nested);

  // True when the field of this tag is present (moves the search position like a read).
  bool has(uint8_t tag);

  // The number of fields found but rejected as malformed, in this record and in the nested records
  // read through it. Readers of outside input (protocol commands) refuse the whole record when this
  // is not 0.
  int rejectedFields() const { return m_rejected; }

 private:
  size_t locate(uint8_t tag, size_t& fieldLength);
  void countRejected();

  const uint8_t* m_buffer;
  size_t m_length;
  size_t m_start = kNoField;
  int m_rejected = 0;
  CFieldReader* m_parent = nullptr;  // the reader of the enclosing record, which counts along
};

// --- parts of composite values ---------------------------------------------------------------------
// The record codecs of other layers (node trees, maps of records) build their container fields from
// these pieces: a count word, then per element 'n' markers and value parts, a record element being a
// group (AA 'n' AA A9 fields AA A8). Positions are offsets inside one field as findField delimits it.

// The bytes of one value part once escaped (its data plus AA A9 after every run of 0xAA).
size_t fieldPartSize(const uint8_t* data, size_t n);
// Writes one value part, escaped, and answers the position after it.
uint8_t* writeFieldPart(uint8_t* out, const uint8_t* data, size_t n);
// Writes 0xAA and the marker byte (a tag, kFieldContinuation, kFieldGroupOpen or kFieldGroupClose).
uint8_t* writeFieldMarker(uint8_t* out, uint8_t marker);
// A count or length word as one value part: 4 bytes, least significant first, escaped on its own.
size_t fieldWordSize(uint32_t value);
uint8_t* writeFieldWord(uint8_t* out, uint32_t value);
// One string inside a composite value: AA 'n', its length word, AA 'n', its characters.
size_t fieldStringPartsSize(const TString& value);
uint8_t* writeFieldStringParts(uint8_t* out, const TString& value);

// The count word at the start of a container field. The count must be 0 or more and fit the bytes
// left, each element taking at least minItemBytes; false otherwise. On success position is the first
// element's 'n' marker (or the end of the field).
bool readFieldCount(const uint8_t* field, size_t fieldLength, size_t minItemBytes, size_t& position,
                    int32_t& count);
// Reads the string whose 'n' marker is at position; on success position is the next marker.
bool readFieldStringParts(const uint8_t* field, size_t fieldLength, size_t& position, TString& value);
// Reads a value part of exactly width bytes (at most 8) whose 'n' marker is at position.
bool readFieldFixedPart(const uint8_t* field, size_t fieldLength, size_t& position, uint8_t* out, size_t width);
// A record element: at position AA 'n' AA A9, the nested fields, AA A8. Gives the fields' offset and
// length inside the field; on success position is the marker after the closing AA A8.
bool readFieldGroupPart(const uint8_t* field, size_t fieldLength, size_t& position, size_t& contentOffset,
                        size_t& contentLength);
