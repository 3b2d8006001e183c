/*
 * Supports the benchmarks with paired timing, throughput counters, a peak memory measurement,
 * reproducible test data and a curl launcher. A benchmark calls SPairedTimes::run in each
 * iteration and hands the accumulated sums to reportPair at the end, so the ratio comes from total
 * times and not from single iterations. Peak memory comes from jemalloc's per-thread counters when
 * they answer, else from the kernel's figures for the whole process. Setup failures abort the
 * program, while a memory figure that cannot be had is reported as -1.
 */
#include "bench/BenchSupport.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/EErrorCode.h"

extern char** environ;

namespace bench {

void checkStatus(const EErrorCode& status, const char* what) {
  if (status.isFailure()) {
    fprintf(stderr, "%s failed: %s\n", what, status.m_message.c_str());
    abort();
  }
}

double secondsOf(const std::function<void()>& run) {
  auto start = std::chrono::steady_clock::now();
  run();
  auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(end - start).count();
}

double SPairedTimes::run(const std::function<void()>& subjectRun, const std::function<void()>& referenceRun) {
  double s = 0;
  if (iterations % 2 == 0) {
    reference += secondsOf(referenceRun);
    s = secondsOf(subjectRun);
  } else {
    s = secondsOf(subjectRun);
    reference += secondsOf(referenceRun);
  }
  subject += s;
  ++iterations;
  return s;
}

void setFigure(benchmark::State& state, const char* name, double value) {
  state.counters[name] = benchmark::Counter(value, benchmark::Counter::kDefaults, benchmark::Counter::kIs1000);
}

void reportPair(benchmark::State& state, const SPairedTimes& times, double bytes, double goal) {
  // Guards the divisions below; a run without usable times sets none of the counters, the goal
  // included.
  if (times.iterations == 0 || times.subject <= 0 || times.reference <= 0) return;
  double total = bytes * static_cast<double>(times.iterations);
  // For 100 MB per iteration, 10 iterations, 2 s for the subject and 1.6 s for the reference, the
  // rates are 500 and 625 MB/s and the ratio is 0.8.
  double subjectRate = total / times.subject / 1e6;
  double referenceRate = total / times.reference / 1e6;
  setFigure(state, "MBps", subjectRate);
  setFigure(state, "ref_MBps", referenceRate);
  setFigure(state, "ratio", subjectRate / referenceRate);
  setFigure(state, "goal", goal);
}

namespace {

// A "VmXXX:   1234 kB" line of /proc/self/status, in bytes; -1 when missing.
int64_t statusBytes(const char* key) {
  FILE* f = fopen("/proc/self/status", "re");
  if (!f) return -1;
  char line[256];
  int64_t result = -1;
  size_t keyLength = strlen(key);
  while (fgets(line, sizeof line, f)) {
    // The colon test demands the whole key, so a longer name with the same beginning does not
    // match.
    if (strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') {
      long long kb = 0;
      if (sscanf(line + keyLength + 1, "%lld", &kb) == 1) result = kb * 1024;
      break;
    }
  }
  fclose(f);
  return result;
}

bool resetPeak() {
  int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, "5", 1) == 1;
  close(fd);
  return ok;
}

}  // namespace

namespace {

// The allocator's control entry when the process allocates through jemalloc, else null.
using TMallctl = int (*)(const char*, void*, size_t*, void*, size_t);
TMallctl allocatorControl() {
  // Looked up by name at run time, so the program links without jemalloc; the static keeps the
  // answer, null included.
  static TMallctl control = reinterpret_cast<TMallctl>(dlsym(RTLD_DEFAULT, "mallctl"));
  return control;
}

}  // namespace

int64_t peakMemoryOf(const std::function<void()>& run) {
  // With jemalloc: the calling thread's peak of allocated minus freed bytes during the call.
  if (TMallctl control = allocatorControl()) {
    // A refused reset falls through before `run` was called, so each path calls it exactly once.
    if (control("thread.peak.reset", nullptr, nullptr, nullptr, 0) == 0) {
      run();
      uint64_t peak = 0;
      size_t size = sizeof peak;
      if (control("thread.peak.read", &peak, &size, nullptr, 0) == 0) return static_cast<int64_t>(peak);
      return -1;
    }
  }
  // Otherwise the growth of the resident set, which misses memory the allocator already held.
  if (!resetPeak()) {
    run();
    return -1;
  }
  // Read after the reset and before the call: 100 MiB here and a high-water mark of 130 MiB give
  // 30 MiB.
  int64_t before = statusBytes("VmRSS");
  run();
  int64_t peak = statusBytes("VmHWM");
  if (before < 0 || peak < 0) return -1;
  return peak > before ? peak - before : 0;
}

std::string patternBytes(size_t length, uint32_t seed) {
  std::string bytes(length, '\0');
  // The 32-bit seed cannot clear the constant's upper half, so the state is never zero, a value
  // the shifts below could not leave.
  uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  for (size_t i = 0; i < length; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    bytes[i] = static_cast<char>(x >> 24);
  }
  return bytes;
}

void writePatternFile(const std::string& path, int64_t length, uint32_t seed) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) abort();
  std::string block = patternBytes(4 << 20, seed);
  for (int64_t written = 0; written < length; written += static_cast<int64_t>(block.size())) {
    // Blocks are 2^22 bytes, so the shift gives the block's index: at offset 8388608 it is 2. Only
    // the low eight bits are kept.
    block[0] = static_cast<char>(written >> 22);
    const size_t n = std::min<int64_t>(static_cast<int64_t>(block.size()), length - written);
    if (write(fd, block.data(), n) != static_cast<ssize_t>(n)) abort();
  }
  close(fd);
}

}  // namespace bench

void bench::runCurl(const std::string& caCertificate, std::vector<std::string> arguments) {
  // Must come before the pointers are collected, since argv points into these strings.
  arguments.insert(arguments.begin(), {"curl", "-s", "-S", "-f", "--cacert", caCertificate});
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid;
  int status = 0;
  // The exit status is examined only after a successful wait; death by a signal counts as failure
  // too.
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) != pid ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "curl failed\n");
    abort();
  }
}
