/*
 * Turns the text of a folder listing into cached items. fillFolderFromListing hands each line to
 * parseListingLine, which picks a layout parser by the first character or a semicolon. The parser
 * fills an SListingEntry whose name still points into the text, so the filler makes its own
 * normalized copy before storing the item. All layouts share the number, month and calendar
 * helpers, which clamp instead of overflowing, because the text comes from the server and may hold
 * anything.
 */
#include "storage/servers/ftp/ftplisting.h"

#include <string.h>
#include <time.h>

#include <atomic>
#include <limits>

#include "foundation/textutil.h"
#include "foundation/timeutil.h"
#include "foundation/unicode.h"
#include "platform/timesource.h"
#include "storage/servers/ftp/SFtpFolder.h"

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Callers compute in 128 bits, where sums and small multiples of 64-bit values fit, and clamp once
// at the end.
int64_t saturate(__int128 value) {
  if (value > kMax) return kMax;
  if (value < kMin) return kMin;
  return static_cast<int64_t>(value);
}

// The time of a line: a day's start plus hours and minutes, within the 64-bit range.
int64_t addTimeOfDay(int64_t dayStart, int64_t hour, int64_t minute) {
  return saturate(__int128{dayStart} + __int128{hour} * 3600 + __int128{minute} * 60);
}

