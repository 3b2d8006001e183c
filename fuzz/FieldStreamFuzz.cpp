// The field stream as every reader of settings, records and daemon payloads meets it: any bytes
// as a record with members of every type and a nested record, the raw field search, and the
// value decoder. A record read without a rejected field must survive being written and read again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/fieldlist.h"

namespace {

// A nested record and a record with a member of every type, described once by their field lists as
// every record of the system is; 'c' is read twice, as records that store a value twice do.
struct SInner {
  TString name;
  int64_t size = 0;
  int32_t mode = 0;
  TStringArray list;

  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('n', name);
    visit('s', size);
    visit('m', mode);
    visit('l', list);
  }
};

struct SRecord {
  uint8_t byteValue = 0;
  bool flag = false;
  int32_t number = 0;
  uint32_t unsignedNumber = 0;
  float real = 0;
  int64_t wide = 0;
  uint64_t unsignedWide = 0;
  TString text;
  TStringArray list;
  TStringMap values;
  SInner inner;

  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', byteValue);
    visit('b', flag);
    visit('c', number);
    visit('c', number);
    visit('d', unsignedNumber);
    visit('e', real);
    visit('f', wide);
    visit('g', unsignedWide);
    visit('h', text);
    visit('i', list);
    visit('j', values);
    visit.group('k', inner);
  }
};

std::vector<uint8_t> writeRecord(SRecord& r) {
  std::vector<uint8_t> out(sizeOfFields(r));
  if (writeFields(r, out.data()) != out.data() + out.size()) abort();  // sizing and writing disagree
  return out;
}

bool sameArray(const TStringArray& a, const TStringArray& b) {
  if (a.count() != b.count()) return false;
  for (uint64_t i = 0; i < a.count(); ++i)
    if (!a[i].equalBytes(b[i])) return false;
  return true;
}

bool sameMap(const TStringMap& a, const TStringMap& b) {
  if (a.count() != b.count()) return false;
  for (const auto& entry : a) {
    const TString* other = b.lookup(entry.m_key);
    if (!other || !other->equalBytes(entry.m_value)) return false;
  }
  return true;
}

bool same(const SRecord& a, const SRecord& b) {
  return a.byteValue == b.byteValue && a.flag == b.flag && a.number == b.number &&
         a.unsignedNumber == b.unsignedNumber && memcmp(&a.real, &b.real, sizeof a.real) == 0 && a.wide == b.wide &&
         a.unsignedWide == b.unsignedWide && a.text.equalBytes(b.text) && sameArray(a.list, b.list) &&
         sameMap(a.values, b.values) && a.inner.name.equalBytes(b.inner.name) && a.inner.size == b.inner.size &&
         a.inner.mode == b.inner.mode && sameArray(a.inner.list, b.inner.list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly sized, so that ASan sees a read past the end.
  std::vector<uint8_t> buffer(data, data + size);
  const uint8_t* b = buffer.data();

  SRecord record;
  CFieldReader reader(b, size);
  readFields(record, reader);
  if (reader.rejectedFields() == 0) {
    // Map keys are zero-terminated texts; a key with a zero byte does not survive a map.
    std::vector<uint8_t> again = writeRecord(record);
    SRecord reread;
    CFieldReader second(again.data(), again.size());
    readFields(reread, second);
    if (second.rejectedFields() != 0 || !same(record, reread)) abort();
  }

  // The raw search and the value decoder, for every tag, from the start and from each found field.
  for (int tag = 0; tag < 256; tag += (size > 64 ? 7 : 1)) {
    size_t fieldLength = 0;
    size_t position = findField(b, size, static_cast<uint8_t>(tag), kNoField, fieldLength);
    if (position == kNoField) continue;
    if (position >= size || fieldLength > size - position) abort();
    uint8_t part[8];
    SFieldPart decoded = unescapeField(b, size, position, part, sizeof part);
    if (decoded.next > size) abort();
    size_t offset = 0, length = 0;
    if (readGroup(b + position, fieldLength, offset, length) && offset + length > fieldLength) abort();
    size_t again = findField(b, size, static_cast<uint8_t>(tag), position + fieldLength, fieldLength);
    if (again != kNoField && (again >= size || fieldLength > size - again)) abort();
  }
  return 0;
}
