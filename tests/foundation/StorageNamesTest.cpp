#include <gtest/gtest.h>

#include <string>

#include "foundation/EErrorCode.h"
#include "foundation/storagenames.h"
#include "tests/support/TStringText.h"

using testsupport::text;
using testsupport::tstring;

namespace {

struct SEscapeCase {
  std::string input;
  std::string expected;
};

void expectEach(TString (*escape)(const TString&), const char* name, std::initializer_list<SEscapeCase> cases) {
  for (const SEscapeCase& c : cases)
    EXPECT_EQ(text(escape(tstring(c.input))), c.expected) << name << "(\"" << c.input << "\")";
}

}  // namespace

TEST(StorageNames, Escapes) {
  expectEach(escapeWindowsCharacters, "escapeWindowsCharacters",
             {{"a:b", "a_3Ab"},
              {"100%", "100_25"},
              {"\t", "_09"},
              {"\x01\x1F", "_01_1F"},
              {"\"*<>?\\|", "_22_2A_3C_3E_3F_5C_7C"},
              {"\x7F", "\x7F"},
              {"\xC3\xA9", "\xC3\xA9"},
              {"a_3Ab", "a_3Ab"},
              {"", ""}});
  expectEach(escapeTerminalCharacters, "escapeTerminalCharacters",
             {{"a-b", "a_2Db"},
              {"a:b, c;d.e_f`", "a:b, c;d.e_f`"},
              {"\n\r!\"#$%&'()*+-/<=>?@[\\]^{|}~",
               "_0A_0D_21_22_23_24_25_26_27_28_29_2A_2B_2D_2F_3C_3D_3E_3F_40_5B_5C_5D_5E_7B_7C_7D_7E"},
              {"\t", "\t"}});
  expectEach(escapeLineBreaks, "escapeLineBreaks", {{"a\r\nb", "a_0D_0Ab"}, {"a b", "a b"}});
  expectEach(escapeOuterSpaces, "escapeOuterSpaces",
             {{"  a b ", "_20_20a b_20"}, {"a  b", "a  b"}, {"   ", "_20_20_20"}, {"", ""}});
  expectEach(escapeTrailingDots, "escapeTrailingDots", {{"a..", "a._2E"}, {".", "_2E"}, {"", ""}, {".a", ".a"}});
}

TEST(StorageNames, ReservedNames) {
  expectEach(reservedDropboxName, "reservedDropboxName",
             {{"Desktop.INI", "tsy_desktop.ini"},
              {"thumbs.db", "tsy_thumbs.db"},
              {".DS_Store", "tsy_.ds_store"},
              {"Icon\r", "tsy_icon"},
              {"Icon", "Icon"},
              {".Dropbox", "tsy_.dropbox"},
              {".dropbox.ATTR", "tsy_.dropbox.attr"},
              {"Desktop.ini.bak", "Desktop.ini.bak"},
              {"\xC3\x89T\xC3\x89", "\xC3\x89T\xC3\x89"}});
  expectEach(reservedWebName, "reservedWebName",
             {{".HTACCESS", "tsy_htaccess"}, {".htaccess", "tsy_htaccess"}, {"htaccess", "htaccess"}});
}

TEST(StorageNames, UniqueStorageName) {
  std::string ten(10, 'n');
  std::string long300(300, 'x');
  // 300 bytes where byte 253 is the second byte of an "é": the cut falls before the "é".
  std::string accented = std::string(252, 'y') + "\xC3\xA9" + std::string(46, 'z');
  struct {
    std::string name;
    int limit;
    unsigned int index;
    std::string expected;
  } cases[] = {
      {ten, 255, 0, ten},
      {ten, 255, 3, ten + "_3"},
      {long300, 255, 0, std::string(253, 'x') + "_0"},
      {long300, 255, 12, std::string(252, 'x') + "_12"},
      {accented, 255, 0, std::string(252, 'y') + "_0"},
      {ten, 20, 0, ten},
      {std::string(20, 'n'), 20, 1, std::string(18, 'n') + "_1"},
      {ten, 2, 1, "_1"},
  };
  for (auto& c : cases) {
    TString out;
    EErrorCode status;
    status.setFailure("old");
    uniqueStorageName(tstring(c.name), c.limit, c.index, out, status);
    EXPECT_EQ(status.m_level, 0) << c.name.size() << " " << c.index;
    EXPECT_EQ(text(out), c.expected) << c.name.size() << " " << c.index;
    EXPECT_LE(out.length(), c.limit);
  }

  TString out("kept");
  EErrorCode status;
  uniqueStorageName(TString("item"), 2, 100, out, status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(text(status.m_message), "not enough names in filesystem namespace for item item");
  EXPECT_EQ(text(out), "kept");
}

TEST(StorageNames, TruncateUtf8NeverSplitsACharacter) {
  // Two-, three- and four-byte characters; the cut may fall on every byte of each.
  const std::string text2 = "ab\xC3\xA9" "cd";
  const std::string text3 = "ab\xE2\x82\xAC" "cd";
  const std::string text4 = "ab\xF0\x9F\x98\x80" "cd";
  struct {
    const std::string& input;
    int n;
    std::string expected;
  } cases[] = {
      {text2, 2, "ab"}, {text2, 3, "ab"}, {text2, 4, "ab\xC3\xA9"},
      {text3, 3, "ab"}, {text3, 4, "ab"}, {text3, 5, "ab\xE2\x82\xAC"},
      {text4, 3, "ab"}, {text4, 5, "ab"}, {text4, 6, "ab\xF0\x9F\x98\x80"},
      {text4, 0, ""},   {text4, 100, text4},  // not longer than n: unchanged
      {text2, 6, text2},
  };
  for (auto& c : cases) {
    TString out("junk");
    truncateUtf8(tstring(c.input), c.n, out);
    EXPECT_EQ(text(out), c.expected) << c.input << " " << c.n;
  }
}
