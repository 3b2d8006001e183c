// The FTP back-end's reader of folder listings: the text a server sends for "LIST -la" or "LIST",
// turned into the items of one cached folder.
//
// A line is read in one of four layouts: the Easily Parsed LIST Format ("+" facts, a TAB, the name),
// the Unix "ls -l" layout (with or without a group column, and the variant whose second column is a
// six-character word beginning with "f"), VMS lines ("NAME.EXT;1 size DD-MON-YYYY HH:MM ...") and
// MS-DOS lines ("MM-DD-YY HH:MMAM <DIR>|size name"). Any other line yields nothing. Every time is
// taken as UTC. Only files and folders become items: links (whatever they point to), devices, pipes
// and sockets never do, so a link's target is never looked at.
//
// Numbers are read by plain arithmetic, without testing for digits ("1a" reads as 59); a number
// too large for 64 bits saturates at the largest (or smallest) 64-bit value, and so does a time
// computed from such numbers. Nothing here reads past the line it was given.
//
// Threads: every function may be called from any thread. The only state is the process-wide current
// year of the year guess, fixed on its first use.
#pragma once

#include <cstdint>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

struct SFtpFolder;

// What one listing line describes. The name points into the line.
struct SListingEntry {
  const char* name = nullptr;
  int32_t nameLength = 0;
  bool folder = false;
  bool file = false;
  int64_t size = 0;  // bytes; 0 when the line carries none
  int64_t time = 0;  // seconds since 1970 UTC; 0 when the line carries none
};

// Reads one line (without its line end) into `entry` (reset first). False: the line yields nothing.
// Never fails otherwise and never reads beyond `length` bytes.
bool parseListingLine(const char* line, int32_t length, SListingEntry& entry);

// From 0, each of the `count` characters makes the value value × 10 + (character − '0'); no digit
// test. A count of 0 or less gives 0. A result beyond the 64-bit range saturates at INT64_MAX (or
// INT64_MIN when the characters below '0' drive it down) and stays there.
int64_t readListingNumber(const char* chars, int64_t count);

// 0 to 11 for the three-letter English month names in any mix of case ("Jan", "JAN", "jAn"); -1 for
// anything else, every count but 3 included.
int32_t listingMonth(const char* chars, int64_t count);

// Seconds from 1970-01-01 00:00 UTC to 00:00 UTC of the day in the proleptic Gregorian calendar;
// month 0 is January, day 1 the first of the month. Values outside the calendar extend it: a month
// outside 0 to 11 carries whole years (month 12 is January of the next year, -1 December of the
// previous one) and a day counts on from the month's first (day 0 is the month's eve, day 40 lies in
// a later month). The result saturates at the 64-bit range.
int64_t calendarSeconds(int64_t year, int64_t month, int64_t day);

// The start of the day `day` of `month` in the year a listing most likely meant when it showed a time
// of day instead of a year: the earliest year from last year on in which the day lies less than 350
// days in the past, or lies ahead. 0 when no year within a century passes, or when the clock cannot
// be read. The current time is read anew at every call (platform::processTime()); the current year is
// computed at the first call and kept for the process.
int64_t guessListingTime(int64_t month, int64_t day);

// Forgets the kept current year, as at the start of the process. For tests that replace the clock.
void resetListingYear();

// Reads a whole listing into the folder record, whose lock the caller holds: the text is cut into
// lines (line feeds, one carriage return at a line's end dropped, a line taken up to a zero byte),
// each line parsed, each entry's name brought to the decomposed form (normalizeName). An entry that
// is only a folder or only a file becomes the item of its name (a later line of the same name
// replaces it); the names ".", "..", the empty name and any name holding "/" never become items.
// A name that is not valid UTF-8 ends the step with normalizeName's failure: the items added so far
// stay. m_bListed is not touched; the caller sets it on success.
void fillFolderFromListing(const TString& listing, SFtpFolder& folder, EErrorCode& status);
