#include "protocol/commandfields.h"

#include <cstring>

nothing g_nothing;

namespace {

uint32_t getLittle32(const uint8_t* in) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[i]) << (8 * i);
  return v;
}

bool isMarkerAt(const uint8_t* b, size_t length, size_t position, uint8_t tag) {
  return position + 1 < length && b[position] == kFieldMarker && b[position + 1] == tag;
}

// The value part after the marker at position must hold exactly width bytes (at most 16); they go
// to out and next becomes the position of the following marker (or the end).
bool readPart(const uint8_t* b, size_t length, size_t position, uint8_t* out, size_t width, size_t& next) {
  uint8_t bytes[16];
  SFieldPart part = unescapeField(b, length, position, bytes, sizeof bytes);
  if (part.broken || part.next == position || part.dataLength != width) return false;
  memcpy(out, bytes, width);
  next = part.next;
  return true;
}

bool readWordPart(const uint8_t* b, size_t length, size_t position, uint32_t& value, size_t& next) {
  uint8_t word[4];
  if (!readPart(b, length, position, word, 4, next)) return false;
  value = getLittle32(word);
  return true;
}

// A string from the marker at position on: its length part, then an 'n' part with exactly that many
// bytes. With a null value only checks. next becomes the position after the characters.
bool readStringAt(const uint8_t* b, size_t length, size_t position, TString* value, size_t& next) {
  uint32_t n = 0;
  size_t chars = 0;
  if (!readWordPart(b, length, position, n, chars)) return false;
  if (!isMarkerAt(b, length, chars, kFieldContinuation)) return false;
  // Escaping only adds bytes: a length beyond what is left cannot be right.
  if (n > INT32_MAX || n > length - chars - 2) return false;
  if (!value) {
    SFieldPart part = unescapeField(b, length, chars, nullptr, 0);
    if (part.broken || part.dataLength != n) return false;
    next = part.next;
    return true;
  }
  TString s;
  uint8_t* dest = n > 0 ? reinterpret_cast<uint8_t*>(s.prepareWrite(static_cast<int32_t>(n))) : nullptr;
  SFieldPart part = unescapeField(b, length, chars, dest, n);
  if (part.broken || part.dataLength != n) return false;
  if (n > 0) s.finishWrite(static_cast<int32_t>(n));
  *value = s;
  next = part.next;
  return true;
}

// The count part at the start of a list field. A count beyond the bytes left in the field is
// refused, so a peer cannot make us build millions of entries from a short frame.
bool readCount(const uint8_t* field, size_t fieldLength, uint32_t& count, size_t& next) {
  if (!readWordPart(field, fieldLength, 0, count, next)) return false;
  return count <= INT32_MAX && count <= fieldLength - next;
}

// A list field: its count, then one continuation part per element that readElement reads at the
// position (moving it on). Every counted element is added, so one the field does not hold keeps its
// initial value; a read that fails ends the list there. With a null list only checks.
template <typename TElement, typename TReadElement>
bool readListField(const uint8_t* field, size_t fieldLength, list<TElement>* value, TReadElement readElement) {
  uint32_t count = 0;
  size_t position = 0;
  if (!readCount(field, fieldLength, count, position)) return false;
  if (value) value->removeAll();
  for (uint32_t i = 0; i < count; ++i) {
    TElement* element = value ? &value->addTail()->m_element : nullptr;
    if (position >= fieldLength) continue;
    if (!isMarkerAt(field, fieldLength, position, kFieldContinuation)) return false;
    if (!readElement(element, position)) return false;
  }
  return true;
}

// The members of a record, looked up in their order inside the record's content the way a frame's
// fields are: each search starts after the previous field found, and from the beginning when that
// one was missing. A member's field is handed to read (null when missing); false stops the walk.
class CRecordWalk {
 public:
  CRecordWalk(const uint8_t* content, size_t length) : m_content(content), m_length(length) {}

