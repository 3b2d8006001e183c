// The FTP listing reader: lines of every layout into the items of a folder record, the number, month,
// calendar and year-guess rules, and a listing as vsftpd writes it.
#include "storage/servers/ftp/ftplisting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "storage/servers/ftp/SFtpFolder.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TStringPrinter.h"

using testsupport::CFakeClock;

namespace {

// The two ends of int64_t, expected wherever a number or date too large for the type has to stop
// at the limit instead of wrapping round.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
// 2026-12-12 12:00 UTC.
constexpr int64_t kDecember12 = 1797076800;

// The clock of the year guess, fixed for one test; the process's year is guessed anew under it.
class CListingClock {
 public:
  // The order matters: m_clock takes over the time first, and only then is the guessed year
  // dropped, so the next guess is made under the fixed time. On the way out the destructor's body
  // runs before m_clock is destroyed, so the year guessed for this test is dropped and does not
  // carry over into the next one.
  explicit CListingClock(int64_t now) : m_clock(now) { resetListingYear(); }
  ~CListingClock() { resetListingYear(); }
  // Moves the wall clock only and does not reset the year, so a test can see whether the guess
  // follows the clock by itself.
  void setNow(int64_t now) { m_clock.setWall(now); }

 private:
  CFakeClock m_clock;
};

// A flat copy of one folder node, so that tests can compare plain values after the SFtpFolder they
// came from is gone.
struct SItem {
  std::string name;
  ENodeType type;
  int64_t size;
  int64_t time;
};

// Takes the nodes in the order m_items gives them, which the tests do not rely on: they sort, look
// up by name, or expect a single item. The key is copied by its length, not up to a zero byte.
std::vector<SItem> itemsOf(const SFtpFolder& folder) {
  std::vector<SItem> items;
  for (const auto& node : folder.m_items)
    items.push_back({std::string(node.m_key.data(), static_cast<size_t>(node.m_key.length())), node.m_value.type,
                     node.m_value.size, node.m_value.mtime});
  return items;
}

// Serves as failure text and as a means of comparison: two lists are equal in all four fields and
// in order exactly when their descriptions are. Each item ends with one line end, so counting line
// ends counts items, provided no name holds one.
std::string describe(const std::vector<SItem>& items) {
  std::ostringstream out;
  for (const SItem& item : items)
    out << "[" << item.name << "] type " << int(item.type) << " size " << item.size << " time " << item.time << "\n";
  return out.str();
}

// Reads a whole listing into a fresh folder, so nothing is left from an earlier call. The caller
// must look at status itself: after a failure the items read up to then are still returned.
std::vector<SItem> itemsOfListing(const std::string& listing, EErrorCode& status) {
  SFtpFolder folder;
  fillFolderFromListing(TString::fromBytes(listing.data(), static_cast<int32_t>(listing.size())), folder, status);
  return itemsOf(folder);
}

// One line and what it must give. When yields is false the line must give no item, and name, type,
// size and time are mere fillers that the test does not look at.
struct SLineCase {
  const char* what;
  const char* line;
  bool yields;
  const char* name;
  ENodeType type;
  int64_t size;
  int64_t time;
};

// One line each, read under a clock at 2026-12-12 12:00 UTC.
const SLineCase kLines[] = {
    {"unix folder with a year", "drwxr-xr-x    2 1001     0            4096 Mar  3  2015 Old", true, "Old",
     node_folder, 0, 1425340800},
    {"unix file with hh:mm", "-rw-r--r--    1 1001     0             531 Jan 29 03:26 notes.txt", true,
     "notes.txt", node_file, 531, 1769657160},
    {"unix file with h:mm", "-rw-r--r--    1 1001     0             531 Jan 29  3:26 notes.txt", true, "notes.txt",
     node_file, 531, 1769657160},
    {"no group column", "-rw-r--r--   1 owner   531 Jan 29 03:26 notes.txt", true, "notes.txt", node_file, 531,
     1769657160},
    {"six-character f column skips the owner", "-rw-r--r--    folder     531 Jan 29  2015 f.txt", true, "f.txt",
     node_file, 531, 1422489600},
    {"month written in capitals", "-rw-r--r-- 1 o g 7 JAN 29  2015 caps", true, "caps", node_file, 7, 1422489600},
    {"eplf folder", "+i8388621.48594,m825718503,/,\tpub", true, "pub", node_folder, 0, 825718503},
    {"eplf file", "+i8388621.44468,m839956783,r,s10376,\tRFCEPLF", true, "RFCEPLF", node_file, 10376, 839956783},
    {"eplf fact without comma is ignored", "+r,s10,m99\tname", true, "name", node_file, 10, 0},
    {"eplf folder and file at once", "+/,r,s3,\tboth", false, "", node_node, 0, 0},
    {"eplf without tab", "+r,s10376,name", false, "", node_node, 0, 0},
    {"vms folder", "CORE.DIR;1      1  8-SEP-1996 16:09 [ANONYMOUS] (RWE,RWE,,)", true, "CORE", node_folder, 0,
     842198940},
    {"vms .dir in lower case is a file", "CORE.dir;1      1  8-SEP-1996 16:09 [ANONYMOUS] (RWE,RWE,,)", true,
     "CORE.dir", node_file, 0, 842198940},
    {"ms-dos 12:05AM", "04-27-00  12:05AM       <DIR>          licensed", true, "licensed", node_folder, 0,
     956793900},
    {"ms-dos 12:05PM, year 99", "04-14-99  12:05PM                  778 readme.txt", true, "readme.txt", node_file,
     778, 924091500},
    {"ms-dos four-digit year", "04-14-1998  03:09PM                403 old.txt", true, "old.txt", node_file, 403,
     892566540},
    {"short token that is not a time", "-rw-r--r-- 1 o g 531 Jan 29 ab 2015 name", false, "", node_node, 0, 0},
    {"netware: three blanks dropped", "- [RWCEAFMS] owner 531 Jan 29  2015    name", true, "name", node_file, 531,
     1422489600},
    {"other second character: blanks stay", "-rw-r--r-- 1 owner g 531 Jan 29  2015    name", true, "   name",
     node_file, 531, 1422489600},
    {"blanks in front of and inside a name", "-rw-r--r-- 1 o g 5 Jan 29  2015  a  b ", true, " a  b ", node_file, 5,
     1422489600},
    {"link", "lrwxrwxrwx    1 1001     0               9 Dec 14 11:15 link -> notes.txt", false, "", node_node, 0,
     0},
    {"link to a folder", "lrwxrwxrwx    1 1001     0               9 Dec 14 11:15 up -> ..", false, "", node_node, 0,
     0},
    {"block device", "brw-rw----    1 0        6          8,   0 Dec 14 11:15 sda", false, "", node_node, 0, 0},
    {"character device", "crw-rw-rw-    1 0        0          1,   3 Dec 14 11:15 null", false, "", node_node, 0,
     0},
    {"pipe", "prw-r--r--    1 1001     0               0 Dec 14 11:15 pipe", false, "", node_node, 0, 0},
    {"socket", "srwxr-xr-x    1 1001     0               0 Dec 14 11:15 sock", false, "", node_node, 0, 0},
    {"total line", "total 24", false, "", node_node, 0, 0},
    {"dot", "drwxr-xr-x    6 1001     0            4096 Dec 14 11:15 .", false, "", node_node, 0, 0},
    {"dot dot", "drwxr-xr-x    6 1001     0            4096 Dec 14 11:15 ..", false, "", node_node, 0, 0},
    {"empty name", "-rw-r--r-- 1 o g 5 Jan 29  2015 ", false, "", node_node, 0, 0},
    {"name with a slash", "-rw-r--r-- 1 o g 5 Jan 29  2015 a/b", false, "", node_node, 0, 0},
    {"name whose decomposed form holds a slash", "-rw-r--r-- 1 o g 5 Jan 29  2015 a\xE2\x90\x80" "b", false, "",
     node_node, 0, 0},
    {"one character", "d", false, "", node_node, 0, 0},
    {"cut after the day", "-rw-r--r-- 1 o g 531 Jan 29", false, "", node_node, 0, 0},
    {"cut after the year", "-rw-r--r-- 1 o g 531 Jan 29 2015", false, "", node_node, 0, 0},
    {"vms line without a month", "CORE.DIR;1      1  8-XYZ-1996 16:09 [ANONYMOUS]", false, "", node_node, 0, 0},
    {"vms line cut in its date", "CORE.DIR;1      1  8-SEP", false, "", node_node, 0, 0},
    {"ms-dos line that ends early", "04-27-00  12:05AM       <DIR>", false, "", node_node, 0, 0},
    {"ms-dos line without AM or PM", "04-27-00  12:05 <DIR> x", false, "", node_node, 0, 0},
    {"header line", "Directory of /pub", false, "", node_node, 0, 0},
    {"30-digit size", "-rw-r--r-- 1 o g 123456789012345678901234567890 Jan 29  2015 huge", true, "huge", node_file,
     kMax, 1422489600},
    {"day 40", "-rw-r--r-- 1 o g 5 Jan 40  2015 late", true, "late", node_file, 5, 1423440000},
};

// Each line is read alone and without a line end. A line that gives no item must still leave the
// status successful: links, devices, totals and broken lines are passed over, not reported. Two
// results worth tracing: "Jan 29 03:26" has no year and becomes 2026, 317 days before the clock,
// thus 1769657160; "Jan 40 2015" is counted on from the first of January, 39 days later, thus
// February 9, 1423440000.
TEST(FtpListing, EachLineGivesItsItemOrNothing) {
  CListingClock clock(kDecember12);
  for (const SLineCase& c : kLines) {
    SCOPED_TRACE(c.what);
    EErrorCode status;
    const std::vector<SItem> items = itemsOfListing(c.line, status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    if (!c.yields) {
      EXPECT_TRUE(items.empty()) << describe(items);
      continue;
    }
    // An assertion that ends the test, because items[0] below must not be read from an empty list.
    ASSERT_EQ(items.size(), 1u) << describe(items);
    EXPECT_EQ(items[0].name, c.name);
    EXPECT_EQ(items[0].type, c.type);
    EXPECT_EQ(items[0].size, c.size);
    EXPECT_EQ(items[0].time, c.time);
  }
}

// A date without a year gets the earliest year that puts it no more than 350 days back. On
// 2026-12-12, December 28 of 2025 is 349 days ago and is taken. December 20 of 2025 would be 357
// days ago, too far, so that line lands in 2026, a few days in the future.
TEST(FtpListing, YearGuessPlacesRecentDatesWithinTheLast350Days) {
  CListingClock clock(kDecember12);
  EErrorCode status;
  const std::vector<SItem> items =
      itemsOfListing("-rw-r--r-- 1 o g 1 Dec 28 10:00 late\n-rw-r--r-- 1 o g 1 Dec 20 10:00 soon\n", status);
  ASSERT_TRUE(status.isSuccess());
  ASSERT_EQ(items.size(), 2u);
  // The items are told apart by name, since the folder may hand them out in another order than the
  // lines had.
  for (const SItem& item : items) {
    if (item.name == "late") EXPECT_EQ(item.time, 1766916000);  // 2025-12-28 10:00, 349 days ago
    else EXPECT_EQ(item.time, 1797760800);                      // 2026-12-20 10:00, 8 days ahead
  }
  // Read anew at every call: the same line a year later lands a year later.
  clock.setNow(kDecember12 + 365 * 86400);
  // Months count from 0, so 11 is December. With the clock at 2027-12-12, December 28 of 2026 is
  // again 349 days back, and the guess is the midnight that starts that day.
  EXPECT_EQ(guessListingTime(11, 28), calendarSeconds(2026, 11, 28));
}

// Each character adds its code minus that of '0' to ten times the value so far, with no check that
// it is a digit. So "1a" is 10 + 49 = 59, and "-5" is -3 * 10 + 5 = -25. A count of zero or less
// gives 0. A value past either end stays at that end: '!' counts as -15, so a long row of them
// sinks to kMin.
TEST(FtpListing, ReadsNumbersByArithmeticAndSaturates) {
  const struct {
    const char* text;
    int64_t count;
    int64_t value;
  } cases[] = {
      {"531", 3, 531},
      {"1a", 2, 59},
      {"", 0, 0},
      {"12", -1, 0},
      {"-5", 2, -25},
      {"9223372036854775807", 19, kMax},
      {"9223372036854775808", 19, kMax},
      {"123456789012345678901234567890", 30, kMax},
      {"99999999999999999999x", 21, kMax},
      {"!!!!!!!!!!!!!!!!!!!!!!!!!", 25, kMin},
  };
  for (const auto& c : cases) EXPECT_EQ(readListingNumber(c.text, c.count), c.value) << c.text;
}

// The result counts from 0 for January, and -1 means no month. The length passed in decides, not
// the text: "Jun" with length 2 is refused although the third letter is there.
TEST(FtpListing, MonthsAreThreeLettersInAnyCase) {
  EXPECT_EQ(listingMonth("Jan", 3), 0);
  EXPECT_EQ(listingMonth("JAN", 3), 0);
  EXPECT_EQ(listingMonth("jAn", 3), 0);
  EXPECT_EQ(listingMonth("dec", 3), 11);
  EXPECT_EQ(listingMonth("Janu", 4), -1);
  EXPECT_EQ(listingMonth("Ja", 2), -1);
  EXPECT_EQ(listingMonth("Jun", 2), -1);
  EXPECT_EQ(listingMonth("Jxn", 3), -1);
}

// Takes the year, the month from 0 and the day from 1, and gives the seconds from 1970-01-01 UTC
// to the midnight that starts the day; earlier dates are negative.
TEST(FtpListing, CalendarSecondsOfAnyDate) {
  EXPECT_EQ(calendarSeconds(1970, 0, 1), 0);
  EXPECT_EQ(calendarSeconds(2000, 1, 29), 951782400);  // a leap day
  EXPECT_EQ(calendarSeconds(2015, 2, 3), 1425340800);
  EXPECT_EQ(calendarSeconds(1969, 11, 31), -86400);
  // Beyond the calendar: whole years carried by the month, days counted on from the first.
  EXPECT_EQ(calendarSeconds(2015, 12, 1), 1451606400);
  // A month below 0 borrows from the year: month -1 of 2015 is December 2014.
  EXPECT_EQ(calendarSeconds(2015, -1, 1), calendarSeconds(2014, 11, 1));
  // Day 0 is the day before the first, so day 0 of April is March 31.
  EXPECT_EQ(calendarSeconds(2015, 3, 0), calendarSeconds(2015, 2, 31));
  EXPECT_EQ(calendarSeconds(2015, 0, 40), 1423440000);
  // Years, months and days at the ends of the type must give the nearest limit. Plain signed
  // arithmetic would overflow here, which is undefined in C++.
  EXPECT_EQ(calendarSeconds(kMax, 0, 1), kMax);
  EXPECT_EQ(calendarSeconds(kMin, 0, 1), kMin);
  EXPECT_EQ(calendarSeconds(2015, kMax, kMax), kMax);
  EXPECT_EQ(calendarSeconds(2015, kMin, kMin), kMin);
}

// The same lines are joined once with LF and once with CR LF. A carriage return left at the end of
// a name would make the two descriptions differ. The empty entry becomes a bare line end in both,
// which must give neither an item nor a failure.
TEST(FtpListing, CrLfAndLfListingsGiveTheSameItems) {
  CListingClock clock(kDecember12);
  const std::string lines[] = {
      "total 24",
      "drwxr-xr-x    2 1001     0            4096 Mar  3  2015 Old",
      "",
      "-rw-r--r--    1 1001     0             531 Jan 29 03:26 notes.txt",
      "-rw-r--r--    1 1001     0              12 Jan 29 03:26 notes.txt",
      "+i1,m825718503,/,\tpub",
  };
  std::string lf, crlf;
  for (const std::string& line : lines) {
    lf += line + "\n";
    crlf += line + "\r\n";
  }
  EErrorCode lfStatus, crlfStatus;
  const std::string a = describe(itemsOfListing(lf, lfStatus));
  const std::string b = describe(itemsOfListing(crlf, crlfStatus));
  EXPECT_TRUE(lfStatus.isSuccess());
  EXPECT_TRUE(crlfStatus.isSuccess());
  EXPECT_EQ(a, b);
  // Three names; the later of the two notes.txt lines decides.
  EXPECT_NE(a.find("[notes.txt] type 1 size 12 "), std::string::npos) << a;
  // One line end for each item: Old, notes.txt and pub. The total line and the empty line add
  // nothing, and the repeated name replaces its item instead of adding one.
  EXPECT_EQ(std::count(a.begin(), a.end(), '\n'), 3) << a;
}

// The bytes FF and FE never occur in UTF-8, so the second name cannot be decoded. Reading stops
// there: "first" stays in the folder, "after" is never reached, and m_bListed stays false, so a
// partly filled folder does not pass for a listed one.
TEST(FtpListing, NameThatIsNotUtf8FailsTheStepAndKeepsWhatCameBefore) {
  CListingClock clock(kDecember12);
  SFtpFolder folder;
  const char listing[] =
      "-rw-r--r-- 1 o g 5 Jan 29  2015 first\r\n"
      "-rw-r--r-- 1 o g 5 Jan 29  2015 bad\xff\xfe\r\n"
      "-rw-r--r-- 1 o g 5 Jan 29  2015 after\r\n";
  EErrorCode status;
  fillFolderFromListing(TString(listing), folder, status);
  EXPECT_TRUE(status.isFailure());
  // TString's find answers -1 when the text is absent, unlike std::string's npos.
  EXPECT_NE(status.m_message.find("cannot utf8_decodestr"), -1) << status.m_message.c_str();
  EXPECT_FALSE(folder.m_bListed);
  const std::vector<SItem> items = itemsOf(folder);
  ASSERT_EQ(items.size(), 1u) << describe(items);
  EXPECT_EQ(items[0].name, "first");
}

// "LIST -la" of a folder on vsftpd, taken at 2026-12-14 11:16:21 UTC: numeric owners, recent and old
// dates, the dot entries, a link and a pipe, and a name written composed.
TEST(FtpListing, VsftpdListingGivesTheFolderItems) {
  // 2026-12-14 11:16:21 UTC, the moment the listing was taken, so its dates without a year fall
  // into 2026.
  CListingClock clock(1797246981);
  std::ifstream file(testsupport::sourcePath("tests/storage/servers/data/vsftpd-list-la.txt"),
                     std::ios::binary);
  ASSERT_TRUE(file.good());
  std::stringstream text;
  text << file.rdbuf();
  // Guards the data file itself: had its line ends been converted to LF, the test would no longer
  // read what a server sends.
  ASSERT_NE(text.str().find("\r\n"), std::string::npos);
  EErrorCode status;
  std::vector<SItem> items = itemsOfListing(text.str(), status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // Sorts by bytes, so '.' comes before capitals and capitals before small letters. The expected
  // list below must be kept in that order.
  std::sort(items.begin(), items.end(), [](const SItem& a, const SItem& b) { return a.name < b.name; });
  const int64_t recent = 1797246900;  // Dec 14 11:15 of 2026
  // The dot entries, the link and the pipe have no place here. The name with an umlaut is expected
  // decomposed, as A followed by the combining mark CC 88, though the server sends it composed.
  // Lines that show a year instead of a time land on midnight.
  const std::vector<SItem> expected = {
      {".computer", node_folder, 0, recent},
      {".hidden", node_file, 3, recent},
      {".savednodes", node_folder, 0, recent},
      {"A\xCC\x88lte Daten", node_folder, 0, 1425340800},
      {"Folder One", node_folder, 0, recent},
      {"blank name.bin", node_file, 10376, 1563062400},
      {"notes.txt", node_file, 531, recent},
  };
  // Compared as text, so that a failure prints both lists in full.
  EXPECT_EQ(describe(items), describe(expected));
}

}  // namespace