// Plain division rounds toward zero, so -1 / 12 is 0; calendarSeconds needs -1 there to carry into
// the previous year.
__int128 floorDivide(__int128 a, __int128 b) {
  __int128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// 0 until the first year guess of the process.
std::atomic<int64_t> s_currentYear{0};

bool isBlank(char c) { return c == ' '; }

// A fact counts once its comma is reached, and the first TAB ends the facts. "+r,s280,", a TAB and
// "a, b" give a file of 280 bytes named "a, b". Without a TAB the line yields nothing.
bool parseEplf(const char* line, int32_t length, SListingEntry& entry) {
  int32_t factStart = 1;
  for (int32_t j = 1; j < length; ++j) {
    if (line[j] == '\t') {
      entry.name = line + j + 1;
      entry.nameLength = length - j - 1;
      return true;
    }
    if (line[j] != ',') continue;
    const char* rest = line + factStart + 1;
    // An empty fact makes this -1, but the switch then sees the comma itself and reads no number.
    const int64_t restLength = j - factStart - 1;
    switch (line[factStart]) {
      case '/': entry.folder = true; break;
      case 'r': entry.file = true; break;
      case 's': entry.size = readListingNumber(rest, restLength); break;
      case 'm': entry.time = readListingNumber(rest, restLength); break;
      default: break;
    }
    factStart = j + 1;
  }
  return false;
}

bool parseUnix(const char* line, int32_t length, SListingEntry& entry) {
  switch (line[0]) {
    case 'd': entry.folder = true; break;
    case '-': entry.file = true; break;
    case 'l':
      // Both flags mark a link; fillFolderFromListing drops entries whose two flags are equal,
      // which also covers devices, pipes and sockets.
      entry.folder = true;
      entry.file = true;
      break;
    default: break;  // b, c, p, s: neither
  }
  // The state is the column expected next. "-rw-r--r-- 1 joe staff 280 Jan 5 12:30 a b" goes 1 to
  // 4 for the first three columns, reads "staff" and then 280 as size, and takes month, day and
  // time in states 5 to 7; 8 means the name "a b" was found.
  int state = 1;
  int64_t month = 0;
  int64_t day = 0;
  int32_t start = 0;
  for (int32_t j = 1; j < length; ++j) {
    // A column ends at the first blank after a non-blank, so runs of blanks count as one
    // separator.
    if (!isBlank(line[j]) || isBlank(line[j - 1])) continue;
    const char* token = line + start;
    const int32_t tokenLength = j - start;
    switch (state) {
      case 1:
        state = 2;
        break;
      case 2:
        // A six-character second column beginning with "f" stands where link count and owner would.
        state = (tokenLength == 6 && token[0] == 'f') ? 4 : 3;
        break;
      case 3:
        state = 4;
        break;
      case 4:
        // With a group column this reads the group's name as a number; state 5 then overwrites it.
        // Without one it is already the size.
        entry.size = readListingNumber(token, tokenLength);
        state = 5;
        break;
      case 5: {
        const int32_t found = listingMonth(token, tokenLength);
        if (found >= 0) {
          month = found;
          state = 6;
        } else {
          // Until a month name turns up, each column replaces the size, so the one just before the
          // month wins.
          entry.size = readListingNumber(token, tokenLength);
        }
        break;
      }
      case 6:
        day = readListingNumber(token, tokenLength);
        state = 7;
        break;
      case 7:
        // "9:05" and "12:30" are times of day and need a guessed year; a longer token without that
        // colon, such as "2019", is the year itself and gives midnight.
        if (tokenLength == 4 && token[1] == ':') {
          const int64_t hour = token[0] - '0';
          entry.time = addTimeOfDay(guessListingTime(month, day), hour, readListingNumber(token + 2, 2));
        } else if (tokenLength == 5 && token[2] == ':') {
          entry.time = addTimeOfDay(guessListingTime(month, day), readListingNumber(token, 2),
                                    readListingNumber(token + 3, 2));
        } else if (tokenLength >= 4) {
          entry.time = calendarSeconds(readListingNumber(token, tokenLength), month, day);
        } else {
          // Not a time and too short for a year: the line is not trusted at all.
          return false;
        }
        // The name starts exactly one blank after the time and runs to the line's end, so blanks
        // inside or before it are kept.
        entry.name = line + j + 1;
        entry.nameLength = length - j - 1;
        state = 8;
        break;
      default:
        break;
    }
    start = j + 1;
    while (start < length && isBlank(line[start])) ++start;
  }
  if (state != 8) return false;
  // Servers whose second column is blank or "[" put three extra blanks before the name.
  if ((line[1] == ' ' || line[1] == '[') && entry.nameLength > 3 && memcmp(entry.name, "   ", 3) == 0) {
    // Done only when something follows the three blanks, so the name cannot become empty.
    entry.name += 3;
    entry.nameLength -= 3;
  }
  return true;
}

// The VMS and MS-DOS layouts step through a line with these; each answers false at the line's end.
struct SCursor {
  // The position must be below the length on entry, because the loops read a character before they
  // test for the end. After a false answer it equals the length and the cursor must not be used
  // again.
  const char* line;
  int32_t length;
  int32_t at;
  bool skipWhile(char c) {
    while (line[at] == c)
      if (++at == length) return false;
    return true;
  }
  bool skipUntil(char c) {
    while (line[at] != c)
      if (++at == length) return false;
    return true;
  }
  bool skipUntilEither(char a, char b) {
    while (line[at] != a && line[at] != b)
      if (++at == length) return false;
    return true;
  }
  bool step() { return ++at != length; }
};

// "A.TXT;1 2 5-JAN-2020 14:30 [X]" gives the file A.TXT at 14:30 on that day. The size column is
// stepped over, so the size stays 0.
bool parseVms(const char* line, int32_t length, int32_t semicolon, SListingEntry& entry) {
  entry.name = line;
  entry.nameLength = semicolon;
  // More than four characters are required, so a bare ".DIR" remains a file instead of becoming a
  // folder without a name.
  if (semicolon > 4 && memcmp(line + semicolon - 4, ".DIR", 4) == 0) {
    entry.nameLength -= 4;
    entry.folder = true;
  } else {
    entry.file = true;
  }
  SCursor c{line, length, semicolon};
  if (!c.skipUntil(' ') || !c.skipWhile(' ') || !c.skipUntil(' ') || !c.skipWhile(' ')) return false;
  int32_t start = c.at;
  if (!c.skipUntil('-')) return false;
  const int64_t day = readListingNumber(line + start, c.at - start);
  if (!c.skipWhile('-')) return false;
  start = c.at;
  if (!c.skipUntil('-')) return false;
  const int32_t month = listingMonth(line + start, c.at - start);
  if (month < 0) return false;
  if (!c.skipWhile('-')) return false;
  start = c.at;
  if (!c.skipUntil(' ')) return false;
  const int64_t year = readListingNumber(line + start, c.at - start);
  if (!c.skipWhile(' ')) return false;
  start = c.at;
  if (!c.skipUntil(':')) return false;
  const int64_t hour = readListingNumber(line + start, c.at - start);
  if (!c.skipWhile(':')) return false;
  start = c.at;
  // The minutes must be followed by a colon (seconds) or a blank; a line ending right after them
  // is turned down.
  if (!c.skipUntilEither(':', ' ')) return false;
  const int64_t minute = readListingNumber(line + start, c.at - start);
  entry.time = addTimeOfDay(calendarSeconds(year, month, day), hour, minute);
  return true;
}

// "04-27-00 09:09PM <DIR> pub" gives month 3 (April), day 27, year 2000, hour 21 and the folder
// "pub".
bool parseMsDos(const char* line, int32_t length, SListingEntry& entry) {
  SCursor c{line, length, 0};
  if (!c.skipUntil('-')) return false;
  // Months count from 0 here. The subtraction is widened because the number may already sit at the
  // smallest 64-bit value.
  const int64_t month = saturate(__int128{readListingNumber(line, c.at)} - 1);
  if (!c.skipWhile('-')) return false;
  int32_t start = c.at;
  if (!c.skipUntil('-')) return false;
  const int64_t day = readListingNumber(line + start, c.at - start);
  if (!c.skipWhile('-')) return false;
  start = c.at;
  if (!c.skipUntil(' ')) return false;
  int64_t year = readListingNumber(line + start, c.at - start);
  // 0 to 49 become 2000 to 2049, which the next test leaves alone; 99 becomes 1999, and a
  // four-digit year passes both unchanged.
  if (year < 50) year += 2000;
  if (year < 1000) year += 1900;
  if (!c.skipWhile(' ')) return false;
  start = c.at;
  if (!c.skipUntil(':')) return false;
  int64_t hour = readListingNumber(line + start, c.at - start);
  if (!c.skipWhile(':')) return false;
  start = c.at;
  if (!c.skipUntilEither('A', 'P')) return false;
  const int64_t minute = readListingNumber(line + start, c.at - start);
  // Twelve counts as zero before the PM step: 12:05AM gives hour 0 and 12:05PM gives 0 + 12.
  if (hour == 12) hour = 0;
  if (line[c.at] == 'A' && !c.step()) return false;
  if (line[c.at] == 'P') {
    hour = saturate(__int128{hour} + 12);
    if (!c.step()) return false;
  }
  if (line[c.at] == 'M' && !c.step()) return false;
  if (!c.skipWhile(' ')) return false;
  if (line[c.at] == '<') {
    entry.folder = true;
    if (!c.skipUntil(' ')) return false;
  } else {
    start = c.at;
    if (!c.skipUntil(' ')) return false;
    entry.size = readListingNumber(line + start, c.at - start);
    entry.file = true;
  }
  if (!c.skipWhile(' ')) return false;
  entry.name = line + c.at;
  entry.nameLength = length - c.at;
  entry.time = addTimeOfDay(calendarSeconds(year, month, day), hour, minute);
  return true;
}

}  // namespace

