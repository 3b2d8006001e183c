/*
 * Pins down the URL helpers with tables of inputs and exact results: escaping, unescaping, the
 * host and port form, and the status texts. Most output variables start with stale content, so a
 * helper that appends or leaves its output untouched fails.
 */
#include "net/urlcoding.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TStringText.h"

using testsupport::text;
using testsupport::tstring;

TEST(UrlCoding, Encode) {
  // The set can take away a mark that otherwise passes: "!" is kept in the row of marks but
  // becomes %21 once it is in the set. The extra characters are escaped in addition, as "/" is in
  // the sixth row. Text beyond ASCII is escaped byte by byte.
  struct {
    std::string input;
    const char* set;
    const char* extra;
    const char* expected;
  } cases[] = {
      {"x/y?z&w", "", "", "x/y%3Fz%26w"},
      {" ", "", "", "%20"},
      {"\t", "", "", "%09"},
      {"\xC3\xA9", "", "", "%C3%A9"},
      {"~user-1.2_x", "", "", "~user-1.2_x"},
      {"x/y?z&w", "", "/", "x%2Fy%3Fz%26w"},
      {"a+b[1];c:d", "", "", "a%2Bb%5B1%5D;c:d"},
      {"!$'()*=@", "", "", "!$'()*=@"},
      {"\r\n\x7F", "", "", "%0D%0A%7F"},
      {std::string("ab\0cd", 5), "", "", "ab"},  // read up to the first zero byte
      {"a.b", ".", "", "a.b"},                   // letters, digits and "-._~" always pass
      {"a!b", "!", "", "a%21b"},
  };
  for (auto& c : cases) {
    TString out("stale");
    urlEncode(tstring(c.input), out, TString(c.set), TString(c.extra));
    EXPECT_EQ(text(out), c.expected) << c.input;
  }

  // The component form differs in both directions: it escapes "/", ":" and ";", which urlEncode
  // leaves in the rows above, yet keeps "+" and the brackets, which urlEncode escapes.
  struct {
    const char* input;
    const char* expected;
  } components[] = {
      {"a+b/c:d", "a+b%2Fc%3Ad"},
      {"x.y-z", "x.y-z"},
      {"[1]", "[1]"},
      {"a;b,c?d#e&f", "a%3Bb%2Cc%3Fd%23e%26f"},
      {"\n", "%0A"},
  };
  for (auto& c : components) EXPECT_EQ(text(urlEncodeComponent(TString(c.input))), c.expected) << c.input;
}

TEST(UrlCoding, Decode) {
  // Hex digits count in either case, "+" becomes a space, and a decoded zero byte ends the text.
  // An escape that is cut short or has a non-hex digit fails the whole input.
  struct {
    const char* input;
    std::string expected;  // empty with failure set
    bool failure;
  } cases[] = {
      {"a%2fb", "a/b", false},
      {"a+b", "a b", false},
      {"%41%42", "AB", false},
      {"a%00b", "a", false},
      {"%C3%a9", "\xC3\xA9", false},
      {"", "", false},
      {"abc%4", "", true},
      {"a%zz", "", true},
      {"a%4z", "", true},
      {"%", "", true},
  };
  for (auto& c : cases) {
    TString out;
    EErrorCode status;
    // Starts as a failure, so the good rows prove that urlDecode resets the status.
    status.setFailure("stale");
    urlDecode(TString(c.input), out, status);
    if (c.failure) {
      EXPECT_EQ(text(status.m_message), std::string("http url decode, wrong string ") + c.input);
      EXPECT_EQ(status.m_level, 2);
      EXPECT_FALSE(status.m_bNetwork);
    } else {
      EXPECT_TRUE(status.isSuccess()) << c.input << ": " << status.m_message.c_str();
      EXPECT_TRUE(status.m_message.isEmpty());
      EXPECT_EQ(text(out), c.expected) << c.input;
    }
  }
}

TEST(UrlCoding, HostPortAndStatusText) {
  // An address with colons gets brackets, with or without a port. Ports 80, 443 and -1 are left
  // out, while 8443 is written.
  struct {
    const char* host;
    int32_t port;
    const char* expected;
  } hosts[] = {
      {"fe80::1", 8080, "[fe80::1]:8080"}, {"example", 443, "example"},        {"example", 80, "example"},
      {"example", -1, "example"},          {"example", 8443, "example:8443"},  {"::1", 80, "[::1]"},
  };
  for (auto& c : hosts) {
    TString out("stale");
    formatHostPort(out, TString(c.host), c.port);
    EXPECT_EQ(text(out), c.expected);
  }

  // Codes without a text of their own, 0 and -1 among them, share one fallback. The wording is
  // compared exactly, down to the final dots of 506 and 507.
  struct {
    int32_t code;
    const char* expected;
  } texts[] = {
      {429, "Too Many Requests"},        {306, "HTTP unknown"},  {418, "HTTP unknown"},
      {0, "HTTP unknown"},               {-1, "HTTP unknown"},   {200, "OK"},
      {506, "Variant Also Negotiates."}, {507, "Insufficient Storage."}, {101, "Switching protocols"},
      {508, "Loop Detected"},            {307, "Temporary redirect"},    {505, "HTTP version not supported"},
  };
  for (auto& c : texts) EXPECT_EQ(text(httpStatusText(c.code)), c.expected) << c.code;
  // One shared text per code, never a fresh copy.
  EXPECT_TRUE(httpStatusText(404).sharesBufferWith(httpStatusText(404)));
}
