// The field stream over records of many entries, against a plain length-prefixed encoding of the
// same entries into std::string and back (no tags, no escaping): the price of the format itself.
//   - Entries: a record holding one nested record (group) per entry, each with a name, a size, a
//     date and a mode, read back member by member through CFieldReader;
//   - StringMap: a record holding one string map field of that many entries.
// "growth" is the time for 100,000 entries over the time for 10,000 (linear: about 10; goal: at
// most 12). "peak_MiB" is the resident memory an encode and decode of 100,000 entries adds.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "foundation/fieldstream.h"

namespace {

// One input entry, made by makeEntries and encoded by both sides, so that the two formats carry
// the same values.
struct SEntry {
  TString name;
  int64_t size = 0;
  int64_t date = 0;
  int32_t mode = 0;
};

// The entries depend on nothing but the index, so each run and both formats see the same data.
// Entry 100, for example, has a size of 409900 and a name ending in 3.txt, as 100 % 97 is 3.
std::vector<SEntry> makeEntries(int n) {
  std::vector<SEntry> entries(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    SEntry& e = entries[static_cast<size_t>(i)];
    // Names of ordinary length, some with the marker byte in them.
    e.name = TString("Documents/Project %06d/report \xAA%d.txt", i, i % 97);
    e.size = static_cast<int64_t>(i) * 4099;
    e.date = 1700000000 + i;
    // 0100644 already has the bits 0x80 and 0x20 of the mask, so just 0x08 and 0x02 can vary: i =
    // 10 gives 0100656.
    e.mode = 0100644 | (i & 0xAA);
  }
  return entries;
}

// Must add up the same four fields that encodeEntries writes inside a group, since the buffer is
// sized from this sum before anything is written.
size_t entryContentSize(const SEntry& e) {
  return fieldSize(e.name) + fieldSize(e.size) + fieldSize(e.date) + fieldSize(e.mode);
}

// Works in two passes: the first adds up the size of the count and of each group, the second
// writes them into one buffer of that size. A field added to one pass has to be added to the
// other.
TString encodeEntries(const std::vector<SEntry>& entries) {
  size_t total = fieldSize(static_cast<int32_t>(entries.size()));
  for (const SEntry& e : entries) total += groupFieldSize(entryContentSize(e));
  TString out;
  // The write functions get a pointer and no end of the buffer, so the total has to cover all they
  // write.
  auto* p = reinterpret_cast<uint8_t*>(out.prepareWrite(static_cast<int32_t>(total)));
  uint8_t* start = p;
  p = writeField(p, 'c', static_cast<int32_t>(entries.size()));
  for (const SEntry& e : entries) {
    p = writeGroupOpen(p, 'e');
    p = writeField(p, 'n', e.name);
    p = writeField(p, 's', e.size);
    p = writeField(p, 'd', e.date);
    p = writeField(p, 'm', e.mode);
    p = writeGroupClose(p);
  }
  // The final length comes from where the writing stopped, not from the total computed beforehand.
  out.finishWrite(static_cast<int32_t>(p - start));
  return out;
}

// Reads with the tags encodeEntries wrote: 'c' for the count, then one 'e' group per entry. The
// entries are freed when the caller drops the result, so the timed calls below include that.
std::vector<SEntry> decodeEntries(const TString& stream) {
  CFieldReader reader(stream);
  int32_t count = 0;
  reader.read('c', count);
  std::vector<SEntry> entries;
  entries.reserve(static_cast<size_t>(count));
  // One nested reader serves the whole loop; each readGroup hands it the next group.
  CFieldReader nested(nullptr, 0);
  // A search goes on from the previous field (and wraps around), so the count says when to stop.
  for (int32_t i = 0; i < count && reader.readGroup('e', nested); ++i) {
    SEntry e;
    nested.read('n', e.name);
    nested.read('s', e.size);
    nested.read('d', e.date);
    nested.read('m', e.mode);
    entries.push_back(e);
  }
  // A group that is not found ends the loop early and leaves fewer entries than the count;
  // aborting keeps a failed decode from being reported as a time.
  if (entries.size() != static_cast<size_t>(count) || reader.rejectedFields() != 0) abort();
  return entries;
}

// The reference: each entry as length-prefixed bytes appended to a std::string, parsed back.
struct SPlainEntry {
  std::string name;
  int64_t size = 0;
  int64_t date = 0;
  int32_t mode = 0;
};

// Appends the raw bytes of the value in the machine's own byte order. The width follows from the
// argument's type, so getPlain has to be called with a type of the same size; hence the int32_t
// casts on the container sizes.
template <class T>
void putPlain(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// An entry takes its name plus 24 bytes: 4 for the length, 8 each for size and date, 4 for the
// mode. A name of 38 bytes makes 62. Nothing is reserved, so the growth of the string is part of
// the reference time.
std::string encodePlain(const std::vector<SEntry>& entries) {
  std::string out;
  putPlain(out, static_cast<int32_t>(entries.size()));
  for (const SEntry& e : entries) {
    putPlain(out, e.name.length());
    out.append(e.name.data(), static_cast<size_t>(e.name.length()));
    putPlain(out, e.size);
    putPlain(out, e.date);
    putPlain(out, e.mode);
  }
  return out;
}

// Copies with memcpy because a name of any length may leave the position unaligned. It does not
// check the end of the input, so the input must come from the plain encoders here.
template <class T>
void getPlain(const std::string& in, size_t& at, T& value) {
  memcpy(&value, in.data() + at, sizeof value);
  at += sizeof value;
}

std::vector<SPlainEntry> decodePlain(const std::string& in) {
  size_t at = 0;
  int32_t count = 0;
  getPlain(in, at, count);
  std::vector<SPlainEntry> entries(static_cast<size_t>(count));
  for (SPlainEntry& e : entries) {
    int32_t n = 0;
    getPlain(in, at, n);
    e.name.assign(in.data() + at, static_cast<size_t>(n));
    at += static_cast<size_t>(n);
    getPlain(in, at, e.size);
    getPlain(in, at, e.date);
    getPlain(in, at, e.mode);
  }
  return entries;
}

// The keys are distinct, so the map holds exactly n entries, the number the decoders check
// against. The zero padding makes their text order equal their number order.
TStringMap makeMap(int n) {
  TStringMap values;
  for (int i = 0; i < n; ++i) {
    TString key("key.%06d", i);
    values[key.c_str()] = TString("value of entry %d with some text \xAA\xAA", i);
  }
  return values;
}

TString encodeMap(const TStringMap& values) {
  TString out;
  size_t total = fieldSize(values);
  auto* p = reinterpret_cast<uint8_t*>(out.prepareWrite(static_cast<int32_t>(total)));
  // Here p stays at the start of the buffer, so end - p is the length written.
  uint8_t* end = writeField(p, 'v', values);
  out.finishWrite(static_cast<int32_t>(end - p));
  return out;
}

// The expected count comes from the caller, not from the stream, so a missing field or a lost
// entry aborts.
void decodeMap(const TString& stream, int expected) {
  CFieldReader reader(stream);
  TStringMap values;
  if (!reader.read('v', values) || values.count() != static_cast<uint64_t>(expected)) abort();
}

// Each pair costs 8 bytes beyond its text, two lengths of 4: a key of 10 bytes and a value of 34
// make 52.
std::string encodePlainMap(const std::map<std::string, std::string>& values) {
  std::string out;
  putPlain(out, static_cast<int32_t>(values.size()));
  for (const auto& [key, value] : values) {
    putPlain(out, static_cast<int32_t>(key.size()));
    out += key;
    putPlain(out, static_cast<int32_t>(value.size()));
    out += value;
  }
  return out;
}

void decodePlainMap(const std::string& in, int expected) {
  size_t at = 0;
  int32_t count = 0;
  getPlain(in, at, count);
  std::map<std::string, std::string> values;
  for (int32_t i = 0; i < count; ++i) {
    int32_t n = 0;
    getPlain(in, at, n);
    std::string key(in.data() + at, static_cast<size_t>(n));
    at += static_cast<size_t>(n);
    getPlain(in, at, n);
    // The position moves past the value only after the string was built from it. A repeated key
    // would not be inserted, and the size check below would then abort.
    values.emplace(std::move(key), std::string(in.data() + at, static_cast<size_t>(n)));
    at += static_cast<size_t>(n);
  }
  if (values.size() != static_cast<size_t>(expected)) abort();
}

// The two sizes must stay a factor of ten apart, or the growth figures and their goal of 12 lose
// their meaning.
constexpr int kEntries = 100000;
constexpr int kFewEntries = 10000;

// Runs one benchmark of the pair (encode or decode) at 10,000 and 100,000 entries.
void reportWithGrowth(benchmark::State& state, const bench::SPairedTimes& large, const bench::SPairedTimes& small,
                      double bytes, int64_t peak) {
  bench::reportPair(state, large, bytes, 0);
  // Totals can be divided directly because both sizes run once per iteration: 50 ms over 5 ms
  // gives a growth of 10.
  bench::setFigure(state, "growth", large.subject / small.subject);
  bench::setFigure(state, "ref_growth", large.reference / small.reference);
  bench::setFigure(state, "growth_goal", 12);
  // A negative peak adds no figure.
  if (peak >= 0) bench::setFigure(state, "peak_MiB", static_cast<double>(peak) / (1 << 20));
}

// Argument 0 times encoding, 1 decoding. Inputs and streams for both are built before the loop, so
// their cost stays out of the times.
void BM_FieldStreamEntries(benchmark::State& state) {
  const bool decode = state.range(0) != 0;
  std::vector<SEntry> large = makeEntries(kEntries), small = makeEntries(kFewEntries);
  TString largeStream = encodeEntries(large), smallStream = encodeEntries(small);
  std::string largePlain = encodePlain(large), smallPlain = encodePlain(small);
  bench::SPairedTimes timesLarge, timesSmall;
  for (auto _ : state) {
    if (decode) {
      timesSmall.run([&] { decodeEntries(smallStream); }, [&] { decodePlain(smallPlain); });
      state.SetIterationTime(timesLarge.run([&] { decodeEntries(largeStream); }, [&] { decodePlain(largePlain); }));
    } else {
      // The small size runs in the same iteration as the large one, but only the large run sets
      // the iteration time.
      timesSmall.run([&] { encodeEntries(small); }, [&] { encodePlain(small); });
      state.SetIterationTime(timesLarge.run([&] { encodeEntries(large); }, [&] { encodePlain(large); }));
    }
  }
  // One more run after the loop, so that measuring memory does not disturb the times.
  int64_t peak = bench::peakMemoryOf([&] {
    if (decode) decodeEntries(largeStream);
    else encodeEntries(large);
  });
  state.SetLabel(TString("%s, %d entries, %d bytes", decode ? "decode" : "encode", kEntries, largeStream.length()).c_str());
  reportWithGrowth(state, timesLarge, timesSmall, largeStream.length(), peak);
}
// With manual time, the one second minimum counts only what SetIterationTime was given, so the
// benchmark takes longer than that by the clock.
BENCHMARK(BM_FieldStreamEntries)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_FieldStreamStringMap(benchmark::State& state) {
  const bool decode = state.range(0) != 0;
  TStringMap large = makeMap(kEntries), small = makeMap(kFewEntries);
  std::map<std::string, std::string> plainLarge, plainSmall;
  // The reference maps are filled from the same texts. Going through c_str is enough, as no key or
  // value contains a zero byte.
  for (const auto& entry : large) plainLarge.emplace(entry.m_key.c_str(), entry.m_value.c_str());
  for (const auto& entry : small) plainSmall.emplace(entry.m_key.c_str(), entry.m_value.c_str());
  TString largeStream = encodeMap(large), smallStream = encodeMap(small);
  std::string largePlain = encodePlainMap(plainLarge), smallPlain = encodePlainMap(plainSmall);
  bench::SPairedTimes timesLarge, timesSmall;
  for (auto _ : state) {
    if (decode) {
      timesSmall.run([&] { decodeMap(smallStream, kFewEntries); }, [&] { decodePlainMap(smallPlain, kFewEntries); });
      state.SetIterationTime(
          timesLarge.run([&] { decodeMap(largeStream, kEntries); }, [&] { decodePlainMap(largePlain, kEntries); }));
    } else {
      timesSmall.run([&] { encodeMap(small); }, [&] { encodePlainMap(plainSmall); });
      state.SetIterationTime(timesLarge.run([&] { encodeMap(large); }, [&] { encodePlainMap(plainLarge); }));
    }
  }
  int64_t peak = bench::peakMemoryOf([&] {
    if (decode) decodeMap(largeStream, kEntries);
    else encodeMap(large);
  });
  state.SetLabel(TString("%s, %d entries, %d bytes", decode ? "decode" : "encode", kEntries, largeStream.length()).c_str());
  // The bytes reported are the length of the field stream, for encoding and decoding alike, not
  // that of the plain encoding.
  reportWithGrowth(state, timesLarge, timesSmall, largeStream.length(), peak);
}
BENCHMARK(BM_FieldStreamStringMap)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
