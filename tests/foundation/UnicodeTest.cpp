/*
 * Checks name normalization and the converters between UTF-8 and 16-bit units beneath it. The
 * table tests write names as code points, turn them into UTF-8 and run them through normalizeName
 * or normalizeCasefoldName by way of expectResult; failures are checked for level, exact message
 * and an emptied output. The converter tests call the functions on raw buffers, where lengths and
 * room are counted in bytes. The last test walks the 16-bit range to show that decomposing is
 * complete and needs no second pass.
 */
#include <gtest/gtest.h>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "foundation/unicode.h"
#include "tests/support/TStringText.h"

using testsupport::text;
using testsupport::tstring;
using testsupport::utf8;

namespace {

struct SCase {
  const char* what;
  std::u32string input;
  std::u32string expected;
};

// Both normalizers have this signature, so one helper serves both tables. The output and the
// status start out dirty, which shows that a success replaces the text and clears the old failure.
void expectResult(void (*normalizer)(const TString&, TString&, EErrorCode&), const SCase& c) {
  TString out("left over");
  EErrorCode status;
  status.setFailure("old failure");
  normalizer(tstring(utf8(c.input)), out, status);
  EXPECT_EQ(status.m_level, 0) << c.what << ": " << text(status.m_message);
  EXPECT_TRUE(status.m_message.isEmpty()) << c.what;
  EXPECT_EQ(text(out), utf8(c.expected)) << c.what;
}

// The converter's failure as it appears inside the normalizers' longer messages; 22 is the number
// of conversionResultInvalid.
const char* kDecodeFailure = "cannot utf8_decodestr (invalid value (error 22))";

}  // namespace

TEST(NormalizeName, DecomposesAndOrdersMarks) {
  // The Hangul rows follow from arithmetic: U+D55C is 10588 past U+AC00, and 10588 = 18 * 588 + 0
  // * 28 + 4, giving U+1100 + 18, U+1161 + 0 and U+11A7 + 4. In the sorting rows the dot below
  // (U+0323) has a lower combining class than the acute (U+0301) and therefore goes first.
  const SCase cases[] = {
      {"precomposed e acute", U"\u00E9", U"e\u0301"},
      {"Hangul syllable with final consonant", U"\uD55C", U"\u1112\u1161\u11AB"},
      {"Hangul syllable without final consonant", U"\uAC00", U"\u1100\u1161"},
      {"Angstrom sign is kept", U"\u212B", U"\u212B"},
      {"not-equal sign is kept", U"\u2260", U"\u2260"},
      {"compatibility ideograph is kept", U"\uF900", U"\uF900"},
      {"supplementary character passes through", U"x\U0001F600y", U"x\U0001F600y"},
      {"supplementary decomposable character is not decomposed", U"\U0001D15E", U"\U0001D15E"},
      {"two-level decomposition", U"\u01D5", U"U\u0308\u0304"},
      {"four-unit decomposition", U"\u1F83", U"\u03B1\u0314\u0300\u0345"},
      {"composition-excluded character", U"\u0958", U"\u0915\u093C"},
      {"marks sorted by class", U"a\u0301\u0323", U"a\u0323\u0301"},
      {"tail of a decomposition sorted with the marks after it", U"\u00E9\u0323", U"e\u0323\u0301"},
      {"first unit of a decomposition never moves", U"a\u0340\u0323", U"a\u0300\u0323"},
      {"marks before a supplementary character stay unsorted", U"a\u0301\u0323\U00010000",
       U"a\u0301\u0323\U00010000"},
      {"control picture for NUL becomes a slash", U"a\u2400b", U"a/b"},
      {"slash is kept", U"a/b", U"a/b"},
      {"plain ASCII", U"Report 2024.pdf", U"Report 2024.pdf"},
      {"empty name", U"", U""},
  };
  for (const SCase& c : cases) expectResult(normalizeName, c);
}

TEST(NormalizeCasefoldName, FoldsAfterDecomposing) {
  // Decomposing comes first, so U+0419 is split into U+0418 and U+0306 and only the base letter
  // folds, to U+0438. A fold replaces one unit by one unit or drops it, which is why sharp s does
  // not become two letters.
  const SCase cases[] = {
      {"accented capitals", U"\u00C9COLE", U"e\u0301cole"},
      {"title-case digraph", U"\u01C5", U"\u01C6"},
      {"sharp s is kept", U"Stra\u00DFe", U"stra\u00DFe"},
      {"zero width space is kept", U"\u200B", U"\u200B"},
      {"joiners and byte order marks are dropped", U"A\u200Cb\uFEFFc\u202Ad", U"abcd"},
      {"decomposable Cyrillic capital folds through its base", U"\u0419", U"\u0438\u0306"},
      {"Cyrillic capital plus 0x50", U"\u0402", U"\u0452"},
      {"Greek capital", U"\u03A9", U"\u03C9"},
      {"ohm sign is neither decomposed nor folded", U"\u2126", U"\u2126"},
      {"Latin table", U"\u00C6\u00D0\u00D8\u00DE", U"\u00E6\u00F0\u00F8\u00FE"},
      {"Latin extended to IPA", U"\u0181\u018F", U"\u0253\u0259"},
      {"Armenian", U"\u0531", U"\u0561"},
      {"Georgian", U"\u10A0", U"\u10D0"},
      {"Roman numeral", U"\u216B", U"\u217B"},
      {"full-width Latin", U"\uFF21", U"\uFF41"},
      {"supplementary character is not folded", U"\U00010400", U"\U00010400"},
      {"empty name", U"", U""},
  };
  for (const SCase& c : cases) expectResult(normalizeCasefoldName, c);
}

