/*
 * Pins a byte format in which AA introduces a field's tag, an inner part or the bounds of a group,
 * and holds writer and reader to it. Writing takes two steps: field sizes are summed to allocate
 * the buffer, then each write returns the position where the next one starts. Reading goes by tag,
 * not by position: CFieldReader finds the field, decodes it, and on malformed bytes leaves the
 * member alone and counts a rejection. The tests move from exact bytes through round trips and
 * single calls of the search and decoding functions to broken and random input.
 */
#include "foundation/fieldstream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/HexBytes.h"

using testsupport::bytesOfHex;
using testsupport::hexOf;

namespace {

// The buffer is sized before writing because writeField receives only a start pointer and cannot
// tell where the buffer ends. Both functions must therefore agree to the byte: a size too small
// means a write past the end, a size too large leaves stray zeros after the field.
template <class T>
std::vector<uint8_t> encode(uint8_t tag, const T& value) {
  std::vector<uint8_t> out(fieldSize(value));
  uint8_t* end = writeField(out.data(), tag, value);
  EXPECT_EQ(static_cast<size_t>(end - out.data()), out.size()) << "fieldSize disagrees with writeField";
  return out;
}

// Hands over the length explicitly, since the texts used here may hold zero bytes, which would end
// a C string early.
TString bytes(const std::string& s) { return TString::fromBytes(s.data(), static_cast<int32_t>(s.size())); }

TStringArray stringArray(std::initializer_list<std::string> items) {
  TStringArray a;
  for (const std::string& s : items) a.add(bytes(s));
  return a;
}

// Order counts: elements are compared index by index, after the counts have ruled out reading past
// the shorter list.
bool sameArray(const TStringArray& a, const TStringArray& b) {
  if (a.count() != b.count()) return false;
  for (uint64_t i = 0; i < a.count(); ++i)
    if (!a[i].equalBytes(b[i])) return false;
  return true;
}

// Compares by lookup, so the iteration order of the two maps does not matter. With equal counts
// and unique keys, finding each entry of one map in the other proves them equal.
bool sameMap(const TStringMap& a, const TStringMap& b) {
  if (a.count() != b.count()) return false;
  for (const auto& entry : a) {
    const TString* other = b.lookup(entry.m_key);
    if (!other || !other->equalBytes(entry.m_value)) return false;
  }
  return true;
}

// Reads the one field of a buffer the way a record reader does.
template <class T>
bool decode(const std::vector<uint8_t>& buffer, uint8_t tag, T& member) {
  CFieldReader reader(buffer.data(), buffer.size());
  return reader.read(tag, member);
}

}  // namespace

