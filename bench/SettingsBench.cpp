// Settings and record files: a record of about 20 MiB written and read through the settings-file
// frame (digest, optional compression, optional counter-mode encryption) and a local file system,
// against writing and reading the same field stream as a plain file with POSIX calls (no frame).
// "growth" is the time for the 20 MiB record over the time for a record of a tenth of the entries;
// "peak_MiB" the most memory one write or read held.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench/BenchSupport.h"
#include "filesystem/CLocalFileSystem.h"
#include "filesystem/TSettingsFile.h"
#include "foundation/CCalculate.h"

namespace {

// A record of many entries of path-like text, as the storage's records hold.
struct SBigRecord {
  int32_t count = 0;
  TStringArray entries;

  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('c', count);
    visit('e', entries);
  }
};

SBigRecord makeRecord(int n) {
  SBigRecord record;
  record.count = n;
  for (int i = 0; i < n; ++i) {
    record.entries.add(TString("Users/someone/Documents/Projects/Project %05d/Chapter %03d/draft %06d.txt|%lld|%d|"
                               "1c3f9a%08x7e0b42d5",
                               i / 100, i % 100, i, static_cast<long long>(i) * 7919, 1700000000 + i, i * 2654435761u));
  }
  return record;
}

// Entries in the large record: the stream comes to a little under 20 MiB (the frame limit).
constexpr int kEntries = 153000;

const std::string& folder() {
  static std::string path = [] {
    const char* base = getenv("TESSALY_BENCH_FOLDER");
    std::string pattern = std::string(base ? base : "/var/tmp") + "/tessaly-settings-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    static std::string removeAtExit = pattern;
    atexit([] { std::string command = "rm -rf '" + removeAtExit + "'"; (void)system(command.c_str()); });
    return pattern;
  }();
  return path;
}

TString streamOf(SBigRecord& record) {
  TString stream;
  size_t length = sizeOfFields(record);
  char* out = stream.prepareWrite(static_cast<int32_t>(length));
  writeFields(record, reinterpret_cast<uint8_t*>(out));
  stream.finishWrite(static_cast<int32_t>(length));
  return stream;
}

void plainWrite(const std::string& path, const TString& stream) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, stream.data(), static_cast<size_t>(stream.length())) != stream.length()) abort();
  close(fd);
}

void plainRead(const std::string& path, int32_t length) {
  std::string bytes(static_cast<size_t>(length), '\0');
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(length)) abort();
  close(fd);
  benchmark::DoNotOptimize(bytes.data());
}

enum EVariant { plain_frame, compressed_frame, encrypted_frame };

void BM_SettingsFrame(benchmark::State& state) {
  const auto variant = static_cast<EVariant>(state.range(0));
  const bool reading = state.range(1) != 0;
  const bool compressed = variant == compressed_frame;
  SEncryptionParams params;
  params.counterMode = 1;
  if (variant == encrypted_frame) params.key = TString("a settings key of thirty-two b..");

  CLocalFileSystem disk(nullptr);
  disk.setup(CStorageLocation(folder().c_str()), TString(), TString());
  SBigRecord large = makeRecord(kEntries), small = makeRecord(kEntries / 10);
  TString largeStream = streamOf(large), smallStream = streamOf(small);
  const std::string framePath = folder() + "/record.settings", plainPath = folder() + "/record.plain";

  auto write = [&](SBigRecord& record) {
    IFileSerialize<SBigRecord> io(&record);
    SSha256 sha;
    EErrorCode status;
    io.serialize(compressed, TString(framePath.c_str()), params, sha, &disk, nullptr, nullptr, status, true, false);
    if (status.isFailure()) {
      fprintf(stderr, "%s\n", status.m_message.c_str());
      abort();
    }
  };
  auto read = [&](int expected) {
    SBigRecord record;
    IFileSerialize<SBigRecord> io(&record);
    SSha256 sha;
    EErrorCode status;
    io.deserialize(compressed, TString(framePath.c_str()), params, sha, &disk, nullptr, nullptr, status);
    if (status.isFailure() || record.entries.count() != static_cast<uint64_t>(expected)) {
      fprintf(stderr, "%s\n", status.m_message.c_str());
      abort();
    }
  };
  auto subject = [&](SBigRecord& record, int n) {
    if (!reading) {
      write(record);
      return;
    }
    read(n);
  };
  auto reference = [&](const TString& stream) {
    if (!reading) plainWrite(plainPath, stream);
    else plainRead(plainPath, stream.length());
  };
  // Files for the readers, of the size each read expects.
  auto prepareFiles = [&](SBigRecord& record, const TString& stream) {
    write(record);
    plainWrite(plainPath, stream);
  };

  bench::SPairedTimes timesLarge, timesSmall;
  int64_t frameBytes = 0;
  for (auto _ : state) {
    if (reading) prepareFiles(small, smallStream);
    timesSmall.run([&] { subject(small, kEntries / 10); }, [&] { reference(smallStream); });
    if (reading) prepareFiles(large, largeStream);
    state.SetIterationTime(
        timesLarge.run([&] { subject(large, kEntries); }, [&] { reference(largeStream); }));
  }
  {
    SNode node;
    bool exists = false;
    EErrorCode status;
    disk.statNode(TString(framePath.c_str()), node, exists, status);
    frameBytes = node.size;
  }
  int64_t peak = bench::peakMemoryOf([&] { subject(large, kEntries); });
  static const char* const names[] = {"plain", "compressed", "encrypted"};
  state.SetLabel(TString("%s, %s, stream %.1f MiB, file %.1f MiB", reading ? "read" : "write", names[variant],
                         largeStream.length() / 1048576.0, static_cast<double>(frameBytes) / 1048576.0)
                     .c_str());
  bench::reportPair(state, timesLarge, largeStream.length(), 0);
  bench::setFigure(state, "growth", timesLarge.subject / timesSmall.subject);
  bench::setFigure(state, "ref_growth", timesLarge.reference / timesSmall.reference);
  bench::setFigure(state, "growth_goal", 12);
  if (peak >= 0) bench::setFigure(state, "peak_MiB", static_cast<double>(peak) / (1 << 20));
}
BENCHMARK(BM_SettingsFrame)
    ->ArgsProduct({{plain_frame, compressed_frame, encrypted_frame}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace
