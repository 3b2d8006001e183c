/*
 * Sizes a hash table: a wanted element count and load give a bin count from a fixed prime table,
 * and the bin count gives the element thresholds, with no state kept between calls.
 */
#include "foundation/map.h"

namespace {

// Entry i is the smallest prime greater than 2^(4 + i/3); the last entry is the end mark.
const uint32_t kPrimes[61] = {
    17,      23,      29,      37,      41,      53,       67,       83,       103,      131,
    163,     211,     257,     331,     409,     521,      647,      821,      1031,     1291,
    1627,    2053,    2591,    3251,    4099,    5167,     6521,     8209,     10331,    13007,
    16411,   20663,   26017,   32771,   41299,   52021,    65537,    82571,    104033,   131101,
    165161,  208067,  262147,  330287,  416147,  524309,   660563,   832291,   1048583,  1321139,
    1664543, 2097169, 2642257, 3329023, 4194319, 5284493,  6658049,  8388617,  10568993, 13316089,
    4294967295u};

}  // namespace

uint32_t mapPrime(int index) { return kPrimes[index]; }

// Divides and truncates, then takes the first prime not below the result: 100 elements at load
// 0.75 give 133, hence 163 bins.
uint32_t mapBinCountFor(uint64_t n, float optimalLoad) {
  float estimate = static_cast<float>(n) / optimalLoad;
  uint32_t wanted = estimate < 4294967296.0f ? static_cast<uint32_t>(estimate) : 4294967295u;
  // Stops before the end mark; a larger request is returned as it is.
  for (int i = 0; i < 60; ++i)
    if (kPrimes[i] >= wanted) return kPrimes[i];
  return wanted;
}

void mapThresholds(uint32_t bins, float hiFactor, float loFactor, uint64_t& hiThreshold, uint64_t& loThreshold) {
  hiThreshold = static_cast<uint64_t>(hiFactor * static_cast<float>(bins));
  loThreshold = static_cast<uint64_t>(loFactor * static_cast<float>(bins));
  // With factor 0.25, 67 bins give 16, stored as 0, while 83 bins keep 20.
  if (loThreshold < 17) loThreshold = 0;
}
