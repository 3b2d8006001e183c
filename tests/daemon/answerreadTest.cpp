/*
 * Reads files back through readForOneAnswer over a real CUnixFileSystem and checks how much data
 * one answer takes. The first test writes 3 MiB of four kinds of content and reads until the end
 * is reported, joining the parts for comparison with the original. The second asks for a few bytes
 * only. In both, the file must be written and opened before the first read, and the handle carries
 * the position from one read to the next.
 */
#include "daemon/answerread.h"

#include <gtest/gtest.h>

#include <string>

#include "filesystem/CUnixFileSystem.h"
#include "foundation/crypto.h"
#include "protocol/commandfields.h"
#include "tests/support/TempFolder.h"

namespace {

// Builds size bytes of the named kind; a name that matches no branch, such as "plain", gives all
// 'r'. The kinds differ in how many 0xAA bytes they hold, and so in how much the data grows when
// escaped.
std::string contentOf(const char* kind, size_t size) {
  std::string bytes(size, '\0');
  if (std::string(kind) == "random") {
    EErrorCode status;
    randomBytes(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), status);
  } else if (std::string(kind) == "every other byte 0xAA") {
    for (size_t i = 0; i < size; ++i) bytes[i] = (i % 2 == 0) ? '\xAA' : 'x';
  } else if (std::string(kind) == "all 0xAA") {
    bytes.assign(size, '\xAA');
  } else {
    bytes.assign(size, 'r');
  }
  return bytes;
}

}  // namespace

// Whatever the bytes, each answer's data fits the limit once escaped, nothing is lost between reads,
// and the end is reported.
TEST(AnswerRead, EveryAnswerFitsItsFrameAndTheReadsAddUpToTheFile) {
  const int32_t limit = 1 << 20;
  for (const char* kind : {"plain", "random", "every other byte 0xAA", "all 0xAA"}) {
    SCOPED_TRACE(kind);
    testsupport::CTempFolder folder;
    const std::string content = contentOf(kind, 3u << 20);
    ASSERT_TRUE(testsupport::writeFileBytes(folder.sub("f"), content));
    CUnixFileSystem fs;
    fs.setup(CStorageLocation(folder.path().c_str()), "", "");
    EErrorCode status;
    int32_t handle = -1;
    fs.openFile(folder.sub("f").c_str(), true, false, false, false, -1, handle, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    std::string joined;
    bool end = false;
    int reads = 0;
    // The cap of 1000 reads keeps a missing end report from looping forever; the check of end
    // after the loop then fails.
    while (!end && reads < 1000) {
      TString data;
      readForOneAnswer(fs, handle, 0x7FFFFFFF, limit, data, end, status);
      ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
      // The size of an empty field is taken off, which leaves the data's escaped length alone.
      const size_t escaped = TCommandField<TString>::size(data) - TCommandField<TString>::size(TString());
      EXPECT_LE(escaped, static_cast<size_t>(limit));
      if (!end) {
        EXPECT_GT(data.length(), 0);
      }
      joined.append(data.data(), static_cast<size_t>(data.length()));
      ++reads;
    }
    EXPECT_TRUE(end);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of content.
    EXPECT_TRUE(joined == content);
    // Plain bytes come nearly a whole limit at a time.
    if (std::string(kind) == "plain") {
      EXPECT_LE(reads, 5);
    }
    fs.closeFile(handle, false, status);
  }
}

TEST(AnswerRead, ASmallAskIsReadWhole) {
  testsupport::CTempFolder folder;
  ASSERT_TRUE(testsupport::writeFileBytes(folder.sub("f"), "\xAA\xAA\xAA seven"));
  CUnixFileSystem fs;
  fs.setup(CStorageLocation(folder.path().c_str()), "", "");
  EErrorCode status;
  int32_t handle = -1;
  fs.openFile(folder.sub("f").c_str(), true, false, false, false, -1, handle, status);
  TString data;
  // Starts as true, so the false expected below must come from the call.
  bool end = true;
  readForOneAnswer(fs, handle, 5, 1 << 20, data, end, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // Five bytes of the file: three 0xAA, the space and the 's'. The ask counts the file's bytes,
  // not the escaped ones.
  EXPECT_EQ(std::string(data.data(), static_cast<size_t>(data.length())), "\xAA\xAA\xAA s");
  EXPECT_FALSE(end);
  fs.closeFile(handle, false, status);
}