  template <class T>
  bool member(uint8_t tag, T* value) {
    size_t fieldLength = 0;
    size_t position = findField(m_content, m_length, tag, m_start, fieldLength);
    m_start = position == kNoField ? kNoField : position + fieldLength;
    if (position == kNoField) return true;
    return TCommandField<T>::read(m_content + position, fieldLength, value);
  }

 private:
  const uint8_t* m_content;
  size_t m_length;
  size_t m_start = kNoField;
};

// The content of the group that opens at position (any tag, then AA A9) and the position after its
// AA A8. False when it does not open a group or never closes.
bool groupAt(const uint8_t* b, size_t length, size_t position, size_t& contentStart, size_t& contentLength,
             size_t& next) {
  if (position >= length) return false;
  size_t offset = 0;
  if (!readGroup(b + position, length - position, offset, contentLength)) return false;
  contentStart = position + offset;
  next = contentStart + contentLength + 2;
  return true;
}

// SNode and SUsnRecord members read into a copy, so that a refused record leaves the value whole.
bool readNodeContent(const uint8_t* content, size_t length, SNode* value) {
  SNode node = value ? *value : SNode();
  uint8_t type = static_cast<uint8_t>(node.type);
  CRecordWalk walk(content, length);
  if (!walk.member('a', &type) || !walk.member('b', &node.mtime) || !walk.member('c', &node.size) ||
      !walk.member('d', &node.device)) {
    return false;
  }
  node.type = static_cast<ENodeType>(type);
  if (value) *value = node;
  return true;
}

bool readUsnContent(const uint8_t* content, size_t length, SUsnRecord* value) {
  SUsnRecord record;
  if (value) record = *value;
  CRecordWalk walk(content, length);
  if (!walk.member('a', &record.fileId) || !walk.member('b', &record.parentId) || !walk.member('c', &record.name) ||
      !walk.member('d', &record.usn) || !walk.member('e', &record.reason)) {
    return false;
  }
  if (value) *value = record;
  return true;
}

size_t usnContentSize(const SUsnRecord& r) {
  return TCommandField<SFileId>::size(r.fileId) + TCommandField<SFileId>::size(r.parentId) +
         TCommandField<TString>::size(r.name) + TCommandField<int64_t>::size(r.usn) +
         TCommandField<uint8_t>::size(r.reason);
}

uint8_t* writeUsnContent(uint8_t* out, const SUsnRecord& r) {
  out = TCommandField<SFileId>::write(out, 'a', r.fileId);
  out = TCommandField<SFileId>::write(out, 'b', r.parentId);
  out = TCommandField<TString>::write(out, 'c', r.name);
  out = TCommandField<int64_t>::write(out, 'd', r.usn);
  return TCommandField<uint8_t>::write(out, 'e', r.reason);
}

}  // namespace

// --- header ----------------------------------------------------------------------------------------

uint32_t encodeSizeWord(uint32_t size) {
  uint32_t word = size & 0x0F000000u;
  uint32_t replaced = 0;
  for (int i = 0; i < 3; ++i) {
    uint32_t byte = (size >> (8 * i)) & 0xFF;
    if (byte == kFieldMarker) {
      byte = 0xFF;
      replaced |= 0x80u >> i;  // byte 0: bit 7, byte 1: bit 6, byte 2: bit 5 of the top byte
    }
    word |= byte << (8 * i);
  }
  if (replaced) replaced |= 0x10;
  return word | (replaced << 24);
}

uint32_t decodeSizeWord(uint32_t word) {
  uint32_t top = word >> 24;
  uint32_t size = (top & 0x0F) << 24;
  for (int i = 0; i < 3; ++i) {
    uint32_t byte = (top & (0x80u >> i)) ? kFieldMarker : (word >> (8 * i)) & 0xFF;
    size |= byte << (8 * i);
  }
  return size;
}

size_t commandHeaderSize(uint8_t id) {
  uint8_t word[4] = {0, 0, 0, 0};
  return 2 + escapedPartSize(&id, 1) + 2 + escapedPartSize(word, 4);
}

