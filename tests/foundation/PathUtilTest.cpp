/*
 * Checks the path helpers as pure text operations, mostly by tables that pair an input with the
 * exact expected string. The rows concentrate on empty paths, lone slashes, doubled slashes and
 * trailing slashes, where the helpers differ from one another. The later tests cover functions
 * that report through an EErrorCode and an output argument; there the arguments are filled with
 * old values first, to show what a call overwrites and what it leaves alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/EErrorCode.h"
#include "foundation/pathutil.h"
#include "tests/support/TStringText.h"

using testsupport::text;
using testsupport::tstring;

namespace {

struct SPathCase {
  const char* input;
  const char* expected;
};

// Runs one string-to-string operation over its table. The name is passed separately because a
// function pointer cannot print itself in a failure message.
void expectEach(TString (*operation)(const TString&), const char* name, std::vector<SPathCase> cases) {
  for (const SPathCase& c : cases)
    EXPECT_EQ(text(operation(TString(c.input))), c.expected) << name << "(\"" << c.input << "\")";
}

}  // namespace

TEST(PathUtil, SplittingOperations) {
  // The cut is at the last slash, so "a/" loses only its empty last part and gives "a". The root
  // slash is kept for "/a", while "/" itself has no parent and gives an empty string.
  expectEach(parentFolder, "parentFolder",
             {{"/a/b", "/a"}, {"/a", "/"}, {"a/", "a"}, {"a/b/", "a/b"}, {"/", ""}, {"", ""}, {"name", ""}});
  // One leading slash is skipped at most: in "//a" the second slash ends an empty first component.
  expectEach(firstPathComponent, "firstPathComponent",
             {{"/a/b", "a"}, {"a/b", "a"}, {"/a", "a"}, {"a", "a"}, {"/", ""}, {"//a", ""}, {"a/b/c", "a"}});
  expectEach(lastPathComponent, "lastPathComponent",
             {{"/a/b", "b"}, {"a", "a"}, {"a/", ""}, {"/", ""}, {"", ""}, {"/a//b c", "b c"}});
  // A leading dot counts like any other, so ".profile" has the extension "profile". A dot in a
  // folder name does not count, as "a.b/c" shows.
  expectEach(pathExtension, "pathExtension",
             {{".profile", "profile"}, {"a.", ""}, {"a.b/c", ""}, {"archive.tar.gz", "gz"}, {"x/y.txt", "txt"}});
  // This and the two trailing-slash helpers deal with a single slash: "//a" keeps one in front and
  // "a//" keeps one behind.
  expectEach(withoutLeadingSlash, "withoutLeadingSlash", {{"//a", "/a"}, {"/a", "a"}, {"a", "a"}, {"", ""}});
  expectEach(withTrailingSlash, "withTrailingSlash", {{"", "/"}, {"a", "a/"}, {"a/", "a/"}, {"/", "/"}});
  expectEach(withoutTrailingSlash, "withoutTrailingSlash", {{"/", ""}, {"", ""}, {"a/", "a"}, {"a//", "a/"}});
}

TEST(PathUtil, ComponentsLeaveOutEmptyOnes) {
  struct {
    const char* path;
    std::vector<std::string> components;
  } cases[] = {{"/a//b/", {"a", "b"}}, {"a/b/c", {"a", "b", "c"}}, {"/", {}}, {"", {}}, {"./..", {".", ".."}}};
  for (auto& c : cases) {
    array<TString> components;
    // The entry has to survive, since components are appended to what the array already holds.
    // Callers wanting only the new ones must start with an empty array.
    components.add(TString("kept"));
    appendPathComponents(TString(c.path), components);
    std::vector<std::string> got;
    for (const TString& component : components) got.push_back(text(component));
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.components.begin(), c.components.end());
    EXPECT_EQ(got, expected) << c.path;
  }
}

// The rest keeps its leading slash, so component and rest joined give the path again without its
// first slash: "a" and "/b/c" from "/a/b/c". It can also be passed back in to take the next
// component.
TEST(PathUtil, FirstComponentWithRest) {
  struct {
    const char* path;
    const char* component;
    const char* rest;
  } cases[] = {{"/a/b/c", "a", "/b/c"}, {"a/b", "a", "/b"}, {"a", "a", ""}, {"/", "", ""}, {"", "", ""}};
  for (auto& c : cases) {
    TString component, rest;
    firstPathComponent(TString(c.path), component, rest);
    EXPECT_EQ(text(component), c.component) << c.path;
    EXPECT_EQ(text(rest), c.rest) << c.path;
  }
}

TEST(PathUtil, AppendPathAddsExactlyOneSlash) {
  // A slash goes between the two parts without regard to one already there, hence "a//b" from "a/"
  // and "b". Only the path "/" is treated apart, which avoids "//b"; the path "//" still gains a
  // third slash.
  struct {
    const char* path;
    const char* name;
    const char* expected;
  } cases[] = {{"a", "b", "a/b"},   {"a/", "b", "a//b"}, {"", "b", "/b"},  {"/", "b", "/b"},
               {"/", "", "/"},      {"/a", "b", "/a/b"}, {"//", "b", "///b"}};
  for (auto& c : cases) EXPECT_EQ(text(appendPath(c.path, c.name)), c.expected) << c.path << " + " << c.name;
}

TEST(PathUtil, NumberedFileName) {
  // The number and a hyphen go in front of the full name, even when the name contains a slash. The
  // modes differ here for a name ending in a dot: mode 1 turns "a." into "7-a", mode 2 keeps the
  // dot. The last row needs a number wider than 32 bits.
  struct {
    const char* name;
    int64_t number;
    uint8_t mode;
    const char* expected;
  } cases[] = {
      {"report.pdf", 7, 1, "7-report.pdf"},
      {"notes", 7, 1, "7-notes"},
      {"a.", 7, 1, "7-a"},
      {"a.", 3, 2, "3-a."},
      {"archive.tar.gz", 3, 1, "3-archive.tar.gz"},
      {"archive.tar.gz", 3, 2, "3-archive.tar.gz"},
      {"dir.d/file", 3, 1, "3-dir.d/file"},
      {"photos.d", -1, 2, "-1-photos.d"},
      {"big.log", 9000000000LL, 0, "9000000000-big.log"},
  };
  // The mode is cast to int for the message because a uint8_t would be streamed as a character.
  for (auto& c : cases)
    EXPECT_EQ(text(numberedFileName(TString(c.name), c.number, c.mode)), c.expected) << c.name << " " << int(c.mode);
}

TEST(PathUtil, AbbreviatePath) {
  // The head runs through the n-th slash and the tail starts at the second slash from the end. For
  // "/a/b/c/d/e" with n = 2 these are "/a/" and "/d/e". The row with n = 5 shows that n sets the
  // length of the head only; the tail still has two components. With a scheme, counting starts
  // after the server name.
  struct {
    const char* path;
    int n;
    const char* expected;
  } cases[] = {
      {"/a/b/c/d/e", 2, "/a/  .. /d/e"},
      {"ftp://host/a/b/c/d", 2, "ftp://host/a/  .. /c/d"},
      {"/a/b/c", 2, "/a/b/c"},             // exactly n + 1 slashes: unchanged
      {"/a/b/c/d", 2, "/a/  .. /c/d"},     // n + 2 slashes: one component goes
      {"/a/b/c/d/", 2, "/a/  .. /d/"},     // a final slash counts and ends the count
      {"ftp://host", 2, "ftp://host"},     // no slash after the server
      {"ftp://", 2, "ftp://"},             // not longer than the scheme
      {"https://h/a/b/c/d/e/f/g/h", 5, "https://h/a/b/c/d/  .. /g/h"},
      {"//server/a/b/c/d", 2, "//  .. /c/d"},  // "//" is no scheme here: its slashes count
      {"relative", 2, "relative"},
      {"a/b/c/d/e", 2, "a/b/  .. /d/e"},    // counting starts at the first slash
  };
  for (auto& c : cases) EXPECT_EQ(text(abbreviatePath(TString(c.path), c.n)), c.expected) << c.path;
}

TEST(PathUtil, ServiceFileNames) {
  // Letter case is ignored, and longer names such as "_files2" and "rollback-old" match as well. A
  // name like "files", without the underscore, does not.
  struct {
    const char* name;
    bool expected;
  } cases[] = {
      {".Computer", true},       {"NODES.NDS", true},     {"Nodes.nds.atom", true},
      {"_files2", true},         {"rollback-old", true},  {"Backup.Destination", true},
      {"RNodes.Journal", true},  {"rollforward.journal.atom", true},
      {"nodes", false},          {"files", false},        {"my.savednodes", false},
      {"", false},
  };
  for (auto& c : cases) {
    // Starting from the opposite answer proves that the function writes the result itself in both
    // the true and the false case.
    bool result = !c.expected;
    EErrorCode status;
    // A failure left from earlier must be cleared by a successful call, both its level and its
    // message.
    status.setFailure("old");
    isServiceFileName(TString(c.name), result, status);
    EXPECT_EQ(result, c.expected) << c.name;
    EXPECT_EQ(status.m_level, 0) << c.name;
    EXPECT_TRUE(status.m_message.isEmpty()) << c.name;
  }

  bool result = true;
  EErrorCode status;
  // 0xC3 opens a two-byte UTF-8 sequence that never finishes, so the name cannot be folded. The
  // answer becomes false, with a failure status that tells it apart from an ordinary no. The
  // message shows the bad byte as %C3.
  isServiceFileName(tstring("bad\xC3"), result, status);
  EXPECT_FALSE(result);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(text(status.m_message),
            "normalizeCasefoldPath error for string, \"bad%C3\", cannot utf8_decodestr (invalid value (error 22))");
}

TEST(PathUtil, NormalizeCasefoldPath) {
  struct {
    const char* path;
    const char* expected;
  } good[] = {
      {".SavedNodes/Nodes.NDS", ".savednodes/nodes.nds"},
      {"Nodes.NDS", "nodes.nds"},
      {".savednodes/\xC3\x89t\xC3\xA9", ".savednodes/e\xCC\x81te\xCC\x81"},
  };
  for (auto& c : good) {
    TString out;
    EErrorCode status;
    status.setFailure("old");
    normalizeCasefoldPath(tstring(c.path), out, status);
    EXPECT_EQ(status.m_level, 0) << c.path << ": " << text(status.m_message);
    EXPECT_EQ(text(out), c.expected);
  }

  // A wrong folder leaves the output as it was.
  TString out("kept");
  EErrorCode status;
  normalizeCasefoldPath(TString("other/x"), out, status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(text(status.m_message), "wrong folder in normalizeCasefoldPath other/x");
  EXPECT_EQ(text(out), "kept");

  // Two slashes fail in the folding of the folder part, which holds a slash.
  normalizeCasefoldPath(TString("a/b/c"), out, status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(text(status.m_message),
            "normalizeCasefoldPath error for string, \"a/b\", cannot utf8_decodestr (invalid value (error 22))");
  EXPECT_EQ(text(out), "kept");

  // A single name that cannot be folded leaves the output empty.
  normalizeCasefoldPath(tstring("\xC3"), out, status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_TRUE(out.isEmpty());
}

TEST(PathUtil, SystemExcludePathsReplaceTheContents) {
  array<TString> paths;
  // This entry must be gone afterwards, in contrast to the appending behaviour of
  // appendPathComponents.
  paths.add(TString("/old"));
  systemExcludePaths(paths);
  std::vector<std::string> got;
  for (const TString& p : paths) got.push_back(text(p));
  // The comparison covers order as well as content, and the carriage return belongs to the name of
  // the HFS+ folder.
  std::vector<std::string> expected = {
      "/.vol", "/.file", "/.journal_info_block", "/.journal", "/HFS+ Private Directory Data\r",
      "/.com.apple.NetBootX", "/PGPWDE01", "/private/tmp/kactd.txt", "/private/tmp/kacta.txt", "/.bzvol",
      "/Library/Application Support/Comodo/AntiVirus/Quarantine"};
  EXPECT_EQ(got, expected);
}
