/*
 * Checks which stored generations the retention rules pick for deletion, and the calendar keys
 * that tell whether two times share a month, day or minute. A table pairs rules, generations and
 * times with the exact delete list expected, all measured against one fixed present time. The
 * cases hold that the newest generation survives, even when a rule's age limit covers all of them.
 */
#include "engine/runs/retention.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// 2026-06-15 12:00:00 UTC.
constexpr int64_t kNow = 1781524800;

struct SRetentionCase {
  const char* name;
  SDeleteAndCopyOption rules;
  std::vector<int64_t> generations;  // newest first
  // Runs parallel to `generations`: the time at an index belongs to the generation at that index,
  // so both lists need the same length.
  std::vector<int64_t> times;
  std::vector<int64_t> expected;     // the delete list, highest first
};

// The arguments are the rules R1 to R5 that the case names refer to; 0 turns a rule off.
SDeleteAndCopyOption rules(int r1, int r2, int r3, int r4, int r5) {
  SDeleteAndCopyOption o;
  o.m_deleteAfterMonths = r1;
  o.m_monthlyAfterMonths = r2;
  o.m_dailyAfterDays = r3;
  o.m_minutesAfterMinutes = r4;
  o.m_deleteAfterMinutes = r5;
  return o;
}

array<int64_t> arrayOf(const std::vector<int64_t>& values) {
  array<int64_t> out;
  for (int64_t v : values) out.add(v);
  return out;
}

// Ages run from 2 to 11 hours, so all ten are past a 60-minute limit and the newest stays only
// because it is the newest.
std::vector<int64_t> tenHourly() {
  std::vector<int64_t> times;
  for (int i = 0; i < 10; ++i) times.push_back(kNow - 7200 - i * 3600);
  return times;
}

TEST(Retention, DeleteListTable) {
  const int64_t day = 86400;
  const int64_t month = kRetentionMonthSeconds;
  // Two calendar days well in the past (UTC): 2026-06-10 at 20:00, 08:00, and 2026-06-09 at 23:00, 01:00.
  const int64_t d10 = 1781049600;  // 2026-06-10 00:00:00
  // In the R2 case the times fall on 11 January 2026, 6 January 2026 and 27 December 2025: 21 goes
  // because 22 is newer in the same month, while 20 is alone in its month. In the R4 case with 60
  // minutes, generation 3 is 10 seconds old and left out; 2 and 1 share the minute 10:00, so 1
  // goes.
  const SRetentionCase cases[] = {
      {"all rules off", rules(0, 0, 0, 0, 0), {3, 2, 1}, {kNow - 3 * month, kNow - 4 * month, kNow - 5 * month}, {}},
      {"R5 60 on ten old generations keeps the newest", rules(0, 0, 0, 0, 60), {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
       tenHourly(), {8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {"a single generation older than R1 stays", rules(1, 0, 0, 0, 0), {4}, {kNow - 2 * month}, {}},
      {"R4 keeps the newest of one minute", rules(0, 0, 0, 1, 0), {3, 2, 1},
       {kNow - 600 + 50, kNow - 600 + 20, kNow - 600 + 5}, {2, 1}},
      {"R3 keeps the newest of each day", rules(0, 0, 1, 0, 0), {14, 13, 12, 11},
       {d10 + 20 * 3600, d10 + 8 * 3600, d10 - 3600, d10 - 23 * 3600}, {13, 11}},
      {"R2 keeps the newest of each month", rules(0, 1, 0, 0, 0), {22, 21, 20},
       {1767268800 + 10 * day, 1767268800 + 5 * day, 1767268800 - 5 * day}, {21}},
      {"young generations leave the memories alone", rules(0, 0, 0, 60, 0), {3, 2, 1},
       {kNow - 10, kNow - 7200 + 10, kNow - 7200}, {1}},
      // R1 and R5 select the same generations: each stands once, so the newest stays and the
      // backups go on.
      {"R1 and R5 together select each generation once", rules(1, 0, 0, 0, 1), {2, 1},
       {kNow - 2 * month, kNow - 3 * month}, {1}},
  };
  for (const SRetentionCase& c : cases) {
    SCOPED_TRACE(c.name);
    array<int64_t> list;
    EErrorCode status;
    retentionDeleteList(c.rules, arrayOf(c.generations), arrayOf(c.times), kNow, list, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    // Compares order as well as content, so a list with the right generations in another order
    // fails.
    EXPECT_EQ(std::vector<int64_t>(list.begin(), list.end()), c.expected);
  }
}

TEST(Retention, CalendarKeysAreUtc) {
  int64_t month = 0, day = 0, minute = 0;
  ASSERT_TRUE(retentionKeys(1781524800 + 61, month, day, minute));  // 2026-06-15 12:01:01 UTC
  // Years count from 1900 and months from 0, so June 2026 is 126 * 12 + 5 = 1517.
  EXPECT_EQ(month, 126 * 12 + 5);
  // Each month gets 31 slots and each year 12 * 31 = 372, which keeps day keys distinct and in
  // order without month lengths; they are no count of elapsed days, so neighbouring dates can
  // differ by more than 1.
  EXPECT_EQ(day, 126 * 372 + 5 * 31 + 14);
  EXPECT_EQ(minute, day * 1440 + 12 * 60 + 1);
}

}  // namespace
