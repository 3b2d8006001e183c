// The field codecs of the storage records' shared containers, on top of foundation/fieldstream.h:
//
//   array of 64-bit numbers     count; per element AA 'n' and 8 bytes
//   map<int64, TString>         count; per entry AA 'n' the 8-byte key, then the string's parts
//   map<TString, uint64>        count; per entry the key's string parts, AA 'n' and 8 bytes
//   map<uint64, bool>           count; per entry AA 'n' the 8-byte key, AA 'n' and 1 byte
//   match tree                  the string list of its rule paths (CMatchTree::paths)
//   match list                  group: 'a' include tree, 'b' exclude tree, 'd' patterns (no 'c')
//   change state                group fields 'a' match list, 'b' events, 'c' pending events,
//                               'd' pending, 'e' forced folders
//   list of change states       count; per state AA 'n' and a group of its fields
//
// (The generation set of engine/records/nodefields.h, a map<int64, bool>, is written the same way.)
//
// fieldSize gives the exact bytes writeField produces. readField of a container empties it first and
// reads its elements; a key that occurs twice keeps its last value. A malformed field (a count beyond
// the field, a bad element) is rejected (false); the container is then left partly read and the
// reader counts the rejection. A match tree is read by clearing it and handing the list to setPaths,
// so every rule read back has the value -1; a match list's other members are not touched.
//
// Pure functions over buffers the caller owns; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/records/CChangeState.h"
#include "engine/kit/CMatchList.h"
#include "foundation/fieldlist.h"
#include "foundation/fieldstream.h"
#include "foundation/list.h"
#include "foundation/map.h"

using TGenerationArray = array<int64_t>;
using TPathMap = map<int64_t, TString>;
using TEventMap = map<TString, unsigned long long>;
using TTransactionSet = map<uint64_t, bool>;

size_t fieldSize(const TGenerationArray& value);
uint8_t* writeField(uint8_t* out, uint8_t tag, const TGenerationArray& value);
bool readField(const uint8_t* field, size_t fieldLength, TGenerationArray& member);

size_t fieldSize(const TPathMap& value);
uint8_t* writeField(uint8_t* out, uint8_t tag, const TPathMap& value);
bool readField(const uint8_t* field, size_t fieldLength, TPathMap& member);

size_t fieldSize(const TEventMap& value);
uint8_t* writeField(uint8_t* out, uint8_t tag, const TEventMap& value);
bool readField(const uint8_t* field, size_t fieldLength, TEventMap& member);

size_t fieldSize(const TTransactionSet& value);
uint8_t* writeField(uint8_t* out, uint8_t tag, const TTransactionSet& value);
bool readField(const uint8_t* field, size_t fieldLength, TTransactionSet& member);

size_t fieldSize(const CMatchTree& value);
uint8_t* writeField(uint8_t* out, uint8_t tag, const CMatchTree& value);
bool readField(const uint8_t* field, size_t fieldLength, CMatchTree& member);

size_t fieldSize(const CMatchList& value);
uint8_t* writeField(uint8_t* out, uint8_t tag, const CMatchList& value);
bool readField(const uint8_t* field, size_t fieldLength, CMatchList& member);

size_t fieldSize(const list<CChangeState>& value);
uint8_t* writeField(uint8_t* out, uint8_t tag, const list<CChangeState>& value);
bool readField(const uint8_t* field, size_t fieldLength, list<CChangeState>& member);

// ---- pieces for the codecs of containers, here and in the layers above ----------------------------

// The bytes of a record element (AA 'n' AA A9, fields, AA A8) with fields of contentSize bytes.
constexpr size_t recordElementSize(size_t contentSize) { return 2 + 2 + contentSize + 2; }
// The count word of a container field (AA tag and the escaped int32).
size_t containerHeadSize(uint64_t count);
uint8_t* writeContainerHead(uint8_t* out, uint8_t tag, uint64_t count);
// AA 'n' AA A9 / AA A8 around a record element.
uint8_t* writeRecordElementOpen(uint8_t* out);
uint8_t* writeRecordElementClose(uint8_t* out);
// A number inside a container: AA 'n' and `width` (1 to 8) little-endian bytes as one value part. The
// reader takes the part whose 'n' marker is at position and moves position to the next marker.
size_t numberPartSize(uint64_t value, int width);
uint8_t* writeNumberPart(uint8_t* out, uint64_t value, int width);
bool readNumberPart(const uint8_t* field, size_t fieldLength, size_t& position, uint64_t& value, int width);

// A map of 64-bit numbers to flags (the node's generation set, the committed transactions): count; per
// entry AA 'n' the 8-byte key, AA 'n' and 1 byte.
template <class K>
size_t flagMapFieldSize(const map<K, bool>& value) {
  size_t size = containerHeadSize(value.count());
  for (const auto& entry : value)
    size += numberPartSize(static_cast<uint64_t>(entry.m_key), 8) + numberPartSize(entry.m_value ? 1 : 0, 1);
  return size;
}

