/*
 * Checks mkdtempAnyX, which replaces the trailing X's of a template in place and creates that
 * folder, returning 0 or an errno value. One case covers templates of different lengths, the other
 * the ways a call can fail.
 */
#include <gtest/gtest.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "platform/tempfolder.h"
#include "tests/support/TempFolder.h"

using namespace platform;

TEST(TempFolderTemplate, AnyNumberOfTrailingXKeepsTheLength) {
  testsupport::CTempFolder folder;
  std::set<std::string> made;
  for (const char* tail : {"uploadzipXXXXX", "restoreXXXXX", "aX", "bXXXXXXXXXXXX"}) {
    for (int i = 0; i < 3; ++i) {
      std::string templ = folder.sub(tail);
      // The call overwrites its argument, so the template is kept aside for comparing length and
      // prefix.
      std::string copy = templ;
      ASSERT_EQ(mkdtempAnyX(copy.data()), 0) << templ;
      EXPECT_EQ(copy.size(), templ.size());
      // Index of the first trailing X: everything before it must stay as given, everything from it
      // on must be a letter or digit.
      size_t x = templ.find_last_not_of('X') + 1;
      EXPECT_EQ(copy.substr(0, x), templ.substr(0, x));
      EXPECT_EQ(copy.substr(x).find_first_not_of(
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
                std::string::npos);
      struct stat st;
      ASSERT_EQ(lstat(copy.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      // insert reports false for a path already in the set, so a name handed out twice fails here.
      EXPECT_TRUE(made.insert(copy).second) << copy;
    }
  }
}

TEST(TempFolderTemplate, BadTemplatesFail) {
  testsupport::CTempFolder folder;
  std::string noX = folder.sub("plain");
  EXPECT_EQ(mkdtempAnyX(noX.data()), EINVAL);
  std::string missing = folder.sub("missing/tXXXXX");
  EXPECT_EQ(mkdtempAnyX(missing.data()), ENOENT);
  // A single X leaves 62 names; once they are all taken the call gives up with EEXIST.
  std::string one = folder.sub("oneX");
  int result = 0;
  for (int i = 0; i < 62 && result == 0; ++i) {
    // A fresh copy is needed each round, because the previous call has already replaced the X.
    std::string copy = one;
    result = mkdtempAnyX(copy.data());
  }
  EXPECT_EQ(result, 0);
  std::string last = one;
  EXPECT_EQ(mkdtempAnyX(last.data()), EEXIST);
}
