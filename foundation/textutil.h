// Small text functions shared across the system: percent form of non-ASCII bytes, interface text
// lookup, name escaping for local file names, and text splitting. None keeps state; any thread may
// call them (the message catalogue is only read).
#pragma once

#include <functional>

#include "foundation/TString.h"
#include "foundation/array.h"
#include "platform/hexdigit.h"

// The value of one hexadecimal digit (0-9, a-f, A-F), or -1 for any other character.
using platform::hexDigitValue;

// Copies every byte below 0x80 and writes every other byte as "%" and two upper-case hex digits.
TString percentEncode(const TString& text);

// An interface text: "gmsg_" + rest gives the rest; a "tmsg_" key gives the message catalogue's
// text for it (empty when the catalogue lacks the key; nothing is inserted); any other text is
// returned unchanged. Both prefixes are tested case-sensitively at the start only.
TString translateMessage(const TString& text);
// The same, into result.
void translateMessage(const TString& text, TString& result);

// Makes a job or storage name usable inside a local file name: each of slash, colon, backslash,
// double quote and dot becomes "_", its code as two lower-case hex digits, "_" (a.b/c gives
// a_2e_b_2f_c); every other byte is copied.
TString escapeNameHex(const TString& name);

// Appends to pieces (not cleared first), in order, every non-empty piece of text between
// semicolons; pieces are not trimmed.
void stringsWithSemicolon(const TString& text, array<TString>& pieces);

// Empties lines, then appends the text's lines: pieces between line feeds, empty pieces skipped
// (a run of line feeds is one separator). With stripCarriageReturn, one carriage return at a
// line's end is removed (a line of only "\r" then becomes an empty string and is still appended).
// A line is taken up to its first zero byte.
void linesWithText(const TString& text, array<TString>& lines, bool stripCarriageReturn);

// The same lines, in order, handed to `visit` as byte ranges inside the text instead of copies; for
// readers of large texts that look at each line once.
void forEachLine(const TString& text, bool stripCarriageReturn,
                 const std::function<void(const char* line, int32_t length)>& visit);
