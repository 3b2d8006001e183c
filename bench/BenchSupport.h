// Shared pieces of the benchmarks: paired timing of a measured operation against its reference,
// the counters every benchmark reports, and the peak memory of one operation.
//
// Every benchmark times its subject and the reference it is compared with in the same run, taking
// turns within each iteration so that a change of machine load or clock speed hits both alike.
// Counters (read by scripts/run-benchmarks from the JSON output):
//   "MBps"      the subject's throughput in MB/s (10^6 bytes)
//   "ref_MBps"  the reference's throughput
//   "ratio"     MBps / ref_MBps
//   "goal"      the lowest acceptable ratio (0 when the benchmark has no ratio goal)
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class EErrorCode;

namespace bench {

// Ends the benchmark program when `status` is a failure, printing "<what> failed: <message>" on
// standard error; a benchmark of a failed step would measure nothing.
void checkStatus(const EErrorCode& status, const char* what);

// Seconds one call of the function takes on the steady clock.
double secondsOf(const std::function<void()>& run);

// Accumulated seconds of a subject and its reference over a benchmark's iterations.
struct SPairedTimes {
  double subject = 0;
  double reference = 0;
  int64_t iterations = 0;

  // Runs reference and subject once each, alternating which goes first, and adds their times.
  // Answers the subject's seconds (for State::SetIterationTime).
  double run(const std::function<void()>& subject, const std::function<void()>& reference);
};

// Sets the throughput counters for `bytes` handled per iteration by both sides.
void reportPair(benchmark::State& state, const SPairedTimes& times, double bytes, double goal);

// Adds a counter printed as it is (no rate, no averaging).
void setFigure(benchmark::State& state, const char* name, double value);

// The most memory the function held at once, in bytes: with jemalloc, the calling thread's peak of
// allocated minus freed bytes; otherwise the growth of the resident set (VmHWM, reset before the
// call through /proc/self/clear_refs, minus the resident size before it). -1 when neither works.
int64_t peakMemoryOf(const std::function<void()>& run);

// Runs curl with "-s -S -f --cacert <caCertificate>" and the arguments (the reference side of the
// transfer benchmarks); aborts when it fails.
void runCurl(const std::string& caCertificate, std::vector<std::string> arguments);

// A buffer of pseudo-random bytes (deterministic, not for keys).
std::string patternBytes(size_t length, uint32_t seed);

// Writes a file of `length` pattern bytes (4 MiB blocks of patternBytes, each block's first byte its
// number) at `path`, mode 0600; aborts when it cannot.
void writePatternFile(const std::string& path, int64_t length, uint32_t seed);

}  // namespace bench
