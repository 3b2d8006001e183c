// The frame of a command on the wire: header, size word, escapes and every field form, written and
// read against hand-written bytes.
#include "protocol/commandfields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/answercommands.h"
#include "protocol/logincommands.h"
#include "protocol/requestcommands.h"
#include "tests/protocol/FrameBytes.h"
#include "tests/support/HexBytes.h"

using testsupport::bytesOfHex;
using testsupport::frameHexOf;
using testsupport::frameOf;
using testsupport::hexOf;
using testsupport::readHex;
using testsupport::tstringOfHex;

namespace {

// Commands of one or two fields of each form, for the escape and field-form cases.
using CTextAndByte = TRequestCommand<100, TString, 'a', uint8_t, 'b'>;
using CStringList = TAnswerCommand<101, list<TString>, 'a'>;
using CIntegerList = TAnswerCommand<103, list<int32_t>, 'a'>;
using CUsnList = TAnswerCommand<105, list<SUsnRecord>, 'a'>;

::testing::AssertionResult endsWith(const std::string& hex, const std::string& tail) {
  // The length is compared first because the subtraction is unsigned and would wrap around for a
  // tail longer than the frame.
  if (hex.size() >= tail.size() && hex.compare(hex.size() - tail.size(), tail.size(), tail) == 0) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << hex << " does not end with " << tail;
}

// Leaves a space after the last byte too.
std::string repeat(const std::string& hexByte, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += hexByte + " ";
  return out;
}

// The commands get a null socket because only their bytes are needed. Size words count the whole
// frame, header included: the login answer has 9 header bytes, 3 for the level, 6 for the message
// length, 2 for the characters marker and 3 for the flag, which makes 23 = 0x17. A request without
// fields is the bare header, with no status in it.
TEST(CommandFrame, HandWrittenFrames) {
  CLoginTicketRequest ticket(nullptr);
  EXPECT_EQ(frameHexOf(ticket), "aa f0 2e aa f1 09 00 00 00");

  uint8_t accepted = 1;
  CTicketLoginAnswer login(nullptr, &accepted);
  EXPECT_EQ(frameHexOf(login),
            "aa f0 31 aa f1 17 00 00 00 aa f2 00 aa f4 00 00 00 00 aa 6e aa 61 01");

  CCloseFileAnswer failed(nullptr);
  failed.m_level = 2;
  failed.m_message = "x";
  EXPECT_EQ(frameHexOf(failed), "aa f0 0d aa f1 15 00 00 00 aa f2 02 aa f4 01 00 00 00 aa 6e 78");

  // The generic status answer carries its status under 'o' and 'p'.
  CStatusAnswer status(nullptr);
  status.m_level = 2;
  EXPECT_EQ(frameHexOf(status), "aa f0 01 aa f1 14 00 00 00 aa 6f 02 aa 70 00 00 00 00 aa 6e");
}

// The size word keeps 0xAA out by replacement, not by escapes, so the header stays nine bytes
// long. Each 0xAA byte becomes 0xFF and the top byte records it: 0x10 for any replacement, plus
// 0x80, 0x40 or 0x20 for the first, second or third byte. Thus 170 gives ff 00 00 90, and 0xAA0000
// gives 00 00 ff 30. 0x1400000 contains no 0xAA and is stored as it is.
TEST(CommandFrame, SizeWords) {
  struct {
    uint32_t size;
    const char* word;
  } cases[] = {
      {9, "09 00 00 00"},        {170, "ff 00 00 90"},       {0xAAAA, "ff ff 00 d0"},
      {0x1400000, "00 00 40 01"}, {0xAA0000, "00 00 ff 30"}, {0xAAAAAA, "ff ff ff f0"},
  };
  for (const auto& c : cases) {
    uint32_t word = encodeSizeWord(c.size);
    // Shifting fixes the order as low byte first, whatever the machine's own byte order.
    uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 16),
                        static_cast<uint8_t>(word >> 24)};
    EXPECT_EQ(hexOf(bytes, 4), c.word) << c.size;
    EXPECT_EQ(decodeSizeWord(word), c.size) << c.size;
    for (uint8_t b : bytes) EXPECT_NE(b, 0xAA) << c.size;
  }
}