uint8_t* writeCommandHeader(uint8_t* out, uint8_t id, uint32_t sizeWord) {
  out = writeEscapedPart(writeFieldMarker(out, kTagIdentifier), &id, 1);
  out = writeFieldMarker(out, kTagSize);
  return writeFieldWord(out, sizeWord);
}

// --- fixed widths ----------------------------------------------------------------------------------

bool readFixedField(const uint8_t* field, size_t fieldLength, void* value, size_t width) {
  size_t next = 0;
  return readPart(field, fieldLength, 0, static_cast<uint8_t*>(value), width, next);
}

size_t TCommandField<SFileId>::size(const SFileId& value) { return 2 + escapedPartSize(value.bytes, 16); }

uint8_t* TCommandField<SFileId>::write(uint8_t* out, uint8_t tag, const SFileId& value) {
  return writeEscapedPart(writeFieldMarker(out, tag), value.bytes, 16);
}

bool TCommandField<SFileId>::read(const uint8_t* field, size_t fieldLength, SFileId* value) {
  uint8_t bytes[16];
  if (!readFixedField(field, fieldLength, bytes, 16)) return false;
  if (value) memcpy(value->bytes, bytes, 16);
  return true;
}

// --- strings, lists, maps --------------------------------------------------------------------------

bool TCommandField<TString>::read(const uint8_t* field, size_t fieldLength, TString* value) {
  size_t next = 0;
  return readStringAt(field, fieldLength, 0, value, next);
}

size_t TCommandField<list<TString>>::size(const list<TString>& value) {
  size_t size = 2 + fieldWordSize(static_cast<uint32_t>(value.count()));
  for (const TString& element : value) size += fieldStringPartsSize(element);
  return size;
}

uint8_t* TCommandField<list<TString>>::write(uint8_t* out, uint8_t tag, const list<TString>& value) {
  out = writeFieldWord(writeFieldMarker(out, tag), static_cast<uint32_t>(value.count()));
  for (const TString& element : value) out = writeFieldStringParts(out, element);
  return out;
}

bool TCommandField<list<TString>>::read(const uint8_t* field, size_t fieldLength, list<TString>* value) {
  // Elements the field does not hold stay empty.
  return readListField(field, fieldLength, value, [&](TString* element, size_t& position) {
    return readStringAt(field, fieldLength, position, element, position);
  });
}

size_t TCommandField<list<int32_t>>::size(const list<int32_t>& value) {
  size_t size = 2 + fieldWordSize(static_cast<uint32_t>(value.count()));
  for (int32_t element : value) size += 2 + fieldWordSize(static_cast<uint32_t>(element));
  return size;
}

uint8_t* TCommandField<list<int32_t>>::write(uint8_t* out, uint8_t tag, const list<int32_t>& value) {
  out = writeFieldWord(writeFieldMarker(out, tag), static_cast<uint32_t>(value.count()));
  for (int32_t element : value) {
    out = writeFieldWord(writeFieldMarker(out, kFieldContinuation), static_cast<uint32_t>(element));
  }
  return out;
}

bool TCommandField<list<int32_t>>::read(const uint8_t* field, size_t fieldLength, list<int32_t>* value) {
  uint32_t count = 0;
  size_t position = 0;
  if (!readCount(field, fieldLength, count, position)) return false;
  if (value) value->removeAll();
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t element = 0;  // an element the field does not hold is 0
    if (position < fieldLength) {
      if (!isMarkerAt(field, fieldLength, position, kFieldContinuation)) return false;
      if (!readWordPart(field, fieldLength, position, element, position)) return false;
    }
    if (value) value->addTail(static_cast<int32_t>(element));
  }
  return true;
}

bool TCommandField<map<TString, TString>>::read(const uint8_t* field, size_t fieldLength,
                                                 map<TString, TString>* value) {
  // The field stream's map reader bounds its count and every string and keeps the map on refusal.
  map<TString, TString> scratch;
  return readField(field, fieldLength, value ? *value : scratch);
}

