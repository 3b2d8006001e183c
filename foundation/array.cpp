/*
 * Works out how far an array's buffer grows, and splits text at separator characters into an array
 * of its non-empty tokens.
 */
#include "foundation/array.h"

uint64_t arrayGrowTarget(uint64_t size, uint64_t maxSize, int32_t growBy, uint64_t n) {
  uint64_t grow;
  if (growBy > 0) {
    grow = static_cast<uint64_t>(growBy);
  } else if (growBy == 0) {
    // A full array of 100 gets 100 / 8 = 12 spare places, so 112; one of 20 gets 4.
    grow = size / 8;
    if (grow < 4 || size < 32) grow = 4;
    if (grow > 1024) grow = 1024;
  } else {
    grow = 0;  // a negative step adds nothing: exactly n places
  }
  uint64_t target = maxSize + grow;
  return target > n ? target : n;
}

void stringsWithChar(const TString& text, array<TString>& out, const TString& separators) {
  out.setCount(0);
  if (separators.isEmpty()) {  // the tokenizer would not advance
    if (!text.isEmpty()) out.add(text);
    return;
  }
  int32_t position = 0;
  do {
    TString token = text.tokenize(separators.c_str(), position);
    if (!token.isEmpty()) out.add(token);
  } while (position != -1);
}
