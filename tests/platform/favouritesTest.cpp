/*
 * Checks how a bookmarks file turns into a list of favourite folders, by writing real files and
 * reading them back. A table pairs single lines with the favourite they give; the first test feeds
 * its rows one at a time and then joined in one file, and computes the expected list from the same
 * table. The other tests cover the default file below the home folder, the limits on line and file
 * size, and files that cannot be read. Lists are compared as text, so a mismatch shows paths and
 * names directly.
 */
#include "platform/favourites.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace {

using platform::SFavouriteFolder;
using testsupport::CRedirectedSystem;
using testsupport::CTempFolder;
using testsupport::writeFileBytes;

// One row of the table. A row with a path needs a name too: expectedOf looks at path alone before
// it builds strings from both, and a string cannot be built from null.
struct SBookmarkCase {
  const char* what;
  const char* line;  // one line of the bookmarks file
  const char* path;  // the favourite it gives, or null when it gives none
  const char* name;
};

// In the UTF-8 row the literal is split after \xbc because a hex escape swallows the hex digits
// that follow it, and the c of "cher" is one: unsplit, it would read as \xbcc, which does not fit
// in a char.
const SBookmarkCase kCases[] = {
    {"a plain folder: its last component", "file:///home/me/Projects", "/home/me/Projects", "Projects"},
    {"a label names it", "file:///home/me/Projects/tessaly Work on tessaly", "/home/me/Projects/tessaly",
     "Work on tessaly"},
    {"escapes are decoded", "file:///home/me/My%20Documents", "/home/me/My Documents", "My Documents"},
    {"escaped UTF-8 bytes", "file:///home/me/B%C3%BCcher", "/home/me/B\xc3\xbc" "cher", "B\xc3\xbc" "cher"},
    {"a trailing slash does not count", "file:///srv/data/", "/srv/data", "data"},
    {"the host localhost", "file://localhost/srv/local", "/srv/local", "local"},
    {"a line ending in CR", "file:///srv/cr Label\r", "/srv/cr", "Label"},
    {"a blank with no label", "file:///srv/blank ", "/srv/blank", "blank"},
    {"another host", "file://other/srv/x", nullptr, nullptr},
    {"another scheme", "sftp://server/home/me", nullptr, nullptr},
    {"a network share", "smb://nas/share Share", nullptr, nullptr},
    {"a broken escape", "file:///home/me/50%", nullptr, nullptr},
    {"a bad hex digit", "file:///home/me/%zz", nullptr, nullptr},
    {"an escaped NUL", "file:///home/me/a%00b", nullptr, nullptr},
    {"the root", "file:///", nullptr, nullptr},
    {"the root with a label", "file:/// Computer", nullptr, nullptr},
    {"no path at all", "file://", nullptr, nullptr},
    {"an empty line", "", nullptr, nullptr},
    {"a bare path", "/home/me/plain", nullptr, nullptr},
};

// Takes a half-open range, so one row (&c to &c + 1) and the whole table go through the same code.
// Rows without a path are skipped and the rest keep their order.
std::vector<SFavouriteFolder> expectedOf(const SBookmarkCase* begin, const SBookmarkCase* end) {
  std::vector<SFavouriteFolder> out;
  for (const SBookmarkCase* c = begin; c != end; ++c)
    if (c->path) out.push_back(SFavouriteFolder{c->path, c->name});
  return out;
}

// One favourite reads "[/srv/data | data]" and an empty list gives an empty string, so comparing
// two results checks count, order, paths and names at once.
std::string describe(const std::vector<SFavouriteFolder>& favourites) {
  std::string out;
  for (const SFavouriteFolder& f : favourites) out += "[" + f.path + " | " + f.displayName + "]";
  return out;
}

