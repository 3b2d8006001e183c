/*
 * Supplies the string hashes and the shared empty text behind the container key traits; "ab"
 * hashes to 97 * 33 + 98 = 3299.
 */
#include "foundation/ItemTraits.h"

#include <cctype>

uint32_t hashText(const char* text) {
  uint64_t h = 0;
  for (const char* p = text; *p; ++p)
    h = h * 33 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*p)));
  return static_cast<uint32_t>(h);
}

uint32_t hashTextNoCase(const char* text) {
  uint64_t h = 0;
  for (const char* p = text; *p; ++p) {
    // toupper is undefined for negative values other than EOF, hence the unsigned cast first.
    auto upper = static_cast<signed char>(toupper(static_cast<unsigned char>(*p)));
    h = h * 33 + static_cast<uint64_t>(static_cast<int64_t>(upper));
  }
  return static_cast<uint32_t>(h);
}

const TString& emptyTextValue() {
  static const TString s_empty;
  return s_empty;
}