// Numbers are little-endian. A run of AA bytes in the data gets one more AA in front and an A9
// behind: four AA become five AA and an A9, while AA 00 AA 00 holds two runs, each wrapped by
// itself. A string is a four-byte length and then an 'n' part with the characters. The length
// counts bytes before escaping, so the string AA 6E announces 2 although it takes four bytes.
TEST(FieldStream, WritesTheExactBytesOfEveryMemberType) {
  // One entry is enough, and it keeps the expected bytes independent of the order in which a map
  // is walked.
  TStringMap oneEntry;
  oneEntry["k"] = "v";
  // Lists and maps begin with a four-byte count. Each string inside them then takes two 'n' parts,
  // one for the length and one for the characters, and the second is present even when the string
  // is empty.
  struct Case {
    const char* what;
    std::vector<uint8_t> written;
    const char* expected;
  } cases[] = {
      {"byte 0xAA", encode('a', uint8_t{0xAA}), "aa 61 aa aa a9"},
      {"bool true", encode('a', true), "aa 61 01"},
      {"bool false", encode('a', false), "aa 61 00"},
      {"int32 0xAA", encode('b', int32_t{0xAA}), "aa 62 aa aa a9 00 00 00"},
      {"int32 -1", encode('b', int32_t{-1}), "aa 62 ff ff ff ff"},
      {"uint32 all 0xAA", encode('b', uint32_t{0xAAAAAAAA}), "aa 62 aa aa aa aa aa a9"},
      {"int32 AA 00 AA 00", encode('b', int32_t{0x00AA00AA}), "aa 62 aa aa a9 00 aa aa a9 00"},
      {"float 1", encode('f', 1.0f), "aa 66 00 00 80 3f"},
      {"int64", encode('g', int64_t{0x1122334455667788}), "aa 67 88 77 66 55 44 33 22 11"},
      {"uint64 with 0xAA at both ends", encode('g', uint64_t{0xAA000000000000AAull}),
       "aa 67 aa aa a9 00 00 00 00 00 00 aa aa a9"},
      {"string x", encode('d', bytes("x")), "aa 64 01 00 00 00 aa 6e 78"},
      {"empty string", encode('d', TString()), "aa 64 00 00 00 00 aa 6e"},
      {"string AA 'n'", encode('d', bytes("\xAA" "n")), "aa 64 02 00 00 00 aa 6e aa aa a9 6e"},
      {"string ending in 0xAA", encode('d', bytes("ab\xAA")), "aa 64 03 00 00 00 aa 6e 61 62 aa aa a9"},
      {"string list", encode('l', stringArray({"a", ""})),
       "aa 6c 02 00 00 00 aa 6e 01 00 00 00 aa 6e 61 aa 6e 00 00 00 00 aa 6e"},
      {"empty string list", encode('l', TStringArray()), "aa 6c 00 00 00 00"},
      {"string map", encode('m', oneEntry), "aa 6d 01 00 00 00 aa 6e 01 00 00 00 aa 6e 6b aa 6e 01 00 00 00 aa 6e 76"},
      {"empty string map", encode('m', TStringMap()), "aa 6d 00 00 00 00"},
  };
  for (const Case& c : cases) EXPECT_EQ(hexOf(c.written), c.expected) << c.what;
}

TEST(FieldStream, WritesARecordWithAGroupAsOneExactBuffer) {
  // bool 'a' true, int32 'b' 0xAA, string 'd' "x", then a group 'g' holding bool 'a' false.
  size_t inner = fieldSize(false);
  size_t size = fieldSize(true) + fieldSize(int32_t{0xAA}) + fieldSize(bytes("x")) + groupFieldSize(inner);
  std::vector<uint8_t> out(size);
  uint8_t* p = out.data();
  p = writeField(p, 'a', true);
  p = writeField(p, 'b', int32_t{0xAA});
  p = writeField(p, 'd', bytes("x"));
  p = writeGroupOpen(p, 'g');
  p = writeField(p, 'a', false);
  p = writeGroupClose(p);
  ASSERT_EQ(static_cast<size_t>(p - out.data()), size);
  EXPECT_EQ(hexOf(out),
            "aa 61 01 aa 62 aa aa a9 00 00 00 aa 64 01 00 00 00 aa 6e 78 "
            "aa 67 aa a9 aa 61 00 aa a8");

  CFieldReader reader(out.data(), out.size());
  // The flags start as the opposite of what the buffer holds, so a read that reports success
  // without storing anything is noticed.
  bool a = false;
  int32_t b = 0;
  TString d;
  // An empty reader serves as the target; readGroup points it at the group's content.
  CFieldReader nested(nullptr, 0);
  bool innerA = true;
  EXPECT_TRUE(reader.read('a', a));
  EXPECT_TRUE(reader.read('b', b));
  EXPECT_TRUE(reader.read('d', d));
  ASSERT_TRUE(reader.readGroup('g', nested));
  // The tag 'a' occurs both outside and inside the group with different values, which shows that
  // each reader stays at its own level.
  EXPECT_TRUE(nested.read('a', innerA));
  EXPECT_TRUE(a);
  EXPECT_EQ(b, 0xAA);
  EXPECT_EQ(hexOf(d), "78");
  EXPECT_FALSE(innerA);
  EXPECT_EQ(reader.rejectedFields(), 0);
}

