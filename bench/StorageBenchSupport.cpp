/*
 * Gives the storage copy benchmarks their set-up, their checked copy and their measured row. A
 * benchmark first gets its size and source folder, then passes runCopyRow a subject, which
 * upOrDown can build on copyWholeFile, and a reference to time beside it. The source folder's path
 * is kept in a process-wide string until the exit handler removes the folder.
 */
#include "bench/StorageBenchSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bench/BenchSupport.h"
#include "filesystem/filecopy.h"
#include "net/rootcertificates.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCertificateAuthority.h"

namespace bench {

int64_t copyBytesFrom(const char* variable) {
  const char* mib = getenv(variable);
  // The cast comes before the shift, so 4096 MiB gives 4294967296 bytes instead of overflowing an
  // int. Text that is no number gives 0.
  return static_cast<int64_t>(mib ? atoi(mib) : 256) << 20;
}

void trustTestAuthority(const std::string& root) {
  const testsupport::STestCertificates& certificates = testsupport::testCertificates();
  if (!certificates.ok) {
    fprintf(stderr, "no test certificate: %s\n", certificates.error.c_str());
    abort();
  }
  setenv("TESSALY_ROOT", root.c_str(), 1);
  const std::string trust = root + "/Users/Shared/tessaly";
  if (system(("mkdir -p '" + trust + "'").c_str()) != 0) abort();
  testsupport::writeFileBytes(trust + "/rootCerts.pem",
                              std::string(builtInRootCertificates(), builtInRootCertificatesSize()) + certificates.caPem);
}

namespace {
std::string& madeFolder() {
  // Never deleted, so the string is still valid when the exit handler reads it.
  static std::string* folder = new std::string();
  return *folder;
}
}  // namespace

std::string makeSourceFolder(const std::string& prefix, int64_t bytes, uint32_t seed) {
  std::string pattern = prefix + "-XXXXXX";
  // mkdtemp replaces the X's in place, so from here on pattern is the real folder name.
  if (!mkdtemp(pattern.data())) abort();
  writePatternFile(pattern + "/source", bytes, seed);
  madeFolder() = pattern;
  // atexit takes a plain function without captures, which is why the path goes through
  // madeFolder().
  atexit([] { (void)system(("rm -rf '" + madeFolder() + "'").c_str()); });
  return pattern;
}

double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The second field is the program name in parentheses and may itself hold spaces or parentheses,
  // so counting starts after the last one, at field 3.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = atof(field.c_str());
    if (i == 15) {
      stime = atof(field.c_str());
      break;
    }
  }
  // Both fields count clock ticks: 250 and 50 at 100 ticks a second give 3 seconds.
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void copyWholeFile(CBaseFileSystem* from, CBaseFileSystem* to, const TString& fromPath, const TString& toPath,
                   int64_t bytes) {
  EErrorCode copied;
  int64_t done = 0;
  bool end = false;
  copyFileBetween(from, to, fromPath, toPath, {.m_overwrite = true, .m_endOfFile = &end, .m_bytesDone = &done}, copied);
  checkStatus(copied, "copyFileBetween");
  if (done != bytes) abort();
}

std::function<void()> upOrDown(bool download, CBaseFileSystem& storage, CBaseFileSystem& disk, const TString& source,
                               const TString& stored, const TString& fetched, int64_t bytes) {
  // The paths are copied because the closure outlives this call; the two file systems are only
  // referenced and must outlive it.
  return [=, &storage, &disk] {
    if (download)
      copyWholeFile(&storage, &disk, stored, fetched, bytes);
    else
      copyWholeFile(&disk, &storage, source, stored, bytes);
  };
}

void runCopyRow(benchmark::State& state, int64_t bytes, pid_t server, const std::function<void()>& subject,
                const std::function<void()>& reference, const std::function<void()>& prepare) {
  int64_t peak = 0;
  double serverCpu = 0;
  SPairedTimes times;
  for (auto _ : state) {
    // Calling an empty std::function would throw.
    if (prepare) prepare();
    times.run(
        [&] {
          // Read inside the subject, so the server's work for the reference is not counted. Each
          // run overwrites both figures, and the last one is reported.
          const double before = server > 0 ? cpuSeconds(server) : 0;
          peak = peakMemoryOf(subject);
          if (server > 0) serverCpu = cpuSeconds(server) - before;
        },
        reference);
  }
  reportPair(state, times, static_cast<double>(bytes), 0);
  setFigure(state, "peak_MiB", static_cast<double>(peak) / (1 << 20));
  if (server > 0) setFigure(state, "proxy_cpu_s", serverCpu);
}

}  // namespace bench
