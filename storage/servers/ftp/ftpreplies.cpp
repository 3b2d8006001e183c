/*
 * Pulls the data connection's port out of a reply by position after the first parenthesis. The
 * loops test for the text's end before reading a character, so a truncated reply leaves the
 * missing numbers at zero.
 */
#include "storage/servers/ftp/ftpreplies.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int32_t epsvPort(const TString& text) {
  int32_t at = text.find('(');
  if (at < 0 || at + 1 >= text.length()) return 0;
  const char delimiter = text[++at];
  ++at;
  for (int skipped = 0; skipped < 2 && at < text.length() && text[at] == delimiter; ++skipped) ++at;
  int32_t port = 0;
  for (; at < text.length() && isDigit(text[at]); ++at) {
    port = port * 10 + (text[at] - '0');
    // The cap keeps the next tenfold within 32 bits however many digits follow.
    if (port > 999999) port = 999999;
  }
  return port;
}

int32_t pasvPort(const TString& text) {
  int32_t at = text.find('(');
  if (at < 0) return 0;
  ++at;
  const int32_t length = text.length();
  // The four groups of the address, each closed by a comma.
  for (int group = 0; group < 4; ++group) {
    while (at < length && isDigit(text[at])) ++at;
    if (at < length && text[at] == ',') ++at;
  }
  uint16_t high = 0;
  for (; at < length && isDigit(text[at]); ++at) high = static_cast<uint16_t>(high * 10 + (text[at] - '0'));
  if (at < length && text[at] == ',') ++at;
  uint16_t low = 0;
  for (; at < length && isDigit(text[at]); ++at) low = static_cast<uint16_t>(low * 10 + (text[at] - '0'));
  // "(192,168,1,2,19,137)" gives 19 × 256 + 137 = 5001.
  return int32_t{high} * 256 + low;
}