template <class K>
uint8_t* writeFlagMapField(uint8_t* out, uint8_t tag, const map<K, bool>& value) {
  out = writeContainerHead(out, tag, value.count());
  for (const auto& entry : value) {
    out = writeNumberPart(out, static_cast<uint64_t>(entry.m_key), 8);
    out = writeNumberPart(out, entry.m_value ? 1 : 0, 1);
  }
  return out;
}

template <class K>
bool readFlagMapField(const uint8_t* field, size_t fieldLength, map<K, bool>& member) {
  member.removeAll();
  size_t position = 0;
  int32_t count = 0;
  // The smallest entry: AA 'n', 8 bytes, AA 'n', 1 byte.
  if (!readFieldCount(field, fieldLength, 13, position, count)) return false;
  for (int32_t i = 0; i < count; ++i) {
    uint64_t key = 0, flag = 0;
    if (!readNumberPart(field, fieldLength, position, key, 8)) return false;
    if (!readNumberPart(field, fieldLength, position, flag, 1)) return false;
    member[static_cast<K>(key)] = flag != 0;
  }
  return true;
}

// A list of records described by an adapter TFields: TFields{element} has a fieldList. Each element is
// a record element after the count word.
template <class TFields, class T>
size_t recordListFieldSize(const list<T>& items) {
  size_t size = containerHeadSize(items.count());
  for (T& item : items) {
    TFields fields{item};
    size += recordElementSize(sizeOfFields(fields));
  }
  return size;
}

template <class TFields, class T>
uint8_t* writeRecordListField(uint8_t* out, uint8_t tag, const list<T>& items) {
  out = writeContainerHead(out, tag, items.count());
  for (T& item : items) {
    TFields fields{item};
    out = writeRecordElementOpen(out);
    out = writeFields(fields, out);
    out = writeRecordElementClose(out);
  }
  return out;
}

// Records nest through maps of records; a stream nested deeper than this is refused, so a damaged or
// hostile file cannot exhaust the reading thread's stack.
constexpr int kMaxRecordNesting = 256;

// Reads a map<TString, V> whose values are records: `readValue(CFieldReader&, V&)` applies one
// value's fields and answers false when one was rejected. Empties the map first.
template <class V, class FRead>
bool readRecordMap(const uint8_t* field, size_t fieldLength, map<TString, V>& member, FRead readValue) {
  thread_local int t_nesting = 0;
  member.removeAll();
  size_t position = 0;
  int32_t count = 0;
  if (!readFieldCount(field, fieldLength, 8 + 6, position, count)) return false;
  if (t_nesting >= kMaxRecordNesting) return false;
  ++t_nesting;
  bool ok = true;
  for (int32_t i = 0; ok && i < count; ++i) {
    TString key;
    size_t offset = 0, length = 0;
    ok = readFieldStringParts(field, fieldLength, position, key) &&
         readFieldGroupPart(field, fieldLength, position, offset, length);
    if (!ok) break;
    CFieldReader nested(field + offset, length);
    ok = readValue(nested, member[key]) && nested.rejectedFields() == 0;
  }
  --t_nesting;
  return ok;
}

// Maps of records whose value type V is described by a wrapper TWrap: TWrap(V&) has a fieldList.
template <class V>
struct TOwnFields {
  explicit TOwnFields(V& value) : m_value(value) {}
  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    m_value.fieldList(visit);
  }
  V& m_value;
};

template <class TWrap, class V>
size_t recordMapSize(const map<TString, V>& value) {
  size_t size = containerHeadSize(value.count());
  for (const auto& entry : value) {
    TWrap fields(const_cast<V&>(entry.m_value));
    size += fieldStringPartsSize(entry.m_key) + recordElementSize(sizeOfFields(fields));
  }
  return size;
}

template <class TWrap, class V>
uint8_t* writeRecordMap(uint8_t* out, uint8_t tag, const map<TString, V>& value) {
  out = writeContainerHead(out, tag, value.count());
  for (const auto& entry : value) {
    TWrap fields(const_cast<V&>(entry.m_value));
    out = writeFieldStringParts(out, entry.m_key);
    out = writeRecordElementOpen(out);
    out = writeFields(fields, out);
    out = writeRecordElementClose(out);
  }
  return out;
}

template <class TWrap, class V>
bool readRecordMap(const uint8_t* field, size_t fieldLength, map<TString, V>& member) {
  return readRecordMap(field, fieldLength, member, [](CFieldReader& reader, V& value) {
    TWrap fields(value);
    readFields(fields, reader);
    return reader.rejectedFields() == 0;
  });
}
