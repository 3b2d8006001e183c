// The protocol client file system against a real wardend on loopback (the program of this build,
// started with a daemon user and the local helper's credentials, as the tests start it).
//   - Copy: 256 MiB (TESSALY_BENCH_ZVF_MIB to change it) from a local file to a file wardend writes:
//     copyFileBetween from the local disk to plain paths on the ticket road (blocks of 64 KiB, what the
//     copy uses for a storage that is no local disk), and the storage's own copyFile between two
//     handles with blocks of 64 KiB and 1 MiB; the reference is the same copy on CUnixFileSystem.
//     "peak MiB" is the most one copyFile of a block held (two frames of the block plus the block).
//   - statNode round trips per second from 1, 8 and 64 threads on one object, each thread on its own
//     connection; the reference is lstat through CUnixFileSystem on the same threads.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "filesystem/CUnixFileSystem.h"
#include "filesystem/filecopy.h"
#include "net/CSocket.h"
#include "protocol/CZvfFileSystem.h"
#include "tests/support/DaemonZvfWardend.h"

namespace {

int64_t copyBytes() {
  const char* mib = getenv("TESSALY_BENCH_ZVF_MIB");
  return static_cast<int64_t>(mib ? atoi(mib) : 256) << 20;
}

struct SWorld {
  testsupport::CZvfWardend wardend{WARDEND_PROGRAM};
  std::string folder;
};

// The running wardend and a folder holding the source file; made once, stopped at exit.
SWorld& world() {
  static SWorld* made = [] {
    auto* w = new SWorld();
    EErrorCode status;
    CSocket::initilization(status);
    std::string reason;
    if (status.isFailure() || !w->wardend.start(reason)) {
      fprintf(stderr, "cannot start wardend: %s\n", reason.c_str());
      abort();
    }
    std::string pattern = "/var/tmp/tessaly-zvf-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    w->folder = pattern;
    bench::writePatternFile(pattern + "/source", copyBytes(), 11);
    atexit([] {
      std::string command = "rm -rf '" + world().folder + "'";
      (void)system(command.c_str());
      world().wardend.stop();
    });
    return w;
  }();
  return *made;
}

// One whole copy through the storage's copyFile with the block size; answers the peak of one block.
int64_t copyByBlocks(CBaseFileSystem& fs, const TString& from, const TString& to, int32_t block) {
  EErrorCode status;
  int32_t in = -1, out = -1;
  fs.openFile(from, true, false, false, false, -1, in, status);
  bench::checkStatus(status, "open source");
  fs.openFile(to, false, true, false, false, -1, out, status);
  bench::checkStatus(status, "open target");
  bool end = false;
  int64_t peak = bench::peakMemoryOf([&] { fs.copyFile(in, out, block, end, status); });
  while (!end && status.isSuccess()) fs.copyFile(in, out, block, end, status);
  bench::checkStatus(status, "copyFile");
  fs.closeFile(out, false, status);
  fs.closeFile(in, false, status);
  bench::checkStatus(status, "close");
  return peak;
}

// {mode}: 0 copyFileBetween (64 KiB), 1 copyFile with 64 KiB, 2 copyFile with 1 MiB.
void BM_ZvfCopy(benchmark::State& state) {
  SWorld& w = world();
  const int mode = static_cast<int>(state.range(0));
  const TString source((w.folder + "/source").c_str());
  const TString target((w.folder + "/copy").c_str());
  const TString unixTarget((w.folder + "/unix-copy").c_str());
  CZvfFileSystem zvf;
  zvf.setup(CStorageLocation(w.folder.c_str()), "", "");
  CUnixFileSystem disk;
  disk.setup(CStorageLocation(w.folder.c_str()), "", "");
  const int32_t block = mode == 2 ? (1 << 20) : (64 << 10);
  int64_t peak = 0;
  auto copyOn = [&](CBaseFileSystem& fs, const TString& to) {
    if (mode == 0) {
      EErrorCode status;
      int64_t done = 0;
      bool end = false;
      copyFileBetween(&disk, &fs, source, to, {.m_overwrite = true, .m_endOfFile = &end, .m_bytesDone = &done}, status);
      bench::checkStatus(status, "copyFileBetween");
      if (done != copyBytes()) abort();
    } else {
      const int64_t one = copyByBlocks(fs, source, to, block);
      if (&fs == &zvf) peak = one;
    }
  };
  bench::SPairedTimes times;
  for (auto _ : state) {
    times.run([&] { copyOn(zvf, target); }, [&] { copyOn(disk, unixTarget); });
  }
  EErrorCode status;
  zvf.destroy(status);
  unlink(target.c_str());
  unlink(unixTarget.c_str());
  state.SetLabel(TString("%s, %d KiB blocks, %lld MiB", mode == 0 ? "copyFileBetween" : "copyFile", block >> 10,
                         static_cast<long long>(copyBytes() >> 20))
                     .c_str());
  bench::reportPair(state, times, static_cast<double>(copyBytes()), 0);
  if (mode != 0) bench::setFigure(state, "peak_MiB", static_cast<double>(peak) / (1 << 20));
}
BENCHMARK(BM_ZvfCopy)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// {threads}: statNode round trips per second on one object, each thread on its own connection. Each
// thread connects and logs in with a first statNode before the clock starts: round trips only.
void BM_ZvfStatNode(benchmark::State& state) {
  SWorld& w = world();
  const int threads = static_cast<int>(state.range(0));
  const int perThread = 500;
  CZvfFileSystem zvf;
  zvf.setup(CStorageLocation(w.folder.c_str()), "", "");
  CUnixFileSystem disk;
  disk.setup(CStorageLocation(w.folder.c_str()), "", "");
  const TString path((w.folder + "/source").c_str());
  auto statFrom = [&](CBaseFileSystem& fs) {
    std::latch ready(threads), go(1), done(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        EErrorCode status;
        SNode node;
        bool exists = false;
        fs.statNode(path, node, exists, status);
        bench::checkStatus(status, "statNode");
        ready.count_down();
        go.wait();
        for (int i = 0; i < perThread && status.isSuccess(); ++i) fs.statNode(path, node, exists, status);
        done.count_down();
        bench::checkStatus(status, "statNode");
        if (!exists) abort();
        fs.destroyThread(status);
      });
    }
    ready.wait();
    const auto started = std::chrono::steady_clock::now();
    go.count_down();
    done.wait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (auto& worker : workers) worker.join();
    return seconds;
  };
  bench::SPairedTimes times;
  for (auto _ : state) {
    times.subject += statFrom(zvf);
    times.reference += statFrom(disk);
    ++times.iterations;
  }
  EErrorCode status;
  zvf.destroy(status);
  const double calls = static_cast<double>(times.iterations) * threads * perThread;
  bench::setFigure(state, "stats_per_s", times.subject > 0 ? calls / times.subject : 0);
  bench::setFigure(state, "ref_stats_per_s", times.reference > 0 ? calls / times.reference : 0);
}
BENCHMARK(BM_ZvfStatNode)->Arg(1)->Arg(8)->Arg(64)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
