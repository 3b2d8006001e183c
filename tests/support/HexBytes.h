// Raw bytes written as hex text, so tests state exact byte sequences readably and GoogleTest
// prints a mismatch as something a person can read. Header-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/TString.h"

namespace testsupport {

// "aa 61 01" style: lower-case pairs separated by single blanks.
inline std::string hexOf(const void* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

inline std::string hexOf(const TString& s) { return hexOf(s.data(), static_cast<size_t>(s.length())); }
inline std::string hexOf(const std::vector<uint8_t>& v) { return hexOf(v.data(), v.size()); }
inline std::string hexOf(const std::string& s) { return hexOf(s.data(), s.size()); }

// The bytes of hex text; blanks are ignored ("aa61 01" and "aa 61 01" are the same).
inline std::vector<uint8_t> bytesOfHex(const std::string& hex) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : hex) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline TString tstringOfHex(const std::string& hex) {
  std::vector<uint8_t> b = bytesOfHex(hex);
  return TString::fromBytes(b.data(), static_cast<int32_t>(b.size()));
}

}  // namespace testsupport
