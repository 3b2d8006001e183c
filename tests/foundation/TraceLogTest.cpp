/*
 * Checks what the trace log prints by capturing standard output around the calls and matching it
 * against whole-line patterns. Levels above zero must print nothing, while zero and below print
 * thread id, seconds and text. A CLogScope writes one line when it is made and one when it is
 * destroyed, so its tests use inner blocks to end it before the capture is read.
 */
#include "foundation/tracelog.h"

#include <gtest/gtest.h>

#include <cstdint>
// GCC 12 reports a "may be used uninitialized" inside <regex> itself at -O1 with the sanitizers: a
// known false alarm of the library's code, silenced for its lines only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <string>
#include <thread>

#include "foundation/EErrorCode.h"
#include "platform/clock.h"
#include "platform/threadid.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// A "%s" argument that would crash if anything formatted it.
const char* const kNeverRead = reinterpret_cast<const char*>(static_cast<uintptr_t>(16));

TEST(TraceLog, LevelsAboveZeroWriteAndFormatNothing) {
  CaptureStdout();
  logMessage(9, "%s", kNeverRead);
  logMessage(1, "%s %d", kNeverRead, 3);
  logLine(7, "not written");
  {
    EErrorCode status;
    // The failed status is visible to the scope's destructor, and even so a level above zero keeps
    // both lines away.
    CLogScope scope(5, "operation", "%s", &status, kNeverRead);
    status.setFailure("failed");
  }
  EXPECT_EQ("", GetCapturedStdout());
}

TEST(TraceLog, LevelZeroWritesThreadSecondsAndText) {
  // Taken before and after the calls, so the printed second must fall between the two even if a
  // second boundary passes meanwhile.
  const int64_t before = platform::monotonicNanosecondsSinceStart() / 1000000000LL;
  CaptureStdout();
  logMessage(0, "copied %d of %s", 3, "files");
  logLine(-4, "plain line");
  const std::string out = GetCapturedStdout();
  const int64_t after = platform::monotonicNanosecondsSinceStart() / 1000000000LL;

  std::smatch m;
  const std::regex twoLines("(-?\\d+) (\\d+) - copied 3 of files\n(-?\\d+) (\\d+) - plain line\n");
  ASSERT_TRUE(std::regex_match(out, m, twoLines)) << out;
  EXPECT_EQ(std::to_string(platform::currentThreadId()), m[1].str());
  EXPECT_EQ(m[1].str(), m[3].str());
  const long long seconds = std::stoll(m[2].str());
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
}

TEST(TraceLog, LinesFromTwoThreadsStayWholeAndCarryTheirThread) {
  int32_t ids[2] = {0, 0};
  CaptureStdout();
  std::thread first([&] {
    ids[0] = platform::currentThreadId();
    for (int i = 0; i < 50; ++i) logMessage(0, "first %d", i);
  });
  std::thread second([&] {
    ids[1] = platform::currentThreadId();
    for (int i = 0; i < 50; ++i) logMessage(0, "second %d", i);
  });
  // Both joins come before the capture and ids are read: after them no line is still being written
  // and the threads' writes to ids are visible here.
  first.join();
  second.join();
  const std::string out = GetCapturedStdout();

  const std::regex line("(-?\\d+) \\d+ - (first|second) \\d+");
  int counts[2] = {0, 0};
  size_t start = 0;
  while (start < out.size()) {
    const size_t end = out.find('\n', start);
    // Must stop the test: with npos, end + 1 would wrap to 0 and the loop would start over without
    // end.
    ASSERT_NE(std::string::npos, end) << "unterminated line";
    const std::string text = out.substr(start, end - start);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    const int which = m[2].str() == "first" ? 0 : 1;
    EXPECT_EQ(std::to_string(ids[which]), m[1].str());
    ++counts[which];
    start = end + 1;
  }
  EXPECT_EQ(50, counts[0]);
  EXPECT_EQ(50, counts[1]);
}

TEST(TraceLog, ScopeTracesEntryAndResult) {
  CaptureStdout();
  {
    EErrorCode status;
    // Declared after status and so destroyed before it, which lets the destructor read the failure
    // set in between.
    CLogScope scope(0, "statNode", "path %s", &status, "/a/b");
    status.setFailure("cannot stat node, no such file");
  }
  {
    EErrorCode status;
    CLogScope scope(0, "openFile", "path %s", &status, "/c");
  }
  const std::string out = GetCapturedStdout();
  const std::regex expected(
      "-?\\d+ \\d+ - statNode path /a/b\n"
      "-?\\d+ \\d+ - statNode error cannot stat node, no such file code 2\n"
      "-?\\d+ \\d+ - openFile path /c\n"
      "-?\\d+ \\d+ - openFile return OK\n");
  // regex_match has to cover the whole output, so an extra, missing or reordered line fails.
  EXPECT_TRUE(std::regex_match(out, expected)) << out;
}

}  // namespace
