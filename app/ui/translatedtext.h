// One interface text through the message catalogue, as UTF-8 in and out (translateMessage of
// foundation/textutil.h). Any thread (the catalogue is only read).
#pragma once

#include <string>

#include "foundation/textutil.h"

namespace ui {

inline std::string translatedText(const std::string& text) {
  TString result = translateMessage(TString::fromBytes(text.data(), static_cast<int32_t>(text.size())));
  return std::string(result.c_str(), static_cast<size_t>(result.length()));
}

}  // namespace ui
