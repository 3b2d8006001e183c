// A record's field list drives its writing and reading in the field stream (foundation/fieldstream.h).
//
// A record class describes its members once, in writer order, as a member template (tags are its
// own bytes, normally lower-case letters; never the reserved 0xAA, 0xA9, 0xA8 or 'n'):
//
//   template <class TVisitor>
//   void fieldList(TVisitor& visit) {
//     visit('a', m_bactive);        // any member type that fieldSize/writeField/readField know
//     visit('n', m_name);
//     visit.group('g', m_nested);   // a member that is itself a record with a fieldList
//   }
//
// The visitors below size, write and read a record by that list: sizeOfFields gives the exact length
// of its stream, writeFields writes the stream into a buffer of that length, readFields applies a
// stream (members without a field keep their values).
//
// Threads: the visitors keep no shared state; a record is visited by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/fieldstream.h"

// Adds up the bytes the fields of a record take.
struct SFieldSizer {
  size_t m_size = 0;

  template <class T>
  void operator()(uint8_t, T& member) {
    m_size += fieldSize(member);
  }
  template <class TRecord>
  void group(uint8_t, TRecord& nested) {
    SFieldSizer inner;
    nested.fieldList(inner);
    m_size += groupFieldSize(inner.m_size);
  }
};

// Writes the fields of a record at m_pOut, which moves past them.
struct SFieldWriter {
  uint8_t* m_pOut;

  template <class T>
  void operator()(uint8_t tag, T& member) {
    m_pOut = writeField(m_pOut, tag, static_cast<const T&>(member));
  }
  template <class TRecord>
  void group(uint8_t tag, TRecord& nested) {
    m_pOut = writeGroupOpen(m_pOut, tag);
    nested.fieldList(*this);
    m_pOut = writeGroupClose(m_pOut);
  }
};

// Reads the fields of a record from a reader.
struct SFieldReaderVisitor {
  CFieldReader& m_reader;

  template <class T>
  void operator()(uint8_t tag, T& member) {
    m_reader.read(tag, member);
  }
  template <class TRecord>
  void group(uint8_t tag, TRecord& nested) {
    CFieldReader inner(nullptr, 0);
    if (!m_reader.readGroup(tag, inner)) return;
    SFieldReaderVisitor visitor{inner};
    nested.fieldList(visitor);
  }
};

template <class TRecord>
size_t sizeOfFields(TRecord& record) {
  SFieldSizer sizer;
  record.fieldList(sizer);
  return sizer.m_size;
}

// The buffer must hold sizeOfFields(record) bytes; answers the position after the last field.
template <class TRecord>
uint8_t* writeFields(TRecord& record, uint8_t* out) {
  SFieldWriter writer{out};
  record.fieldList(writer);
  return writer.m_pOut;
}

template <class TRecord>
void readFields(TRecord& record, CFieldReader& reader) {
  SFieldReaderVisitor visitor{reader};
  record.fieldList(visitor);
}
