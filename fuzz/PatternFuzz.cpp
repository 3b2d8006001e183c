// Inclusion and exclusion rules and the browser's name filter: any pattern against any name, and
// the standard form of any path. Input: the pattern, a zero byte, the name.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/patterns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool homeSet = (setenv("HOME", "/nonexistent/fuzz-home", 1), true);
  (void)homeSet;
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0');
  std::string pattern = input.substr(0, split);
  std::string name = split == std::string::npos ? std::string() : input.substr(split + 1);
  uint8_t result = matchPattern(pattern.c_str(), name.c_str());
  if (result > 1) abort();
  // A pattern of plain bytes matches exactly itself.
  if (pattern.find_first_of("*?[\\") == std::string::npos && strlen(name.c_str()) == name.size() &&
      result != (pattern == name ? 0 : 1))
    abort();
  // "*" matches everything.
  if (matchPattern("*", name.c_str()) != 0) abort();
  TString path = TString::fromBytes(data, static_cast<int32_t>(size));
  TString standard = stringByStandardizingPath(path);
  (void)standard;
  return 0;
}
