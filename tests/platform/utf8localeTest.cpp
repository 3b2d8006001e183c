#include <gtest/gtest.h>
#include <langinfo.h>
#include <wchar.h>

#include <string>
#include <thread>

#include "platform/utf8locale.h"

namespace {

// The number of bytes the thread's locale takes for the first character of "ü" (2 in UTF-8, -1 when
// the byte does not convert).
long bytesOfUmlaut() {
  mbstate_t state{};
  wchar_t wide = 0;
  return static_cast<long>(mbrtowc(&wide, "\xc3\xbc", 2, &state));
}

}  // namespace

TEST(Utf8TextScope, ThreadDecodesUtf8InsideAndReturnsToItsLocaleAfter) {
  const std::string before = nl_langinfo(CODESET);
  {
    platform::CUtf8TextScope scope;
    if (!scope.active()) GTEST_SKIP() << "this machine has no UTF-8 locale";
    EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
    EXPECT_EQ(bytesOfUmlaut(), 2);

    // Other threads keep the process locale.
    std::string other;
    std::thread([&] { other = nl_langinfo(CODESET); }).join();
    EXPECT_EQ(other, before);
  }
  EXPECT_EQ(nl_langinfo(CODESET), before);
}

TEST(ProcessUtf8Locale, SetsAUtf8CharacterTypeForTheWholeProcess) {
  const std::string before = setlocale(LC_CTYPE, nullptr);
  ASSERT_TRUE(platform::setProcessUtf8Locale());
  EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
  EXPECT_EQ(bytesOfUmlaut(), 2);
  setlocale(LC_CTYPE, before.c_str());
}
