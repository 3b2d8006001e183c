// The requests of the storage operations: their frames byte for byte and their sizes.
#include "protocol/requestcommands.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/protocol/FrameBytes.h"
#include "tests/support/HexBytes.h"

using testsupport::frameHexOf;
using testsupport::frameOf;
using testsupport::hexOf;

namespace {

// Multi-byte numbers go out with the low byte first, and the size counts the whole frame, its own
// head included. The head takes 9 bytes: aa f0, the command, aa f1 and four bytes of size. A
// request without fields is therefore exactly 9 bytes long.
TEST(RequestCommands, HandWrittenFrames) {
  CGetMountPointsRequest mountPoints(nullptr);
  EXPECT_EQ(frameHexOf(mountPoints), "aa f0 34 aa f1 09 00 00 00");

  int32_t handle = 5;
  CCloseFolderRequest closeFolder(nullptr, &handle);
  // The command 0x1a is 26, the name this request has in the size table below. The handle adds a
  // two-byte tag and four bytes, so 9 + 6 = 15 = 0x0f.
  EXPECT_EQ(frameHexOf(closeFolder), "aa f0 1a aa f1 0f 00 00 00 aa 61 05 00 00 00");

  TString empty;
  COpenFolderRequest openEmpty(nullptr, &empty);
  // An empty string still costs 8 bytes: its tag, a length of zero and the marker aa 6e, after
  // which the text would come. That gives 17 = 0x11.
  EXPECT_EQ(frameHexOf(openEmpty), "aa f0 16 aa f1 11 00 00 00 aa 61 00 00 00 00 aa 6e");

  SAttributes attributes;
  CSetAttrRequest setAttr(nullptr, &empty, &attributes);
  // An empty attribute map takes 6 bytes, a tag and a zero word. So 9 for the head, 8 for the
  // path, 6 for the markers aa 62, aa a9 and aa a8, and twice 6 for the maps make 35 = 0x23.
  EXPECT_EQ(frameHexOf(setAttr),
            "aa f0 2a aa f1 23 00 00 00 aa 61 00 00 00 00 aa 6e "
            "aa 62 aa a9 aa 61 00 00 00 00 aa 62 00 00 00 00 aa a8");

  // 153 characters make S = 170 = 0xAA, whose size word carries no 0xAA.
  TString path(std::string(153, 'p').c_str());
  COpenFolderRequest openLong(nullptr, &path);
  std::vector<uint8_t> frame = frameOf(openLong);
  ASSERT_EQ(frame.size(), 170u);
  // These are the 17 bytes before the text. The path's own length, 0x99 = 153, is written plainly,
  // while the size word of this frame is not the plain aa 00 00 00.
  EXPECT_EQ(hexOf(frame.data(), 17), "aa f0 16 aa f1 ff 00 00 90 aa 61 99 00 00 00 aa 6e");
}

// Values for the size cases: text of a given length, with or without runs of 0xAA.
struct SValues {
  // The seed is fixed, so each run tests the same values and a failure can be repeated.
  std::mt19937 random{20240607};
  bool withMarkers = false;

