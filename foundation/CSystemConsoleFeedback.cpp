/*
 * Filters what application-level work reports: an error text reaches the system log only after a
 * hand-written UTF-8 check, and checkStop turns the owner's atomic flag into a failure status.
 */
#include "foundation/CSystemConsoleFeedback.h"

#include "platform/systemlog.h"

namespace {

// True when the bytes form well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(const unsigned char* p, int32_t n) {
  int32_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    int extra;
    uint32_t value;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, value = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, value = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, value = c & 0x07;
    } else {
      return false;
    }
    // Refuses a sequence cut off by the end before its bytes are read: E2 82 at the end leaves n -
    // i = 2 with extra = 2.
    if (n - i <= extra) return false;
    for (int k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      value = (value << 6) | (p[i + k] & 0x3F);
    }
    static const uint32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the two-byte minimum 0x80, so this overlong zero is refused.
    if (value < kMinimum[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

void CSystemConsoleFeedback::message(const int&, bool error, const TString& text) {
  if (!error) return;
  if (!isValidUtf8(reinterpret_cast<const unsigned char*>(text.c_str()), text.length())) return;
  TString line = "ERROR: ";
  line.append(text);
  platform::systemLogError(line.c_str());
}

bool CSystemConsoleFeedback::checkStop(EErrorCode& status) {
  // The flag is not cleared here, so later calls keep reporting the stop until the owner resets
  // it.
  if (!m_bStop.load(std::memory_order_relaxed)) return false;
  status.setFailure("stopped by CSystemConsoleFeedback");
  return true;
}
