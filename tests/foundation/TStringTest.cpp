/*
 * Pins down how a copy-on-write string behaves: buffer sizes, sharing and reference counts, writes
 * whose source lies in the string itself, formatting, and counts under threads. Most tests build a
 * string, act on it, then check its text together with its length, capacity, count or buffer
 * address, since equal text alone would not show whether a buffer was shared or copied. Tests on
 * the common empty buffer compare with a count taken beforehand, because other empty strings alive
 * in the program count as well.
 */
#include "foundation/TString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The static string keeps one reference from the first call on, so a test that counts references
// should make that first call before it takes its starting count.
const char* sharedEmpty() {
  static const TString empty;
  return empty.c_str();
}

// A private string of exactly this capacity, filled to it.
TString fullString(int32_t capacity) {
  TString s;
  // The exact capacity comes back only for a multiple of eight minus one: 15 stays 15, while 16
  // would give 23 and fail the check below.
  s.prepareWrite(capacity);
  EXPECT_EQ(capacity, s.capacity());
  // A length equal to the capacity still fits, since the capacity leaves out the terminating zero.
  // The string is then full, so one more byte must make it grow.
  s.setString(std::string(static_cast<size_t>(capacity), 'x').c_str(), capacity);
  EXPECT_EQ(capacity, s.length());
  return s;
}

TEST(TString, BufferForNCharactersTakesTheNextMultipleOfEightMinusOne) {
  // The rule counts the terminating zero: n + 1 is rounded up to a multiple of eight, and capacity
  // is one less. For n = 8 that is 9, rounded to 16, so 15.
  const struct {
    int32_t n, capacity;
  } cases[] = {{0, 7}, {1, 7}, {7, 7}, {8, 15}, {15, 15}, {16, 23}, {1023, 1023}, {1024, 1031}, {1031, 1031}};
  for (const auto& c : cases) {
    TString s;
    s.prepareWrite(c.n);
    EXPECT_EQ(c.capacity, s.capacity()) << "n " << c.n;
    EXPECT_EQ(0, s.length());
    // A count of 1 shows that even a request for no characters moved the string off the shared
    // empty buffer.
    EXPECT_EQ(1, s.referenceCount());
  }
}

TEST(TString, GrowthDoublesUpTo1024AndStepsBy1024Above) {
  // The grown size goes through the same rounding: 7 doubles to 14 and becomes 15, and 1023
  // doubles to 2046 and becomes 2047. From 1031 a step of 1024 gives 2055, which already fits the
  // rule.
  const struct {
    int32_t capacity, grown;
  } cases[] = {{7, 15}, {15, 31}, {1023, 2047}, {1031, 2055}, {2055, 3079}};
  for (const auto& c : cases) {
    TString s = fullString(c.capacity);
    s.append("y");
    EXPECT_EQ(c.grown, s.capacity()) << "capacity " << c.capacity;
    EXPECT_EQ(c.capacity + 1, s.length());
    EXPECT_EQ('y', s[c.capacity]);
    // Reading at the index equal to the length is allowed and gives the terminating zero, which
    // growth has to put behind the new byte.
    EXPECT_EQ(0, s[c.capacity + 1]);
  }
  // A request beyond the doubled size is taken exactly (by the sizing rule).
  TString s = fullString(15);
  s.append(std::string(100, 'z').c_str());
  // 15 + 100 characters need 115, more than the doubled 30. With the zero that is 116, rounded up
  // to 120, so the capacity is 119.
  EXPECT_EQ(119, s.capacity());
}

TEST(TString, EmptyStringsShareOneStaticBufferThatIsNeverFreed) {
  // Creates the helper's static string now; if it first came to life inside the block below, its
  // lasting reference would upset both later counts.
  sharedEmpty();
  TString a;
  const int32_t before = a.referenceCount();
  EXPECT_GE(before, 3);  // starts at 2, plus a
  {
    // Four routes to the empty buffer: default construction, an empty literal, a length of zero
    // and an empty formatting result. The last two must also give up the private buffer that held
    // "abc".
    TString b;
    TString c = "";
    TString d = "abc";
    d.setString("x", 0);
    TString e = "abc";
    e.format("%s", "");
    EXPECT_EQ(sharedEmpty(), b.c_str());
    EXPECT_EQ(sharedEmpty(), c.c_str());
    EXPECT_EQ(sharedEmpty(), d.c_str());
    EXPECT_EQ(sharedEmpty(), e.c_str());
    EXPECT_EQ(before + 4, a.referenceCount());
  }
  // Leaving the block destroys the four strings, and each must hand back exactly one reference.
  EXPECT_EQ(before, a.referenceCount());
  // Writing to an empty string gives it a private buffer and leaves the shared one empty.
  TString w;
  w.append("abc");
  EXPECT_NE(sharedEmpty(), w.c_str());
  EXPECT_EQ(1, w.referenceCount());
  EXPECT_STREQ("", a.c_str());
  // With no room at all in the shared buffer, a write of even one byte has to go elsewhere.
  EXPECT_EQ(0, a.capacity());
}