int64_t readListingNumber(const char* chars, int64_t count) {
  int64_t value = 0;
  for (int64_t i = 0; i < count; ++i) {
    // The unsigned cast makes bytes above 127 count the same whether or not the platform's char is
    // signed.
    const int64_t digit = static_cast<int64_t>(static_cast<unsigned char>(chars[i])) - '0';
    int64_t tenfold;
    if (__builtin_mul_overflow(value, int64_t{10}, &tenfold)) {
      // Once clamped, the next tenfold overflows again with the same sign, which is why the result
      // stays at the limit.
      value = value < 0 ? kMin : kMax;
    } else if (__builtin_add_overflow(tenfold, digit, &value)) {
      value = digit < 0 ? kMin : kMax;
    }
  }
  return value;
}

int32_t listingMonth(const char* chars, int64_t count) {
  static const char kMonths[12][4] = {"jan", "feb", "mar", "apr", "may", "jun",
                                      "jul", "aug", "sep", "oct", "nov", "dec"};
  // Also guards the comparison below, which reads three characters.
  if (count != 3) return -1;
  for (int32_t month = 0; month < 12; ++month) {
    bool match = true;
    for (int k = 0; k < 3 && match; ++k)
      match = chars[k] == kMonths[month][k] || chars[k] == kMonths[month][k] - 32;
    if (match) return month;
  }
  return -1;
}

