/*
 * Checks a layer of helpers over jansson that report through an EErrorCode instead of return
 * values. Most tests parse a text into an SJsonRef, then pick members or array items out of its
 * document with the same status object, which each call sets anew. Others turn a flat object into
 * a string map in one call, or escape text for use inside JSON quotes, where invalid UTF-8 yields
 * a marker byte and no status is involved.
 */
#include <gtest/gtest.h>
#include <jansson.h>

#include <string>

#include "foundation/json.h"

namespace {
// Copies by length, so zero bytes in the text take part in the comparison.
std::string bytes(const TString& text) { return std::string(text.data(), text.length()); }

// Holds one member per JSON type the lookups must tell apart; the size is too large for 32 bits.
const char* kAnswer =
    R"({"name": "report.txt", "size": 1234567890123, "ratio": 0.5, "shared": true,)"
    R"( "trashed": false, "count": 1, "parents": [{"id": "p1"}, {"id": "p2"}], "nothing": null})";
}  // namespace

TEST(Json, EmptyTextFailsWithTheParsersMessageAndNoDocument) {
  SJsonRef holder;
  EErrorCode status;
  parseJson("", holder, status);
  EXPECT_EQ(status.m_level, 2);
  const std::string message = status.m_message.c_str();
  // Searching backwards from position 0 can only match at the start, so this tests for the prefix.
  // The rest is the parser's own wording and is only required to be present.
  ASSERT_EQ(message.rfind("can not parse json ", 0), 0u) << message;
  EXPECT_GT(message.size(), strlen("can not parse json ")) << "the parser's text follows";
  EXPECT_EQ(holder.m_document, nullptr);

  parseJson("{\"a\": ", holder, status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(holder.m_document, nullptr);
}

TEST(Json, MembersByTypeWithOneFailureText) {
  SJsonRef holder;
  EErrorCode status;
  parseJson(kAnswer, holder, status);
  ASSERT_EQ(status.m_level, 0) << status.m_message.c_str();
  // A plain pointer that this test never releases; it is used only while holder is in scope.
  json_t* root = holder.m_document;

  TString text;
  jsonStringForKey(root, "name", text, status);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_EQ(text, TString("report.txt"));

  int64_t number = 0;
  jsonIntegerForKey(root, "size", number, status);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_EQ(number, 1234567890123);

  bool flag = false;
  jsonBoolForKey(root, "shared", flag, status);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_TRUE(flag);
  // The flag is still true from the lookup before, so reading false proves that the value was
  // written.
  jsonBoolForKey(root, "trashed", flag, status);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_FALSE(flag);

  json_t* member = nullptr;
  // A JSON null is a member that exists: the lookup succeeds and delivers a null value, not a null
  // pointer.
  jsonObjectForKey(root, "nothing", member, status);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_TRUE(json_is_null(member));

  // Missing members and members of another type fail alike.
  struct {
    // No conversion takes place: the real 0.5 is refused as an integer and the integer 1 as a
    // bool.
    const char* key;
    int kind;  // 0 string, 1 integer, 2 bool, 3 any
  } failures[] = {{"missing", 0}, {"size", 0}, {"ratio", 1}, {"name", 1}, {"count", 2},
                  {"name", 2},    {"missing", 1}, {"missing", 2}, {"missing", 3}};
  for (const auto& f : failures) {
    status.clear();
    // Set to true so that the check below can see a failed bool lookup write false.
    flag = true;
    switch (f.kind) {
      case 0: jsonStringForKey(root, f.key, text, status); break;
      case 1: jsonIntegerForKey(root, f.key, number, status); break;
      case 2: jsonBoolForKey(root, f.key, flag, status); break;
      default: jsonObjectForKey(root, f.key, member, status); break;
    }
    EXPECT_EQ(status.m_level, 2) << f.key << " " << f.kind;
    EXPECT_EQ(status.m_message, TString("can not parse json, can not find %s key", f.key));
    if (f.kind == 2) {
      EXPECT_FALSE(flag);
    }
  }
}

TEST(Json, ArrayItemsAndTheirFailure) {
  SJsonRef holder;
  EErrorCode status;
  parseJson(kAnswer, holder, status);
  json_t* parents = nullptr;
  jsonObjectForKey(holder.m_document, "parents", parents, status);
  ASSERT_EQ(status.m_level, 0);

  json_t* item = nullptr;
  jsonArrayItem(parents, 1, item, status);
  EXPECT_EQ(status.m_level, 0);
  TString id;
  jsonStringForKey(item, "id", id, status);
  EXPECT_EQ(id, TString("p2"));

  // With two items, 2 is the first index past the end. The item pointer still holds the earlier
  // result, so both failures must reset it.
  for (int32_t index : {2, -1}) {
    jsonArrayItem(parents, index, item, status);
    EXPECT_EQ(status.m_level, 2);
    EXPECT_EQ(status.m_message, TString("can not parse json, can not find %i index", index));
    EXPECT_EQ(item, nullptr);
  }
  // A success clears a failure an earlier call left.
  jsonArrayItem(parents, 0, item, status);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_TRUE(status.m_message.isEmpty());
}

TEST(Json, StringMapOfAFlatObject) {
  map<TString, TString> values;
  values["stale"] = "removed";
  EErrorCode status;
  // Strings are copied and integers become decimal text. Reals and nested objects keep their key
  // with an empty value, and a member with an empty name is left out, so five members give four
  // entries.
  jsonToStringMap(R"({"text": "a b", "integer": -42, "real": 1.5, "object": {"x": 1}, "": "skipped"})",
                  values, status);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_EQ(values.count(), 4u);
  EXPECT_EQ(values.valueForKey("text"), TString("a b"));
  EXPECT_EQ(values.valueForKey("integer"), TString("-42"));
  EXPECT_TRUE(values.contains("real"));
  EXPECT_TRUE(values.valueForKey("real").isEmpty());
  EXPECT_TRUE(values.contains("object"));
  EXPECT_TRUE(values.valueForKey("object").isEmpty());
  EXPECT_FALSE(values.contains(""));
  EXPECT_FALSE(values.contains("stale"));

  // An array is valid JSON without members, so the call succeeds and leaves the map empty.
  jsonToStringMap("[1, 2]", values, status);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_EQ(values.count(), 0u);

  // Text that does not parse leaves the map as it was, unlike a success, which replaces the old
  // entries.
  values["kept"] = "on failure";
  jsonToStringMap("not json", values, status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(values.count(), 1u);
}

TEST(Json, EscapeStringForQuotes) {
  struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"plain", "plain"},
      {"tab\there", "tab\\there"},
      {"\b\f\n\r", "\\b\\f\\n\\r"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"a/b\\c", "a\\/b\\\\c"},
      {"<tag>", "\\u003ctag\\u003e"},
      {std::string("\x01\x1f\0", 3), "\\u0001\\u001f\\u0000"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bytes(escapeJsonString(TString::fromBytes(c.text.data(), static_cast<int32_t>(c.text.size())))),
              c.expected)
        << c.text;
}

TEST(Json, EscapeStringOfOnlyWidestCharactersFillsItsRoom) {
  // Each of these takes six bytes escaped, the most one byte can take.
  std::string text;
  std::string expected;
  // Alternates a control character with an angle bracket, so 1000 input bytes become 6000 and both
  // kinds of six-byte escape meet the limit.
  for (int i = 0; i < 1000; ++i) {
    text += (i % 2) ? "<" : "\x01";
    expected += (i % 2) ? "\\u003c" : "\\u0001";
  }
  EXPECT_EQ(bytes(escapeJsonString(TString::fromBytes(text.data(), static_cast<int32_t>(text.size())))), expected);
}

TEST(Json, EscapeStringRefusesInvalidUtf8) {
  // Checking lead and continuation bytes alone is not enough: E0 80 AF has the right shape but its
  // bits give 2F, a plain slash. One bad sequence refuses the whole text, even after a good start.
  // The result FF never occurs in valid UTF-8, so it cannot be confused with escaped text.
  const char* invalid[] = {
      "\xC0",              // lone lead byte that is never valid
      "ok \xC0\xAF",       // over-long "/"
      "\xC3",              // cut two-byte letter
      "\xC3(",             // bad continuation
      "\xED\xA0\x80",      // encoded surrogate
      "\xE0\x80\xAF",      // over-long three-byte form
      "\xF0\x80\x80\xAF",  // over-long four-byte form
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF5\x80\x80\x80",  // lead byte beyond F4
      "\x80",              // continuation without lead
      "tail \xE2\x82",     // cut at the end
  };
  for (const char* text : invalid) EXPECT_EQ(bytes(escapeJsonString(text)), "\xFF") << text;
}
