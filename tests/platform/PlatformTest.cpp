/*
 * Checks how fixed paths, temporary file templates and port numbers are mapped through environment
 * variables, and that thread ids and the monotonic clock behave as callers need. The tests change
 * the environment and expect the very next call to follow it, so the helpers must read it anew on
 * each call. The environment belongs to the whole process, so what one test sets must not reach
 * the next.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <thread>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/threadid.h"
#include "tests/support/TempFolder.h"

using namespace platform;

TEST(FixedPaths, RedirectedIntoRootAndHome) {
  testsupport::CRedirectedSystem system;
  struct { const char* fixed; std::string expected; } cases[] = {
      {"/Users/Shared/tessaly", system.root() + "/Users/Shared/tessaly"},
      {"/var/log/wardend.log", system.root() + "/var/log/wardend.log"},
      {"~/Library/Application Support/tessaly", system.home() + "/Library/Application Support/tessaly"},
      {"~", system.home()},
      {"relative/name", "relative/name"},
  };
  for (auto& c : cases) EXPECT_EQ(resolveFixedPath(c.fixed), c.expected) << c.fixed;
}

TEST(FixedPaths, UnsetRootLeavesAbsolutePathAndHomeFallsBackToAccount) {
  testsupport::CRedirectedSystem system;
  unsetenv("TESSALY_ROOT");
  EXPECT_EQ(resolveFixedPath("/Users/Shared/tessaly"), "/Users/Shared/tessaly");
  unsetenv("HOME");
  EXPECT_FALSE(homeFolder().empty());
  EXPECT_EQ(homeFolder()[0], '/');
}

TEST(FixedPaths, TemporaryTemplatesFollowTmpdir) {
  const char* saved = getenv("TMPDIR");
  // The text is copied first, because changing the environment may invalidate the pointer getenv
  // returned.
  const std::string kept = saved ? saved : "";
  unsetenv("TMPDIR");
  EXPECT_EQ(temporaryTemplate("/tmp/uploadzipXXXXX"), "/tmp/uploadzipXXXXX");
  setenv("TMPDIR", "/var/scratch/", 1);
  // The slash ending TMPDIR is not doubled in the result.
  EXPECT_EQ(temporaryTemplate("/tmp/uploadzipXXXXX"), "/var/scratch/uploadzipXXXXX");
  // Only a whole "/tmp/" folder is replaced, not a name that merely begins with it.
  EXPECT_EQ(temporaryTemplate("/tmpfolder/aXXXXXX"), "/tmpfolder/aXXXXXX");
  EXPECT_EQ(temporaryTemplate("relative.XXXXXX"), "relative.XXXXXX");
  if (saved) setenv("TMPDIR", kept.c_str(), 1);
  else unsetenv("TMPDIR");
}

TEST(FixedPorts, MovedByEnvironmentOnlyWhenValid) {
  unsetenv("TESSALY_PORT_5642");
  EXPECT_EQ(fixedPort(5642), 5642);
  setenv("TESSALY_PORT_5642", "15642", 1);
  EXPECT_EQ(fixedPort(5642), 15642);
  // Zero and 70000 lie outside the port range, the others are not plain numbers; each leaves the
  // port at 5642.
  for (const char* bad : {"0", "70000", "12a", "-5"}) {
    setenv("TESSALY_PORT_5642", bad, 1);
    EXPECT_EQ(fixedPort(5642), 5642) << bad;
  }
  unsetenv("TESSALY_PORT_5642");
}

TEST(ThreadId, DistinctPerThreadAndNeverMinusOne) {
  int32_t mine = currentThreadId();
  int32_t other = 0;
  std::thread([&] { other = currentThreadId(); }).join();
  EXPECT_NE(mine, -1);
  EXPECT_NE(mine, other);
  EXPECT_EQ(mine, currentThreadId());
}

TEST(MonotonicClock, NeverGoesBack) {
  int64_t previous = monotonicNanosecondsSinceStart();
  EXPECT_GE(previous, 0);
  for (int i = 0; i < 1000; ++i) {
    int64_t now = monotonicNanosecondsSinceStart();
    ASSERT_GE(now, previous);
    previous = now;
  }
}
