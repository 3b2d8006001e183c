#include "engine/controller/CExpandState.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/controller/CSubmitReport.h"
#include "foundation/textutil.h"
#include "tests/support/HexBytes.h"
#include "tests/support/TempFolder.h"

using testsupport::hexOf;

namespace {

std::string streamOf(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(testsupport::readFileBytes(path, bytes));
  return bytes.size() < 16 ? "short" : hexOf(bytes.substr(16));
}

TEST(CExpandState, RowsAreWrittenExactlyAndReadBack) {
  testsupport::CRedirectedSystem redirect;
  const std::string state = redirect.home() + "/Library/Application Support/tessaly/state/";
  CExpandState empty(escapeNameHex(TString("a/b:c")));
  EErrorCode status;
  empty.save(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ("aa 61 00 00 00 00 aa 62 00 00 00 00", streamOf(state + "a_2f_b_3a_c"));

  CExpandState rows(TString("job"));
  rows.addItem(TString("/Users/\xAA"), 1, true);
  rows.addItem(TString("/hidden"), 2, false);
  rows.addItem(TString("/Users/\xAA/x"), 0xAA, true);
  rows.save(status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_EQ(
      "aa 61 02 00 00 00 aa 6e 08 00 00 00 aa 6e 2f 55 73 65 72 73 2f aa aa a9"
      " aa 6e 0a 00 00 00 aa 6e 2f 55 73 65 72 73 2f aa aa a9 2f 78"
      " aa 62 02 00 00 00 aa 6e 01 00 00 00 aa 6e aa aa a9 00 00 00",
      streamOf(state + "job"));

  CExpandState again(TString("job"));
  again.m_levels.add(7);
  again.load(status);
  ASSERT_TRUE(status.isSuccess());
  ASSERT_EQ(2u, again.rowCount());
  EXPECT_STREQ("/Users/\xAA/x", again.m_paths[1].c_str());
  EXPECT_EQ(0xAA, again.m_levels[1]);

  // A missing file leaves the object as it is.
  CExpandState missing(TString("other"));
  missing.load(status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_FALSE(missing.m_bloaded);
  EXPECT_EQ(0u, missing.rowCount());
}

TEST(CSubmitReport, StoreIsWrittenExactlyAndCountsPastTheLimit) {
  testsupport::CRedirectedSystem redirect;
  const std::string file = redirect.home() + "/Library/Application Support/tessaly/reports.settings";
  CSubmitReport store;
  EErrorCode status;
  store.save(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ("aa 61 00 00 00 00 aa 62 00 00 00 00 aa 63 00 00 00 00 00 00 00 00", streamOf(file));

  store.m_pendingLogs[TString("/l")] = TString("/l");
  for (int i = 0; i < 1001; ++i) EXPECT_EQ(i < 1000, store.countUserAction());
  store.save(status);
  CSubmitReport again;
  again.m_userActionCount = 5;
  again.load(status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_EQ(1001, again.m_userActionCount);
  EXPECT_EQ(1u, again.m_pendingLogs.count());
}

}  // namespace
