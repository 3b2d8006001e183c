/*
 * Rewrites item names into forms a storage accepts, by escaping bytes, swapping reserved names or
 * shortening. The escape functions differ only in the predicate they hand to escapeBytes, which
 * does the rewriting. The reserved-name functions compare a lower-cased copy but return the
 * original spelling when nothing matches. uniqueStorageName adds numbered suffixes and relies on
 * truncateUtf8 to keep a shortened name from ending inside a character.
 */
#include "foundation/storagenames.h"

#include <cstring>

#include "foundation/EErrorCode.h"

namespace {

// Every byte for which `escaped` answers true becomes "_%02X".
template <class Predicate>
TString escapeBytes(const TString& name, Predicate escaped) {
  int32_t length = name.length();
  // The first pass counts so that the buffer fits exactly: each escape turns one byte into three,
  // so "a:b" needs 3 + 2 = 5 bytes for "a_3Ab". The predicate must give the same answers in both
  // passes, or the second would write past the buffer.
  int32_t count = 0;
  for (int32_t i = 0; i < length; ++i)
    if (escaped(static_cast<uint8_t>(name[i]), i)) ++count;
  if (count == 0) return name;

  static const char kHex[] = "0123456789ABCDEF";
  TString result;
  char* out = result.prepareWrite(length + 2 * count);
  int32_t w = 0;
  for (int32_t i = 0; i < length; ++i) {
    uint8_t b = static_cast<uint8_t>(name[i]);
    if (escaped(b, i)) {
      out[w++] = '_';
      out[w++] = kHex[b >> 4];
      out[w++] = kHex[b & 0xF];
    } else {
      out[w++] = static_cast<char>(b);
    }
  }
  result.finishWrite(w);
  return result;
}

bool isWindowsEscaped(uint8_t b) {
  // strchr also finds the terminating zero of its text, so without the test for 0 a zero byte
  // would count as escaped.
  return (b >= 0x01 && b <= 0x1F) || (b != 0 && strchr("\"%*:<>?\\|", b) != nullptr);
}

bool isTerminalEscaped(uint8_t b) {
  return b == '\n' || b == '\r' || (b != 0 && strchr("!\"#$%&'()*+-/<=>?@[\\]^{|}~", b) != nullptr);
}

// Asks for a writable buffer only at the first capital; the inner loop then converts the rest.
// Bytes outside A-Z, UTF-8 sequences included, stay as they are.
TString asciiLower(const TString& name) {
  TString lower = name;
  int32_t length = lower.length();
  for (int32_t i = 0; i < length; ++i) {
    if (lower[i] >= 'A' && lower[i] <= 'Z') {
      char* out = lower.prepareWrite(length);
      for (int32_t j = i; j < length; ++j)
        if (out[j] >= 'A' && out[j] <= 'Z') out[j] = static_cast<char>(out[j] - 'A' + 'a');
      break;
    }
  }
  return lower;
}

struct SReservedName {
  const char* name;
  const char* stored;
};

// The left-hand names must be lower case, since they are compared with the output of asciiLower.
const SReservedName kDropboxNames[] = {
    {"desktop.ini", "tsy_desktop.ini"}, {"thumbs.db", "tsy_thumbs.db"},
    {".ds_store", "tsy_.ds_store"},     {"icon\r", "tsy_icon"},
    {".dropbox", "tsy_.dropbox"},       {".dropbox.attr", "tsy_.dropbox.attr"},
};

}  // namespace

TString escapeWindowsCharacters(const TString& name) {
  return escapeBytes(name, [](uint8_t b, int32_t) { return isWindowsEscaped(b); });
}

TString escapeTerminalCharacters(const TString& name) {
  return escapeBytes(name, [](uint8_t b, int32_t) { return isTerminalEscaped(b); });
}

TString escapeLineBreaks(const TString& name) {
  return escapeBytes(name, [](uint8_t b, int32_t) { return b == '\r' || b == '\n'; });
}

TString escapeOuterSpaces(const TString& name) {
  int32_t length = name.length();
  int32_t first = 0;
  while (first < length && name[first] == ' ') ++first;
  // For a name of spaces only, first equals the length and last stays at the final byte, so every
  // index is below first and gets escaped.
  int32_t last = length - 1;
  while (last >= first && name[last] == ' ') --last;
  return escapeBytes(name, [first, last](uint8_t, int32_t i) { return i < first || i > last; });
}

TString escapeTrailingDots(const TString& name) {
  // An empty name gives -1, which no index matches.
  int32_t last = name.length() - 1;
  return escapeBytes(name, [last](uint8_t b, int32_t i) { return i == last && b == '.'; });
}

TString reservedDropboxName(const TString& name) {
  TString lower = asciiLower(name);
  for (const SReservedName& reserved : kDropboxNames)
    if (lower.equalBytes(TString(reserved.name))) return TString(reserved.stored);
  return name;
}

TString reservedWebName(const TString& name) {
  if (asciiLower(name).equalBytes(TString(".htaccess"))) return TString("tsy_htaccess");
  return name;
}

void uniqueStorageName(const TString& name, int limit, unsigned int index, TString& out,
                       EErrorCode& status) {
  // With a limit of 20 and a name of 25 bytes, index 0 gives 18 bytes plus "_0", and index 12
  // gives 17 bytes plus "_12".
  TString suffix = index == 0 ? TString("_0") : TString("_%u", index);
  if (index == 0 && name.length() <= limit) {
    out = name;
    status.clear();
    return;
  }
  if (index != 0 && name.length() + suffix.length() <= limit) {
    out = name + suffix;
    status.clear();
    return;
  }
  // A limit equal to the suffix length is still accepted; the name is then the suffix alone.
  if (limit < suffix.length()) {
    status.setFailuref("not enough names in filesystem namespace for item %s", name.c_str());
    return;
  }
  TString cut;
  truncateUtf8(name, limit - suffix.length(), cut);
  out = cut + suffix;
  status.clear();
}

// Looks at the first byte to be dropped: if it is a continuation byte (10xxxxxx), the cut lies
// inside a character and moves back. For 61 C3 A9 and n = 2, byte 2 is A9, so the cut moves to 1
// and only 61 remains.
void truncateUtf8(const TString& text, int n, TString& out) {
  if (n < 0) n = 0;
  if (text.length() <= n) {
    out = text;
    return;
  }
  // Cut before the last byte among the first n + 1 that starts a character.
  int32_t cut = n;
  while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  out = text.left(cut);
}
