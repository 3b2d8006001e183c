// The system's clock in whole seconds and the time texts and tests built on it.
// Times are int64 seconds since 1970-01-01 00:00 UTC throughout the system.
#pragma once

#include <time.h>

#include <cstdint>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

// The system clock in whole seconds, never running backwards by a small step: a step back of up to
// 14 s is waited out, one of 15 s to 3 h is absorbed into a correction that stays for the process,
// a larger one is reported ("timer is not consequent, %lli(old) > %lli(new) ", level 2) and the new,
// smaller time answered. Within 0.1 s of the last reading the last value is answered without
// reading the clock (status untouched). A clock that cannot be read answers -1 with
// "cannot get getTickFromEpoch" and the system text, level 2. Otherwise status is cleared.
// Any thread may call it; callers are serialised and a step back makes every caller wait.
int64_t getTickFromEpoch(EErrorCode& status);

// Forgets the last reading and the correction, as at the start of the process. For tests that
// replace the clock source; no other thread may read the clock meanwhile.
void resetTickFromEpoch();

// Fills record with the UTC calendar fields of t (a negative t counts as 0): no daylight saving,
// offset 0, zone "UTC". Any thread.
void splitTime(int64_t t, struct tm& record);

// Reads a web service's time: "%a, %d %b %Y %H:%M:%S %z" (numericZone) or "... %Z" (the zone name
// is not read; the time counts as UTC), else ISO 8601 "%Y-%m-%dT%H:%M:%S" with an optional fraction of
// a second (dropped) and "Z" or a numeric zone ("+02:00", "-0500"). The zone is honoured whatever the
// machine's own zone is. A text that fits neither answers the present time. Any thread.
int64_t parseHttpTime(const TString& text, bool numericZone);

// The age of a past time as English text ("recently", "%i seconds ago" ... "%i year(s) %i month(s)
// ago"), or "in the future". Any thread.
TString relativeTimeText(int64_t t);

// elapsed: at least n whole 31-day periods lie between t and now; index: year field * 12 + month
// field of t. A clock failure leaves elapsed false, index 0 and the clock's failure in status.
void monthsElapsed(int64_t t, int32_t n, bool& elapsed, uint32_t& index, EErrorCode& status);

// elapsed: at least n whole minutes lie between t and now; index: a minute number of t in which
// every month has 31 days and every year 372. Failures as monthsElapsed.
void minutesElapsed(int64_t t, int32_t n, bool& elapsed, uint64_t& index, EErrorCode& status);

// "%lli B" up to 1024 bytes, else "%.2f KB", "%.2f MB", "%.2f GB" or "%.2f TB" in powers of 1024.
TString sizeText(int64_t n);
