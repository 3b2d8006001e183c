/*
 * Checks that a log feedback creates its file with the first line, names it by clock time and
 * given name, and writes lines whether their first argument is 0 or 3.
 */
#include "engine/kit/CLogFeedback.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/FakeClock.h"
#include "tests/support/TempFolder.h"

namespace {

TEST(CLogFeedback, LinesGoIntoItsOwnLogAndNothingElseChanges) {
  testsupport::CRedirectedSystem system;
  testsupport::CFakeClock clock(1700000100);
  const TString name("check");
  CLogFeedback feedback(&name);
  // Until a line is written, the path field holds this placeholder.
  EXPECT_STREQ("logs have not been created", feedback.m_log.m_path.c_str());
  feedback.messagef(0, "first %i", 1);
  feedback.messagef(3, "second");
  std::string bytes;
  ASSERT_TRUE(testsupport::readFileBytes(system.home() + "/Library/Logs/Quorvel/1700000100-check.log", bytes));
  EXPECT_EQ("first 1\nsecond\n", bytes);
  EErrorCode status;
  EXPECT_FALSE(feedback.checkStop(status));
}

}  // namespace
