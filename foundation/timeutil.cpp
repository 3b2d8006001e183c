/*
 * Keeps a wall clock that hides small backward steps, and builds calendar fields, time parsing,
 * ages and elapsed-time tests around it. getTickFromEpoch compares each new clock reading with the
 * last accepted one, in a single state shared by the process under a lock. splitTime is pure
 * arithmetic and serves both for points in time and, in relativeTimeText, for a length of time
 * read as a date after 1970. monthsElapsed and minutesElapsed go through unitsElapsed, which reads
 * the clock and hands back the record they build their index from.
 */
#include "foundation/timeutil.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "foundation/CTyCriticalSection.h"
#include "platform/timesource.h"

namespace {

// Used only with the lock held. lastReading and lastTick belong to the same accepted reading and
// change together; correction is in seconds.
struct STickState {
  CTyCriticalSection lock;
  // Ten seconds below zero, so that a monotonic clock starting near 0 does not make the first call
  // look like a repeat within 0.1 s.
  int64_t lastReading = -10000000;  // monotonic microseconds of the last accepted reading
  int64_t lastTick = -1;
  int64_t correction = 0;
};

STickState& tickState() {
  static STickState state;
  return state;
}

bool isLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

int64_t getTickFromEpoch(EErrorCode& status) {
  STickState& state = tickState();
  platform::CTimeSource& source = platform::processTime();
  CTyLockGuard guard(state.lock);
  for (;;) {
    int64_t now = source.monotonicMicroseconds();
    if (now - state.lastReading <= 99999) return state.lastTick;

    int64_t clock = 0;
    int error = 0;
    if (!source.wallClockSeconds(clock, error)) {
      status.clear();
      status.m_message = errnoMessage("cannot get getTickFromEpoch", error);
      status.m_level = 2;
      return -1;
    }
    int64_t t = clock + state.correction;
    // A lastTick of -1 means that nothing was accepted yet, so the first reading has nothing to be
    // compared with.
    if (state.lastTick == -1 || t >= state.lastTick) {
      state.lastReading = now;
      state.lastTick = t;
      status.clear();
      return t;
    }
    int64_t back = state.lastTick - t;
    if (back <= 14) {
      // With lastTick 1000 and a reading of 995 this sleeps five seconds, still holding the lock,
      // and then reads the clock again.
      source.sleepMilliseconds(back * 1000);
    } else if (back >= 10801) {
      // The state stays as it was, so later readings are still measured against the old lastTick
      // and report the failure until the clock has caught up.
      status.clear();
      status.m_message.format("timer is not consequent, %lli(old) > %lli(new) ",
                              static_cast<long long>(state.lastTick), static_cast<long long>(t));
      status.m_level = 2;
      return t;
    } else {
      // With lastTick 1000 and a reading of 900 the correction grows by 100; after the sleep the
      // clock shows about 902, which counts as 1002 and is accepted.
      state.correction += back;
      source.sleepMilliseconds(2000);
    }
  }
}

void resetTickFromEpoch() {
  STickState& state = tickState();
  CTyLockGuard guard(state.lock);
  state.lastReading = -10000000;
  state.lastTick = -1;
  state.correction = 0;
}

void splitTime(int64_t t, struct tm& record) {
  if (t < 0) t = 0;
  int64_t days = t / 86400;
  int64_t rest = t % 86400;
  memset(&record, 0, sizeof record);
  record.tm_sec = static_cast<int>(rest % 60);
  record.tm_min = static_cast<int>(rest / 60 % 60);
  record.tm_hour = static_cast<int>(rest / 3600);
  record.tm_wday = static_cast<int>((days + 4) % 7);  // 1970-01-01 was a Thursday

  int64_t year = 1970;
  // Whole 400-year cycles first (146097 days each): the same answer as counting year by year.
  year += days / 146097 * 400;
  days %= 146097;
  // Takes off whole years until the rest lies within one. 951782400 s is day 11016; the years 1970
  // to 1999 use 10957, which leaves day 59 of 2000. The month loop then takes off 31 for January
  // and stops at February with 28, giving 29 February.
  for (;;) {
    int64_t length = isLeapYear(year) ? 366 : 365;
    if (days < length) break;
    days -= length;
    ++year;
  }
  record.tm_year = static_cast<int>(year - 1900);
  record.tm_yday = static_cast<int>(days);
  static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  // Stops at 11 at the latest, so December takes whatever days are left.
  for (; month < 11; ++month) {
    int length = kMonthDays[month] + (month == 1 && isLeapYear(year) ? 1 : 0);
    if (days < length) break;
    days -= length;
  }
  record.tm_mon = month;
  record.tm_mday = static_cast<int>(days) + 1;
  record.tm_isdst = 0;
  record.tm_gmtoff = 0;
  record.tm_zone = "UTC";
}

int64_t parseHttpTime(const TString& text, bool numericZone) {
  struct tm record;
  memset(&record, 0, sizeof record);
  const char* format = numericZone ? "%a, %d %b %Y %H:%M:%S %z" : "%a, %d %b %Y %H:%M:%S %Z";
  bool parsed = strptime(text.c_str(), format, &record) != nullptr;
  if (!parsed) {
    // ISO 8601 as the web services write it: seconds, optional fraction (dropped), then "Z" or a
    // numeric zone ("+02:00", "+0200").
    memset(&record, 0, sizeof record);
    // The record was zeroed again because a failed strptime may have filled some of its fields.
    const char* rest = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &record);
    if (rest != nullptr && *rest == '.') {
      ++rest;
      while (*rest >= '0' && *rest <= '9') ++rest;
    }
    if (rest != nullptr && (rest[0] == 'Z' || rest[0] == 'z') && rest[1] == 0) {
      parsed = true;
    } else if (rest != nullptr && (rest[0] == '+' || rest[0] == '-')) {
      int hours = 0, minutes = 0, used = 0;
      // "+0200" fails the first pattern at the missing colon and is read by the second. The count
      // in used lets the next test refuse any text after the zone.
      if (sscanf(rest + 1, "%2d:%2d%n", &hours, &minutes, &used) == 2 ||
          sscanf(rest + 1, "%2d%2d%n", &hours, &minutes, &used) == 2) {
        if (rest[1 + used] == 0 && hours < 24 && minutes < 60) {
          record.tm_gmtoff = (rest[0] == '-' ? -1 : 1) * (hours * 3600L + minutes * 60L);
          parsed = true;
        }
      }
    }
  }
  if (parsed) {
    // The fields are UTC less the zone's offset ("%z" fills it; the other forms are UTC), so the
    // machine's own zone must not enter the conversion.
    long offset = record.tm_gmtoff;
    // "10:00:00 +0200" is 08:00 UTC, hence the subtraction. The offset is copied beforehand
    // because timegm may rewrite the record.
    return static_cast<int64_t>(timegm(&record)) - offset;
  }
  EErrorCode scratch;
  return getTickFromEpoch(scratch);
}

