// The field forms of the daemon protocol's commands, on the field stream (foundation/fieldstream.h).
//
// A command frame is a piece of the field stream: AA F0 and the identifier byte, AA F1 and the size
// word, then one field per declared slot of the command (for answers the status level under F2 and
// the message under F4 come first). Every value part (an integer, a length or count, the bytes of a
// string) is escaped on its own: each run of 0xAA is followed by AA A9.
//
// TCommandField<T> knows one value form:
//   size(value)                     the field's bytes, marker and escapes included
//   write(out, tag, value)          writes them and answers the position after them
//   read(field, length, value)      reads the field whose marker is at field (length as findField
//                                   measured it); with a null value it only checks. False refuses
//                                   the field and leaves the value as it was.
//   absent(value)                   what a field that is not in the frame does to its value: lists
//                                   and maps are emptied, everything else keeps its value.
//
// Reading is bounded by the destination: a fixed-width value must hold exactly its width, a string
// exactly its declared length, a list count may not exceed the bytes left in its field (a smaller
// excess gives empty or zero entries), a record must close. The forms:
//   uint8_t, int32_t, uint32_t, int64_t     1, 4 or 8 bytes little-endian
//   SFileId                                 16 bytes as they lie in memory
//   TString                                 length word, AA 'n', the bytes
//   list<TString>                           count; per element AA 'n', length, AA 'n', bytes
//   list<int32_t>                           count; per element AA 'n', 4 bytes
//   map<TString, TString>                   count; per entry key and value as list elements
//   SNode (group)                           AA A9, 'a' type byte, 'b' time, 'c' size, 'd' device, AA A8
//   SAttributes (group)                     AA A9, 'a' attribute map, 'b' extended-attribute map, AA A8
//   list<SUsnRecord>                        count; per record AA 'n', AA A9, 'a' and 'b' 16-byte blocks,
//                                           'c' string, 'd' int64, 'e' byte, AA A8
//   nothing                                 a slot the command does not have: no bytes at all
//
// Everything here keeps no state; any thread may use it on buffers it owns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filesystem/CBaseFileSystem.h"
#include "foundation/TString.h"
#include "foundation/fieldstream.h"
#include "foundation/list.h"
#include "foundation/map.h"

// The type of a field slot that a command does not have (its tag is 'n'). It takes one byte and is
// never sized, written or read.
struct nothing {
  uint8_t m_unused = 0;
};

// The one placeholder every bound command points its empty slots at. Nobody writes it.
extern nothing g_nothing;

// The header tags and the status tags of answers (the generic status answer uses 'o' and 'p').
constexpr uint8_t kTagIdentifier = 0xF0;
constexpr uint8_t kTagSize = 0xF1;
constexpr uint8_t kTagLevel = 0xF2;
constexpr uint8_t kTagMessage = 0xF4;

// A receiver refuses frames above this size (20 MiB); a sender does not send them.
constexpr uint32_t kMaxCommandSize = 0x1400000;
// Every frame starts with the 9 bytes AA F0 id AA F1 w0 w1 w2 w3.
constexpr uint32_t kCommandHeaderSize = 9;

// The size word of a frame of S bytes: bytes 0 to 2 of S, each 0xAA replaced by 0xFF; in the top
// byte bits 24-27 of S, bit 4 when any byte was replaced, bits 5, 6, 7 when byte 2, 1, 0 was. It
// never contains 0xAA. Bits 28-31 of S are not carried.
uint32_t encodeSizeWord(uint32_t size);
// S back from a size word (bit 4 of the top byte is not needed).
uint32_t decodeSizeWord(uint32_t word);

// The header: 9 bytes, 2 more when the identifier is 0xAA.
size_t commandHeaderSize(uint8_t id);
uint8_t* writeCommandHeader(uint8_t* out, uint8_t id, uint32_t sizeWord);

template <class T>
struct TCommandField;

template <>
struct TCommandField<nothing> {
  static size_t size(const nothing&) { return 0; }
  static uint8_t* write(uint8_t* out, uint8_t, const nothing&) { return out; }
  static bool read(const uint8_t*, size_t, nothing*) { return true; }
  static void absent(nothing&) {}
};

