// The retention rules of a delete-and-backup: which generations of a storage the rules select for
// deletion, given the generations (newest first), their backup times and the present time.
//
// Pure functions over values the caller owns; any thread.
#pragma once

#include <cstdint>

#include "engine/kit/CBackupOption.h"
#include "foundation/EErrorCode.h"
#include "foundation/array.h"

// Ages: a month is 2,678,400 seconds; a generation is at least n months (days, minutes) old when the
// whole number of those units in now - time is at least n.
constexpr int64_t kRetentionMonthSeconds = 2678400;

// The calendar keys of a backup time, from its UTC fields (year counted from 1900, month 0 to 11,
// day 1 to 31): month year*12+month; day year*372+month*31+day-1; minute day*1440+hour*60+minute.
// False when the time has no calendar form.
bool retentionKeys(int64_t time, int64_t& monthKey, int64_t& dayKey, int64_t& minuteKey);

// The generations the rules select, in the order they are examined (newest first), each at most
// once. The rules, examined in this order per generation with "deleted" starting false:
//   R1 m_deleteAfterMonths: at least that many months old: selected, deleted;
//   R5 m_deleteAfterMinutes: at least that many minutes old: selected, deleted;
//   R4 m_minutesAfterMinutes: at least that many minutes old: selected (deleted) when not deleted and
//      its minute key equals the last one kept in memory; the memory takes its minute key;
//   R3 m_dailyAfterDays: the same with days and day keys;
//   R2 m_monthlyAfterMonths: the same with months and month keys (not marking deleted).
// A rule below 1 is off. Fails with "cannot get time of generation %lli" for a time without calendar
// form.
void retentionSelect(const SDeleteAndCopyOption& rules, const array<int64_t>& generations,
                     const array<int64_t>& times, int64_t now, array<int64_t>& selected, EErrorCode& status);

// The delete list of a delete-and-backup: retentionSelect, then, when it selects every generation of
// the storage, the newest stays (one generation: nothing is deleted); sorted highest first.
void retentionDeleteList(const SDeleteAndCopyOption& rules, const array<int64_t>& generations,
                         const array<int64_t>& times, int64_t now, array<int64_t>& deleteList, EErrorCode& status);
