// Test content whose bytes differ from position to position (a xorshift sequence), so a piece of it
// that was lost, doubled or moved shows in a comparison. Header-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

inline std::string patternBytes(size_t size, uint32_t seed = 0) {
  std::string bytes(size, '\0');
  uint32_t state = 2463534242u ^ seed;
  for (char& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<char>(state);
  }
  return bytes;
}

}  // namespace testsupport
