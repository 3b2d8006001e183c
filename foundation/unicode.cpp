/*
 * Turns a UTF-8 name into decomposed text, case-folded on request, by passing it through 16-bit
 * units and back. The decoder checks the bytes, decomposes each character and sorts the marks
 * behind it; the optional folding then maps unit by unit, and the encoder writes UTF-8 again. Both
 * converters share the table lookups and the decomposition step. The order matters: folding sees
 * only decomposed units, and the encoder decomposes once more because a folded unit comes straight
 * from a table. Buffer sizes are worked out from the name's byte length before any conversion
 * starts.
 */
#include "foundation/unicode.h"

#include <cstdlib>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "foundation/textutil.h"
#include "foundation/unicodetables.h"

using namespace unicodetables;

namespace {

const uint32_t kHangulFirst = 0xAC00;
const uint32_t kHangulLast = 0xD7A3;

// For c = 0x0344 the index byte is entry 3; with a block number n the answer is bit 4 of byte 8 in
// the n-th 32-byte bitmap. The index has 256 entries, so c must not exceed 0xFFFF; both callers
// test that first.
bool inBitmap(const uint8_t* bitmap, uint32_t c) {
  uint8_t block = bitmap[c >> 8];
  if (block == 0) return false;
  if (block == 0xFF) return true;
  const uint8_t* bits = bitmap + 256 + (block - 1) * 32;
  return (bits[(c & 0xFF) / 8] >> (c % 8)) & 1;
}

bool isDecomposable(uint32_t c) { return c >= 0xC0 && c <= 0xFFFF && inBitmap(g_decomposableSet, c); }

bool isCombining(uint32_t c) { return c >= 0x300 && c <= 0xFFFF && inBitmap(g_combiningSet, c); }

uint8_t combiningClass(uint16_t c) {
  uint8_t block = g_combiningClasses[c >> 8];
  return block ? g_combiningClasses[block * 256 + (c & 0xFF)] : 0;
}

// The full decomposition of a member of the decomposable set (Hangul included).
int decomposeUnit(uint16_t c, uint16_t out[4]) {
  // Hangul is computed: 588 is 21 vowels times 28 trailing positions. For U+D55C, s is 10588,
  // which gives 18, 0 and 4, so U+1112 U+1161 U+11AB. Trailing position 0 means no final
  // consonant, hence the two-unit result and the base 0x11A7, one below the first final.
  if (c >= kHangulFirst && c <= kHangulLast) {
    uint32_t s = c - kHangulFirst;
    out[0] = static_cast<uint16_t>(0x1100 + s / 588);
    out[1] = static_cast<uint16_t>(0x1161 + (s % 588) / 28);
    if (s % 28 == 0) return 2;
    out[2] = static_cast<uint16_t>(0x11A7 + s % 28);
    return 3;
  }
  return unicode_decompose_char(c, out);
}

// Bubble passes over a run of units: a mark with a higher class moves behind one with a lower,
// non-zero class. Stable, so marks of equal class keep their order.
void sortRun(uint16_t* run, size_t count) {
  bool swapped = true;
  while (swapped) {
    swapped = false;
    for (size_t i = 0; i + 1 < count; ++i) {
      uint8_t second = combiningClass(run[i + 1]);
      // Class 0 on the right is never moved, and class 0 on the left is never greater, so no mark
      // crosses such a unit. Classes 230, 220 become 220, 230.
      if (second != 0 && combiningClass(run[i]) > second) {
        uint16_t t = run[i];
        run[i] = run[i + 1];
        run[i + 1] = t;
        swapped = true;
      }
    }
  }
}

// Reads one UTF-8 character at bytes[0..available). Returns its length, or 0 when the bytes are
// not a valid shortest form of a scalar value other than U+FFFE and U+FFFF.
size_t readUtf8(const uint8_t* bytes, size_t available, uint32_t& c) {
  // Needs at least one available byte. c may hold a partial value when 0 is returned, so callers
  // must test the length first.
  uint8_t b = bytes[0];
  size_t len;
  if (b < 0x80) {
    c = b;
    return 1;
  } else if (b < 0xC0) {
    return 0;
  } else if (b < 0xE0) {
    len = 2;
    c = b & 0x1F;
  } else if (b < 0xF0) {
    len = 3;
    c = b & 0x0F;
  } else if (b < 0xF8) {
    len = 4;
    c = b & 0x07;
  } else {
    return 0;
  }
  if (available < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((bytes[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (bytes[i] & 0x3F);
  }
  // Overlong forms would give one character several spellings: C0 AF would decode to 0x2F, a
  // second way to write "/".
  if (len == 2 && c < 0x80) return 0;
  if (len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF)) return 0;
  if (len == 4 && (c < 0x10000 || c > 0x10FFFF)) return 0;
  return len;
}

// A heap buffer only for names too long for the stack one.
class CUnitBuffer {
 public:
  explicit CUnitBuffer(size_t bytes) {
    // The destructor compares m_units with m_stack to decide whether to free, so the pointer must
    // stay as set here.
    m_units = bytes <= sizeof(m_stack) ? m_stack : static_cast<uint16_t*>(malloc(bytes));
    if (!m_units) abort();
  }
  ~CUnitBuffer() {
    if (m_units != m_stack) free(m_units);
  }
  CUnitBuffer(const CUnitBuffer&) = delete;
  CUnitBuffer& operator=(const CUnitBuffer&) = delete;
  uint16_t* units() { return m_units; }

 private:
  uint16_t m_stack[1024];  // 2048 bytes: names up to 680 bytes need no allocation
  uint16_t* m_units;
};

// name must not be the same object as out, which is emptied before name is read for the message;
// normalize passes its own copy.
void failConversion(const TString& name, int code, TString& out, EErrorCode& status) {
  out = TString();
  status.setFailure(conversionErrorMessage("cannot utf8_decodestr", code));
  TString prefix("normalizeCasefoldPath error for string, \"%s\", ", percentEncode(name).c_str());
  status.addPrefix(prefix.c_str());
}

void normalize(const TString& nameArgument, TString& out, EErrorCode& status, bool fold) {
  // A copy keeps the name readable when out is the same object.
  TString name = nameArgument;
  size_t n = static_cast<size_t>(name.length());
  // Three output bytes per input byte are enough: the two bytes of U+01D5 become three units, six
  // bytes. The decoder is told 3 * n + 4 because it wants room for one more unit even after the
  // last unit of a decomposition.
  size_t unitBytes = 3 * n + 6;

  CUnitBuffer decoded(unitBytes);
  size_t written = 0;
  int result = utf8_decodestr(reinterpret_cast<const uint8_t*>(name.c_str()), n + 1, decoded.units(),
                              &written, 3 * n + 4);
  if (result != 0) {
    failConversion(name, result, out, status);
    return;
  }

  const uint16_t* units = decoded.units();
  size_t unitCount = written / 2;
  // Without folding the size is 0, so the stack array serves and nothing is allocated. With
  // folding each unit yields at most one unit, so the decoded size suffices.
  CUnitBuffer folded(fold ? unitBytes : 0);
  if (fold) {
    size_t kept = 0;
    for (size_t i = 0; i < unitCount; ++i) {
      uint16_t u = units[i];
      uint16_t f;
      if (u <= 0xFF) {
        f = g_latinCaseFold[u];
      } else {
        uint16_t block = g_lowerCaseTable[u >> 8];
        f = block ? g_lowerCaseTable[block + (u & 0xFF)] : u;
      }
      if (f != 0) folded.units()[kept++] = f;
    }
    units = folded.units();
    unitCount = kept;
  }

  // A three-byte Hangul syllable can become three jamo of three bytes each, nine in all, so 3 * n
  // bytes plus the terminating zero are reserved.
  uint8_t* target = reinterpret_cast<uint8_t*>(out.prepareWrite(static_cast<int32_t>(3 * n + 1)));
  size_t bytes = 0;
  result = utf8_encode_ucs2(units, unitCount * 2, target, &bytes, 3 * n + 1,
                            fold ? kEncodeDecompose : kEncodeDecompose | kEncodeKeepSlash);
  if (result != 0) {
    failConversion(name, result, out, status);
    return;
  }
  if (bytes == 0) {
    out = TString();
    // An empty name is a success with an empty result. A non-empty one ends here when, for
    // example, folding dropped all its units.
    if (n != 0) {
      status.setFailuref("cannot normalize string \"%s\" - the result is empty", name.c_str());
      return;
    }
  } else {
    out.finishWrite(static_cast<int32_t>(bytes));
  }
  status.clear();
}

}  // namespace

int unicode_decompose_char(uint16_t unit, uint16_t out[4]) {
  // Binary search over the (unit, mapping) pairs.
  uint32_t low = 0, high = g_decompositionCount;
  uint16_t mapping = 0;
  while (low < high) {
    uint32_t middle = (low + high) / 2;
    uint16_t key = g_decompositions[2 * middle];
    if (key == unit) {
      mapping = g_decompositions[2 * middle + 1];
      break;
    }
    if (key < unit)
      low = middle + 1;
    else
      high = middle;
  }
  if (mapping == 0) return 0;

  // A mapping of 0xA005 would mean length 2, sequence index 5, and a first element that must
  // itself be decomposed. With length 1 the low 12 bits are the replacement, so no sequence is
  // looked up.
  int length = (mapping >> 12) & 7;
  uint16_t single = mapping & 0xFFF;
  const uint16_t* sequence = length == 1 ? &single : &g_decompositionSequences[mapping & 0xFFF];
  int count = 0;
  int next = 0;
  if (mapping & 0x8000) {
    // The table's data keeps the full result within four units; the check guards the bound anyway.
    uint16_t first[4];
    // Only the first element can decompose further. For U+01D5 that is U+00DC, giving U+0055
    // U+0308, after which U+0304 is appended.
    int firstCount = unicode_decompose_char(sequence[0], first);
    if (firstCount == 0 || firstCount + length - 1 > 4) return 0;
    for (int i = 0; i < firstCount; ++i) out[count++] = first[i];
    next = 1;
  }
  for (int i = next; i < length; ++i) out[count++] = sequence[i];
  return count;
}

int utf8_decodestr(const uint8_t* bytes, size_t count, uint16_t* out, size_t* written, size_t size) {
  size_t pos = 0;
  size_t units = 0;  // units written
  size_t run = 0;    // the pending run: the last `run` units written
  int result = 0;
  auto room = [&](size_t more) { return (units + more) * 2 <= size; };

  while (pos < count && bytes[pos] != 0) {
    if (!room(1)) {
      result = conversionResultNoRoom;
      break;
    }
    uint32_t c;
    size_t len = readUtf8(bytes + pos, count - pos, c);
    if (len == 0) {
      result = conversionResultInvalid;
      break;
    }
    pos += len;

    if (c >= 0x10000) {
      c -= 0x10000;
      // U+1F600 leaves 0xF600 after the subtraction and becomes 0xD83D 0xDE00. The run count is
      // not touched on this path.
      out[units++] = static_cast<uint16_t>(0xD800 + (c >> 10));
      if (!room(1)) {
        result = conversionResultNoRoom;
        break;
      }
      out[units++] = static_cast<uint16_t>(0xDC00 + (c & 0x3FF));
      continue;
    }

    uint16_t parts[4];
    int partCount = isDecomposable(c) ? decomposeUnit(static_cast<uint16_t>(c), parts) : 0;
    if (partCount > 0) {
      // The pending run is located by counting back from the end of the output, so it must be
      // sorted before new units are appended.
      if (run > 1) sortRun(out + units - run, run);
      for (int i = 0; i < partCount; ++i) {
        out[units++] = parts[i];
        if (!room(1)) {
          result = conversionResultNoRoom;
          break;
        }
      }
      if (result != 0) break;
      // The first unit of a decomposition stays where it is; only what follows it may be sorted.
      run = static_cast<size_t>(partCount - 1);
      continue;
    }

    if (c == 0x2400) c = '/';
    if (isCombining(c)) {
      // Counts the mark that is stored at the end of this pass; until then the run is one longer
      // than what has been written.
      ++run;
    } else {
      if (run > 1) sortRun(out + units - run, run);
      run = 0;
    }
    out[units++] = static_cast<uint16_t>(c);
  }

  // Marks at the very end of the text have no following character to trigger their sorting.
  if (result == 0 && run > 1) sortRun(out + units - run, run);
  *written = units * 2;
  return result;
}

int utf8_encode_ucs2(const uint16_t* units, size_t count, uint8_t* out, size_t* written, size_t size,
                     int flags) {
  *written = 0;
  if (size == 0) return conversionResultNoRoom;
  size_t n = count / 2;
  size_t limit = size - 1;  // the last byte is kept for the terminating zero
  size_t w = 0;
  int result = 0;

  // Only a full output stops the loop. A replaced "/" sets the invalid result but lets the rest be
  // converted, and a later lack of room overrides that result.
  for (size_t i = 0; i < n && result != conversionResultNoRoom; ++i) {
    uint16_t parts[4];
    int partCount = 0;
    if ((flags & kEncodeDecompose) && isDecomposable(units[i]))
      partCount = decomposeUnit(units[i], parts);
    if (partCount == 0) {
      parts[0] = units[i];
      partCount = 1;
    }
    for (int k = 0; k < partCount; ++k) {
      uint32_t u = parts[k];
      if (u == '/' && !(flags & kEncodeKeepSlash)) {
        u = '_';
        result = conversionResultInvalid;
      }
      // Only an undecomposed unit can start a pair, since the low half is read from the input at i
      // + 1.
      bool pair = partCount == 1 && u >= 0xD800 && u <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 &&
                  units[i + 1] <= 0xDFFF;
      size_t need = u < 0x80 ? 1 : u < 0x800 ? 2 : pair ? 4 : 3;
      // Room is checked for the whole character before its first byte is written, so a full output
      // never ends in a cut sequence.
      if (w + need > limit) {
        result = conversionResultNoRoom;
        break;
      }
      if (need == 1) {
        out[w++] = static_cast<uint8_t>(u);
      } else if (need == 2) {
        out[w++] = static_cast<uint8_t>(0xC0 | (u >> 6));
        out[w++] = static_cast<uint8_t>(0x80 | (u & 0x3F));
      } else if (need == 3) {
        out[w++] = static_cast<uint8_t>(0xE0 | (u >> 12));
        out[w++] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
        out[w++] = static_cast<uint8_t>(0x80 | (u & 0x3F));
      } else {
        // The reverse of the decoder's split: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. The extra step of i skips the low half, which would otherwise be written again
        // as a lone surrogate.
        uint32_t c = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
        ++i;
        out[w++] = static_cast<uint8_t>(0xF0 | (c >> 18));
        out[w++] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
        out[w++] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        out[w++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      }
    }
  }
  // The limit of size - 1 guarantees this byte, also after the output ran full.
  out[w] = 0;
  *written = w;
  return result;
}

// name and out may be the same object, because normalize works on a copy; the same holds for the
// case-folding variant.
void normalizeName(const TString& name, TString& out, EErrorCode& status) {
  normalize(name, out, status, false);
}

void normalizeCasefoldName(const TString& name, TString& out, EErrorCode& status) {
  normalize(name, out, status, true);
}