TEST(FieldStream, RoundTripsValuesFullOfMarkerBytes) {
  // A fixed seed makes each run produce the same values, so a failure can be repeated.
  std::mt19937 random(7);
  // AA fills three of the nine places, and A9, A8 and 'n' are there too, so runs of AA and data
  // that looks like markers come up often.
  const uint8_t alphabet[] = {0xAA, 0xAA, 0xAA, 0xA9, 0xA8, 'n', 0x00, 0x61, 0xFF};
  auto randomText = [&](size_t maxLength) {
    std::string s(random() % (maxLength + 1), '\0');
    for (char& c : s) c = static_cast<char>(alphabet[random() % sizeof alphabet]);
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    uint8_t byteValue = alphabet[random() % sizeof alphabet];
    uint32_t word = 0;
    uint64_t wide = 0;
    for (int i = 0; i < 4; ++i) word = word << 8 | alphabet[random() % sizeof alphabet];
    for (int i = 0; i < 8; ++i) wide = wide << 8 | alphabet[random() % sizeof alphabet];
    TString text = bytes(randomText(40));
    TStringArray list;
    for (size_t i = random() % 4; i > 0; --i) list.add(bytes(randomText(10)));
    TStringMap entries;
    // The key passes through c_str and so ends at its first zero byte. Two keys can then coincide
    // and leave fewer entries, which does no harm because sizes and comparisons use the finished
    // map. The leading "k" keeps a key from being empty.
    for (size_t i = random() % 4; i > 0; --i) entries[bytes("k" + randomText(6)).c_str()] = bytes(randomText(10));

    // Written in one order, read in another: each field is still found.
    size_t size = fieldSize(byteValue) + fieldSize(word) + fieldSize(wide) + fieldSize(text) + fieldSize(list) +
                  fieldSize(entries);
    std::vector<uint8_t> out(size);
    uint8_t* p = out.data();
    p = writeField(p, 'm', entries);
    p = writeField(p, 'a', byteValue);
    p = writeField(p, 'l', list);
    p = writeField(p, 'b', word);
    p = writeField(p, 'd', text);
    p = writeField(p, 'c', wide);
    ASSERT_EQ(static_cast<size_t>(p - out.data()), size);

    // The bytes stand in the order m, a, l, b, d, c. After 'c' is read, each of 'd', 'l' and 'm'
    // lies in front of the field read before it, so a search that only went forward would miss
    // them.
    CFieldReader reader(out.data(), out.size());
    uint8_t byteRead = 0;
    uint32_t wordRead = 0;
    uint64_t wideRead = 0;
    TString textRead;
    TStringArray listRead;
    TStringMap entriesRead;
    ASSERT_TRUE(reader.read('a', byteRead));
    ASSERT_TRUE(reader.read('b', wordRead));
    ASSERT_TRUE(reader.read('c', wideRead));
    ASSERT_TRUE(reader.read('d', textRead));
    ASSERT_TRUE(reader.read('l', listRead));
    ASSERT_TRUE(reader.read('m', entriesRead));
    EXPECT_EQ(byteRead, byteValue);
    EXPECT_EQ(wordRead, word);
    EXPECT_EQ(wideRead, wide);
    // Compared as hex, which also shows the zero bytes and gives a readable message on failure.
    EXPECT_EQ(hexOf(textRead), hexOf(text));
    EXPECT_TRUE(sameArray(listRead, list));
    EXPECT_TRUE(sameMap(entriesRead, entries));
    EXPECT_EQ(reader.rejectedFields(), 0);
  }
}

