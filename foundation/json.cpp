/*
 * Looks up members and items in jansson documents, flattens an object into a string map and
 * escapes text for JSON output. parseJson fills a holder that owns the tree; the lookups then hand
 * out pointers into that tree or copy values from it, so the holder must outlive any borrowed
 * json_t. Failures in parsing and lookup go through setFailure, so a caller tests the status after
 * each step. escapeJsonString stands apart: it takes no status and signals refusal through its
 * result.
 */
#include "foundation/json.h"

#include <jansson.h>

#include <cstdint>

#include <utility>

namespace {

void setFailure(EErrorCode& status, const TString& message) {
  status.clear();
  status.m_message = message;
  status.m_level = 2;
}

// A wrong type is reported with this same message, so callers cannot tell it from an absent key.
void setMissingKey(EErrorCode& status, const TString& key) {
  setFailure(status, TString("can not parse json, can not find %s key", key.c_str()));
}

}  // namespace

// The source is emptied so that only one holder ever calls json_decref for this reference.
SJsonRef::SJsonRef(SJsonRef&& other) noexcept : m_document(other.m_document), m_bowned(other.m_bowned) {
  other.m_document = nullptr;
  other.m_bowned = false;
}

SJsonRef& SJsonRef::operator=(SJsonRef&& other) noexcept {
  // Without this test a self-move would release the document and leave the holder empty.
  if (this != &other) {
    reset();
    m_document = std::exchange(other.m_document, nullptr);
    m_bowned = std::exchange(other.m_bowned, false);
  }
  return *this;
}

void SJsonRef::reset() {
  // A borrowed document is only forgotten; its reference belongs to someone else.
  if (m_bowned && m_document) json_decref(m_document);
  m_document = nullptr;
  m_bowned = false;
}

void parseJson(const char* text, SJsonRef& holder, EErrorCode& status) {
  holder.reset();
  json_error_t error;
  // Null text is parsed as "", which jansson rejects, so it takes the normal failure path. With
  // flags 0 the top level must be an object or array: a bare 5 fails.
  holder.m_document = json_loads(text ? text : "", 0, &error);
  holder.m_bowned = true;
  if (!holder.m_document) {
    setFailure(status, TString("can not parse json %s", error.text));
    return;
  }
  status.clear();
}

void jsonObjectForKey(json_t* object, const TString& key, json_t*& value, EErrorCode& status) {
  // A JSON null member is a real json_t, not a null pointer, so it counts as found.
  value = object ? json_object_get(object, key.c_str()) : nullptr;
  if (!value) {
    setMissingKey(status, key);
    return;
  }
  status.clear();
}

void jsonArrayItem(json_t* array, int32_t index, json_t*& value, EErrorCode& status) {
  // The sign is tested before the cast, since -1 would become a huge size_t.
  value = (array && index >= 0) ? json_array_get(array, static_cast<size_t>(index)) : nullptr;
  if (!value) {
    setFailure(status, TString("can not parse json, can not find %i index", index));
    return;
  }
  status.clear();
}

void jsonStringForKey(json_t* object, const TString& key, TString& text, EErrorCode& status) {
  json_t* value = object ? json_object_get(object, key.c_str()) : nullptr;
  if (!value || !json_is_string(value)) {
    setMissingKey(status, key);
    return;
  }
  // Strings may hold zero bytes ("\u0000"); take them whole.
  text = TString::fromBytes(json_string_value(value), static_cast<int32_t>(json_string_length(value)));
  status.clear();
}

void jsonIntegerForKey(json_t* object, const TString& key, int64_t& number, EErrorCode& status) {
  json_t* value = object ? json_object_get(object, key.c_str()) : nullptr;
  if (!value || !json_is_integer(value)) {
    setMissingKey(status, key);
    return;
  }
  number = static_cast<int64_t>(json_integer_value(value));
  status.clear();
}

void jsonBoolForKey(json_t* object, const TString& key, bool& flag, EErrorCode& status) {
  // Cleared before the lookup, so each failure path leaves false rather than the caller's old
  // value.
  flag = false;
  json_t* value = object ? json_object_get(object, key.c_str()) : nullptr;
  if (!value || !json_is_boolean(value)) {
    setMissingKey(status, key);
    return;
  }
  flag = json_is_true(value);
  status.clear();
}