// The fixed-width forms share one reader: the field's one value part must hold exactly width bytes.
bool readFixedField(const uint8_t* field, size_t fieldLength, void* value, size_t width);

template <class T>
struct TFixedCommandField {
  static size_t size(const T& value) { return fieldSize(value); }
  static uint8_t* write(uint8_t* out, uint8_t tag, const T& value) { return writeField(out, tag, value); }
  static bool read(const uint8_t* field, size_t fieldLength, T* value) {
    uint8_t bytes[sizeof(T)];
    if (!readFixedField(field, fieldLength, bytes, sizeof bytes)) return false;
    if (value) {
      uint64_t v = 0;
      for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(bytes[i]) << (8 * i);
      *value = static_cast<T>(v);
    }
    return true;
  }
  static void absent(T&) {}
};

template <>
struct TCommandField<uint8_t> : TFixedCommandField<uint8_t> {};
template <>
struct TCommandField<int32_t> : TFixedCommandField<int32_t> {};
template <>
struct TCommandField<uint32_t> : TFixedCommandField<uint32_t> {};
template <>
struct TCommandField<int64_t> : TFixedCommandField<int64_t> {};

template <>
struct TCommandField<SFileId> {
  static size_t size(const SFileId& value);
  static uint8_t* write(uint8_t* out, uint8_t tag, const SFileId& value);
  static bool read(const uint8_t* field, size_t fieldLength, SFileId* value);
  static void absent(SFileId&) {}
};

template <>
struct TCommandField<TString> {
  static size_t size(const TString& value) { return fieldSize(value); }
  static uint8_t* write(uint8_t* out, uint8_t tag, const TString& value) { return writeField(out, tag, value); }
  static bool read(const uint8_t* field, size_t fieldLength, TString* value);
  static void absent(TString&) {}
};

template <>
struct TCommandField<list<TString>> {
  static size_t size(const list<TString>& value);
  static uint8_t* write(uint8_t* out, uint8_t tag, const list<TString>& value);
  static bool read(const uint8_t* field, size_t fieldLength, list<TString>* value);
  static void absent(list<TString>& value) { value.removeAll(); }
};

template <>
struct TCommandField<list<int32_t>> {
  static size_t size(const list<int32_t>& value);
  static uint8_t* write(uint8_t* out, uint8_t tag, const list<int32_t>& value);
  static bool read(const uint8_t* field, size_t fieldLength, list<int32_t>* value);
  static void absent(list<int32_t>& value) { value.removeAll(); }
};

template <>
struct TCommandField<map<TString, TString>> {
  static size_t size(const map<TString, TString>& value) { return fieldSize(value); }
  static uint8_t* write(uint8_t* out, uint8_t tag, const map<TString, TString>& value) {
    return writeField(out, tag, value);
  }
  static bool read(const uint8_t* field, size_t fieldLength, map<TString, TString>* value);
  static void absent(map<TString, TString>& value) { value.removeAll(); }
};

template <>
struct TCommandField<SNode> {
  static size_t size(const SNode& value);
  static uint8_t* write(uint8_t* out, uint8_t tag, const SNode& value);
  static bool read(const uint8_t* field, size_t fieldLength, SNode* value);
  static void absent(SNode&) {}
};

template <>
struct TCommandField<SAttributes> {
  static size_t size(const SAttributes& value);
  static uint8_t* write(uint8_t* out, uint8_t tag, const SAttributes& value);
  static bool read(const uint8_t* field, size_t fieldLength, SAttributes* value);
  static void absent(SAttributes&) {}
};

template <>
struct TCommandField<list<SUsnRecord>> {
  static size_t size(const list<SUsnRecord>& value);
  static uint8_t* write(uint8_t* out, uint8_t tag, const list<SUsnRecord>& value);
  static bool read(const uint8_t* field, size_t fieldLength, list<SUsnRecord>* value);
  static void absent(list<SUsnRecord>& value) { value.removeAll(); }
};
