// The cloud base's downloads and uploads (single, chunked, resumed after a break), through the test
// back-end whose peer stores the chunks and can break the connection at a chosen byte.
#include <thread>

#include "tests/storage/cloud/CloudFixture.h"
#include "tests/support/PatternBytes.h"
#include "tests/support/TStringPrinter.h"

using cloudtest::SFault;
using Chunks = std::vector<std::pair<int64_t, int64_t>>;

namespace {

// It is an int32_t, so products such as 50 * kMiB (52,428,800) are computed in 32 bits. They stay
// in range below 2048 MiB.
constexpr int32_t kMiB = 0x100000;

std::string pattern(size_t size) { return testsupport::patternBytes(size); }

// The count is clamped to what is left of the string, so the last piece of a file may be shorter
// than asked for. A start equal to the size gives an empty result, and one beyond it makes substr
// throw.
TString bytesOf(const std::string& s, size_t from = 0, size_t count = std::string::npos) {
  const std::string part = s.substr(from, count);
  return TString::fromBytes(part.data(), static_cast<int32_t>(part.size()));
}

}  // namespace

// The two helpers look at an upload from opposite ends: one drives the client under test, the
// other reads the peer's store directly. What arrived is therefore never judged by the client's
// own cache.
class CloudTransfers : public CloudFixture {
 protected:
  // Opens `path` for writing (overwrite) and writes `content` in pieces of `piece` bytes.
  int32_t openAndWrite(const TString& path, const std::string& content, size_t piece, EErrorCode& status) {
    // The handle is returned after a failed write too, because the caller still has to close it.
    // It is the caller's job to look at status before relying on the upload.
    int32_t handle = -1;
    fs().openFile(path, false, true, false, false, -1, handle, status);
    if (status.isFailure()) return handle;
    // Writing stops at the first failure so that status still holds that error on return; a
    // further call could replace it. The piece size must be above zero or the loop would not
    // advance, and empty content makes no write at all.
    for (size_t done = 0; done < content.size() && status.isSuccess(); done += piece)
      fs().writeFile(handle, bytesOf(content, done, piece), status);
    return handle;
  }
  // The path is the one the peer's store uses, without the root: tests pass "/file" here and
  // at("/file") to the client. A missing item counts as unequal.
  bool storedEquals(const char* path, const std::string& content) {
    cloudtest::SStoredItem item;
    return m_store.get(path, item) && item.content == content;
  }
};

// ---- uploads ------------------------------------------------------------------------------------------