void jsonToStringMap(const char* text, map<TString, TString>& values, EErrorCode& status) {
  SJsonRef holder;
  parseJson(text, holder, status);
  if (status.m_level >= 2) return;
  // Emptied only after the parse succeeded, which keeps the old entries on failure. A top-level
  // array passes the parse, skips the loop and ends as an empty map with a clear status.
  values.removeAll();
  if (json_is_object(holder.m_document)) {
    const char* key;
    json_t* value;
    json_object_foreach(holder.m_document, key, value) {
      if (!key[0]) continue;
      TString valueText;
      if (json_is_string(value))
        valueText = TString::fromBytes(json_string_value(value), static_cast<int32_t>(json_string_length(value)));
      else if (json_is_integer(value))
        valueText.format("%lli", static_cast<long long>(json_integer_value(value)));
      values[key] = valueText;
    }
  }
  status.clear();
}

TString escapeJsonString(const TString& text) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text.data());
  const int32_t length = text.length();
  // At most six bytes come of one ("<" gives "\u003c"). The room is counted in 64 bits: a text
  // whose worst case cannot be one string is refused like invalid text, never written past.
  const int64_t room = 6 * static_cast<int64_t>(length) + 1;
  // The longest text accepted is 357913938 bytes, needing 2147483629; one byte more is refused.
  if (room > INT32_MAX - 16) return TString::fromBytes("\xFF", 1);
  TString result;
  char* out = result.prepareWrite(static_cast<int32_t>(room));
  int32_t written = 0;
  int32_t i = 0;
  while (i < length) {
    unsigned char c = in[i];
    int32_t size;
    uint32_t value;
    // The lead byte gives the sequence length and the top bits of the code point. 0x80 to 0xC1 and
    // 0xF5 upwards fit no branch, as they cannot start a valid sequence.
    if (c < 0x80) {
      size = 1;
      value = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      size = 2;
      value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      size = 3;
      value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      size = 4;
      value = c & 0x07;
    } else {
      return TString::fromBytes("\xFF", 1);
    }
    // Must precede the loop below, which would otherwise read past the end on a truncated last
    // character.
    if (i + size > length) return TString::fromBytes("\xFF", 1);
    for (int32_t k = 1; k < size; ++k) {
      unsigned char next = in[i + k];
      if (next < 0x80 || next > 0xBF) return TString::fromBytes("\xFF", 1);
      // Each continuation byte adds six bits: E2 82 AC goes 2, 130, 8364, which is U+20AC.
      value = (value << 6) | (next & 0x3F);
    }
    // Catches what the byte ranges let through: E0 80 AF decodes to 0x2F, too small for three
    // bytes.
    if ((size == 2 && value < 0x80) || (size == 3 && value < 0x800) || (size == 4 && value < 0x10000) ||
        (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
      return TString::fromBytes("\xFF", 1);

    // Multi-byte characters are copied unchanged; value served only to validate them.
    if (size > 1) {
      for (int32_t k = 0; k < size; ++k) out[written++] = static_cast<char>(in[i + k]);
    } else {
      const char* escape = nullptr;
      switch (c) {
        case 8: escape = "\\b"; break;
        case 9: escape = "\\t"; break;
        case 10: escape = "\\n"; break;
        case 12: escape = "\\f"; break;
        case 13: escape = "\\r"; break;
        case '"': escape = "\\\""; break;
        case '/': escape = "\\/"; break;
        case '\\': escape = "\\\\"; break;
        default: break;
      }
      if (escape) {
        while (*escape) out[written++] = *escape++;
      } else if (c < 32 || c == '<' || c == '>') {
        static const char kHex[] = "0123456789abcdef";
        out[written++] = '\\';
        out[written++] = 'u';
        out[written++] = '0';
        out[written++] = '0';
        out[written++] = kHex[c >> 4];
        out[written++] = kHex[c & 0x0F];
      } else {
        out[written++] = static_cast<char>(c);
      }
    }
    i += size;
  }
  result.finishWrite(written);
  return result;
}
