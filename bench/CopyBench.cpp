// copyFileBetween between two folders of the local disk, hashing what it reads as a backup does (the
// SHA-256 engine in worker mode), against `cp` of the same file on the same disk; then the same
// without hashing, to show the copy path alone. Warm cache: the
// source is in the page cache. Cold cache: the page cache is dropped before every copy of either
// side (needs root; without it the benchmark says so and is skipped).
//
// The file lives in TESSALY_BENCH_FOLDER when set, else in /var/tmp (a disk, not a memory file
// system); 1 GiB by default, TESSALY_BENCH_COPY_MIB to change it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench/BenchSupport.h"
#include "filesystem/CLocalFileSystem.h"
#include "filesystem/filecopy.h"
#include "foundation/CCalculate.h"

namespace {

int64_t copyBytes() {
  const char* mib = getenv("TESSALY_BENCH_COPY_MIB");
  return static_cast<int64_t>(mib ? atoi(mib) : 1024) << 20;
}

// The folder with the source file, made once and removed at exit.
const std::string& folder() {
  static std::string path = [] {
    const char* base = getenv("TESSALY_BENCH_FOLDER");
    std::string pattern = std::string(base ? base : "/var/tmp") + "/tessaly-copy-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    std::string source = pattern + "/source";
    int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) abort();
    std::string block = bench::patternBytes(4 << 20, 7);
    for (int64_t written = 0; written < copyBytes(); written += static_cast<int64_t>(block.size())) {
      block[0] = static_cast<char>(written >> 22);  // no two blocks alike
      if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) abort();
    }
    fsync(fd);
    close(fd);
    static std::string removeAtExit = pattern;
    atexit([] { std::string command = "rm -rf '" + removeAtExit + "'"; (void)system(command.c_str()); });
    return pattern;
  }();
  return path;
}

bool dropCaches() {
  sync();
  int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, "3", 1) == 1;
  close(fd);
  return ok;
}

// cp as a child started without copying this process's page tables (posix_spawn), so that the
// parent's buffers are not made copy-on-write by it.
void runCp(const std::string& from, const std::string& to) {
  std::string reflink = "--reflink=never";
  char* argv[] = {const_cast<char*>("cp"), reflink.data(), const_cast<char*>(from.c_str()),
                  const_cast<char*>(to.c_str()), nullptr};
  pid_t child = -1;
  if (posix_spawnp(&child, "cp", nullptr, nullptr, argv, environ) != 0) abort();
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) abort();
}

void BM_CopyFileBetween(benchmark::State& state) {
  const bool cold = state.range(0) != 0;
  const std::string source = folder() + "/source";
  const std::string target = folder() + "/copy";
  const std::string cpTarget = folder() + "/cp-copy";
  if (cold && !dropCaches()) {
    state.SkipWithError("cold cache needs root (cannot write /proc/sys/vm/drop_caches)");
    return;
  }
  CLocalFileSystem disk(nullptr);
  disk.setup(CStorageLocation(folder().c_str()), TString(), TString());
  const bool hashing = state.range(1) != 0;
  CCalculate engine;
  EErrorCode status;
  engine.startThreads(status);
  auto prepare = [&](const std::string& stale) {
    unlink(stale.c_str());
    if (cold) dropCaches();
    else sync();
  };
  auto ours = [&] {
    SSha256 hash;
    hash.m_mode = hashing ? 1 : 0;
    EErrorCode result;
    int64_t done = 0;
    bool end = false;
    copyFileBetween(&disk, &disk, TString(source.c_str()), TString(target.c_str()),
                    {.m_overwrite = true,
                     .m_endOfFile = &end,
                     .m_bytesDone = &done,
                     .m_hash = hashing ? &hash : nullptr,
                     .m_calculator = &engine},
                    result);
    array<TString>* digests = nullptr;
    hash.finish(digests, result);
    if (result.isFailure() || done != copyBytes()) {
      fprintf(stderr, "copy failed: %s\n", result.m_message.c_str());
      abort();
    }
  };
  if (!cold) {
    // The source into the page cache.
    runCp(source, cpTarget);
  }
  bench::SPairedTimes times;
  for (auto _ : state) {
    // Each side starts from the same state: no copy of its own, the cache as the variant wants it.
    state.PauseTiming();
    prepare(target);
    state.ResumeTiming();
    double ourSeconds = bench::secondsOf(ours);
    state.PauseTiming();
    prepare(cpTarget);
    state.ResumeTiming();
    double cpSeconds = bench::secondsOf([&] { runCp(source, cpTarget); });
    times.subject += ourSeconds;
    times.reference += cpSeconds;
    ++times.iterations;
    state.SetIterationTime(ourSeconds);
  }
  engine.stopThreads(status);
  unlink(target.c_str());
  unlink(cpTarget.c_str());
  state.SetLabel(TString("%s cache, %lld MiB, hashing %s", cold ? "cold" : "warm",
                         static_cast<long long>(copyBytes() >> 20), hashing ? "on" : "off").c_str());
  bench::reportPair(state, times, static_cast<double>(copyBytes()), hashing ? 0.8 : 0);
}
// {cold cache, hashing}: the copies a backup makes, then the copy path alone.
BENCHMARK(BM_CopyFileBetween)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