TEST(NormalizeName, ResultThatFoldsToNothingFails) {
  // The joiner is the whole name and folding drops it. An empty result from a name that had
  // content is a failure, while an empty name, in the table above, succeeds.
  TString name = tstring(utf8(U"\u200C"));
  TString out("left over");
  EErrorCode status;
  normalizeCasefoldName(name, out, status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(text(status.m_message), "cannot normalize string \"\xE2\x80\x8C\" - the result is empty");
  EXPECT_TRUE(out.isEmpty());
}

TEST(NormalizeName, InvalidUtf8FailsWithThePercentEncodedName) {
  // The bytes C0 AF would decode to a slash, ED A0 80 to U+D800 and F4 90 80 80 to U+110000. The
  // message encodes only the bytes outside ASCII, so the "ok" before the cut sequence stays
  // readable.
  struct {
    const char* what;
    std::string bytes;
    const char* encoded;
  } cases[] = {
      {"lone lead byte", "\xC3", "%C3"},
      {"overlong slash", "a\xC0\xAF", "a%C0%AF"},
      {"encoded surrogate", "\xED\xA0\x80", "%ED%A0%80"},
      {"stray continuation byte", "\x80", "%80"},
      {"lead byte from 0xF8", "\xF8\x88\x80\x80\x80", "%F8%88%80%80%80"},
      {"overlong three-byte form", "\xE0\x80\xAF", "%E0%80%AF"},
      {"noncharacter U+FFFE", "\xEF\xBF\xBE", "%EF%BF%BE"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "%F4%90%80%80"},
      {"cut four-byte sequence", "ok\xF0\x9F\x98", "ok%F0%9F%98"},
  };
  for (auto& c : cases) {
    for (auto normalizer : {normalizeName, normalizeCasefoldName}) {
      TString out("left over");
      EErrorCode status;
      // A flag from an earlier failure must not survive into this one.
      status.m_bNetwork = true;
      normalizer(tstring(c.bytes), out, status);
      EXPECT_EQ(status.m_level, 2) << c.what;
      EXPECT_FALSE(status.m_bNetwork) << c.what;
      EXPECT_EQ(text(status.m_message),
                std::string("normalizeCasefoldPath error for string, \"") + c.encoded + "\", " + kDecodeFailure)
          << c.what;
      EXPECT_TRUE(out.isEmpty()) << c.what;
    }
  }
}

TEST(NormalizeCasefoldName, RefusesASlash) {
  // The second name holds no slash itself: U+2400 turns into one during decoding and is then
  // refused like the first. normalizeName accepts both.
  for (auto& name : {std::string("a/b"), utf8(U"a\u2400b")}) {
    TString out;
    EErrorCode status;
    normalizeCasefoldName(tstring(name), out, status);
    EXPECT_EQ(status.m_level, 2) << name;
    EXPECT_NE(text(status.m_message).find(kDecodeFailure), std::string::npos) << text(status.m_message);
    EXPECT_EQ(text(status.m_message).rfind("normalizeCasefoldPath error for string, \"a", 0), 0u);
    EXPECT_TRUE(out.isEmpty());
  }
  // The percent-encoded form of U+2400 in the message.
  TString out;
  EErrorCode status;
  normalizeCasefoldName(tstring(utf8(U"a\u2400b")), out, status);
  // The message shows the caller's own bytes, E2 90 80, not the slash they were turned into.
  EXPECT_EQ(text(status.m_message),
            std::string("normalizeCasefoldPath error for string, \"a%E2%90%80b\", ") + kDecodeFailure);
}

TEST(NormalizeName, LongNamesAndTheSameObjectAsOutput) {
  // 1400 bytes: past the stack buffer, so the units live on the heap.
  std::u32string input, expected;
  for (int i = 0; i < 700; ++i) {
    input += U"\u00C9";
    expected += U"e\u0301";
  }
  TString name = tstring(utf8(input));
  EErrorCode status;
  // Input and output are one object, so the input must not be overwritten before it has been read
  // completely.
  normalizeCasefoldName(name, name, status);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_EQ(text(name), utf8(expected));

  // The worst growth: every three-byte Hangul syllable becomes three three-byte jamo.
  std::u32string hangul(300, U'\uD7A3');
  TString longName = tstring(utf8(hangul));
  TString out;
  normalizeName(longName, out, status);
  EXPECT_EQ(status.m_level, 0);
  // U+D7A3 has a final consonant and so gives three jamo: 300 syllables of 3 bytes, 900 in all,
  // grow to 2700 bytes.
  EXPECT_EQ(out.length(), 3 * longName.length());
}

TEST(UnicodeConverters, ReportRoomAndFlags) {
  // Decoding: "é" needs two units; a buffer of one unit gives 63 with the first unit written.
  uint16_t units[8];
  size_t written = 0;
  const uint8_t e[] = {0xC3, 0xA9, 0};
  // The count of 3 includes the closing zero, but written does not: two units are 4 bytes. The
  // room of 8 is in bytes too, so the room of 2 further down holds a single unit.
  EXPECT_EQ(utf8_decodestr(e, 3, units, &written, 8), 0);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(units[0], 'e');
  EXPECT_EQ(units[1], 0x0301);
  EXPECT_EQ(utf8_decodestr(e, 3, units, &written, 2), conversionResultNoRoom);
  // The terminating zero ends the work even when the count goes on.
  const uint8_t early[] = {'a', 0, 'b'};
  EXPECT_EQ(utf8_decodestr(early, 3, units, &written, 16), 0);
  EXPECT_EQ(written, 2u);

  // Encoding: "/" becomes "_" with 22 unless kept; the zero byte always follows.
  const uint16_t slash[] = {'a', '/', 'b'};
  uint8_t bytes[8];
  // The 6 is the length of three units in bytes. The result is an error, yet the whole text is
  // written with the slash replaced.
  EXPECT_EQ(utf8_encode_ucs2(slash, 6, bytes, &written, sizeof bytes, 0), conversionResultInvalid);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes)), "a_b");
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(utf8_encode_ucs2(slash, 6, bytes, &written, sizeof bytes, kEncodeKeepSlash), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes)), "a/b");
  // Three bytes and a zero need four; three bytes of room give 63 after "a/".
  EXPECT_EQ(utf8_encode_ucs2(slash, 6, bytes, &written, 3, kEncodeKeepSlash), conversionResultNoRoom);
  // The closing zero takes the third byte, so only two characters fit.
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(bytes[2], 0);
  // A surrogate pair becomes one four-byte character; the decompose flag expands a unit.
  const uint16_t mixed[] = {0xD83D, 0xDE00, 0x00C5};
  uint8_t wide[16];
  EXPECT_EQ(utf8_encode_ucs2(mixed, 6, wide, &written, sizeof wide, kEncodeDecompose), 0);
  // The literal is split before the A because a hex escape takes every hex digit that follows, and
  // "\x80A" would be read as one escape.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(wide), written), "\xF0\x9F\x98\x80" "A\xCC\x8A");
}

