// Answers of web services: parsing any text and reading every member, item and value of the
// document through the access functions, and escaping any bytes for JSON we write.
#include <jansson.h>

#include <cstdint>
#include <cstdlib>

#include "foundation/json.h"

namespace {

void visit(json_t* value, int depth) {
  if (depth > 64) return;
  EErrorCode status;
  if (json_is_object(value)) {
    const char* key;
    json_t* member;
    json_object_foreach(value, key, member) {
      TString name(key);
      json_t* found = nullptr;
      jsonObjectForKey(value, name, found, status);
      TString text;
      int64_t number = 0;
      bool flag = false;
      jsonStringForKey(value, name, text, status);
      jsonIntegerForKey(value, name, number, status);
      jsonBoolForKey(value, name, flag, status);
      if (found) visit(found, depth + 1);
    }
    json_t* missing = nullptr;
    jsonObjectForKey(value, TString("no such member"), missing, status);
    if (missing || status.isSuccess()) abort();
  } else if (json_is_array(value)) {
    int32_t count = static_cast<int32_t>(json_array_size(value));
    for (int32_t i = -1; i <= count; ++i) {
      json_t* item = nullptr;
      jsonArrayItem(value, i, item, status);
      if ((i < 0 || i == count) != (item == nullptr)) abort();
      if (item) visit(item, depth + 1);
    }
  }
  // Every reader also meets values of the wrong kind.
  TString text;
  int64_t number = 0;
  jsonStringForKey(value, TString("x"), text, status);
  jsonIntegerForKey(value, TString("x"), number, status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TString text = TString::fromBytes(data, static_cast<int32_t>(size));
  EErrorCode status;
  SJsonRef holder;
  parseJson(text.c_str(), holder, status);
  if (holder.m_document) visit(holder.m_document, 0);
  map<TString, TString> values;
  jsonToStringMap(text.c_str(), values, status);
  TString escaped = escapeJsonString(text);
  if (escaped.length() > 6 * text.length() + 1) abort();
  return 0;
}
