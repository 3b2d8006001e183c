/*
 * Turns backup times into calendar keys and picks the generations that the age and thinning rules
 * give up. A thinning rule compares a generation's key with the last key it remembered, so the
 * input must be ordered newest first: the first generation of a minute, day or month stays and
 * later ones with the same key go. retentionDeleteList runs the selection into a list of its own
 * and then shapes the result for deletion.
 */
#include "engine/runs/retention.h"

#include <time.h>

#include <algorithm>
#include <vector>

bool retentionKeys(int64_t time, int64_t& monthKey, int64_t& dayKey, int64_t& minuteKey) {
  const time_t seconds = static_cast<time_t>(time);
  struct tm fields {};
  if (!gmtime_r(&seconds, &fields)) return false;
  const int64_t year = fields.tm_year;
  monthKey = year * 12 + fields.tm_mon;
  // With 12 months of 31 slots, 372 per year, different dates never share a key. Time 0 gives
  // month key 840, day key 26040 and minute key 37497600.
  dayKey = year * 372 + fields.tm_mon * 31 + fields.tm_mday - 1;
  minuteKey = dayKey * 1440 + fields.tm_hour * 60 + fields.tm_min;
  return true;
}

void retentionSelect(const SDeleteAndCopyOption& rules, const array<int64_t>& generations,
                     const array<int64_t>& times, int64_t now, array<int64_t>& selected, EErrorCode& status) {
  selected.removeAll();
  int64_t lastMinute = -1, lastDay = -1, lastMonth = -1;
  auto select = [&](int64_t generation) {
    for (const int64_t chosen : selected)
      if (chosen == generation) return;
    selected.add(generation);
  };
  for (uint64_t i = 0; i < generations.count(); ++i) {
    const int64_t generation = generations[i];
    // Without a matching entry in times, the generation number itself serves as the time.
    const int64_t time = i < times.count() ? times[i] : generation;
    const int64_t age = now - time;
    int64_t monthKey = 0, dayKey = 0, minuteKey = 0;
    if (!retentionKeys(time, monthKey, dayKey, minuteKey)) {
      status.setFailuref("cannot get time of generation %lli", static_cast<long long>(generation));
      return;
    }
    bool deleted = false;
    // Whole units only: with a limit of 2, an age of 5,356,799 seconds counts as 1 month and
    // stays, one second more is selected. A time later than now gives a negative age and meets no
    // rule.
    if (rules.m_deleteAfterMonths >= 1 && age / kRetentionMonthSeconds >= rules.m_deleteAfterMonths) {
      select(generation);
      deleted = true;
    }
    if (rules.m_deleteAfterMinutes >= 1 && age / 60 >= rules.m_deleteAfterMinutes) {
      select(generation);
      deleted = true;
    }
    if (rules.m_minutesAfterMinutes >= 1 && age / 60 >= rules.m_minutesAfterMinutes) {
      if (!deleted && minuteKey != -1 && minuteKey == lastMinute) {
        select(generation);
        deleted = true;
      }
      lastMinute = minuteKey;
    }
    if (rules.m_dailyAfterDays >= 1 && age / 86400 >= rules.m_dailyAfterDays) {
      if (!deleted && dayKey != -1 && dayKey == lastDay) {
        select(generation);
        deleted = true;
      }
      // Remembered even when the generation was already deleted, but only once it is old enough
      // for this rule, so younger generations never cause a deletion here.
      lastDay = dayKey;
    }
    if (rules.m_monthlyAfterMonths >= 1 && age / kRetentionMonthSeconds >= rules.m_monthlyAfterMonths) {
      if (!deleted && lastMonth != -1 && lastMonth == monthKey) select(generation);
      lastMonth = monthKey;
    }
  }
  status.clear();
}

void retentionDeleteList(const SDeleteAndCopyOption& rules, const array<int64_t>& generations,
                         const array<int64_t>& times, int64_t now, array<int64_t>& deleteList, EErrorCode& status) {
  // A failed selection returns before deleteList is touched, so the caller never gets a partial
  // list.
  array<int64_t> selected;
  retentionSelect(rules, generations, times, now, selected, status);
  if (status.isFailure()) return;
  std::vector<int64_t> list(selected.begin(), selected.end());
  if (!list.empty() && list.size() == generations.count()) {
    // Never every generation: the first selected (the newest) stays.
    list.erase(list.begin());
  }
  std::sort(list.begin(), list.end(), [](int64_t a, int64_t b) { return a > b; });
  deleteList.removeAll();
  for (const int64_t generation : list) deleteList.add(generation);
  status.clear();
}
