// TString values as std::string, so tests compare them exactly (zero bytes included) and
// GoogleTest prints them readably on a failure. Header-only: tests that use it link foundation.
#pragma once

#include <string>

#include "foundation/TString.h"

namespace testsupport {

inline std::string text(const TString& s) { return std::string(s.c_str(), static_cast<size_t>(s.length())); }

// The UTF-8 bytes of a sequence of code points (surrogate code points written as three bytes, as
// some tests need).
inline std::string utf8(std::u32string codePoints) {
  std::string out;
  for (char32_t c : codePoints) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

inline TString tstring(const std::string& bytes) {
  return TString::fromBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
}

}  // namespace testsupport