// The pair aa a9 follows a run of 0xAA inside a value: one such byte takes three on the wire, two
// take four. The length word counts the characters before escaping, so it says 2 in both cases. In
// the last row the flag itself is 0xAA and is escaped in the same way.
TEST(CommandFrame, EscapesEachValueOnItsOwn) {
  struct {
    const char* text;
    uint8_t flag;
    const char* wire;  // from the text's length word on
  } cases[] = {
      {"aa 41", 1, "02 00 00 00 aa 6e aa aa a9 41 aa 62 01"},
      {"41 aa", 1, "02 00 00 00 aa 6e 41 aa aa a9 aa 62 01"},
      {"aa aa", 1, "02 00 00 00 aa 6e aa aa aa a9 aa 62 01"},
      {"", 0xAA, "00 00 00 00 aa 6e aa 62 aa aa a9"},
  };
  for (const auto& c : cases) {
    TString text = tstringOfHex(c.text);
    uint8_t flag = c.flag;
    CTextAndByte command(nullptr, &text, &flag);
    std::string hex = frameHexOf(command);
    // Only the tail is compared, which leaves out the header and the status fields.
    EXPECT_TRUE(endsWith(hex, std::string("aa 61 ") + c.wire)) << c.text;

    // Both variables start with values that no row uses, so a field the reader skipped would show.
    TString readText("other");
    uint8_t readFlag = 7;
    CTextAndByte reader(nullptr, &readText, &readFlag);
    ASSERT_TRUE(readHex(reader, hex)) << c.text;
    EXPECT_TRUE(readText.equalBytes(text)) << c.text;
    EXPECT_EQ(readFlag, c.flag);
  }
}

// 170 is 0xAA, so the low byte of the length needs an escape and the word grows from 4 to 6 bytes.
// That makes 192 bytes in total, although no character of the text is escaped.
TEST(CommandFrame, LengthWordOf170BytesIsEscaped) {
  TString text = tstringOfHex(repeat("41", 170));
  uint8_t flag = 0;
  CTextAndByte command(nullptr, &text, &flag);
  std::vector<uint8_t> frame = frameOf(command);
  // 9 header + AA 61 + length word with its escape (6) + AA 6E + 170 + AA 62 01.
  EXPECT_EQ(frame.size(), 9u + 2 + 6 + 2 + 170 + 3);
  // Offset 9 skips the header, so the bytes shown start at the text's tag.
  EXPECT_EQ(hexOf(frame.data() + 9, 8), "aa 61 aa aa a9 00 00 00");
}

// The worked statNode answer: 62 bytes, the node group 'd' before the flag 'c'.
TEST(CommandFrame, StatNodeAnswerFindsOuterFlagBesideInnerTag) {
  // A group opens with aa a9 and closes with aa a8. Inside it, tags 61 to 64 carry type, mtime,
  // size and device. The inner 63 is the eight-byte size, while the outer 63 is the one-byte flag,
  // so a search that did not step over the group would take the wrong field.
  const std::string node =
      "aa 64 aa a9 aa 61 01 aa 62 10 00 00 00 00 00 00 00 aa 63 05 00 00 00 00 00 00 00 "
      "aa 64 07 00 00 00 00 00 00 00 aa a8";
  const std::string head = "aa f0 1d aa f1 3e 00 00 00 aa f2 00 aa f4 00 00 00 00 aa 6e ";
  SNode written;
  written.type = node_file;
  written.mtime = 16;
  written.size = 5;
  written.device = 7;
  uint8_t exists = 1;
  CStatNodeAnswer answer(nullptr, &written, &exists);
  EXPECT_EQ(frameHexOf(answer), head + node + " aa 63 01");

  // The second frame has the flag in front of the group. Both must read alike, because fields are
  // found by tag and not by position.
  for (const std::string& hex : {head + node + " aa 63 01", head + "aa 63 01 " + node}) {
    SNode readNode;
    uint8_t readExists = 9;
    CStatNodeAnswer reader(nullptr, &readNode, &readExists);
    ASSERT_TRUE(readHex(reader, hex)) << hex;
    EXPECT_EQ(readExists, 1) << hex;
    EXPECT_EQ(readNode.type, node_file);
    EXPECT_EQ(readNode.mtime, 16);
    EXPECT_EQ(readNode.size, 5);
    EXPECT_EQ(readNode.device, 7);
  }
}

