/*
 * Checks text helpers against tables of input and expected output: percent encoding, message
 * translation through a global catalogue, name escaping and two splitters. The splitters fill an
 * array passed in by the caller but treat its old content differently: one appends, the other
 * starts afresh. The translation test changes the global catalogue, so it removes its key again at
 * the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/MessageCatalogue.h"
#include "foundation/textutil.h"

namespace {
std::vector<std::string> toVector(const array<TString>& items) {
  std::vector<std::string> result;
  // Pointer and length are used together so that zero bytes inside an item survive.
  for (uint64_t i = 0; i < items.count(); ++i) result.emplace_back(items[i].data(), items[i].length());
  return result;
}
using Strings = std::vector<std::string>;
}  // namespace

TEST(PercentEncode, KeepsAsciiAndEncodesEveryOtherByte) {
  // The percent sign is ASCII too and stays as it is.
  EXPECT_EQ(percentEncode("plain ASCII /?%&"), TString("plain ASCII /?%&"));
  EXPECT_EQ(percentEncode("caf\xC3\xA9"), TString("caf%C3%A9"));
  EXPECT_EQ(percentEncode("\xFF\x80"), TString("%FF%80"));
  EXPECT_TRUE(percentEncode("").isEmpty());
  // Raw bytes after a zero byte are encoded too.
  TString raw = TString::fromBytes("a\0\xE2", 3);
  TString encoded = percentEncode(raw);
  // Compared by length, as TString's == stops at the first zero byte and would miss the encoded
  // part.
  EXPECT_EQ(std::string(encoded.data(), encoded.length()), std::string("a\0%E2", 5));
}

TEST(TranslateMessage, CatalogueKeysPrefixesAndPlainTexts) {
  g_messageCatalogue["tmsg_backup_done"] = "Backup finished";
  // Counted after the insertion above, so that any further entry must come from a lookup.
  const uint64_t entries = g_messageCatalogue.count();
  // A "tmsg_" text is looked up and gives an empty result when unknown. "gmsg_" is cut off and the
  // rest is not looked up again. Both prefixes count only in lower case and at the very start.
  struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"tmsg_backup_done", "Backup finished"},
      {"tmsg_not_in_catalogue", ""},
      {"gmsg_Shown as it is", "Shown as it is"},
      {"gmsg_", ""},
      {"gmsg_tmsg_backup_done", "tmsg_backup_done"},
      {"Plain text", "Plain text"},
      {"TMSG_backup_done", "TMSG_backup_done"},
      {" tmsg_backup_done", " tmsg_backup_done"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(translateMessage(TString(c.text)), TString(c.expected)) << c.text;
    // The old text shows that the result is overwritten even when the translation is empty.
    TString result("old");
    translateMessage(TString(c.text), result);
    EXPECT_EQ(result, TString(c.expected)) << c.text;
  }
  EXPECT_EQ(g_messageCatalogue.count(), entries) << "a missing key must not be inserted";
  g_messageCatalogue.removeKey("tmsg_backup_done");
}

TEST(EscapeNameHex, EscapesTheFiveCharactersOnly) {
  // An escaped character becomes its two lower-case hex digits between underscores, so "/" (0x2f)
  // gives "_2f_". An underscore already in the name stays single.
  struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"a.b/c", "a_2e_b_2f_c"},
      {"x:y", "x_3a_y"},
      {"...", "_2e__2e__2e_"},
      {"back\\slash \"quoted\"", "back_5c_slash _22_quoted_22_"},
      {"My Job_1 (\xC3\xA9t\xC3\xA9)", "My Job_1 (\xC3\xA9t\xC3\xA9)"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeNameHex(c.name), TString(c.expected)) << c.name;
}

TEST(StringsWithSemicolon, AppendsNonEmptyPiecesUntrimmed) {
  array<TString> pieces;
  stringsWithSemicolon(";a;;b;", pieces);
  EXPECT_EQ(toVector(pieces), (Strings{"a", "b"}));
  stringsWithSemicolon(" c ;d", pieces);  // appended, not replaced
  EXPECT_EQ(toVector(pieces), (Strings{"a", "b", " c ", "d"}));
  array<TString> none;
  stringsWithSemicolon("", none);
  stringsWithSemicolon(";;;", none);
  EXPECT_EQ(none.count(), 0u);
}

TEST(LinesWithText, SplitsAtLineFeedsSkippingEmptyLines) {
  // Emptiness is judged before the carriage return is stripped, so "\r" still yields an empty
  // line, while a bare line feed yields none. Only one is stripped: "two\r\r" keeps the first.
  struct {
    const char* text;
    bool strip;
    Strings expected;
  } cases[] = {
      {"a\r\n\r\nb", true, {"a", "", "b"}},
      {"a\r\n\r\nb", false, {"a\r", "\r", "b"}},
      {"\n\nx\n", true, {"x"}},
      {"", true, {}},
      {"one\ntwo\r\r\n", true, {"one", "two\r"}},
  };
  for (const auto& c : cases) {
    array<TString> lines;
    // Must be gone afterwards, since this splitter clears the array first.
    lines.add("left over");
    linesWithText(c.text, lines, c.strip);
    EXPECT_EQ(toVector(lines), c.expected) << c.text;
  }
}
