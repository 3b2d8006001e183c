// Frames of the daemon protocol against copying the same bytes: a writeFile request whose data is a
// string of 64 KiB, 1 MiB or 16 MiB, plain or with every fourth byte 0xAA, encoded the way send
// does it (size, one buffer of exactly S bytes, write) and decoded the way a receiver
// does (one read into the command's string). The reference allocates a buffer of the same size and
// copies the bytes into it. "growth" is the time for a frame ten times as large over the time for
// the frame (10 = linear): measured between the 64 KiB and the 1 MiB frame (scaled from 16 to 10),
// and between 1 MiB and 16 MiB. "peak_MiB" is the most memory one encode held: one frame buffer.
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/BenchSupport.h"
#include "protocol/requestcommands.h"

namespace {

TString dataOf(int64_t size, bool dense) {
  std::string bytes = bench::patternBytes(static_cast<size_t>(size), 5);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == static_cast<char>(0xAA)) bytes[i] = 0x55;
    if (dense && i % 4 == 0) bytes[i] = static_cast<char>(0xAA);
  }
  return TString::fromBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// What send does before the socket: S, one buffer of S bytes, the frame written into it.
void encode(CWriteFileRequest& request) {
  uint64_t size = request.prepareFrame();
  auto* buffer = static_cast<uint8_t*>(malloc(size));
  if (request.write(buffer) != buffer + size) abort();
  benchmark::DoNotOptimize(buffer);
  free(buffer);
}

void copyBytes(const void* data, size_t size) {
  auto* buffer = static_cast<uint8_t*>(malloc(size));
  memcpy(buffer, data, size);
  benchmark::DoNotOptimize(buffer);
  free(buffer);
}

struct SFrame {
  int32_t handle = 3;
  TString data;
  std::string wire;
};

SFrame frameOf(int64_t size, bool dense) {
  SFrame f;
  f.data = dataOf(size, dense);
  CWriteFileRequest request(nullptr, &f.handle, &f.data);
  f.wire.resize(request.prepareFrame());
  request.write(reinterpret_cast<uint8_t*>(f.wire.data()));
  return f;
}

void decode(const std::string& wire) {
  int32_t handle = 0;
  TString data;
  CWriteFileRequest request(nullptr, &handle, &data);
  if (!request.read(reinterpret_cast<const uint8_t*>(wire.data()), wire.size())) abort();
  benchmark::DoNotOptimize(data.data());
}

double secondsPer(bool encoding, const SFrame& f, int rounds) {
  int32_t handle = f.handle;
  TString data = f.data;
  CWriteFileRequest request(nullptr, &handle, &data);
  return bench::secondsOf([&] {
           for (int i = 0; i < rounds; ++i) encoding ? encode(request) : decode(f.wire);
         }) / rounds;
}

// range(0): size in KiB; range(1): 1 encode, 0 decode; range(2): 1 dense with 0xAA.
void BM_Frame(benchmark::State& state) {
  const int64_t size = state.range(0) << 10;
  const bool encoding = state.range(1) != 0;
  const bool dense = state.range(2) != 0;
  SFrame frame = frameOf(size, dense);
  int32_t handle = frame.handle;
  TString data = frame.data;
  CWriteFileRequest request(nullptr, &handle, &data);
  bench::SPairedTimes times;
  for (auto _ : state) {
    state.SetIterationTime(times.run([&] { encoding ? encode(request) : decode(frame.wire); },
                                     [&] { copyBytes(frame.data.data(), frame.wire.size()); }));
  }
  state.SetLabel(TString("%s %s, %lld KiB, frame %zu bytes", encoding ? "encode" : "decode", dense ? "0xAA-dense" : "plain",
                         static_cast<long long>(state.range(0)), frame.wire.size())
                     .c_str());
  bench::reportPair(state, times, static_cast<double>(frame.wire.size()), 0);
  // Growth to ten times the size, from the per-frame times of this size and a sixteenth of it.
  if (size >= (1 << 20)) {
    SFrame smaller = frameOf(size / 16, dense);
    double small = secondsPer(encoding, smaller, 16);
    double large = secondsPer(encoding, frame, 1);
    bench::setFigure(state, "growth", large / small * 10.0 / 16.0);
    bench::setFigure(state, "growth_goal", 12);
  }
  if (encoding) {
    int64_t peak = bench::peakMemoryOf([&] { encode(request); });
    if (peak >= 0) bench::setFigure(state, "peak_MiB", static_cast<double>(peak) / (1 << 20));
  }
}
BENCHMARK(BM_Frame)
    ->ArgsProduct({{64, 1024, 16384}, {1, 0}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

}  // namespace