TEST(CommandFrame, AbsentFields) {
  // Neither status nor payload: lists and maps are emptied, everything else keeps its value.
  list<TString> names;
  names.addTail("old");
  uint8_t finished = 3;
  CListFolderAnswer listing(nullptr, &names, &finished);
  // The bare header is accepted: a missing field is no error. The old entry must go, so that a
  // list left out of the frame cannot pass for a received one.
  ASSERT_TRUE(readHex(listing, "aa f0 19 aa f1 09 00 00 00"));
  EXPECT_EQ(names.count(), 0u);
  EXPECT_EQ(finished, 3);
  EXPECT_EQ(listing.m_level, 0);
  EXPECT_TRUE(listing.m_message.isEmpty());

  map<TString, TString> attributes;
  attributes["k"] = "v";
  CStatMountPointAnswer volume(nullptr, &attributes);
  ASSERT_TRUE(readHex(volume, "aa f0 37 aa f1 09 00 00 00"));
  EXPECT_EQ(attributes.count(), 0u);

  TString data("kept");
  uint8_t ended = 0;
  CReadFileAnswer read(nullptr, &data, &ended);
  // Only tag 62 is present. The missing string ahead of it neither stops the read nor disturbs the
  // flag.
  ASSERT_TRUE(readHex(read, "aa f0 11 aa f1 0c 00 00 00 aa 62 01"));
  EXPECT_STREQ(data.c_str(), "kept");
  EXPECT_EQ(ended, 1);
}

TEST(CommandFrame, ListForms) {
  // A count above the elements present gives empty (or zero) entries; an empty string element is
  // AA 6E 00 00 00 00 AA 6E.
  list<TString> names;
  CStringList strings(nullptr, &names);
  // The count says 3 but one element follows, and the read still succeeds with two empty strings
  // added. The size word is 0 here and read accepts that; the buffer length passed to it marks the
  // end of the frame.
  ASSERT_TRUE(readHex(strings, "aa f0 65 aa f1 00 00 00 00 aa 61 03 00 00 00 aa 6e 01 00 00 00 aa 6e 78"));
  ASSERT_EQ(names.count(), 3u);
  EXPECT_STREQ(names.head()->m_element.c_str(), "x");
  EXPECT_TRUE(names.head()->m_pNext->m_element.isEmpty());
  EXPECT_TRUE(names.tail()->m_element.isEmpty());

  list<TString> withEmpty;
  withEmpty.addTail("");
  CStringList written(nullptr, &withEmpty);
  std::string hex = frameHexOf(written);
  EXPECT_TRUE(endsWith(hex, "aa 61 01 00 00 00 aa 6e 00 00 00 00 aa 6e"));

  list<int32_t> devices;
  devices.addTail(0x2AA);
  devices.addTail(-1);
  CIntegerList integers(nullptr, &devices);
  hex = frameHexOf(integers);
  // Elements are escaped like single fields: 0x2AA has 0xAA as its low byte and becomes aa aa a9
  // 02 00 00. The value -1 is four ff bytes and needs no escape.
  EXPECT_TRUE(endsWith(hex, "aa 61 02 00 00 00 aa 6e aa aa a9 02 00 00 aa 6e ff ff ff ff"));
  list<int32_t> readDevices;
  CIntegerList reader(nullptr, &readDevices);
  ASSERT_TRUE(readHex(reader, hex));
  ASSERT_EQ(readDevices.count(), 2u);
  EXPECT_EQ(readDevices.head()->m_element, 0x2AA);
  EXPECT_EQ(readDevices.tail()->m_element, -1);

  list<SUsnRecord> records;
  SUsnRecord first;
  // Puts an 0xAA inside the file identifier, so the round trip also covers escaping within a
  // record's bytes.
  first.fileId.bytes[0] = 0xAA;
  first.name = "n";
  first.usn = 42;
  first.reason = 3;
  records.addTail(first);
  records.addTail(SUsnRecord());
  CUsnList usn(nullptr, &records);
  hex = frameHexOf(usn);
  list<SUsnRecord> readRecords;
  CUsnList usnReader(nullptr, &readRecords);
  ASSERT_TRUE(readHex(usnReader, hex));
  ASSERT_EQ(readRecords.count(), 2u);
  const SUsnRecord& r = readRecords.head()->m_element;
  EXPECT_EQ(r.fileId.bytes[0], 0xAA);
  EXPECT_STREQ(r.name.c_str(), "n");
  EXPECT_EQ(r.usn, 42);
  EXPECT_EQ(r.reason, 3);
  // The second record was left as constructed, and its usn of -1 must not come back as 0.
  EXPECT_EQ(readRecords.tail()->m_element.usn, -1);
}