TEST(FieldStream, FindFieldFollowsDepthStartAndTheEnclosingGroup) {
  size_t length = 0;
  // A tag present twice: the first occurrence after the start position is found.
  std::vector<uint8_t> twice = bytesOfHex("aa 61 01 aa 61 02");
  // With kNoField as the start, the search begins at the front of the buffer. Starting at 3,
  // exactly on the second field, returns that field.
  EXPECT_EQ(findField(twice.data(), twice.size(), 'a', kNoField, length), 0u);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(findField(twice.data(), twice.size(), 'a', 3, length), 3u);

  // Starting behind the only field: the second walk from the beginning finds it.
  std::vector<uint8_t> two = bytesOfHex("aa 61 01 aa 62 02");
  EXPECT_EQ(findField(two.data(), two.size(), 'a', 3, length), 0u);
  // A start equal to the buffer's size is allowed and simply leads to the second walk.
  EXPECT_EQ(findField(two.data(), two.size(), 'a', two.size(), length), 0u);

  // A field that stands only inside a group is not found at the enclosing level; the group's field
  // spans its whole content.
  std::vector<uint8_t> grouped = bytesOfHex("aa 67 aa a9 aa 78 01 aa a8 aa 61 01");
  // The length is reset to 0 when nothing is found, so the 3 or so left by an earlier call cannot
  // be mistaken for a result.
  EXPECT_EQ(findField(grouped.data(), grouped.size(), 'x', kNoField, length), kNoField);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(findField(grouped.data(), grouped.size(), 'g', kNoField, length), 0u);
  EXPECT_EQ(length, 9u);
  EXPECT_EQ(findField(grouped.data(), grouped.size(), 'a', kNoField, length), 9u);

  // Meeting the enclosing group's AA A8 ends the search, without a second walk.
  std::vector<uint8_t> closing = bytesOfHex("aa 78 01 aa 61 01 aa a8 aa 79 01");
  // The AA A8 at offset 6 hides 'y' at offset 8. Starting at 3 skips 'x' at offset 0, and since
  // the same AA A8 ends the search for good, 'x' is found only by starting at the front.
  EXPECT_EQ(findField(closing.data(), closing.size(), 'y', kNoField, length), kNoField);
  EXPECT_EQ(findField(closing.data(), closing.size(), 'x', 3, length), kNoField);
  EXPECT_EQ(findField(closing.data(), closing.size(), 'x', kNoField, length), 0u);

  // A field's length takes in its 'n' parts and ends at the next field.
  std::vector<uint8_t> text = bytesOfHex("aa 64 01 00 00 00 aa 6e 78 aa 65 00");
  EXPECT_EQ(findField(text.data(), text.size(), 'd', kNoField, length), 0u);
  EXPECT_EQ(length, 9u);
  // 'n' is never a member tag.
  EXPECT_EQ(findField(text.data(), text.size(), 'n', kNoField, length), kNoField);
}

TEST(FieldStream, UnescapeFieldNeverWritesPastItsDestination) {
  // Two parts with an escaped run in the first: after the two tag bytes come 61, the run AA AA and
  // 62, and at offset 8 an 'n' part holds 63.
  std::vector<uint8_t> field = bytesOfHex("aa 64 61 aa aa aa a9 62 aa 6e 63");
  uint8_t small[2] = {0, 0};
  SFieldPart part = unescapeField(field.data(), field.size(), 0, small, sizeof small);
  // dataLength is the full decoded length, not the number of bytes stored. A caller sees from 4
  // against its room of 2 that the data did not fit, and next still points to the following part.
  EXPECT_EQ(part.dataLength, 4u);  // 61 AA AA 62
  EXPECT_EQ(part.next, 8u);
  EXPECT_FALSE(part.broken);
  EXPECT_EQ(hexOf(small, 2), "61 aa");

  uint8_t rest[4] = {};
  // Passing next back in decodes the following part; at the last part next equals the field's
  // size, which ends such a loop.
  part = unescapeField(field.data(), field.size(), part.next, rest, sizeof rest);
  EXPECT_EQ(part.dataLength, 1u);
  EXPECT_EQ(part.next, field.size());
  EXPECT_EQ(rest[0], 0x63);

  // Fewer than two bytes left: nothing is decoded.
  part = unescapeField(field.data(), field.size(), field.size() - 1, rest, sizeof rest);
  EXPECT_EQ(part.next, field.size() - 1);
  EXPECT_EQ(part.dataLength, 0u);
}

TEST(FieldStream, RejectsMalformedFieldsAndKeepsTheMember) {
  enum Kind { kByte, kInt32, kInt64, kString, kList, kMap, kGroup };
  // Each input is one field that breaks one expectation, such as a length or count larger than the
  // bytes that follow, a number of the wrong width, or an escape or group left open. The huge and
  // negative counts must be refused from the bytes present, without trusting the announced number.
  struct Case {
    const char* what;
    Kind kind;
    const char* hex;
  } cases[] = {
      {"string length beyond the field", kString, "aa 64 05 00 00 00 aa 6e 78"},
      {"negative string length", kString, "aa 64 ff ff ff ff aa 6e 78"},
      {"string length 0x7FFFFFFF", kString, "aa 64 ff ff ff 7f aa 6e"},
      {"more characters than announced", kString, "aa 64 02 00 00 00 aa 6e 78 79 7a"},
      {"string without its 'n' part", kString, "aa 64 01 00 00 00 78"},
      {"string length of three bytes", kString, "aa 64 01 00 00 aa 6e 78"},
      {"string ending after a lone 0xAA", kString, "aa 64 01 00 00 00 aa 6e 78 aa"},
      {"list count beyond the field", kList, "aa 6c 05 00 00 00 aa 6e 01 00 00 00 aa 6e 61"},
      {"negative list count", kList, "aa 6c fe ff ff ff"},
      {"list count 0x7FFFFFFF", kList, "aa 6c ff ff ff 7f aa 6e 01 00 00 00 aa 6e 61"},
      {"list element length 0x7FFFFFFF", kList, "aa 6c 01 00 00 00 aa 6e ff ff ff 7f aa 6e 61"},
      {"list element without characters part", kList, "aa 6c 01 00 00 00 aa 6e 01 00 00 00"},
      {"map count 0x7FFFFFFF", kMap, "aa 6d ff ff ff 7f"},
      {"map entry without its value", kMap,
       "aa 6d 01 00 00 00 aa 6e 01 00 00 00 aa 6e 6b aa 6e 00 00 00 00 aa 6e 00 00 00"},
      {"int32 with five bytes", kInt32, "aa 62 01 02 03 04 05"},
      {"int32 with three bytes", kInt32, "aa 62 01 02 03"},
      {"int32 ending after a lone 0xAA", kInt32, "aa 62 01 02 03 aa"},
      {"int64 with nine bytes", kInt64, "aa 63 01 02 03 04 05 06 07 08 09"},
      {"byte ending after a lone 0xAA", kByte, "aa 61 aa"},
      {"byte without a value", kByte, "aa 61"},
      {"group without AA A8", kGroup, "aa 67 aa a9 aa 61 01"},
      {"group cut inside its opening", kGroup, "aa 67 aa"},
      {"group that does not open", kGroup, "aa 67 01 02 03"},
  };
  for (const Case& c : cases) {
    // An exact-size heap buffer: a read past its end is caught by the address checker.
    std::vector<uint8_t> field = bytesOfHex(c.hex);
    CFieldReader reader(field.data(), field.size());
    // The tag is taken from the field itself, so the search succeeds and the failure comes from
    // decoding. Each input needs at least two bytes for this.
    uint8_t tag = field[1];
    bool read = true;
    // The member's type selects which read is called, so each kind needs its own variable. Each
    // starts with a recognisable value that must survive the failed read, including cases where
    // part of the data was readable.
    switch (c.kind) {
      case kByte: {
        uint8_t v = 7;
        read = reader.read(tag, v);
        EXPECT_EQ(v, 7) << c.what;
        break;
      }
      case kInt32: {
        int32_t v = 7;
        read = reader.read(tag, v);
        EXPECT_EQ(v, 7) << c.what;
        break;
      }
      case kInt64: {
        int64_t v = 7;
        read = reader.read(tag, v);
        EXPECT_EQ(v, 7) << c.what;
        break;
      }
      case kString: {
        TString v("kept");
        read = reader.read(tag, v);
        EXPECT_EQ(v, "kept") << c.what;
        break;
      }
      case kList: {
        TStringArray v = stringArray({"kept"});
        read = reader.read(tag, v);
        EXPECT_TRUE(sameArray(v, stringArray({"kept"}))) << c.what;
        break;
      }
      case kMap: {
        TStringMap v;
        v["kept"] = "yes";
        read = reader.read(tag, v);
        EXPECT_EQ(v.count(), 1u) << c.what;
        EXPECT_EQ(v.valueForKey("kept"), "yes") << c.what;
        break;
      }
      case kGroup: {
        CFieldReader nested(nullptr, 0);
        read = reader.readGroup(tag, nested);
        break;
      }
    }
    EXPECT_FALSE(read) << c.what;
    // One bad field counts once, however many of its parts are wrong.
    EXPECT_EQ(reader.rejectedFields(), 1) << c.what;
  }
}

