// The constant tables behind name normalisation (foundation/unicode.h). They are generated once
// from the Unicode Character Database 3.2 by scripts/gen-unicode-tables into unicodetables.cpp,
// which is committed; only unicode.cpp reads them.
#pragma once

#include <cstdint>

namespace unicodetables {

// Decomposable set, a bitmap: a 256-byte index by high byte (0 = no member in that block, 0xFF =
// every character of the block a member, else n = the block's 32-byte bitmap at offset
// 256 + (n - 1) * 32); bit (c mod 8) of byte ((c & 0xFF) / 8) of the block marks character c.
// Members: characters from U+00C0 up with a canonical decomposition, except U+2000..U+2FFF and
// U+F900..U+FAFF, plus the Hangul syllables.
extern const uint8_t g_decomposableSet[];

// Decomposition table: g_decompositionCount pairs (unit, mapping), sorted by unit. Mapping bits
// 0..11: the replacement unit when the length is 1, else the index into g_decompositionSequences;
// bits 12..14: the length (1 or 2); bit 15: the first element decomposes again before use.
extern const uint32_t g_decompositionCount;
extern const uint16_t g_decompositions[];
extern const uint16_t g_decompositionSequences[];

// Canonical combining classes: a 256-byte index by high byte (0 = the whole block has class 0,
// else n = the block's 256 class bytes at offset n * 256).
extern const uint8_t g_combiningClasses[];

// Combining set (same layout as the decomposable set): a character of it extends a run of marks.
extern const uint8_t g_combiningSet[];

// Case folding: the folded unit of U+0000..U+00FF, and for the rest a 256-unit index by high byte
// (0 = block unchanged, else the offset in units of the block's 256 folded units). A unit that
// folds to 0 is dropped.
extern const uint16_t g_latinCaseFold[256];
extern const uint16_t g_lowerCaseTable[];

}  // namespace unicodetables