TEST_F(CloudTransfers, UploadsGoInOneRequestOrInChunksByTheBackEndsSizes) {
  // Reaching the threshold opens a session, and while writing a chunk leaves only if more than one
  // chunk is buffered. So 3,000,000 bytes send two chunks at once and keep 3,000,000 - 2 *
  // 1,048,576 = 902,848 for the close. Exactly 1 MiB opens a session too, but its one full chunk
  // waits for the close, because it is the last.
  struct {
    int32_t chunk, threshold;
    size_t size;
    int uploadFiles, startUploads;
    // Each pair is the offset in the file and the length of one chunk.
    Chunks whileWriting, atClose;
  } cases[] = {
      {kMiB, kMiB, 500000, 1, 0, {}, {}},
      {kMiB, kMiB, 3000000, 0, 1, {{0, kMiB}, {kMiB, kMiB}}, {{2 * kMiB, 902848}}},
      {2 * kMiB, 10 * kMiB, 10485760, 0, 1,
       {{0, 2 * kMiB}, {2 * kMiB, 2 * kMiB}, {4 * kMiB, 2 * kMiB}, {6 * kMiB, 2 * kMiB}}, {{8 * kMiB, 2 * kMiB}}},
      {kMiB, kMiB, 1048576, 0, 1, {}, {{0, kMiB}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.size);
    start(false, c.chunk, c.threshold);
    const std::string content = pattern(c.size);
    EErrorCode status;
    const int32_t handle = openAndWrite(at("/file"), content, c.size, status);
    ASSERT_OK(status);
    // This has to be checked before the close, which sends the held-back remainder. chunks() keeps
    // accumulating, so the later comparison needs both lists joined.
    EXPECT_EQ(fs().chunks(), c.whileWriting);
    fs().closeFile(handle, false, status);
    ASSERT_OK(status);
    Chunks all = c.whileWriting;
    all.insert(all.end(), c.atClose.begin(), c.atClose.end());
    EXPECT_EQ(fs().chunks(), all);
    EXPECT_EQ(fs().calls("uploadFile"), c.uploadFiles);
    EXPECT_EQ(fs().calls("startUpload"), c.startUploads);
    EXPECT_TRUE(storedEquals("/file", content));
  }
}

// After a successful close the client can answer for the new file from its cache, without asking
// the service for the folder again. The two sizes cover the single request and the chunked
// session.
TEST_F(CloudTransfers, AnUploadedFileEntersItsParentsListing) {
  storeFolder("/d");
  EErrorCode status;
  SNode node;
  bool exists = false;
  // This lookup loads the listing of /d into the cache, so the count taken next is the baseline.
  // Without it the first statNode in the loop would have to list the folder and the final
  // comparison would fail.
  fs().statNode(at("/d/f"), node, exists, status);
  ASSERT_FALSE(exists);
  const int listed = listings();
  for (size_t size : {size_t(1000), size_t(1500000)}) {
    const TString path = TString("%s/d/f%zu", m_root.c_str(), size);
    const int32_t handle = openAndWrite(path, pattern(size), size, status);
    fs().closeFile(handle, false, status);
    ASSERT_OK(status);
    fs().statNode(path, node, exists, status);
    EXPECT_TRUE(exists);
    EXPECT_EQ(node.type, node_file);
    EXPECT_EQ(node.size, static_cast<int64_t>(size));
  }
  EXPECT_EQ(listings(), listed);
}

// Writes of 64 KiB push 50 MiB through, and the buffer is measured after each of them. For a 1 MiB
// threshold the peak must lie between 983,040 and 1,114,112 bytes.
TEST_F(CloudTransfers, TheBufferNeverHoldsMoreThanTheThresholdAndOneWrite) {
  for (auto [chunk, threshold] : {std::pair<int32_t, int32_t>{kMiB, kMiB}, {2 * kMiB, 10 * kMiB}}) {
    start(false, chunk, threshold);
    const std::string content = pattern(50 * kMiB);
    const size_t piece = 65536;
    EErrorCode status;
    int32_t handle = -1;
    fs().openFile(at("/big"), false, true, false, false, -1, handle, status);
    ASSERT_OK(status);
    int64_t most = 0;
    for (size_t done = 0; done < content.size(); done += piece) {
      fs().writeFile(handle, bytesOf(content, done, piece), status);
      ASSERT_OK(status);
      most = std::max(most, fs().bufferedBytes(handle));
    }
    EXPECT_LE(most, threshold + static_cast<int64_t>(piece));
    // The lower bound shows that data is really held back up to the threshold; an upload that sent
    // every write straight on would pass the upper bound alone.
    EXPECT_GE(most, threshold - static_cast<int64_t>(piece));
    fs().closeFile(handle, false, status);
    ASSERT_OK(status);
    EXPECT_TRUE(storedEquals("/big", content));
  }
}

// After a break the client asks the peer how much it holds and continues from that offset. The
// three cases place the break before, inside and after the second chunk, so the answer is 1 MiB, 1
// MiB + 300,000 or 2 MiB. In the middle case the next chunk is again a full 1 MiB, which leaves
// 3,000,000 - 2,397,152 = 602,848 for the last one.
TEST_F(CloudTransfers, ABrokenChunkResumesWithoutSendingABytTwice) {
  struct {
    const char* name;
    SFault fault;
    Chunks sent;  // every uploadChunk call, the broken one included
  } cases[] = {
      {"before storing", kindFault(cloudtest::fault_cutBefore), {{0, kMiB}, {kMiB, kMiB}, {kMiB, kMiB}, {2 * kMiB, 902848}}},
      // 300,000 bytes of the second chunk arrived: the rest goes with the next chunk.
      {"within the chunk", kindFault(cloudtest::fault_cutWithin, 300000),
       {{0, kMiB}, {kMiB, kMiB}, {kMiB + 300000, kMiB}, {2 * kMiB + 300000, 602848}}},
      {"after storing", kindFault(cloudtest::fault_cutAfter), {{0, kMiB}, {kMiB, kMiB}, {2 * kMiB, 902848}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    // Scripted faults are used up one per call, so the empty one lets the first chunk through and
    // the real one hits the second.
    fs().script("uploadChunk", kindFault(cloudtest::fault_none));
    fs().script("uploadChunk", c.fault);
    const std::string content = pattern(3000000);
    EErrorCode status;
    const int32_t handle = openAndWrite(at("/resumed"), content, content.size(), status);
    ASSERT_OK(status);
    fs().closeFile(handle, false, status);
    ASSERT_OK(status);
    EXPECT_EQ(fs().calls("reconnectUpload"), 1);
    EXPECT_EQ(fs().chunks(), c.sent);
    // The stored content alone would not reveal bytes that were sent again and overwritten with
    // the same values, so the peer's count of duplicates is checked as well.
    EXPECT_EQ(m_store.duplicateBytes(), 0);
    EXPECT_TRUE(storedEquals("/resumed", content));
    EXPECT_EQ(retryTexts().size(), 1u);
  }
}

TEST_F(CloudTransfers, TheLastChunkIsCompleteOnlyWhenTheServiceSaysSo) {
  // One chunk of exactly 1 MiB, the last: broken before anything was stored, the resume question
  // hears of nothing held, and the chunk goes again instead of counting as done.
  const std::string content = pattern(kMiB);
  // With exactly 1 MiB written nothing leaves before the close, so this fault hits the chunk that
  // closeFile sends as the last one.
  fs().script("uploadChunk", kindFault(cloudtest::fault_cutBefore));
  EErrorCode status;
  int32_t handle = openAndWrite(at("/exact"), content, content.size(), status);
  ASSERT_OK(status);
  fs().closeFile(handle, false, status);
  ASSERT_OK(status);
  EXPECT_EQ(fs().chunks(), (Chunks{{0, kMiB}, {0, kMiB}}));
  EXPECT_TRUE(storedEquals("/exact", content));

  // Stored whole, answer lost: the question hears the upload is complete, nothing is sent again.
  start();
  fs().script("uploadChunk", kindFault(cloudtest::fault_cutAfter));
  handle = openAndWrite(at("/exact"), content, content.size(), status);
  fs().closeFile(handle, false, status);
  ASSERT_OK(status);
  EXPECT_EQ(fs().chunks(), (Chunks{{0, kMiB}}));
  EXPECT_TRUE(storedEquals("/exact", content));
  SNode node;
  bool exists = false;
  fs().statNode(at("/exact"), node, exists, status);
  EXPECT_EQ(node.size, kMiB);
}

// A refused token in mid-session takes the same road as a broken connection: log in again, ask
// once what the peer holds, and go on from there. The upload does not start over.
TEST_F(CloudTransfers, ARefusedTokenInTheMiddleOfAnUploadIsRenewed) {
  SFault refused = plainFault("token refused");
  refused.relogin = true;
  fs().script("uploadChunk", kindFault(cloudtest::fault_none));
  fs().script("uploadChunk", refused);
  const std::string content = pattern(3000000);
  EErrorCode status;
  const int32_t handle = openAndWrite(at("/f"), content, content.size(), status);
  ASSERT_OK(status);
  fs().closeFile(handle, false, status);
  ASSERT_OK(status);
  EXPECT_TRUE(storedEquals("/f", content));
  EXPECT_EQ(fs().calls("reconnectUpload"), 1);
  const std::vector<std::string> tokens = m_peer->tokens();
  ASSERT_FALSE(tokens.empty());
  // The peer records the tokens it was shown; a different last one proves that the session went on
  // under a new login.
  EXPECT_NE(tokens.front(), tokens.back());
}

// With no way to ask what the peer holds, a broken chunk cannot be repeated without risking a gap
// or duplicates. The network error therefore goes straight to the caller, with no second
// uploadChunk and no retry message, though the lost connection is still reported.
TEST_F(CloudTransfers, WithoutResumableSessionsABrokenChunkEndsTheUpload) {
  fs().setResumable(false);
  fs().script("uploadChunk", networkFault());
  EErrorCode status;
  openAndWrite(at("/swift"), pattern(3000000), 3000000, status);
  EXPECT_EQ(status.m_message, "connection reset");
  EXPECT_EQ(fs().calls("uploadChunk"), 1);
  EXPECT_EQ(fs().calls("reconnectUpload"), 0);
  EXPECT_TRUE(retryTexts().empty());
  EXPECT_EQ(told("Connection closed by server, will reconnect"), 1);
}

// The held length must lie between what was already confirmed and what has been buffered in total.
// With the first chunk confirmed that is 1,048,576 up to 3,000,000, so the cases try a negative
// number, one byte below the lower limit and one byte above the upper limit.
TEST_F(CloudTransfers, AResumeAnswerThatCannotBeTrueBreaksTheUpload) {
  struct {
    int64_t held;
    const char* message;
  } cases[] = {
      {-1, "file is broken during upload, backup it again"},
      {kMiB - 1, "file is broken during upload, backup it again"},
      // More than was ever buffered: 1 MiB confirmed, 1,951,424 bytes buffered.
      {kMiB + 1951425, "file is broken during upload, backup it again, broken length"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.held);
    start();
    fs().script("uploadChunk", kindFault(cloudtest::fault_none));
    fs().script("uploadChunk", networkFault());
    fs().script("reconnectUpload", kindFault(cloudtest::fault_report, c.held));
    EErrorCode status;
    const int32_t handle = openAndWrite(at("/f"), pattern(3000000), 3000000, status);
    EXPECT_EQ(status.m_message, c.message);
    // The error must not count as a network failure, since that would mark it as something a
    // reconnect could cure.
    EXPECT_FALSE(status.m_bNetwork);
    EXPECT_FALSE(m_store.exists("/f"));
    // The failed write leaves the handle open, so it is closed here; a separate status is used
    // because the result of that close is not under test.
    EErrorCode ignored;
    fs().closeFile(handle, false, ignored);
  }
}

// The session's chunk rules are tested by calling sendChunk directly. The high threshold of 4 MiB
// makes room for several chunks to sit in the buffer without a write sending them first.
TEST_F(CloudTransfers, ChunksOfTheWrongSizeAreRefused) {
  start(false, kMiB, 4 * kMiB);
  EErrorCode status;
  int32_t handle = openAndWrite(at("/small"), pattern(500000), 500000, status);
  // 500,000 bytes are below the threshold, so no session exists and there is nothing to send a
  // chunk to. The refusal does no harm to the buffered file, which the close then uploads.
  fs().sendChunk(handle, false, status);
  EXPECT_EQ(status.m_message, "cannot upload chunk in not resumable mode");
  fs().closeFile(handle, false, status);
  EXPECT_OK(status);

  // 4 MiB start the session and leave one chunk's worth; 1.5 MiB more stay below the threshold.
  handle = openAndWrite(at("/big"), pattern(4 * kMiB), 4 * kMiB, status);
  ASSERT_OK(status);
  fs().writeFile(handle, bytesOf(pattern(kMiB + kMiB / 2)), status);
  ASSERT_OK(status);
  // 1 MiB left over plus 1.5 MiB written makes 2.5 MiB, too much for a chunk marked as last. Two
  // ordinary chunks then bring the buffer down to 0.5 MiB, which is too little for another
  // ordinary one.
  fs().sendChunk(handle, true, status);
  EXPECT_EQ(status.m_message, "last chunk bigger then 256k");
  for (int full = 0; full < 2; ++full) {
    fs().sendChunk(handle, false, status);
    ASSERT_OK(status);
  }
  fs().sendChunk(handle, false, status);
  EXPECT_EQ(status.m_message, "cannot upload chunk less then 256k");
  // A refused chunk stays in the buffer, so nothing is lost by the attempt.
  EXPECT_EQ(fs().bufferedBytes(handle), kMiB / 2);
  EErrorCode ignored;
  fs().closeFile(handle, false, ignored);
}

TEST_F(CloudTransfers, FailedUploadsLeaveTheCacheToTheServer) {
  storeFolder("/d");
  EErrorCode status;
  SNode node;
  bool exists = false;
  // The folder is listed and cached before the failure; otherwise the extra listing counted at the
  // end would say nothing about the cache having been dropped.
  fs().statNode(at("/d/f"), node, exists, status);
  const int listed = listings();
  fs().script("uploadFile", plainFault("the service refuses the file"));
  int32_t handle = openAndWrite(at("/d/f"), "small", 5, status);
  fs().closeFile(handle, false, status);
  EXPECT_EQ(status.m_message, "the service refuses the file");
  // The failed close has already released the handle, so a second close finds none. Callers must
  // not try the close again after an error.
  fs().closeFile(handle, false, status);
  EXPECT_EQ(status.m_message, "cannot close file, cannot provide handle");
  // Nothing entered the cache, and the parent is listed again.
  fs().statNode(at("/d/f"), node, exists, status);
  EXPECT_FALSE(exists);
  EXPECT_EQ(listings(), listed + 1);
}

TEST_F(CloudTransfers, AFailedWriteKeepsTheHandleAndWhatItBuffered) {
  fs().script("startUpload", plainFault("no session today"));
  const std::string content = pattern(2 * kMiB);
  EErrorCode status;
  int32_t handle = -1;
  fs().openFile(at("/kept"), false, true, false, false, -1, handle, status);
  // 1 MiB + 10 bytes pass the threshold, so this write tries to open the session and fails. Its
  // bytes were buffered before that and remain there.
  fs().writeFile(handle, bytesOf(content, 0, kMiB + 10), status);
  EXPECT_EQ(status.m_message, "no session today");
  EXPECT_EQ(fs().bufferedBytes(handle), kMiB + 10);
  EXPECT_TRUE(fs().chunks().empty());
  // The next write opens the session that failed, and no chunk ever went to an empty one.
  fs().writeFile(handle, bytesOf(content, kMiB + 10), status);
  ASSERT_OK(status);
  EXPECT_EQ(fs().calls("startUpload"), 2);
  fs().closeFile(handle, false, status);
  ASSERT_OK(status);
  EXPECT_TRUE(storedEquals("/kept", content));
}

// ---- opening --------------------------------------------------------------------------------------------

TEST_F(CloudTransfers, OpeningForWritingRefusals) {
  storeFile("/file", "old");
  storeFolder("/folder");
  EErrorCode status;
  int32_t handle = -1;
  // Both the read and the overwrite flag are off, so the existing file is a reason to refuse. A
  // folder of that name is refused even with overwrite on.
  fs().openFile(at("/file"), false, false, false, false, -1, handle, status);
  EXPECT_EQ(status.m_message, TString("cannot open file for write, file %s already exist", at("/file").c_str()));
  EXPECT_TRUE(status.m_bRelogin);
  fs().openFile(at("/folder"), false, true, false, false, -1, handle, status);
  EXPECT_EQ(status.m_message, TString("cannot open file for write, folder %s already exist", at("/folder").c_str()));
  // An offset is refused before the old file is deleted.
  fs().openFile(at("/file"), false, true, false, false, 3, handle, status);
  EXPECT_EQ(status.m_message, "test has shown that range request is not supported, but has been used");
  EXPECT_TRUE(storedEquals("/file", "old"));
  fs().openFile(at("/missing/file"), false, true, false, false, -1, handle, status);
  EXPECT_EQ(status.m_message, TString("cannot open file for write, folder %s does not exist", at("/missing").c_str()));
  EXPECT_EQ(handle, -1);
  // None of them was retried.
  EXPECT_TRUE(m_sleeps.sleeps().empty());
  EXPECT_TRUE(retryTexts().empty());

  // With overwrite the old file goes first.
  handle = openAndWrite(at("/file"), "new content", 11, status);
  fs().closeFile(handle, false, status);
  ASSERT_OK(status);
  EXPECT_TRUE(storedEquals("/file", "new content"));
  // The count covers the whole test, so the single deletion belongs to this overwrite and none of
  // the refusals above deleted anything.
  EXPECT_EQ(fs().calls("deleteItem"), 1);
}

// A missing file may only be missing from a stale cache, so opening for reading drops what it
// knows and looks again before giving up. Five attempts give four retry messages, the first
// without a wait.
TEST_F(CloudTransfers, OpeningAMissingFileForReadingTriesFiveTimes) {
  EErrorCode status;
  int32_t handle = -1;
  fs().openFile(at("/missing"), true, false, false, false, -1, handle, status);
  EXPECT_EQ(status.m_message, TString("cannot open file %s, file does not exist", at("/missing").c_str()));
  EXPECT_TRUE(status.m_bRelogin);
  EXPECT_TRUE(status.m_bNoRetry);
  const std::string prefix = "Connection closed due to network problem cannot open file " +
                             std::string(at("/missing").c_str()) + ", file does not exist, will reconnect ";
  EXPECT_EQ(retryTexts(), (std::vector<std::string>{prefix + "(retry immediately)", prefix + "(retry in 2 sec(s))",
                                                    prefix + "(retry in 4 sec(s))", prefix + "(retry in 8 sec(s))"}));
  // Waits of 2, 4 and 8 seconds, each plus 0 to 2; every attempt listed the root again.
  EXPECT_GE(m_sleeps.totalSeconds(), 14);
  EXPECT_LE(m_sleeps.totalSeconds(), 20);
  EXPECT_EQ(listings(), 5);

  // A file another client made after the listing was cached is found on the second attempt.
  SNode node;
  bool exists = false;
  // This caches a root listing that lacks /late, and storeFile then adds the file behind the
  // client's back. The first attempt thus misses in the cache, and the retry lists the root
  // afresh.
  fs().statNode(at("/other"), node, exists, status);
  storeFile("/late", "here");
  // The messages of the failed open above are removed so that the count below covers this open
  // alone.
  m_feedback.clear();
  fs().openFile(at("/late"), true, false, false, false, -1, handle, status);
  ASSERT_OK(status);
  EXPECT_EQ(retryTexts().size(), 1u);
  fs().closeFile(handle, false, status);
}

// ---- downloads ------------------------------------------------------------------------------------------

TEST_F(CloudTransfers, ADownloadReadsToItsEnd) {
  const std::string content = pattern(100000);
  storeFile("/down", content);
  EErrorCode status;
  int32_t handle = -1;
  fs().openFile(at("/down"), true, false, false, false, -1, handle, status);
  ASSERT_OK(status);
  std::string read;
  bool end = false;
  // The end flag decides when to stop, not the length of a read, so short reads are fine. With
  // full reads, 100,000 bytes come as three times 30,000 and then 10,000.
  while (!end && status.isSuccess()) {
    TString data;
    fs().readFile(handle, 30000, data, end, status);
    read.append(data.data(), static_cast<size_t>(data.length()));
  }
  ASSERT_OK(status);
  EXPECT_EQ(read, content);
  fs().closeFile(handle, false, status);
  EXPECT_OK(status);
  EXPECT_EQ(fs().calls("closeDownload:finished"), 1);

  // A download closed early gives its connection back; the thread goes on with a fresh one.
  fs().openFile(at("/down"), true, false, false, false, -1, handle, status);
  TString data;
  fs().readFile(handle, 10, data, end, status);
  fs().closeFile(handle, false, status);
  EXPECT_OK(status);
  EXPECT_EQ(fs().calls("closeDownload:unfinished"), 1);
  fs().openFile(at("/down"), true, false, false, false, -1, handle, status);
  fs().readFile(handle, 5, data, end, status);
  EXPECT_OK(status);
  // Getting the first bytes of the file shows that nothing left over from the abandoned download
  // reached the new one.
  EXPECT_EQ(data, bytesOf(content, 0, 5));
  fs().closeFile(handle, false, status);

  // An answer that closes its connection after the content is still read whole; the connection is
  // given back once the download is closed, and the next request makes a new one.
  fs().script("openDownload", kindFault(cloudtest::fault_closeHeader));
  fs().openFile(at("/down"), true, false, false, false, -1, handle, status);
  ASSERT_OK(status);
  read.clear();
  for (end = false; !end && status.isSuccess();) {
    fs().readFile(handle, 30000, data, end, status);
    read.append(data.data(), static_cast<size_t>(data.length()));
  }
  EXPECT_OK(status);
  // Comparing inside EXPECT_TRUE makes a failure print the two lengths instead of 100,000 bytes of
  // content.
  EXPECT_TRUE(read == content) << read.size() << " of " << content.size() << " bytes read";
  const int before = m_peer->connections();
  fs().closeFile(handle, false, status);
  EXPECT_OK(status);
  EXPECT_EQ(told("Connection closed by server, will reconnect"), 1);
  SNode node;
  bool exists = false;
  // With the cache emptied, statNode has to send a request. Otherwise it could answer from memory
  // and no new connection would be counted.
  fs().clearCache();
  fs().statNode(at("/down"), node, exists, status);
  EXPECT_OK(status);
  EXPECT_EQ(m_peer->connections(), before + 1);
  EXPECT_TRUE(retryTexts().empty());
}

TEST_F(CloudTransfers, AHandleIsForOneDirectionAndOneThread) {
  storeFile("/down", "content");
  EErrorCode status;
  int32_t reading = -1, writing = -1;
  fs().openFile(at("/down"), true, false, false, false, -1, reading, status);
  fs().openFile(at("/up"), false, true, false, false, -1, writing, status);
  ASSERT_OK(status);
  TString data;
  bool end = false;
  // A call in the wrong direction is refused without closing the handle; both handles are used
  // again further down.
  fs().readFile(writing, 10, data, end, status);
  EXPECT_EQ(status.m_message, "cannot download file opened for upload");
  fs().writeFile(reading, "x", status);
  EXPECT_EQ(status.m_message, "cannot upload file opened for download");
  // An empty write does not even look at the handle.
  fs().writeFile(12345, TString(), status);
  EXPECT_OK(status);

  fs().writeFile(writing, "mine", status);
  // A handle belongs to the thread that opened it. The thread is joined at once, so the captured
  // locals outlive it and the buffer is read only after its attempt; the 4 bytes are those of
  // "mine".
  std::thread([&] {
    EErrorCode other;
    fs().writeFile(writing, "theirs", other);
    EXPECT_EQ(other.m_message, TString("cannot write file, handle %d was opened by another thread", writing));
  }).join();
  EXPECT_EQ(fs().bufferedBytes(writing), 4);
  // The download's answer stands on this thread's connection (the test back-end reads over its dialog,
  // as Dropbox and Swift do): it is closed before the upload uses the connection.
  fs().closeFile(reading, false, status);
  EXPECT_OK(status);
  fs().closeFile(writing, false, status);
  EXPECT_OK(status);
  EXPECT_TRUE(storedEquals("/up", "mine"));
}