// For 1970, month 0, day 1, the month becomes 10 of the March-based year 1969: 718685 + 492 - 19 +
// 4 + 306 = 719468 days, and the result is 0.
int64_t calendarSeconds(int64_t year, int64_t month, int64_t day) {
  // March-based years, so that a leap day ends its year.
  __int128 y = __int128{year} + floorDivide(month, 12);
  const int64_t m0 = static_cast<int64_t>(month - floorDivide(month, 12) * 12);
  int64_t m;
  if (m0 >= 2) {
    m = m0 - 2;
  } else {
    m = m0 + 10;
    y -= 1;
  }
  // 306 is the mean March-based month in tenths of a day; with the rounding 5 it gives 0 days
  // before March, 31 before April, 61 before May and 92 before June.
  const __int128 dayOfYear = floorDivide((__int128{day} - 1) * 10 + 5 + 306 * m, 10);
  const __int128 days = y * 365 + floorDivide(y, 4) - floorDivide(y, 100) + floorDivide(y, 400) + dayOfYear;
  // 719468: the same count for 1970-01-01.
  return saturate((days - 719468) * 86400);
}

// On 10 March 2024, "Dec 25" gives 2023, 76 days back. "Mar 20" of 2023 is 356 days back and too
// old, so the day ten days ahead in 2024 is taken.
int64_t guessListingTime(int64_t month, int64_t day) {
  int64_t now = 0;
  int error = 0;
  if (!platform::processTime().wallClockSeconds(now, error)) return 0;
  int64_t currentYear = s_currentYear.load();
  if (currentYear == 0) {
    struct tm fields;
    splitTime(now, fields);
    currentYear = int64_t{fields.tm_year} + 1900;
    int64_t expected = 0;
    // When another thread stored its year first, the exchange fails and puts that year into
    // `expected`, so all threads go on with the same one.
    if (!s_currentYear.compare_exchange_strong(expected, currentYear)) currentYear = expected;
  }
  // In a process that runs past New Year the kept year lags behind, and the loop simply walks on
  // to the later years.
  for (int64_t year = currentYear - 1; year < currentYear + 100; ++year) {
    const int64_t t = calendarSeconds(year, month, day);
    // Widened because a saturated t would overflow a 64-bit subtraction.
    if (__int128{now} - t < 350 * 86400) return t;
  }
  return 0;
}

void resetListingYear() { s_currentYear.store(0); }

bool parseListingLine(const char* line, int32_t length, SListingEntry& entry) {
  entry = SListingEntry();
  // The layout parsers read the first two characters without a test of their own.
  if (length < 2) return false;
  // The first character is judged before the semicolon search, so a Unix line whose name holds ";"
  // is not taken for VMS.
  switch (line[0]) {
    case '+':
      return parseEplf(line, length, entry);
    case '-':
    case 'b':
    case 'c':
    case 'd':
    case 'l':
    case 'p':
    case 's':
      return parseUnix(line, length, entry);
    default:
      break;
  }
  const void* semicolon = memchr(line, ';', static_cast<size_t>(length));
  if (semicolon) return parseVms(line, length, static_cast<int32_t>(static_cast<const char*>(semicolon) - line), entry);
  if (line[0] >= '0' && line[0] <= '9') return parseMsDos(line, length, entry);
  // Summary lines such as "total 12" end here.
  return false;
}

void fillFolderFromListing(const TString& listing, SFtpFolder& folder, EErrorCode& status) {
  status.clear();
  forEachLine(listing, true, [&](const char* line, int32_t length) {
    // The callback cannot stop the walk, so after a failure the remaining lines are passed over
    // and the first failure stands.
    if (status.isFailure()) return;
    SListingEntry entry;
    if (!parseListingLine(line, length, entry)) return;
    if (entry.folder == entry.file) return;
    // The line is already cut at its first zero byte, so the name holds none.
    TString name;
    normalizeName(TString::fromBytes(entry.name, entry.nameLength), name, status);
    if (status.isFailure()) return;
    if (name.isEmpty() || name.compare(".") == 0 || name.compare("..") == 0 || name.find('/') >= 0) return;
    SNode& item = folder.m_items[name];
    item.type = entry.folder ? node_folder : node_file;
    item.mtime = entry.time;
    // Unix lines carry a size for folders too, often 4096; it is not kept.
    item.size = entry.folder ? 0 : entry.size;
    item.device = 0;
  });
}
