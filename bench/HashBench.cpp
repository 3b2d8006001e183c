// The SHA-256 engine against a plain EVP SHA-256 loop over the same buffers: direct mode, and worker
// mode with 1, 2 and 4 streams hashed at once.
#include <openssl/evp.h>

#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "foundation/CCalculate.h"

namespace {

// Blocks of the size a copy between two local disks reads, from a ring of distinct buffers.
constexpr int32_t kBlockSize = 0x70000;
constexpr int kRingSize = 16;
constexpr int kBlocksPerStream = 300;  // 134 MB: two whole pieces and a part
constexpr double kStreamBytes = static_cast<double>(kBlockSize) * kBlocksPerStream;

const std::vector<TString>& ring() {
  static std::vector<TString> blocks = [] {
    std::vector<TString> b;
    for (int i = 0; i < kRingSize; ++i) {
      std::string bytes = bench::patternBytes(kBlockSize, static_cast<uint32_t>(i));
      b.push_back(TString::fromBytes(bytes.data(), kBlockSize));
    }
    return b;
  }();
  return blocks;
}

// The reference: one EVP digest over the stream's blocks, a new digest at every piece boundary.
void plainSha256Stream() {
  const auto& blocks = ring();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char digest[32];
  unsigned int size = 0;
  int64_t inPiece = 0;
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (int i = 0; i < kBlocksPerStream; ++i) {
    const TString& block = blocks[i % kRingSize];
    const char* p = block.data();
    int64_t left = block.length();
    while (left > 0) {
      int64_t n = std::min<int64_t>(left, kSha256PieceSize - inPiece);
      EVP_DigestUpdate(ctx, p, static_cast<size_t>(n));
      p += n;
      left -= n;
      inPiece += n;
      if (inPiece == kSha256PieceSize) {
        EVP_DigestFinal_ex(ctx, digest, &size);
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        inPiece = 0;
      }
    }
  }
  EVP_DigestFinal_ex(ctx, digest, &size);
  benchmark::DoNotOptimize(digest);
  EVP_MD_CTX_free(ctx);
}

void engineStream(CCalculate& engine) {
  const auto& blocks = ring();
  SSha256 stream;
  EErrorCode status;
  for (int i = 0; i < kBlocksPerStream; ++i) engine.add(&stream, blocks[i % kRingSize], status);
  array<TString>* digests = nullptr;
  stream.finish(digests, status);
  if (status.isFailure() || digests->count() != 3) abort();
}

// n streams at once, each from its own producer thread.
void engineStreams(CCalculate& engine, int n) {
  if (n == 1) {
    engineStream(engine);
    return;
  }
  std::vector<std::thread> producers;
  for (int i = 0; i < n; ++i) producers.emplace_back([&engine] { engineStream(engine); });
  for (auto& t : producers) t.join();
}

void BM_Sha256Direct(benchmark::State& state) {
  ring();
  CCalculate engine;
  bench::SPairedTimes times;
  for (auto _ : state) {
    state.SetIterationTime(times.run([&] { engineStream(engine); }, plainSha256Stream));
  }
  bench::reportPair(state, times, kStreamBytes, 0.9);
}
BENCHMARK(BM_Sha256Direct)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// n plain loops at once, one thread each.
void plainStreams(int n) {
  if (n == 1) {
    plainSha256Stream();
    return;
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) threads.emplace_back(plainSha256Stream);
  for (auto& t : threads) t.join();
}

// n streams through the workers, as aggregate throughput against the plain loop of one stream in one
// thread: the ratio is how many plain loops' worth the engine hashes at once (goal: at least 0.9 for
// one stream, 1.7 for two). A stream whose blocks come faster than one worker hashes them is spread
// over several workers by pieces, so one stream may already exceed 1. "ref_scaling" is what n plain
// loops in n threads reached against one during the run: how far the machine itself let n threads
// scale.
void BM_Sha256Worker(benchmark::State& state) {
  ring();
  const int n = static_cast<int>(state.range(0));
  CCalculate engine;
  EErrorCode status;
  engine.startThreads(status);
  if (status.isFailure()) {
    state.SkipWithError("cannot start the workers");
    return;
  }
  const int workers = engine.threadCount();
  bench::SPairedTimes times;
  double plainAtOnce = 0;
  for (auto _ : state) {
    plainAtOnce += bench::secondsOf([n] { plainStreams(n); });
    state.SetIterationTime(times.run([&] { engineStreams(engine, n); }, plainSha256Stream));
  }
  engine.stopThreads(status);
  // Per second, the subject hashes n streams and the reference one.
  bench::SPairedTimes perStream = times;
  perStream.subject = times.subject / n;
  bench::reportPair(state, perStream, kStreamBytes, n == 1 ? 0.9 : n == 2 ? 1.7 : 0);
  bench::setFigure(state, "workers", workers);
  bench::setFigure(state, "ref_scaling", times.reference * n / plainAtOnce);
}
BENCHMARK(BM_Sha256Worker)->Arg(1)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