TString relativeTimeText(int64_t t) {
  EErrorCode scratch;
  int64_t now = getTickFromEpoch(scratch);
  if (now < t) return TString("in the future");
  struct tm d;
  // The age is read as a date counted from 1 January 1970, so zero age has month 0 and day 1. An
  // age of 400 days becomes 5 February 1971 and reads "1 year(s) 1 month(s) ago".
  splitTime(now - t, d);
  int years = d.tm_year + 1900 - 1970;
  int months = d.tm_mon;
  int days = d.tm_mday - 1;
  TString text;
  // Runs from the largest unit down, and only years are joined by a second unit; an age of 40 days
  // is just "1 month ago".
  if (years >= 1 && months >= 1)
    text.format("%i year(s) %i month(s) ago", years, months);
  else if (years >= 1)
    text.format("%i year(s) ago", years);
  else if (months == 1)
    text.format("%i month ago", months);
  else if (months >= 2)
    text.format("%i months ago", months);
  else if (days == 1)
    text.format("%i day ago", days);
  else if (days >= 2)
    text.format("%i days ago", days);
  else if (d.tm_hour == 1)
    text.format("%i hour ago", d.tm_hour);
  else if (d.tm_hour >= 2)
    text.format("%i hours ago", d.tm_hour);
  else if (d.tm_min == 1)
    text.format("%i minute ago", d.tm_min);
  else if (d.tm_min >= 2)
    text.format("%i minutes ago", d.tm_min);
  else if (d.tm_sec == 1)
    text.format("%i second ago", d.tm_sec);
  else if (d.tm_sec >= 2)
    text.format("%i seconds ago", d.tm_sec);
  else
    text = "recently";
  return text;
}

namespace {

// What monthsElapsed and minutesElapsed share: whether `n` units of `unitSeconds` have passed since
// `t`, and `t`'s calendar record. False, with the clock's failure in `status`, when the clock cannot
// be read.
bool unitsElapsed(int64_t t, int32_t n, int64_t unitSeconds, bool& elapsed, struct tm& record, EErrorCode& status) {
  // A reading answered from the last 0.1 s leaves its status untouched, so read into a fresh one:
  // a failure the caller's status still carried must not count as the clock's.
  EErrorCode clock;
  const int64_t now = getTickFromEpoch(clock);
  // Level 2 covers an unreadable clock and also a step back of more than three hours.
  if (clock.m_level >= 2) {
    status = clock;
    return false;
  }
  // Division drops the unfinished unit: 119 seconds are one minute, not two.
  elapsed = (now - t) / unitSeconds >= n;
  splitTime(t, record);
  return true;
}

}  // namespace

void monthsElapsed(int64_t t, int32_t n, bool& elapsed, uint32_t& index, EErrorCode& status) {
  elapsed = false;
  index = 0;
  struct tm record;
  if (!unitsElapsed(t, n, 2678400, elapsed, record, status)) return;
  // Neighbouring calendar months differ by exactly 1, also across a year's end: March 2024 is 124
  // * 12 + 2 = 1490.
  index = static_cast<uint32_t>(record.tm_year * 12 + record.tm_mon);
  status.clear();
}

void minutesElapsed(int64_t t, int32_t n, bool& elapsed, uint64_t& index, EErrorCode& status) {
  elapsed = false;
  index = 0;
  struct tm record;
  if (!unitsElapsed(t, n, 60, elapsed, record, status)) return;
  int64_t day = static_cast<int64_t>(record.tm_year) * 372 + record.tm_mon * 31 + record.tm_mday;
  // Taking off 1440 makes up for tm_mday starting at 1. The index rises with time but has gaps:
  // from 30 April 23:59 to 1 May 00:00 it grows by 1441, so differences are not elapsed minutes.
  index = static_cast<uint64_t>(day * 1440 + record.tm_hour * 60 + record.tm_min - 1440);
  status.clear();
}

TString sizeText(int64_t n) {
  TString text;
  const double value = static_cast<double>(n);
  // Each limit itself still belongs to the smaller unit: 1024 gives "1024 B" and 1048576 gives
  // "1024.00 KB", while 1536 gives "1.50 KB".
  if (n > (1LL << 40))
    text.format("%.2f TB", value / static_cast<double>(1LL << 40));
  else if (n > (1LL << 30))
    text.format("%.2f GB", value / static_cast<double>(1LL << 30));
  else if (n > (1LL << 20))
    text.format("%.2f MB", value / static_cast<double>(1LL << 20));
  else if (n > 1024)
    text.format("%.2f KB", value / 1024.0);
  else
    text.format("%lli B", static_cast<long long>(n));
  return text;
}
