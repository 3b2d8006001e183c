// Runs a piece of a test in a forked child, for cases that change process-wide limits.
#pragma once

namespace testsupport {

// Forks; the child drops to the account "nobody" when it runs as root, lowers its process limit
// (RLIMIT_NPROC) to 1 so that no further thread can be created, runs body and exits with 0 when
// body answered true. Answers true when the child exited with 0. body may only use what a freshly
// forked single-thread child may use (no gtest assertions: answer false instead).
bool runInChildWithoutNewThreads(bool (*body)());

}  // namespace testsupport
