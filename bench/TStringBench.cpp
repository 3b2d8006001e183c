// TString assembled from 4 KiB appends against std::string doing the same: to 20 MiB, and to
// 200 MiB. "growth" is the time for the size over the time for a tenth of it: about 10 when
// appending is linear, near 100 when every append copies the string. From 2 MiB to 20 MiB the
// string also leaves the processor's caches, so the step from 20 MiB to 200 MiB shows the
// growth of the code alone.
#include <string>

#include "bench/BenchSupport.h"
#include "foundation/TString.h"

namespace {

constexpr int32_t kAppend = 4096;

const std::string& chunk() {
  static std::string bytes = bench::patternBytes(kAppend, 1);
  return bytes;
}

void buildTString(int32_t total) {
  TString s;
  for (int32_t n = 0; n < total; n += kAppend) s.append(chunk().data(), kAppend);
  if (s.length() != total) abort();
  benchmark::DoNotOptimize(s.data());
}

void buildStdString(int32_t total) {
  std::string s;
  for (int32_t n = 0; n < total; n += kAppend) s.append(chunk().data(), kAppend);
  benchmark::DoNotOptimize(s.data());
}

void BM_TStringAppend(benchmark::State& state) {
  const int32_t large = static_cast<int32_t>(state.range(0)) << 20;
  const int32_t small = large / 10;
  bench::SPairedTimes times;
  bench::SPairedTimes tenth;
  // One untimed round first, so that an allocator that keeps its pages has them all.
  buildTString(large);
  buildStdString(large);
  for (auto _ : state) {
    tenth.run([=] { buildTString(small); }, [=] { buildStdString(small); });
    state.SetIterationTime(times.run([=] { buildTString(large); }, [=] { buildStdString(large); }));
  }
  int64_t peak = bench::peakMemoryOf([=] { buildTString(large); });
  state.SetLabel(TString("%d MiB", static_cast<int>(state.range(0))).c_str());
  bench::reportPair(state, times, large, 0);
  bench::setFigure(state, "growth", times.subject / tenth.subject);
  bench::setFigure(state, "ref_growth", times.reference / tenth.reference);
  bench::setFigure(state, "growth_goal", 12);
  if (peak >= 0) bench::setFigure(state, "peak_MiB", static_cast<double>(peak) / (1 << 20));
}
BENCHMARK(BM_TStringAppend)->Arg(20)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TStringAppend)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
