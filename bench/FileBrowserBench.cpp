// The file browser's model on one folder of 100,000 files: the listing from its post until its first
// batch of 1000 was read (first_batch_ms) and until the whole folder is in the model and sorted for
// the view (MBps counts entries as bytes: entries per microsecond); the memory the model keeps per
// node (bytes_per_node, resident growth); relisting after 1% of the names changed; a filter change
// and the view it rebuilds. The reference reads the same folder with readdir and lstat.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/shell/CDPFileSystem.h"
#include "app/shell/CGuiCommand.h"
#include "app/shell/CGuiWorker.h"
#include "app/shell/IOwnerView.h"
#include "bench/BenchSupport.h"
#include "filesystem/CUnixFileSystem.h"
#include "foundation/CTyEvent.h"
#include "foundation/mainthreadwork.h"

namespace {

constexpr int kEntries = 100000;

const std::string& folder() {
  static std::string path = [] {
    const char* base = getenv("TESSALY_BENCH_FOLDER");
    std::string pattern = std::string(base ? base : "/var/tmp") + "/tessaly-browser-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    static std::string removeAtExit = pattern;
    atexit([] { std::string command = "rm -rf '" + removeAtExit + "'"; (void)system(command.c_str()); });
    for (int i = 0; i < kEntries; ++i) {
      char name[64];
      snprintf(name, sizeof name, "/Document %06d.txt", i);
      int fd = open((pattern + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd < 0) abort();
      close(fd);
    }
    return pattern;
  }();
  return path;
}

// The Unix file system, noting when the first batch of a listing was read.
class CTimedFileSystem : public CUnixFileSystem {
 public:
  void listFolderStat(const int32_t& handle, const TString& folderPath, int32_t requestSize, list<SNameNode>& items,
                      bool& finished, EErrorCode& status) override {
    CUnixFileSystem::listFolderStat(handle, folderPath, requestSize, items, finished, status);
    if (m_firstBatch.load() == 0) m_firstBatch = std::chrono::steady_clock::now().time_since_epoch().count();
  }
  std::atomic<int64_t> m_firstBatch{0};
};

// The owner: hands finished commands to the worker; nothing is drawn.
class CBenchOwner : public IOwnerView {
 public:
  void commandReady(IAsyncGuiCommand* command) override { m_worker->commandReady(command); }
  CGuiWorker* m_worker = nullptr;
};

// A model with its worker, the main thread served by this thread.
struct SBrowser {
  SBrowser() {
    m_command.owner = &m_owner;
    m_owner.m_worker = &m_worker;
    m_model.m_worker = &m_worker;
    m_model.m_command = &m_command;
    m_fileSystem = new CTimedFileSystem;
    m_model.m_fileSystem = CAutoRefPtr<CBaseFileSystem>(m_fileSystem);
    m_model.m_rootPath = TString(folder().c_str());
    setMainThreadWaker([this] { m_wake.set(); });
    m_worker.start();
  }
  ~SBrowser() { setMainThreadWaker(nullptr); }
  // Serves the main thread's work until no listing is pending.
  void settle() {
    while (m_model.m_pendingListings > 0) {
      m_wake.wait(60);
      runMainThreadWork();
    }
  }
  CDPFileSystemNode* top() {
    m_model.children(nullptr);
    settle();
    return m_model.m_rootView.front();
  }

  CTyEvent m_wake;
  CGuiCommand m_command;
  CBenchOwner m_owner;
  CGuiWorker m_worker{&m_command};
  CDPFileSystem m_model;
  CTimedFileSystem* m_fileSystem;
};

int64_t residentBytes() {
  long pages = 0, resident = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  if (!statm) return -1;
  const int read = fscanf(statm, "%ld %ld", &pages, &resident);
  fclose(statm);
  return read == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

void readReference() {
  DIR* dir = opendir(folder().c_str());
  if (!dir) abort();
  int fd = dirfd(dir);
  int64_t count = 0;
  while (dirent* entry = readdir(dir)) {
    struct stat st;
    if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) ++count;
  }
  closedir(dir);
  benchmark::DoNotOptimize(count);
}

void BM_ListFolder(benchmark::State& state) {
  bench::SPairedTimes times;
  double firstBatch = 0;
  int64_t bytesPerNode = 0;
  for (auto _ : state) {
    double seconds = times.run(
        [&] {
          SBrowser browser;
          CDPFileSystemNode* top = browser.top();
          const int64_t before = residentBytes();
          const auto start = std::chrono::steady_clock::now();
          browser.m_fileSystem->m_firstBatch = 0;
          browser.m_model.children(top);
          browser.settle();
          const size_t rows = browser.m_model.children(top).size();
          if (rows != static_cast<size_t>(kEntries)) abort();
          firstBatch += (browser.m_fileSystem->m_firstBatch.load() - start.time_since_epoch().count()) / 1e6;
          const int64_t after = residentBytes();
          if (before >= 0 && after >= 0) bytesPerNode = (after - before) / kEntries;
        },
        readReference);
    state.SetIterationTime(seconds);
  }
  bench::reportPair(state, times, kEntries, 0);
  bench::setFigure(state, "first_batch_ms", firstBatch / static_cast<double>(times.iterations));
  bench::setFigure(state, "bytes_per_node", static_cast<double>(bytesPerNode));
}
BENCHMARK(BM_ListFolder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// 1% of the names changed (renamed away and back between iterations), then the folder relisted.
void BM_RelistAfterOnePercent(benchmark::State& state) {
  SBrowser browser;
  CDPFileSystemNode* top = browser.top();
  browser.m_model.children(top);
  browser.settle();
  browser.m_model.children(top);
  bool renamed = false;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kEntries; i += 100) {
      char from[64], to[64];
      snprintf(from, sizeof from, "/Document %06d.txt", i);
      snprintf(to, sizeof to, "/Changed %06d.txt", i);
      const std::string a = folder() + (renamed ? to : from), b = folder() + (renamed ? from : to);
      if (rename(a.c_str(), b.c_str()) != 0) abort();
    }
    renamed = !renamed;
    state.ResumeTiming();
    browser.m_model.relistFolder(TString(), top);
    browser.settle();
    benchmark::DoNotOptimize(browser.m_model.children(top).size());
  }
  if (renamed) {
    for (int i = 0; i < kEntries; i += 100) {
      char from[64], to[64];
      snprintf(from, sizeof from, "/Changed %06d.txt", i);
      snprintf(to, sizeof to, "/Document %06d.txt", i);
      (void)rename((folder() + from).c_str(), (folder() + to).c_str());
    }
  }
}
BENCHMARK(BM_RelistAfterOnePercent)->Unit(benchmark::kMillisecond)->Iterations(3);

// A filter change and the view it rebuilds (the filter alternates, so every iteration changes it).
void BM_SetFilter(benchmark::State& state) {
  SBrowser browser;
  CDPFileSystemNode* top = browser.top();
  browser.m_model.children(top);
  browser.settle();
  bool odd = false;
  for (auto _ : state) {
    browser.m_model.setFilter(TString(odd ? "doc" : "0001"), false, false);
    odd = !odd;
    benchmark::DoNotOptimize(browser.m_model.children(top).size());
  }
}
BENCHMARK(BM_SetFilter)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
