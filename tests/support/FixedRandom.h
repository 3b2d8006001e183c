// A repeatable random source for tests that compare stored bytes across runs: while the object lives,
// every key, nonce, ticket and random name of the process comes from one fixed stream, which starts
// over each time an object is made (foundation/crypto.h's setRandomSource). Header-only; one object
// at a time. Draws from several threads are safe, but their order, and so their bytes, is then the
// threads' order: a test that compares bytes runs one worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "foundation/crypto.h"

namespace testsupport {

class CFixedRandom {
 public:
  CFixedRandom() {
    counter() = 0;
    setRandomSource(&draw);
  }
  ~CFixedRandom() { setRandomSource(nullptr); }
  CFixedRandom(const CFixedRandom&) = delete;
  CFixedRandom& operator=(const CFixedRandom&) = delete;

 private:
  static std::atomic<uint64_t>& counter() {
    static std::atomic<uint64_t> c{0};
    return c;
  }
  // SplitMix64 over a counter: 8 bytes per step.
  static bool draw(void* buffer, uint32_t length) {
    auto* out = static_cast<uint8_t*>(buffer);
    while (length > 0) {
      uint64_t z = counter().fetch_add(1) * 0x9E3779B97F4A7C15ull + 0x9E3779B97F4A7C15ull;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      z ^= z >> 31;
      const uint32_t n = length < 8 ? length : 8;
      memcpy(out, &z, n);
      out += n;
      length -= n;
    }
    return true;
  }
};

}  // namespace testsupport