// --- records ---------------------------------------------------------------------------------------

size_t TCommandField<SNode>::size(const SNode& value) {
  return groupFieldSize(TCommandField<uint8_t>::size(static_cast<uint8_t>(value.type)) +
                        TCommandField<int64_t>::size(value.mtime) + TCommandField<int64_t>::size(value.size) +
                        TCommandField<int64_t>::size(value.device));
}

uint8_t* TCommandField<SNode>::write(uint8_t* out, uint8_t tag, const SNode& value) {
  out = writeGroupOpen(out, tag);
  out = TCommandField<uint8_t>::write(out, 'a', static_cast<uint8_t>(value.type));
  out = TCommandField<int64_t>::write(out, 'b', value.mtime);
  out = TCommandField<int64_t>::write(out, 'c', value.size);
  out = TCommandField<int64_t>::write(out, 'd', value.device);
  return writeGroupClose(out);
}

bool TCommandField<SNode>::read(const uint8_t* field, size_t fieldLength, SNode* value) {
  size_t start = 0, length = 0, next = 0;
  if (!groupAt(field, fieldLength, 0, start, length, next)) return false;
  return readNodeContent(field + start, length, value);
}

size_t TCommandField<SAttributes>::size(const SAttributes& value) {
  return groupFieldSize(fieldSize(value.attributes) + fieldSize(value.extendedAttributes));
}

uint8_t* TCommandField<SAttributes>::write(uint8_t* out, uint8_t tag, const SAttributes& value) {
  out = writeGroupOpen(out, tag);
  out = writeField(out, 'a', value.attributes);
  out = writeField(out, 'b', value.extendedAttributes);
  return writeGroupClose(out);
}

bool TCommandField<SAttributes>::read(const uint8_t* field, size_t fieldLength, SAttributes* value) {
  size_t start = 0, length = 0, next = 0;
  if (!groupAt(field, fieldLength, 0, start, length, next)) return false;
  // Checked whole first, so that a refused second map does not leave the first one replaced.
  SAttributes scratch;
  CRecordWalk check(field + start, length);
  if (!check.member('a', &scratch.attributes) || !check.member('b', &scratch.extendedAttributes)) return false;
  if (!value) return true;
  const uint8_t* content = field + start;
  size_t fl = 0;
  size_t a = findField(content, length, 'a', kNoField, fl);
  if (a == kNoField) {
    value->attributes.removeAll();
  } else {
    readField(content + a, fl, value->attributes);
  }
  size_t b = findField(content, length, 'b', a == kNoField ? kNoField : a + fl, fl);
  if (b == kNoField) {
    value->extendedAttributes.removeAll();
  } else {
    readField(content + b, fl, value->extendedAttributes);
  }
  return true;
}

size_t TCommandField<list<SUsnRecord>>::size(const list<SUsnRecord>& value) {
  size_t size = 2 + fieldWordSize(static_cast<uint32_t>(value.count()));
  for (const SUsnRecord& record : value) size += 2 + 2 + usnContentSize(record) + 2;
  return size;
}

uint8_t* TCommandField<list<SUsnRecord>>::write(uint8_t* out, uint8_t tag, const list<SUsnRecord>& value) {
  out = writeFieldWord(writeFieldMarker(out, tag), static_cast<uint32_t>(value.count()));
  for (const SUsnRecord& record : value) {
    out = writeGroupOpen(out, kFieldContinuation);
    out = writeUsnContent(out, record);
    out = writeGroupClose(out);
  }
  return out;
}

bool TCommandField<list<SUsnRecord>>::read(const uint8_t* field, size_t fieldLength, list<SUsnRecord>* value) {
  // A record the field does not hold keeps its initial values.
  return readListField(field, fieldLength, value, [&](SUsnRecord* record, size_t& position) {
    size_t start = 0, length = 0;
    if (!groupAt(field, fieldLength, position, start, length, position)) return false;
    return readUsnContent(field + start, length, record);
  });
}
