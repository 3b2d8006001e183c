/*
 * Tests wildcard matching, symbolic link resolution and path standardising. The matching tests are
 * tables plus long inputs that would take far too long with a naive algorithm. The link tests
 * build real folders and links in a temporary folder and compare resolved paths as text, so their
 * base path must itself be free of links. Failure is checked together with the output argument,
 * which has to stay unchanged when nothing could be resolved.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "foundation/patterns.h"
#include "tests/support/TStringText.h"
#include "tests/support/TempFolder.h"

using testsupport::text;

// The result is 0 for a match and 1 for none, so it must not be read as a truth value. The whole
// name has to match, and "*" also runs across slashes, as in "dir/a.txt".
TEST(MatchPattern, Table) {
  // In a set, "]" directly after the opening or the negation sign is an ordinary member, and so is
  // "-" at either edge. A backslash removes a special meaning: "[a\\-z]" holds three characters
  // and does not match "m", but "[a-\\z]" is still a range and does. In the signed ranges 0xC3 is
  // -61, so it lies between 0x80 and "a", while a range from "a" up to it is empty.
  struct {
    const char* pattern;
    const char* name;
    int expected;
  } cases[] = {
      {"*", "", 0},
      {"*", "anything/at/all", 0},
      {"", "", 0},
      {"", "a", 1},
      {"a", "", 1},
      {"*.txt", "a.txt", 0},
      {"*.txt", "dir/a.txt", 0},
      {"*.txt", "a.txt.bak", 1},
      {"*.txt", ".txt", 0},
      {"a*", "a", 0},
      {"a*b", "a", 1},
      {"*a*b*c", "xaybzc", 0},
      {"*a*b*c", "xaybz", 1},
      {"**x", "x", 0},
      {"a?c", "abc", 0},
      {"a?c", "ac", 1},
      {"?", "", 1},
      {"[!a-c]x", "dx", 0},
      {"[!a-c]x", "bx", 1},
      {"[^a-c]x", "dx", 0},
      {"[]]x", "]x", 0},
      {"[!]]x", "]x", 1},
      {"[a-]x", "-x", 0},
      {"[a-]x", "ax", 0},
      {"[-a]x", "-x", 0},
      {"[a-z]x", "Ax", 1},
      {"[a-z]x", "mx", 0},
      {"[\\]]", "]", 0},
      {"[a\\-z]", "-", 0},
      {"[a\\-z]", "m", 1},
      {"[a-\\z]", "m", 0},
      {"x[ab", "x[ab", 0},  // an unterminated set is a literal "["
      {"x[ab", "xa", 1},
      {"x[a\\", "x[a\\", 0},
      {"[", "[", 0},
      {"\\*", "*", 0},
      {"\\*", "a", 1},
      {"a\\", "a\\", 0},  // a final backslash is a literal backslash
      {"a\\", "a", 1},
      {"ABC", "abc", 1},  // case-sensitive
      // Ranges compare signed bytes: 0x80..0xFF sort below 0x00.
      {"[\x80-a]", "\xC3", 0},
      {"[a-\xC3]", "b", 1},
      {"*[0-9]", "photo7", 0},
      {"*?", "", 1},
  };
  for (auto& c : cases)
    EXPECT_EQ(matchPattern(c.pattern, c.name), c.expected) << "pattern \"" << c.pattern << "\", name \"" << c.name << "\"";
}

TEST(MatchPattern, ManyStarsStayFast) {
  // Trying each star at each position would multiply the possibilities with every star. Going back
  // to the latest star alone is enough, because an earlier star gains nothing by taking more.
  std::string name(200, 'a');
  EXPECT_EQ(matchPattern("*a*a*a*a*a*a*a*a*a*a*a*b", name.c_str()), 1);
  EXPECT_EQ(matchPattern("*a*a*a*a*a*a*a*a*a*a*a*a", name.c_str()), 0);
}
TEST(MatchPattern, ManyUnterminatedSetsAfterAStarStayFast) {
  // Found by fuzzing: every "[" below opens a set the pattern ends inside, so each is a literal
  // "[". Reading each to the pattern's end again for every byte the "*" tried took cubic time.
  std::string literals(3000, '[');
  std::string name(3500, '[');
  // The final "x" occurs nowhere in the name, so the star has to try its positions in vain; this
  // is the costly case.
  EXPECT_EQ(matchPattern(("*" + literals + "x").c_str(), name.c_str()), 1);
  // The star takes the first 500 brackets and the 3000 literal ones match the rest. One more
  // literal in the next line leaves 499 for the star.
  EXPECT_EQ(matchPattern(("*" + literals).c_str(), name.c_str()), 0);
  EXPECT_EQ(matchPattern(("*[" + literals).c_str(), name.c_str()), 0);
}

class LinkResolution : public ::testing::Test {
 protected:
  void SetUp() override {
    char real[PATH_MAX];
    // The temporary folder may itself be reached through a link. The resolver would follow that
    // too, and the expected paths would then not match.
    ASSERT_NE(realpath(m_folder.path().c_str(), real), nullptr);
    m_base = real;
    ASSERT_EQ(mkdir((m_base + "/real").c_str(), 0755), 0);
    ASSERT_TRUE(testsupport::writeFileBytes(m_base + "/real/file", "x"));
  }
  // The target is stored as given and need not exist, which the tests of broken links and cycles
  // rely on. A relative target counts from the folder that holds the link.
  void link(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), (m_base + "/" + name).c_str()), 0) << name;
  }
  // The resolved path, or "nil".
  std::string resolve(const std::string& path) {
    // The marker text reveals whether a failed call wrote to its output anyway.
    TString out("untouched");
    if (!stringByResolvingSymlinksAndAliases(TString(path.c_str()), out)) {
      EXPECT_EQ(text(out), "untouched");
      return "nil";
    }
    return text(out);
  }

  testsupport::CTempFolder m_folder;
  std::string m_base;
};

TEST_F(LinkResolution, FollowsLinksComponentByComponent) {
  link("real", "relative");
  link(m_base + "/real", "absolute");
  link("relative", "chain");
  link("real/file", "tofile");
  // The dots in a link's target have to be worked out after the target is put in place of the
  // link.
  link("./real/../real/.", "dotted");
  ASSERT_EQ(mkdir((m_base + "/sub").c_str(), 0755), 0);
  // Here ".." starts from sub, the link's own folder, and so leads to the base folder's real.
  link("../real", "sub/up");

  // A missing item after the links is no failure, as its path can still be formed. In the row with
  // "x/.." the folder x does not exist, which shows that the dots are removed by text before the
  // disk is consulted. Relative and empty paths give no result.
  struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {m_base + "/relative/file", m_base + "/real/file"},
      {m_base + "/absolute/file", m_base + "/real/file"},
      {m_base + "/chain", m_base + "/real"},
      {m_base + "/tofile", m_base + "/real/file"},
      {m_base + "/sub/up/file", m_base + "/real/file"},
      {m_base + "/dotted/file", m_base + "/real/file"},
      {m_base + "/real/missing", m_base + "/real/missing"},           // a missing item is kept
      {m_base + "/relative/missing/more", m_base + "/real/missing/more"},
      {m_base + "//real/./x/../file/", m_base + "/real/file"},        // standardised first
      {"/", "/"},
      {"relative/path", "nil"},
      {"", "nil"},
  };
  for (auto& c : cases) EXPECT_EQ(resolve(c.path), c.expected) << c.path;
}

TEST_F(LinkResolution, BrokenLinksAndCyclesGiveNil) {
  // A link with a missing target fails, although a missing plain item is accepted: the difference
  // is that a link was there and led nowhere.
  link("nowhere", "dangling");
  link("b", "a");
  link("a", "b");
  link("self", "self");
  EXPECT_EQ(resolve(m_base + "/dangling"), "nil");
  EXPECT_EQ(resolve(m_base + "/dangling/x"), "nil");
  EXPECT_EQ(resolve(m_base + "/a"), "nil");
  EXPECT_EQ(resolve(m_base + "/self/x"), "nil");

  // A long chain that ends somewhere resolves; one link more than the limit does not.
  std::string previous = "real";
  // hop1 points to real and each later link to the one before, so hopN needs N steps. That puts
  // hop40 exactly on the limit and hop41 one beyond it.
  for (int i = 1; i <= 41; ++i) {
    std::string name = "hop" + std::to_string(i);
    link(previous, name);
    previous = name;
  }
  EXPECT_EQ(resolve(m_base + "/hop40"), m_base + "/real");
  EXPECT_EQ(resolve(m_base + "/hop41"), "nil");
}

TEST_F(LinkResolution, SingleStepForms) {
  link("real/file", "l");
  TString out("untouched");
  // The link stores the relative text "real/file", but the result is the full path, joined to the
  // folder of the link.
  EXPECT_TRUE(stringByConditionallyResolvingSymlink(TString((m_base + "/l").c_str()), out));
  EXPECT_EQ(text(out), m_base + "/real/file");
  out = "untouched";
  // Something that is not a link gives false and no output. The unconditional form below returns
  // the given path instead, so its callers cannot tell whether a link was followed.
  EXPECT_FALSE(stringByConditionallyResolvingSymlink(TString((m_base + "/real").c_str()), out));
  EXPECT_EQ(text(out), "untouched");
  EXPECT_EQ(text(stringByResolvingSymlink(TString((m_base + "/real").c_str()))), m_base + "/real");
  EXPECT_EQ(text(stringByResolvingSymlink(TString((m_base + "/l").c_str()))), m_base + "/real/file");

  // No alias files on this platform: the conditional form is nil, the other gives the path back.
  EXPECT_FALSE(stringByConditionallyResolvingAlias(TString((m_base + "/real/file").c_str()), out));
  EXPECT_EQ(text(stringByResolvingAlias(TString((m_base + "/real/file").c_str()))), m_base + "/real/file");

  // The iterative form stops at the last component and keeps a missing path as it is.
  EXPECT_TRUE(stringByIterativelyResolvingSymlinkOrAlias(TString((m_base + "/l").c_str()), out));
  EXPECT_EQ(text(out), m_base + "/real/file");
  // Success here does not mean that the item exists, and a relative path is accepted, unlike in
  // the component-by-component resolver.
  EXPECT_TRUE(stringByIterativelyResolvingSymlinkOrAlias(TString("no/such/item"), out));
  EXPECT_EQ(text(out), "no/such/item");
}

TEST(StandardizePath, Table) {
  // Must be set up before the calls, because the rows with "~" expect the home folder that this
  // object reports.
  testsupport::CRedirectedSystem system;
  // In an absolute path ".." removes the component before it and stops at the root, so "/../a" is
  // "/a". In a relative path it stays, while "." is dropped in both. "~" is expanded only when
  // alone or followed by a slash; "~user" is left as it is.
  struct {
    const char* path;
    std::string expected;
  } cases[] = {
      {"/a//b/./c/", "/a/b/c"},
      {"/a/b/../c", "/a/c"},
      {"/../a", "/a"},
      {"/", "/"},
      {"//", "/"},
      {"a/../b", "a/../b"},  // ".." stays in a relative path
      {"./a", "a"},
      {"~", system.home()},
      {"~/x/", system.home() + "/x"},
      {"~user/x", "~user/x"},
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(text(stringByStandardizingPath(TString(c.path))), c.expected) << c.path;
}
