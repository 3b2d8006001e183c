// Unicode normalisation and case folding of item names.
//
// Names reach the system in whatever form a volume, a server or the user produced. To store and
// compare them, every name is brought into one decomposed form: the canonical decompositions of
// Unicode 3.2, except that U+2000..U+2FFF and U+F900..U+FAFF are kept as they are; Hangul
// syllables become their jamo. For case-insensitive comparison the case is folded as well, by a
// fixed table that folds the upper-case letters of Latin, Greek, Cyrillic, Armenian, Georgian, the
// Roman numerals and the full-width Latin letters, and drops a few invisible format characters.
//
// The work is done on 16-bit units: a character outside the Basic Multilingual Plane passes
// through as a surrogate pair, undecomposed, unfolded and with combining class 0.
//
// Everything here is reentrant: the functions use only their own buffers and constant tables, and
// may be called from any thread at the same time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/EErrorCode.h"

// The converters answer 0, conversionResultInvalid (22, invalid input: "invalid value") or
// conversionResultNoRoom (63, the output is full: "name too long"); see foundation/EErrorCode.h.

// Flags of utf8_encode_ucs2.
enum : int {
  kEncodeDecompose = 0x04,  // replace each decomposable unit by its decomposition
  kEncodeKeepSlash = 0x40,  // keep "/"; without it a "/" is written as "_" and the result is 22
};

// Turns UTF-8 bytes into decomposed, reordered UTF-16 units. Works until `count` bytes are used or
// a zero byte is reached (callers pass the text's length plus one, so its terminating zero ends
// the work). `size` is the output size in bytes; `*written` gets the bytes of units written, also
// on failure. Returns 0, 22 for invalid UTF-8 (a stray continuation byte, a lead byte from 0xF8, a
// cut sequence, an overlong form, a surrogate, U+FFFE, U+FFFF, a value above U+10FFFF) or 63 when
// the output is full. U+2400 becomes "/".
//
// Marks that follow a character are put into canonical order by their combining classes, with two
// deliberate differences kept for stored names: the first unit of a decomposition never moves and
// nothing moves across it (so "a" U+0340 U+0323 gives "a" U+0300 U+0323), and a character outside
// the Basic Multilingual Plane after marks keeps them from being sorted.
int utf8_decodestr(const uint8_t* bytes, size_t count, uint16_t* out, size_t* written, size_t size);

// Turns UTF-16 units (count is their byte count) back into UTF-8, followed by a zero byte that
// `*written` does not count. The last byte of the output (`size` bytes) is kept for that zero.
// Returns 0, 22 when a "/" was written as "_" (without kEncodeKeepSlash; the conversion goes on), or
// 63 when the output is full. A surrogate pair becomes one four-byte character; a lone surrogate is
// written in three bytes.
int utf8_encode_ucs2(const uint16_t* units, size_t count, uint8_t* out, size_t* written, size_t size,
                     int flags);

// The full canonical decomposition of one unit from the decomposition table (Hangul syllables are
// not in it). Writes at most four units to `out`; returns their number, 0 when the unit has none.
int unicode_decompose_char(uint16_t unit, uint16_t out[4]);

// The decomposed form of a UTF-8 name ("/" is kept). On success the status is cleared. Invalid
// UTF-8 fails with "normalizeCasefoldPath error for string, \"<percent-encoded name>\", cannot
// utf8_decodestr (invalid value (error 22))"; a non-empty name whose result is empty fails with
// "cannot normalize string \"<name>\" - the result is empty". Every failure has level 2, cleared
// flags and leaves `out` empty.
void normalizeName(const TString& name, TString& out, EErrorCode& status);

// Like normalizeName, then the case is folded; the units that fold to nothing are dropped. A "/" in
// the name fails (it is a name, not a path) with the "invalid value" message behind the same prefix.
void normalizeCasefoldName(const TString& name, TString& out, EErrorCode& status);