// Each thread counts its takings of the empty buffer apart; the count is still the sum over them
// all, also for strings dropped on another thread than their own and after their thread ended.
TEST(TString, EmptyBufferCountHoldsAcrossThreads) {
  TString a;
  const int32_t before = a.referenceCount();
  // A plain pointer lets the three strings outlive the thread that made them.
  std::vector<TString>* kept = nullptr;
  std::thread maker([&] {
    for (int i = 0; i < 1000; ++i) TString dropped;
    kept = new std::vector<TString>(3);  // made here, dropped on the test's thread
  });
  maker.join();
  // The thousand dropped strings cancel out and the three kept ones remain. The join comes first,
  // so no thread is still changing the count when it is read.
  EXPECT_EQ(before + 3, a.referenceCount());
  std::vector<std::thread> droppers;
  for (int t = 0; t < 4; ++t) droppers.emplace_back([] {
    for (int i = 0; i < 1000; ++i) {
      TString one, two = one;
    }
  });
  for (std::thread& t : droppers) t.join();
  EXPECT_EQ(before + 3, a.referenceCount());
  // The references were taken on a thread that has ended and are given back on this one, so the
  // total returns to its start only if that thread's share was not lost.
  delete kept;
  EXPECT_EQ(before, a.referenceCount());
}

TEST(TString, ChangingACopyLeavesTheOriginalAndDropsItsCount) {
  // Each entry must really change "Hello". A replace that finds nothing, for instance, keeps the
  // buffer shared and would fail the last checks of the loop.
  const std::vector<std::pair<const char*, std::function<void(TString&)>>> writers = {
      {"append", [](TString& s) { s.append("!"); }},
      {"setString", [](TString& s) { s.setString("other", 5); }},
      {"replace", [](TString& s) { s.replace('l', 'L'); }},
      {"makeLower", [](TString& s) { s.makeLower(); }},
      {"format", [](TString& s) { s.format("%d", 42); }},
      {"appendFormat", [](TString& s) { s.appendFormat("%d", 42); }},
      {"prepareWrite", [](TString& s) { s.prepareWrite(3)[0] = 'J'; }},
      {"assign", [](TString& s) { s = "zzz"; }},
  };
  for (const auto& [name, write] : writers) {
    TString original = "Hello";
    TString copy = original;
    EXPECT_TRUE(copy.sharesBufferWith(original));
    EXPECT_EQ(2, original.referenceCount());
    write(copy);
    EXPECT_STREQ("Hello", original.c_str()) << name;
    // The writer has to give back the copy's reference when it leaves the buffer; otherwise the
    // count would stay at 2 and the buffer would never be freed.
    EXPECT_EQ(1, original.referenceCount()) << name;
    EXPECT_FALSE(copy.sharesBufferWith(original)) << name;
    EXPECT_STRNE("Hello", copy.c_str()) << name;
  }
}

TEST(TString, AssignmentSharesAndReleases) {
  TString a = "one";
  TString b = "two";
  b = a;
  EXPECT_TRUE(b.sharesBufferWith(a));
  EXPECT_EQ(2, a.referenceCount());
  b = b;  // same buffer: nothing happens
  EXPECT_EQ(2, a.referenceCount());
  b = "three";
  EXPECT_EQ(1, a.referenceCount());
  EXPECT_STREQ("three", b.c_str());
}