// Fields are taken all or not at all. In the first row the string is valid and only the byte after
// it is too long, yet the string keeps its old value as well.
TEST(CommandFrame, MalformedFieldsAreRefusedAndChangeNothing) {
  const std::string head = "aa f0 11 aa f1 00 00 00 00 ";
  struct {
    const char* what;
    const char* fields;
  } cases[] = {
      {"byte longer than its width", "aa 61 01 00 00 00 aa 6e 78 aa 62 01 02"},
      {"string bytes beyond its length", "aa 61 01 00 00 00 aa 6e 78 79"},
      {"string bytes short of its length", "aa 61 05 00 00 00 aa 6e 78"},
      {"string length beyond the frame", "aa 61 ff ff ff 7f aa 6e 78"},
      {"negative string length", "aa 61 ff ff ff ff aa 6e"},
      {"string without its characters marker", "aa 61 01 00 00 00 78"},
      {"frame ends on a lone 0xAA", "aa 61 01 00 00 00 aa 6e aa"},
  };
  for (const auto& c : cases) {
    TString data("kept");
    uint8_t ended = 5;
    CReadFileAnswer answer(nullptr, &data, &ended);
    // A valid level field comes first: it must not be taken either.
    EXPECT_FALSE(readHex(answer, head + "aa f2 02 " + c.fields)) << c.what;
    EXPECT_STREQ(data.c_str(), "kept") << c.what;
    EXPECT_EQ(ended, 5) << c.what;
    EXPECT_EQ(answer.m_level, 0) << c.what;
  }

  // A count is measured against the bytes left, not against the elements present. Here 0xffffff
  // entries are announced with 8 bytes to follow, which is refused, whereas a count of 3 with 9
  // bytes left is accepted in the list test above.
  struct {
    const char* what;
    const char* fields;
  } lists[] = {
      {"count beyond the bytes left", "aa 61 ff ff ff 00 aa 6e 00 00 00 00 aa 6e"},
      {"element without its marker", "aa 61 02 00 00 00 00 00 00 00 00 00"},
      {"element length beyond the frame", "aa 61 01 00 00 00 aa 6e 09 00 00 00 aa 6e 78"},
  };
  for (const auto& c : lists) {
    list<TString> names;
    names.addTail("kept");
    CStringList answer(nullptr, &names);
    EXPECT_FALSE(readHex(answer, std::string("aa f0 65 aa f1 00 00 00 00 ") + c.fields)) << c.what;
    // A missing list is emptied, but a refused one keeps its entries.
    ASSERT_EQ(names.count(), 1u) << c.what;
    EXPECT_STREQ(names.head()->m_element.c_str(), "kept");
  }

  SNode node;
  node.size = 77;
  uint8_t exists = 0;
  CStatNodeAnswer stat(nullptr, &node, &exists);
  // The first frame never closes the group with aa a8. The second closes it, but its size field
  // has two bytes where eight are needed. Neither may touch the 77.
  EXPECT_FALSE(readHex(stat, "aa f0 1d aa f1 00 00 00 00 aa 64 aa a9 aa 63 05 00 00 00 00 00 00 00"));
  EXPECT_FALSE(readHex(stat, "aa f0 1d aa f1 00 00 00 00 aa 64 aa a9 aa 63 05 00 aa a8"));
  EXPECT_EQ(node.size, 77);
}

TEST(CommandFrame, MapEntryWithRepeatedKeyReplacesTheEarlierOne) {
  map<TString, TString> attributes;
  CStatMountPointAnswer answer(nullptr, &attributes);
  // Each entry is a key string followed by a value string. Both entries have the key 6b ('k'),
  // with the values 31 ('1') and 32 ('2'), so a count of 2 on the wire leaves one entry.
  ASSERT_TRUE(readHex(answer,
                      "aa f0 37 aa f1 00 00 00 00 aa 61 02 00 00 00 "
                      "aa 6e 01 00 00 00 aa 6e 6b aa 6e 01 00 00 00 aa 6e 31 "
                      "aa 6e 01 00 00 00 aa 6e 6b aa 6e 01 00 00 00 aa 6e 32"));
  // The count is checked before the lookup, because indexing the map can itself add an entry.
  ASSERT_EQ(attributes.count(), 1u);
  EXPECT_STREQ(attributes["k"].c_str(), "2");
}

}  // namespace