TEST(UnicodeConverters, DecomposableSetIsClosedAndComplete) {
  // Every unit the encoder's decompose flag changes, and what it changes it into: the decomposable
  // set holds the 970 table entries and the 11172 Hangul syllables, and a decomposition never holds
  // a unit that decomposes again or is longer than four units.
  int changed = 0;
  // The counter is wider than a unit; a 16-bit one would wrap to 0 and never reach the end.
  // Surrogates are skipped because they are no characters on their own.
  for (uint32_t c = 1; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    uint16_t unit = static_cast<uint16_t>(c);
    uint8_t once[32], twice[32];
    size_t onceLength = 0, twiceLength = 0;
    ASSERT_EQ(utf8_encode_ucs2(&unit, 2, once, &onceLength, sizeof once, kEncodeDecompose | kEncodeKeepSlash),
              0);
    uint8_t plain[8];
    size_t plainLength = 0;
    // The same unit without the decompose flag is the baseline: equal bytes mean the unit does not
    // decompose and is not counted.
    utf8_encode_ucs2(&unit, 2, plain, &plainLength, sizeof plain, kEncodeKeepSlash);
    if (std::string(reinterpret_cast<char*>(once), onceLength) ==
        std::string(reinterpret_cast<char*>(plain), plainLength))
      continue;
    ++changed;
    uint16_t units[8];
    size_t unitBytes = 0;
    once[onceLength] = 0;
    ASSERT_EQ(utf8_decodestr(once, onceLength + 1, units, &unitBytes, sizeof units), 0);
    ASSERT_LE(unitBytes / 2, 4u) << std::hex << c;
    ASSERT_EQ(utf8_encode_ucs2(units, unitBytes, twice, &twiceLength, sizeof twice,
                               kEncodeDecompose | kEncodeKeepSlash),
              0);
    uint16_t single[4];
    // Hangul syllables are left out of this check; the other changed units must be known to
    // unicode_decompose_char.
    if (c < 0xAC00 || c > 0xD7A3) {
      EXPECT_GT(unicode_decompose_char(unit, single), 0) << std::hex << c;
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(twice), twiceLength),
              std::string(reinterpret_cast<char*>(once), onceLength))
        << std::hex << c;
  }
  // The Hangul part is the size of the range from U+AC00 to U+D7A3: 11171 + 1.
  EXPECT_EQ(changed, 970 + 11172);
}