TEST(TString, SetStringAndAppendFromInsideTheSameString) {
  struct Case {
    const char* name;
    std::function<void(TString&)> write;
    const char* expected;
  };
  // "hello world" has 11 bytes and "world" starts at 6. A length of 500 from there is therefore
  // cut to 5, and a start at 11 leaves nothing to copy.
  const Case cases[] = {
      {"setString suffix", [](TString& s) { s.setString(s.c_str() + 6, 5); }, "world"},
      {"setString whole", [](TString& s) { s.setString(s.c_str(), s.length()); }, "hello world"},
      {"setString past end is cut", [](TString& s) { s.setString(s.c_str() + 6, 500); }, "world"},
      {"setString at end", [](TString& s) { s.setString(s.c_str() + s.length(), 3); }, ""},
      {"append whole", [](TString& s) { s.append(s.c_str()); }, "hello worldhello world"},
      {"append suffix", [](TString& s) { s.append(s.c_str() + 6); }, "hello worldworld"},
      {"append bytes past end are cut", [](TString& s) { s.append(s.c_str() + 6, 500); }, "hello worldworld"},
      {"append own TString", [](TString& s) { s += s; }, "hello worldhello world"},
  };
  for (const Case& c : cases) {
    // Private with room, private that must grow, and shared.
    for (int mode = 0; mode < 3; ++mode) {
      TString s = "hello world";
      // With room for the longest result, the write can happen in place, where source and target
      // may overlap.
      if (mode == 0) s.prepareWrite(100);
      if (mode == 1) {
        // The longest result, the text appended to itself, takes 22 bytes. Having less room makes
        // sure that this append replaces the very buffer it reads from.
        ASSERT_LT(s.capacity(), 22);
      }
      // Declared outside the condition so that, in mode 2, the second reference is still held
      // while the write runs.
      TString other;
      if (mode == 2) other = s;
      c.write(s);
      EXPECT_STREQ(c.expected, s.c_str()) << c.name << " mode " << mode;
      EXPECT_EQ(static_cast<int32_t>(strlen(c.expected)), s.length()) << c.name << " mode " << mode;
      if (mode == 2) {
        EXPECT_STREQ("hello world", other.c_str()) << c.name;
      }
    }
  }
}

TEST(TString, SetStringWithoutSourceWritesZeroBytes) {
  TString s = "abc";
  s.setString(nullptr, 4);
  ASSERT_EQ(4, s.length());
  // Five bytes are compared: the four requested zeros and the terminator behind them.
  EXPECT_EQ(0, memcmp(s.c_str(), "\0\0\0\0", 5));
  // A negative length counts as zero, so the string goes back to the shared empty buffer.
  s.setString("abc", -2);
  EXPECT_EQ(sharedEmpty(), s.c_str());
}

TEST(TString, RawBytesKeepZeroBytes) {
  const char raw[] = {'a', 0, 'b', 0, 'c'};
  TString s = TString::fromBytes(raw, 5);
  ASSERT_EQ(5, s.length());
  EXPECT_EQ(0, memcmp(raw, s.c_str(), 5));
  TString t = TString::fromBytes(raw, 5);
  EXPECT_TRUE(s.equalBytes(t));
  // Appending a TString goes by its stored length, not by the first zero byte: 5 + 5 gives 10, and
  // the second copy starts at offset 5.
  t.append(s);
  EXPECT_EQ(10, t.length());
  EXPECT_EQ(0, memcmp(raw, t.c_str() + 5, 5));
  // Zero-terminated comparisons stop at the first zero byte.
  EXPECT_TRUE(s == "a");
  // The same pair passes as equal in the comparison above, but here the lengths 5 and 1 differ.
  EXPECT_FALSE(s.equalBytes(TString("a")));
}

TEST(TString, DirectBufferWriting) {
  TString s = "keep";
  TString copy = s;
  // Asking for the write pointer already parts the string from its copy, so the raw write below
  // cannot reach "keep".
  char* p = s.prepareWrite(20);
  EXPECT_GE(s.capacity(), 20);
  strcpy(p, "written by hand");
  // Without an argument the length is measured up to the first zero byte, so the hand-written text
  // must be terminated before this call.
  s.finishWrite();
  EXPECT_STREQ("written by hand", s.c_str());
  EXPECT_EQ(15, s.length());
  EXPECT_STREQ("keep", copy.c_str());
  // A request smaller than the present text keeps that text, which is why cutting to 2 leaves
  // "wr".
  s.prepareWrite(4);
  s.finishWrite(2);
  EXPECT_STREQ("wr", s.c_str());
  s.finishWrite(10000);  // clamped to the capacity
  EXPECT_EQ(s.capacity(), s.length());
}

