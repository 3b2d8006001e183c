/*
 * Pins how an EErrorCode holds an outcome as a level, a message and twelve flags, and how its
 * operations change the three together. The merge test runs add over a table of level pairs, then
 * follows the flags through single merges. The errno tests go from an error number to flags and
 * from an error number to text, and end by feeding the second into the first. Flags are compared
 * as a whole vector, so a flag set by mistake fails a test just as a missing one does.
 */
#include "foundation/EErrorCode.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The twelve flags in their order, for tables.
std::vector<bool> flagsOf(const EErrorCode& s) {
  // The tests address flags by their position in this list: 0 is access denied, 2 network, 4 disk
  // full and 10 checksum. Reordering it breaks those indexes.
  return {s.m_bAccessDenied, s.m_bReserved,         s.m_bNetwork,  s.m_bRelogin,
          s.m_bDiskFull,     s.m_bBroken,           s.m_bServerError, s.m_bRetryLater,
          s.m_bEstimateRequired, s.m_bReupload,     s.m_bChecksum, s.m_bNoRetry};
}

std::vector<bool> noFlags() { return std::vector<bool>(12, false); }

// Fills the fields directly, so every flag stays clear and any level can be made, even a mixed one
// such as 0x12.
EErrorCode status(uint8_t level, const char* message) {
  EErrorCode s;
  s.m_level = level;
  s.m_message = message;
  return s;
}

TEST(EErrorCode, StartsAndClearsAsSuccess) {
  EErrorCode s;
  EXPECT_EQ(0, s.m_level);
  EXPECT_TRUE(s.m_message.isEmpty());
  EXPECT_EQ(noFlags(), flagsOf(s));
  EXPECT_TRUE(s.isSuccess());
  // Gives clear something to undo in all three parts: a failure level, a message and flags.
  s.setErrno("boom", EACCES);
  s.m_bNoRetry = true;
  s.m_bReserved = true;
  s.clear();
  EXPECT_EQ(0, s.m_level);
  EXPECT_TRUE(s.m_message.isEmpty());
  EXPECT_EQ(noFlags(), flagsOf(s));
}

TEST(EErrorCode, TwelveFlagsFollowOneAnotherInTheirFixedOrder) {
  // The level takes one byte and the flags follow it without padding, each exactly one byte after
  // the last.
  EXPECT_EQ(offsetof(EErrorCode, m_level) + 1, offsetof(EErrorCode, m_bAccessDenied));
  const size_t offsets[] = {
      offsetof(EErrorCode, m_bAccessDenied), offsetof(EErrorCode, m_bReserved),
      offsetof(EErrorCode, m_bNetwork),      offsetof(EErrorCode, m_bRelogin),
      offsetof(EErrorCode, m_bDiskFull),     offsetof(EErrorCode, m_bBroken),
      offsetof(EErrorCode, m_bServerError),  offsetof(EErrorCode, m_bRetryLater),
      offsetof(EErrorCode, m_bEstimateRequired), offsetof(EErrorCode, m_bReupload),
      offsetof(EErrorCode, m_bChecksum),     offsetof(EErrorCode, m_bNoRetry)};
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(offsets[0] + i, offsets[i]) << "flag " << i + 1;
}

TEST(EErrorCode, MergeRule) {
  struct Case {
    const char* name;
    EErrorCode mine, other;
    uint8_t level;
    const char* message;
  };
  EErrorCode a = status(2, "a");
  a.m_bNetwork = true;
  EErrorCode b = status(2, "b");
  b.m_bChecksum = true;
  EErrorCode note = status(1, "note");
  EErrorCode stop = status(0x10, "stopped");
  EErrorCode pending = status(0x20, "pending");
  // Levels combine as bits: 2 with 1 gives 3, and 2 with 0x20 gives 0x22, while the messages are
  // joined in merge order. Level 0x10 is the exception. It wins from either side with its own
  // message alone, and the stop already present stays, so 0x12 adds nothing to it.
  const Case cases[] = {
      {"failure into success", EErrorCode(), a, 2, "a"},
      {"success into failure", a, EErrorCode(), 2, "a"},
      {"two failures", a, b, 2, "a (AND) b"},
      {"note into failure", a, note, 3, "a (AND) note"},
      {"failure into note", note, a, 3, "note (AND) a"},
      {"pending into failure", a, pending, 0x22, "a (AND) pending"},
      {"stop into failure", a, stop, 0x10, "stopped"},
      {"failure into stop", stop, a, 0x10, "stopped"},
      {"stop into stop", stop, status(0x12, "second"), 0x10, "stopped"},
  };
  // Copies each case, because add changes its target and the table is const.
  for (Case c : cases) {
    c.mine.add(c.other);
    EXPECT_EQ(c.level, c.mine.m_level) << c.name;
    EXPECT_STREQ(c.message, c.mine.m_message.c_str()) << c.name;
  }

  // Two failures keep the flags of both: index 2 comes from a, index 10 from b.
  EErrorCode merged = a;
  merged.add(b);
  std::vector<bool> expected = noFlags();
  expected[2] = true;   // network
  expected[10] = true;  // checksum
  EXPECT_EQ(expected, flagsOf(merged));

  EErrorCode intoSuccess;
  intoSuccess.add(a);
  expected = noFlags();
  expected[2] = true;
  EXPECT_EQ(expected, flagsOf(intoSuccess));

  // A stop replaces the failure and clears its flags; later failures leave the stop alone.
  EErrorCode stopped = a;
  stopped.add(stop);
  EXPECT_EQ(noFlags(), flagsOf(stopped));
  stopped.add(b);
  EXPECT_EQ(0x10, stopped.m_level);
  EXPECT_STREQ("stopped", stopped.m_message.c_str());
  EXPECT_EQ(noFlags(), flagsOf(stopped));
  EXPECT_TRUE(stopped.isStopped());
  EXPECT_TRUE(stopped.isFailure());

  // Merging a status into itself follows the same rule.
  EErrorCode self = status(2, "x");
  // Source and target are one object, so the text must be doubled once, without picking up what
  // add has just appended.
  self.add(self);
  EXPECT_STREQ("x (AND) x", self.m_message.c_str());
}