  TString text(int length) {
    std::string s(static_cast<size_t>(length), 'x');
    if (withMarkers) {
      // About one byte in three becomes 0xAA, which gives both single markers and longer runs.
      for (char& c : s) c = random() % 3 == 0 ? static_cast<char>(0xAA) : 'x';
    }
    return TString::fromBytes(s.data(), length);
  }
  template <class T>
  T number() {
    // The mask clears the top bit of every byte. As 0xAA has that bit set, a plain number can
    // never contain it and needs no escape.
    if (!withMarkers) return static_cast<T>(random() & 0x7F7F7F7F);
    uint64_t v = 0;
    // Each byte of the number is either 0xAA or 0x01, so runs occur at its start, in its middle
    // and at its end.
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(random() % 2 ? 0xAA : 0x01) << (8 * i);
    return static_cast<T>(v);
  }
};

// The size without escapes, from the table of the requests: L, L2, ... are the string lengths.
TEST(RequestCommands, SizeFollowsTheTableAndCountsEveryEscape) {
  using FCase = std::function<uint64_t(SValues&, uint64_t& expected)>;
  auto one = [](auto* command) { return frameOf(*command).size(); };
  // The names are the command numbers in decimal. A case sets the expected size and returns the
  // size of the frame it built. The requests are given the addresses of their fields, so each case
  // keeps the values in locals that live until the frame is made.
  const std::vector<std::pair<const char*, FCase>> cases = {
      {"10", [&](SValues& v, uint64_t& e) {
         TString a = v.text(7);
         uint8_t b = v.number<uint8_t>(), c = v.number<uint8_t>(), d = v.number<uint8_t>(), f = v.number<uint8_t>();
         int64_t o = v.number<int64_t>();
         COpenFileRequest r(nullptr, &a, &b, &c, &d, &o, &f);
         // The constants add up from the field sizes: 9 for the head, 8 + L for a string, 3 for a
         // byte, 6 for a 32-bit and 10 for a 64-bit number. Here 9 + 8 + 4 * 3 + 10 = 39, plus the
         // 7 characters.
         e = 39 + 7;
         return one(&r);
       }},
      {"12", [&](SValues& v, uint64_t& e) {
         int32_t a = v.number<int32_t>();
         uint8_t b = v.number<uint8_t>();
         CCloseFileRequest r(nullptr, &a, &b);
         e = 18;
         return one(&r);
       }},
      {"14", [&](SValues& v, uint64_t& e) {
         int32_t a = v.number<int32_t>();
         int64_t b = v.number<int64_t>();
         CSeekFileRequest r(nullptr, &a, &b);
         e = 25;
         return one(&r);
       }},
      {"16", [&](SValues& v, uint64_t& e) {
         int32_t a = v.number<int32_t>();
         uint32_t b = v.number<uint32_t>();
         CReadFileRequest r(nullptr, &a, &b);
         e = 21;
         return one(&r);
       }},
      {"18", [&](SValues& v, uint64_t& e) {
         int32_t a = v.number<int32_t>();
         TString b = v.text(100);
         CWriteFileRequest r(nullptr, &a, &b);
         e = 23 + 100;
         return one(&r);
       }},
      {"24", [&](SValues& v, uint64_t& e) {
         int32_t a = v.number<int32_t>();
         uint32_t b = v.number<uint32_t>();
         CListFolderRequest r(nullptr, &a, &b);
         e = 21;
         return one(&r);
       }},
      {"26", [&](SValues& v, uint64_t& e) {
         int32_t a = v.number<int32_t>();
         CCloseFolderRequest r(nullptr, &a);
         e = 15;
         return one(&r);
       }},
      {"28", [&](SValues& v, uint64_t& e) {
         TString a = v.text(11);
         uint8_t b = v.number<uint8_t>();
         CStatNodeRequest r(nullptr, &a, &b);
         e = 20 + 11;
         return one(&r);
       }},
      {"32", [&](SValues& v, uint64_t& e) {
         TString a = v.text(13);
         uint8_t b = v.number<uint8_t>();
         CCreateFolderRequest r(nullptr, &a, &b);
         e = 20 + 13;
         return one(&r);
       }},
      {"34", [&](SValues& v, uint64_t& e) {
         TString a = v.text(4), b = v.text(9);
         int32_t c = v.number<int32_t>();
         CCreateLinkRequest r(nullptr, &a, &b, &c);
         // Two strings and a 32-bit number: 9 + 2 * 8 + 6 = 31, plus both lengths.
         e = 31 + 4 + 9;
         return one(&r);
       }},
      {"38", [&](SValues& v, uint64_t& e) {
         TString a = v.text(3);
         uint8_t b = v.number<uint8_t>();
         CDeleteNodeRequest r(nullptr, &a, &b);
         e = 20 + 3;
         return one(&r);
       }},
      {"42", [&](SValues& v, uint64_t& e) {
         TString a = v.text(6);
         SAttributes b;
         b.attributes["attr_mode"] = v.text(5);
         b.extendedAttributes["user.x"] = v.text(12);
         CSetAttrRequest r(nullptr, &a, &b);
         // The 23 bytes are the head, the path without its text and the three markers. The maps
         // are measured by fieldSize, since their size depends on their names and values.
         e = 23 + 6 + fieldSize(b.attributes) + fieldSize(b.extendedAttributes);
         return one(&r);
       }},
      {"44", [&](SValues& v, uint64_t& e) {
         TString a = v.text(8), b = v.text(10);
         CRenameNodeRequest r(nullptr, &a, &b);
         e = 25 + 8 + 10;
         return one(&r);
       }},
      {"52", [&](SValues&, uint64_t& e) {
         CGetMountPointsRequest r(nullptr);
         e = 9;
         return one(&r);
       }},
      {"56", [&](SValues& v, uint64_t& e) {
         TString a = v.text(5);
         int64_t b = v.number<int64_t>();
         CTruncateFileRequest r(nullptr, &a, &b);
         e = 27 + 5;
         return one(&r);
       }},
      {"58", [&](SValues& v, uint64_t& e) {
         TString a = v.text(5), b = v.text(2);
         CBootableRequest r(nullptr, &a, &b);
         e = 25 + 5 + 2;
         return one(&r);
       }},
      {"62", [&](SValues& v, uint64_t& e) {
         TString a = v.text(13);
         uint8_t b = v.number<uint8_t>();
         CDeleteFileRequest r(nullptr, &a, &b);
         e = 20 + 13;
         return one(&r);
       }},
      {"64", [&](SValues& v, uint64_t& e) {
         TString a = v.text(1), b = v.text(2), c = v.text(3), d = v.text(4);
         int64_t x = v.number<int64_t>();
         CImpersonateRequest r(nullptr, &a, &b, &c, &d, &x);
         // Four strings and a 64-bit number: 9 + 4 * 8 + 10 = 51, plus the four lengths.
         e = 51 + 1 + 2 + 3 + 4;
         return one(&r);
       }},
      {"88", [&](SValues& v, uint64_t& e) {
         TString a = v.text(9);
         uint8_t b = v.number<uint8_t>();
         int64_t c = v.number<int64_t>(), d = v.number<int64_t>();
         CQueryUsnRequest r(nullptr, &a, &b, &c, &d);
         e = 40 + 9;
         return one(&r);
       }},
  };
  // The requests of one path field all take 17 + L.
  auto onePath = [&](auto tag, SValues& v, uint64_t& e) {
    using C = decltype(tag);
    // The request passed in serves only to name the type. The one that is measured is built below
    // from a path of this round's values.
    TString a = v.text(21);
    C r(nullptr, &a);
    e = 17 + 21;
    return one(&r);
  };
  // Without 0xAA in any value there is nothing to escape, so the sizes have to match exactly.
  SValues plain;
  for (const auto& [name, run] : cases) {
    uint64_t expected = 0;
    EXPECT_EQ(run(plain, expected), expected) << "request " << name;
  }
  uint64_t expected = 0;
  EXPECT_EQ(onePath(COpenFolderRequest(nullptr), plain, expected), expected);
  EXPECT_EQ(onePath(CStatLinkTargetRequest(nullptr), plain, expected), expected);
  EXPECT_EQ(onePath(CGetAttrRequest(nullptr), plain, expected), expected);
  EXPECT_EQ(onePath(CStatMountPointRequest(nullptr), plain, expected), expected);
  EXPECT_EQ(onePath(CRespectOwnershipRequest(nullptr), plain, expected), expected);
  EXPECT_EQ(onePath(CGetSimpleAttrRequest(nullptr), plain, expected), expected);
  EXPECT_EQ(onePath(CListStreamsRequest(nullptr), plain, expected), expected);
  EXPECT_EQ(onePath(CGetAclRequest(nullptr), plain, expected), expected);
  EXPECT_EQ(onePath(CNextUsnRequest(nullptr), plain, expected), expected);
  EXPECT_EQ(onePath(CFileIdRequest(nullptr), plain, expected), expected);

  // With runs of 0xAA the frame grows by 2 per run; frameOf checks that size() equals the bytes
  // written.
  SValues marked;
  marked.withMarkers = true;
  // The generator runs on from round to round, so every round meets other values.
  for (int round = 0; round < 20; ++round) {
    for (const auto& [name, run] : cases) {
      uint64_t plainSize = 0;
      uint64_t size = run(marked, plainSize);
      // Equality is allowed: request 52 has no fields at all, and a short field may happen to hold
      // no 0xAA.
      EXPECT_GE(size, plainSize) << "request " << name;
      // Every run adds 2 bytes, so an odd difference would mean a byte lost or written twice.
      EXPECT_EQ((size - plainSize) % 2, 0u) << "request " << name;
    }
  }
}

}  // namespace