TEST(TString, MidLeftRightWithOutOfRangeArguments) {
  const TString s = "abcdef";
  // A negative start moves to 0 without shortening the count, so mid(-3,2) gives "ab". With
  // INT32_MAX as the count, start plus count would overflow unless the count is bounded first.
  const struct {
    const char* what;
    TString result;
    const char* expected;
  } cases[] = {
      {"mid(1,3)", s.mid(1, 3), "bcd"},
      {"mid(4,10)", s.mid(4, 10), "ef"},
      {"mid(11,2)", s.mid(11, 2), ""},
      {"mid(-3,2)", s.mid(-3, 2), "ab"},
      {"mid(2,-1)", s.mid(2, -1), ""},
      {"mid(6,1)", s.mid(6, 1), ""},
      {"mid(1,INT32_MAX)", s.mid(1, INT32_MAX), "bcdef"},
      {"left(2)", s.left(2), "ab"},
      {"left(-1)", s.left(-1), ""},
      {"left(99)", s.left(99), "abcdef"},
      {"right(2)", s.right(2), "ef"},
      {"right(-1)", s.right(-1), ""},
      {"right(6)", s.right(6), "abcdef"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.expected, c.result.c_str()) << c.what;
    EXPECT_EQ(static_cast<int32_t>(strlen(c.expected)), c.result.length()) << c.what;
  }
  // A result that covers the whole text shares the buffer instead of copying it; one byte less
  // needs a buffer of its own.
  EXPECT_TRUE(s.mid(0, 6).sharesBufferWith(s));
  EXPECT_TRUE(s.left(6).sharesBufferWith(s));
  EXPECT_TRUE(s.right(100).sharesBufferWith(s));
  EXPECT_FALSE(s.mid(0, 5).sharesBufferWith(s));
}

TEST(TString, TokenizeWalksTokensAndEnds) {
  const TString s = "/a//b/";
  // The position ends up one past the separator that closed the token: "a" is closed at index 2,
  // giving 3, and "b" at 5, giving 6. With nothing left after that, it becomes -1 and stays there.
  int32_t position = 0;
  EXPECT_STREQ("a", s.tokenize("/", position).c_str());
  EXPECT_EQ(3, position);
  EXPECT_STREQ("b", s.tokenize("/", position).c_str());
  EXPECT_EQ(6, position);
  EXPECT_STREQ("", s.tokenize("/", position).c_str());
  EXPECT_EQ(-1, position);
  EXPECT_STREQ("", s.tokenize("/", position).c_str());
  EXPECT_EQ(-1, position);

  int32_t p2 = 0;
  const TString list = "x, y,,z";
  std::vector<std::string> tokens;
  // The position is tested after each call and before the token is used. "z" reaches the end of
  // the text but still leaves it non-negative; the call after that gives -1, so no token is lost.
  for (TString t = list.tokenize(", ", p2); p2 >= 0; t = list.tokenize(", ", p2)) tokens.push_back(t.c_str());
  EXPECT_EQ((std::vector<std::string>{"x", "y", "z"}), tokens);
}

TEST(TString, TokenizeWithBadArgumentsEndsInsteadOfLooping) {
  const TString s = "a/b";
  for (const char* separators : {static_cast<const char*>(nullptr), ""}) {
    int32_t position = 1;
    // Without separators the rest of the text is one token, and the position moves to its end at
    // 3, so the next call can finish.
    EXPECT_STREQ("/b", s.tokenize(separators, position).c_str());
    EXPECT_EQ(3, position);
    EXPECT_STREQ("", s.tokenize(separators, position).c_str());
    EXPECT_EQ(-1, position);
  }
  int32_t negative = -5;
  EXPECT_STREQ("", s.tokenize("/", negative).c_str());
  EXPECT_EQ(-1, negative);
  int32_t past = 100;
  EXPECT_STREQ("", s.tokenize("/", past).c_str());
  EXPECT_EQ(-1, past);
  // A zero byte inside the text still moves the position forward.
  const char raw[] = {'a', 0, 'b'};
  const TString withZero = TString::fromBytes(raw, 3);
  int32_t position = 0;
  // The limit makes a position that stops moving fail the test instead of hanging it.
  int steps = 0;
  while (position >= 0 && steps < 10) {
    withZero.tokenize("/", position);
    ++steps;
  }
  EXPECT_LT(steps, 10);
}

TEST(TString, FormatMeasuresAndFitsLongText) {
  const std::string longText(3000, 'q');
  TString s("%s|%d", longText.c_str(), 7);
  EXPECT_EQ(3002, s.length());
  EXPECT_EQ(longText + "|7", std::string(s.c_str()));
  s.appendFormat("-%s-", "tail");
  EXPECT_EQ(longText + "|7-tail-", std::string(s.c_str()));
  EXPECT_EQ(&s, &s.format("%s", "x"));
  EXPECT_STREQ("x", s.c_str());
}

