// Lets GoogleTest print a TString in failure messages as its text instead of its bytes in memory.
#pragma once

#include <ostream>
#include <string>

#include "foundation/TString.h"

inline void PrintTo(const TString& text, std::ostream* out) {
  *out << '"' << std::string(text.data(), static_cast<size_t>(text.length())) << '"';
}