TEST(FieldStream, ARejectedNestedFieldCountsForTheWholeRecord) {
  // The string inside the group announces 9 characters but holds one; the group itself and the 'a'
  // behind it are well formed.
  std::vector<uint8_t> stream = bytesOfHex("aa 67 aa a9 aa 64 09 00 00 00 aa 6e 78 aa a8 aa 61 01");
  CFieldReader reader(stream.data(), stream.size());
  CFieldReader nested(nullptr, 0);
  ASSERT_TRUE(reader.readGroup('g', nested));
  TString text("kept");
  EXPECT_FALSE(nested.read('d', text));
  bool missing = false;
  EXPECT_FALSE(nested.read('a', missing));  // the 'a' after the group is not the nested record's
  bool a = false;
  EXPECT_TRUE(reader.read('a', a));
  EXPECT_TRUE(a);
  // A missing field also makes read return false but is not counted, so the total stays at 1. The
  // outer reader shows the same 1, so checking it covers its groups as well.
  EXPECT_EQ(nested.rejectedFields(), 1);
  EXPECT_EQ(reader.rejectedFields(), 1);
}

TEST(FieldStream, ReadersSurviveArbitraryBytes) {
  std::mt19937 random(11);
  // The alphabet mixes marker bytes with the tags read below, so that many random buffers get past
  // the search and reach the decoders.
  const uint8_t alphabet[] = {0xAA, 0xAA, 0xAA, 0xA9, 0xA8, 'n', 'a', 'b', 'd', 'l', 'm', 'g', 0x00, 0xFF, 0x7F, 0x01};
  for (int round = 0; round < 5000; ++round) {
    // Lengths run from 0 to 47, so empty and cut-off buffers are included.
    std::vector<uint8_t> buffer(random() % 48);
    for (uint8_t& b : buffer) b = alphabet[random() % sizeof alphabet];
    CFieldReader reader(buffer.data(), buffer.size());
    uint8_t a = 0;
    int64_t b = 0;
    TString d;
    TStringArray l;
    TStringMap m;
    // The results are ignored on purpose: either answer is fine for random bytes, and what matters
    // is that the reads stay within the buffer and come back.
    reader.read('a', a);
    reader.read('b', b);
    reader.read('d', d);
    reader.read('l', l);
    reader.read('m', m);
    CFieldReader nested(nullptr, 0);
    if (reader.readGroup('g', nested)) {
      nested.read('d', d);
      nested.read('l', l);
    }
    // Strings never come out longer than the buffer they were read from.
    EXPECT_LE(static_cast<size_t>(d.length()), buffer.size());
    // A list's count is bounded by the bytes at hand, so a huge announced count cannot lead to a
    // huge list.
    EXPECT_LE(l.count(), buffer.size());
  }
}