TEST(TString, FormatOfAnEmptyResultEmptiesTheString) {
  TString s = "old text";
  s.format("%s", "");
  EXPECT_STREQ("", s.c_str());
  EXPECT_EQ(sharedEmpty(), s.c_str());
  TString t = "kept";
  // An empty result adds nothing here, whereas format would have emptied the string.
  t.appendFormat("%s", "");
  EXPECT_STREQ("kept", t.c_str());
}

TEST(TString, FormatMayUseTheStringItselfAsArgument) {
  TString s = "abc";
  s.prepareWrite(64);  // private with room: formatting in place would overwrite its own argument
  s.format("%s-%s", s.c_str(), s.c_str());
  EXPECT_STREQ("abc-abc", s.c_str());
  s.appendFormat("+%s+%s", s.c_str(), s.c_str());
  EXPECT_STREQ("abc-abc+abc-abc+abc-abc", s.c_str());
  TString grow = "x";
  // Each pass doubles the text, from 1 to 64 bytes, so on the way the buffer that holds the
  // argument has to be replaced by a larger one.
  for (int i = 0; i < 6; ++i) grow.appendFormat("%s", grow.c_str());
  EXPECT_EQ(64, grow.length());
}

TEST(TString, ReplaceAndMakeLower) {
  TString s = "A/B/C";
  TString copy = s;
  // No character matches, so no private copy is made and the buffer stays shared.
  s.replace('%', '_');
  EXPECT_TRUE(s.sharesBufferWith(copy));
  s.replace('/', ':');
  EXPECT_STREQ("A:B:C", s.c_str());
  EXPECT_STREQ("A/B/C", copy.c_str());
  s.makeLower();
  EXPECT_STREQ("a:b:c", s.c_str());
  EXPECT_EQ(5, s.length());
  TString empty;
  // Must neither write to the shared empty buffer nor take a private one.
  empty.makeLower();
  EXPECT_EQ(sharedEmpty(), empty.c_str());
}

TEST(TString, ConcatenationAndComparison) {
  const TString a = "ab";
  const TString b = "CD";
  EXPECT_STREQ("abx", (a + "x").c_str());
  EXPECT_STREQ("xab", ("x" + a).c_str());
  EXPECT_STREQ("abCD", (a + b).c_str());
  EXPECT_STREQ("ab", (a + static_cast<const char*>(nullptr)).c_str());
  EXPECT_EQ(sharedEmpty(), (TString() + "").c_str());
  EXPECT_TRUE(a == "ab");
  EXPECT_TRUE(a != b);
  EXPECT_TRUE(b < a);  // strcmp order: 'C' < 'a'
  EXPECT_EQ(0, TString("aB").compareNoCase("Ab"));
  EXPECT_EQ(1, TString("hello").find('e'));
  EXPECT_EQ(2, TString("hello").find("ll"));
  // "lo" starts at index 3, so a search from 4 misses it.
  EXPECT_EQ(-1, TString("hello").find("lo", 4));
  EXPECT_EQ(3, TString("hello").reverseFind('l'));
  EXPECT_TRUE(TString("hello").startsWith("he"));
  EXPECT_TRUE(TString("hello").endsWith("llo"));
  // A suffix longer than the text must be refused before any bytes are compared, or the comparison
  // would start ahead of the text.
  EXPECT_FALSE(TString("lo").endsWith("hello"));
}

// Many threads copy, release and write copies of one string at once; the counts must end where
// they began and no buffer may be freed twice or early (the sanitizers watch).
TEST(TString, CountsStayRightUnderConcurrentCopiesAndReleases) {
  const TString shared = "a string shared by every thread";
  const TString empty;
  const int32_t emptyCount = empty.referenceCount();
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  // Each thread writes to its own slot, so the counters need no lock; they are read after the
  // joins.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      TString kept;
      for (int i = 0; i < kRounds; ++i) {
        TString copy = shared;
        TString second(copy);
        kept = second;
        TString blank;
        if (i % 3 == 0) {
          // The append parts this copy from a buffer whose count the other threads are changing at
          // the same moment.
          copy.append("!");
          if (strcmp(copy.c_str(), "a string shared by every thread!") != 0) ++failures[t];
        }
        if (i % 5 == 0) blank.append("x");
        if (strcmp(second.c_str(), shared.c_str()) != 0) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, failures[t]) << "thread " << t;
  // The threads' kept strings are gone after the joins, so only the original still refers to the
  // buffer.
  EXPECT_EQ(1, shared.referenceCount());
  EXPECT_EQ(emptyCount, empty.referenceCount());
}

}  // namespace
