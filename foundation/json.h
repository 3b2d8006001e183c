// Reading the JSON answers of web services (over jansson), and escaping text for JSON we write.
//
// Every function that takes a status clears it on success and sets level 2 with every flag false
// on failure. Members and items taken from a document are borrowed: they live as long as the
// document. Any thread may call these on documents it owns.
#pragma once

#include <cstdint>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "foundation/map.h"

typedef struct json_t json_t;

// The holder of a parsed document. An owning holder releases the document when it goes (or on
// reset); it cannot be copied, only moved.
struct SJsonRef {
  json_t* m_document = nullptr;
  bool m_bowned = false;

  SJsonRef() = default;
  ~SJsonRef() { reset(); }
  SJsonRef(const SJsonRef&) = delete;
  SJsonRef& operator=(const SJsonRef&) = delete;
  SJsonRef(SJsonRef&& other) noexcept;
  SJsonRef& operator=(SJsonRef&& other) noexcept;

  // Releases an owned document; the holder becomes empty.
  void reset();
};

// Parses zero-terminated JSON text into holder (owned; any earlier document released).
// Not JSON: "can not parse json %s" with the parser's text, and a null document.
void parseJson(const char* text, SJsonRef& holder, EErrorCode& status);

// The member of that name, of any type (null included). Missing, or object not an object:
// "can not parse json, can not find %s key"; value becomes null.
void jsonObjectForKey(json_t* object, const TString& key, json_t*& value, EErrorCode& status);

// The item at index. Missing: "can not parse json, can not find %i index"; value becomes null.
void jsonArrayItem(json_t* array, int32_t index, json_t*& value, EErrorCode& status);

// The member's text / integer / truth value. Missing or of another type (a real number is not an
// integer; the number 1 is not a truth value): "can not parse json, can not find %s key", and the
// out value is left alone (flag becomes false).
void jsonStringForKey(json_t* object, const TString& key, TString& text, EErrorCode& status);
void jsonIntegerForKey(json_t* object, const TString& key, int64_t& number, EErrorCode& status);
void jsonBoolForKey(json_t* object, const TString& key, bool& flag, EErrorCode& status);

// Parses text and replaces values by the members of the top-level object: strings as they are,
// integers as "%lli", every other type as the empty text; a member with an empty key is skipped.
// A top-level value that is not an object gives an empty map. Parse failures as parseJson (the map
// is then unchanged).
void jsonToStringMap(const char* text, map<TString, TString>& values, EErrorCode& status);

// The UTF-8 text made safe to put between double quotes: \b \t \n \f \r \" \/ \\ for those
// characters, "\u%04x" for other characters below 32 and for "<" and ">", everything else copied.
// Text that is not valid UTF-8 (bad lead or continuation byte, over-long form, surrogate, above
// U+10FFFF), or too long for its escaped form to be sure to fit a string (above about 357 MB),
// gives a string of the single byte 0xFF, which callers compare with.
TString escapeJsonString(const TString& text);
