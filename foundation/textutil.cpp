/*
 * Rewrites and cuts up texts byte by byte, without regard to multi-byte characters. Both splitters
 * use one scheme: a start index and a loop that runs one step past the last byte, so that the end
 * of the text closes the final piece. forEachLine alone decides what a line is; linesWithText only
 * copies the ranges it hands out.
 */
#include "foundation/textutil.h"

#include <string.h>

#include "foundation/MessageCatalogue.h"

TString percentEncode(const TString& text) {
  static const char kHex[] = "0123456789ABCDEF";
  const int32_t length = text.length();
  TString result;
  // In the worst case every byte becomes three, so the room is taken once and finishWrite sets the
  // length really used.
  char* out = result.prepareWrite(3 * length + 2);
  int32_t written = 0;
  for (int32_t i = 0; i < length; ++i) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass the test below;
    // unsigned, it gives "%C3".
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out[written++] = static_cast<char>(c);
    } else {
      out[written++] = '%';
      out[written++] = kHex[c >> 4];
      out[written++] = kHex[c & 0x0F];
    }
  }
  result.finishWrite(written);
  return result;
}

void translateMessage(const TString& text, TString& result) {
  if (text.startsWith("gmsg_")) {
    result = text.mid(5, text.length() - 5);
  } else if (text.startsWith("tmsg_")) {
    // A lookup that inserts nothing: the catalogue is read by many threads without a lock.
    result = g_messageCatalogue.valueForKey(text.c_str());
  } else {
    result = text;
  }
}

TString translateMessage(const TString& text) {
  TString result;
  translateMessage(text, result);
  return result;
}

TString escapeNameHex(const TString& name) {
  TString result;
  const int32_t length = name.length();
  for (int32_t i = 0; i < length; ++i) {
    char c = name[i];
    if (c == '/' || c == ':' || c == '\\' || c == '"' || c == '.')
      result.appendFormat("_%.2x_", static_cast<unsigned>(static_cast<unsigned char>(c)));
    else
      result.append(c);
  }
  return result;
}

void stringsWithSemicolon(const TString& text, array<TString>& pieces) {
  const char* data = text.data();
  const int32_t length = text.length();
  int32_t start = 0;
  for (int32_t i = 0; i <= length; ++i) {
    // The end test comes first so that the extra step reads no byte. ";a;;b" gives "a" and "b".
    if (i == length || data[i] == ';') {
      if (i > start) pieces.add(TString::fromBytes(data + start, i - start));
      start = i + 1;
    }
  }
}

void forEachLine(const TString& text, bool stripCarriageReturn,
                 const std::function<void(const char* line, int32_t length)>& visit) {
  const char* data = text.data();
  const int32_t length = text.length();
  int32_t start = 0;
  for (int32_t i = 0; i <= length; ++i) {
    if (i < length && data[i] != '\n') continue;
    if (i > start) {
      const char* piece = data + start;
      int32_t pieceLength = i - start;
      const void* zero = memchr(piece, 0, static_cast<size_t>(pieceLength));
      // The cut at the zero byte precedes the carriage return test, so "ab\r", a zero byte and "x"
      // give "ab" when stripping.
      if (zero) pieceLength = static_cast<int32_t>(static_cast<const char*>(zero) - piece);
      if (stripCarriageReturn && pieceLength > 0 && piece[pieceLength - 1] == '\r') --pieceLength;
      // The range has no terminator and points into the text, so it must not outlive it.
      visit(piece, pieceLength);
    }
    start = i + 1;
  }
}

void linesWithText(const TString& text, array<TString>& lines, bool stripCarriageReturn) {
  lines.setCount(0, -1);
  forEachLine(text, stripCarriageReturn,
              [&](const char* line, int32_t length) { lines.add(TString::fromBytes(line, length)); });
}