TEST(Favourites, EachLineOfTheBookmarksFile) {
  CTempFolder folder;
  const std::string file = folder.sub("bookmarks");
  for (const SBookmarkCase& c : kCases) {
    ASSERT_TRUE(writeFileBytes(file, std::string(c.line) + "\n"));
    // The stale entry must be gone afterwards, also for lines that give nothing: the reader
    // replaces the list and does not append to it.
    std::vector<SFavouriteFolder> found{{"stale", "stale"}};
    // A line that gives no favourite is still a successful read, so 0 is expected for the
    // malformed rows as well.
    ASSERT_EQ(platform::readFavouriteFolders(found, file), 0) << c.what;
    EXPECT_EQ(describe(found), describe(expectedOf(&c, &c + 1))) << c.what;
  }
  // All of them in one file keep the file's order; the last line needs no line feed.
  std::string bytes;
  for (const SBookmarkCase& c : kCases) bytes += std::string(c.line) + "\n";
  bytes += "file:///last/line";
  ASSERT_TRUE(writeFileBytes(file, bytes));
  std::vector<SFavouriteFolder> found;
  ASSERT_EQ(platform::readFavouriteFolders(found, file), 0);
  std::vector<SFavouriteFolder> expected = expectedOf(std::begin(kCases), std::end(kCases));
  expected.push_back({"/last/line", "line"});
  EXPECT_EQ(describe(found), describe(expected));
}

TEST(Favourites, TheDefaultFileLiesInTheHomeFolder) {
  // Has to live as long as the calls below: they pass no path, and the file they read is made
  // under redirect.home().
  CRedirectedSystem redirect;
  std::vector<SFavouriteFolder> found{{"stale", "stale"}};
  // No file: no favourites, and no failure.
  ASSERT_EQ(platform::readFavouriteFolders(found), 0);
  EXPECT_TRUE(found.empty());

  // mkdir makes one level at a time, so the outer folder comes first.
  ASSERT_EQ(::mkdir((redirect.home() + "/.config").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((redirect.home() + "/.config/gtk-3.0").c_str(), 0700), 0);
  ASSERT_TRUE(writeFileBytes(redirect.home() + "/.config/gtk-3.0/bookmarks",
                             "file://" + redirect.home() + "/Music Tunes\nfile:///srv/x\n"));
  ASSERT_EQ(platform::readFavouriteFolders(found), 0);
  EXPECT_EQ(describe(found), describe({{redirect.home() + "/Music", "Tunes"}, {"/srv/x", "x"}}));
}

TEST(Favourites, LongLinesAndFilesThatCannotBeRead) {
  CTempFolder folder;
  std::vector<SFavouriteFolder> found;
  // A line over 64 KiB is left out; the lines around it stand.
  ASSERT_TRUE(writeFileBytes(folder.sub("long"), "file:///a\nfile:///" + std::string(70000, 'x') + "\nfile:///b\n"));
  ASSERT_EQ(platform::readFavouriteFolders(found, folder.sub("long")), 0);
  EXPECT_EQ(describe(found), describe({{"/a", "a"}, {"/b", "b"}}));

  // Only the first 4 MiB count; the line the cap cuts is left out.
  std::string big;
  // 1009 bytes with the line feed. 4156 such lines take 4193404 bytes and leave 900 below the cap
  // of 4194304, so the line of z's starts inside the cap and ends outside it, and the last line
  // lies wholly beyond.
  const std::string line = "file:///" + std::string(1000, 'y') + "\n";
  while (big.size() + line.size() <= 4 * 1024 * 1024) big += line;
  const size_t whole = big.size() / line.size();
  big += "file:///" + std::string(5000, 'z') + "\nfile:///after\n";
  ASSERT_TRUE(writeFileBytes(folder.sub("big"), big));
  ASSERT_EQ(platform::readFavouriteFolders(found, folder.sub("big")), 0);
  // Keeping the cut line would give 4157 entries here. The lines are identical, so the count also
  // shows that duplicates are not merged.
  EXPECT_EQ(found.size(), whole);

  // A missing file, or a missing folder on the way: none and no failure.
  EXPECT_EQ(platform::readFavouriteFolders(found, folder.sub("missing")), 0);
  // The list still held the entries of the big file, so this shows that a missing file clears it.
  EXPECT_TRUE(found.empty());
  // "long" is a regular file, so the system reports ENOTDIR for this path rather than ENOENT; both
  // count as no favourites.
  EXPECT_EQ(platform::readFavouriteFolders(found, folder.sub("long/below")), 0);
  EXPECT_TRUE(found.empty());
  // A folder in the file's place is an error.
  EXPECT_NE(platform::readFavouriteFolders(found, folder.path()), 0);
  EXPECT_TRUE(found.empty());
}

}  // namespace