TEST(EErrorCode, AddPrefixPutsContextInFrontAndKeepsTheRest) {
  EErrorCode s;
  s.setFailuref("cannot read file %s: file is broken", "/data/x");
  s.m_bBroken = true;
  // The prefix goes in as it stands; its comma and space are the caller's.
  s.addPrefix("cannot deserialize, ");
  EXPECT_STREQ("cannot deserialize, cannot read file /data/x: file is broken", s.m_message.c_str());
  EXPECT_EQ(2, s.m_level);
  EXPECT_TRUE(s.m_bBroken);
}

TEST(EErrorCode, ErrnoRuleSetsFlagsByErrorName) {
  const int network[] = {EPIPE,        EAGAIN,    EADDRNOTAVAIL, ENETDOWN,     ENETUNREACH, ENETRESET,
                         ECONNABORTED, ECONNRESET, ETIMEDOUT,    ECONNREFUSED, EHOSTDOWN,   EHOSTUNREACH};
  struct Case {
    int e;
    int flag;  // index of the one flag set, or -1
  };
  // An error without a flag of its own still yields level 2 and the message; it just leaves all
  // twelve flags clear.
  std::vector<Case> cases = {{EPERM, 0}, {EACCES, 0}, {ENOSPC, 4}, {ENOENT, -1}, {EINVAL, -1}, {EBADF, -1}};
  for (int e : network) cases.push_back({e, 2});
  for (const Case& c : cases) {
    EErrorCode s;
    s.m_bNoRetry = true;  // left from before: the rule clears it
    s.setErrno("message", c.e);
    std::vector<bool> expected = noFlags();
    if (c.flag >= 0) expected[static_cast<size_t>(c.flag)] = true;
    EXPECT_EQ(expected, flagsOf(s)) << strerror(c.e);
    EXPECT_EQ(2, s.m_level);
    EXPECT_STREQ("message", s.m_message.c_str());
  }
}

TEST(EErrorCode, SystemErrorTexts) {
  const std::string noEntry = strerror(ENOENT);
  // The format is filled in first, then the system's text and the number follow in parentheses.
  // The expected text is built with strerror because its wording depends on the platform.
  EXPECT_EQ("cannot open /x/y (" + noEntry + " (error " + std::to_string(ENOENT) + "))",
            std::string(errnoMessage("cannot open %s", ENOENT, "/x/y").c_str()));
  // Conversion errors have their own wording: 63 and 22 get fixed phrases, while 5 falls through
  // to the unknown text.
  EXPECT_STREQ("cannot utf8_decodestr (name too long (error 63))",
               conversionErrorMessage("cannot utf8_decodestr", 63).c_str());
  EXPECT_STREQ("cannot utf8_decodestr (invalid value (error 22))",
               conversionErrorMessage("cannot %s", 22, "utf8_decodestr").c_str());
  EXPECT_STREQ("x (unknown error (error 5))", conversionErrorMessage("x", 5).c_str());
  EXPECT_STREQ("cannot mount network share (error -36) (unknown error -36)",
               osStatusMessage("cannot mount network share (error %i)", -36, -36).c_str());
  // A description replaces the number entirely; with a null description the number is shown
  // instead.
  const SCFError described = {7, "The operation could not be completed."};
  EXPECT_STREQ("cannot resolve a (The operation could not be completed.)",
               cfErrorMessage("cannot resolve %s", &described, "a").c_str());
  const SCFError bare = {7, nullptr};
  EXPECT_STREQ("cannot resolve (unknown error 7)", cfErrorMessage("cannot resolve", &bare).c_str());

  // The usual pairing: a failed call's text under the errno rule.
  EErrorCode s;
  s.setErrno(errnoMessage("cannot write %s", ENOSPC, "f"), ENOSPC);
  EXPECT_TRUE(s.m_bDiskFull);
  // Compares 16 characters, up to and including the parenthesis, since the platform's own text
  // follows.
  EXPECT_EQ(0, strncmp("cannot write f (", s.m_message.c_str(), 16));
}

}  // namespace
