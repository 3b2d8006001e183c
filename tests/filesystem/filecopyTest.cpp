#include "filesystem/filecopy.h"

#include <fcntl.h>

#include "foundation/crypto.h"
#include "tests/filesystem/CopyFixture.h"

namespace {

// The counter-mode key and chained-mode key used below (any 32 bytes).
const char kKey[] = "0123456789abcdef0123456789abcdef";

// One CBC-CTS chain over the bytes, with the IV derived from ivText.
std::string chain(const std::string& plain, const std::string& ivText) {
  EErrorCode status;
  SAesInstance* instance = nullptr;
  createAesInstance(kKey, ivText.c_str(), true, instance, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  TString out, flushed;
  aesCbcUpdate(instance, plain.data(), static_cast<uint32_t>(plain.size()), out, status);
  destroyAesInstance(instance, flushed, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  out.append(flushed);
  return std::string(out.data(), static_cast<size_t>(out.length()));
}

std::string sha256Of(const std::string& bytes) {
  TString digest;
  EErrorCode status;
  sha256Buffer(bytes.data(), static_cast<uint32_t>(bytes.size()), digest, status);
  return std::string(digest.data(), static_cast<size_t>(digest.length()));
}

}  // namespace

using FileCopy = CopyTest;

TEST_F(FileCopy, BlockSizeFollowsBothSidesAndTheCipher) {
  struct {
    const char* name;
    uint32_t sourceCapabilities, destinationCapabilities;
    int32_t counterMode;  // -1: no key
    int expectedBlock;
  } cases[] = {
      {"local to local", 0x104400, 0x104400, -1, 0x70000},
      {"local to other", 0x104400, 0, -1, 0x10000},
      {"other to local", 0x2000, 0x104400, -1, 0x10000},
      {"local to local, chained cipher", 0x104400, 0x104400, 0, 0x10000},
      {"local to local, counter cipher", 0x104400, 0x104400, 1, 0x70000},
  };
  const std::string body = bytes(1000000);
  write("src", body);
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    from.setCapabilities(c.sourceCapabilities);
    to.setCapabilities(c.destinationCapabilities);
    from.clearEvents();
    unlink(s("dst").c_str());
    SEncryptionParams encryption;
    if (c.counterMode >= 0) {
      encryption.key = kKey;
      encryption.ivName = "iv";
      encryption.encrypt = true;
      encryption.counterMode = c.counterMode;
    }
    bool end = false;
    int64_t done = 0;
    EErrorCode status;
    copyFileBetween(&from, &to, p("src"), p("dst"),
                    {.m_endOfFile = &end,
                     .m_bytesDone = &done,
                     .m_encryption = &encryption,
                     .m_calculator = &calculator,
                     .m_feedback = &feedback},
                    status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_TRUE(end);
    EXPECT_EQ(done, 1000000);
    auto reads = from.events("readFile");
    ASSERT_FALSE(reads.empty());
    for (auto& r : reads) EXPECT_EQ(r, "readFile " + std::to_string(c.expectedBlock));
    if (c.counterMode < 0) {
      EXPECT_TRUE(read("dst") == body);
    }
  }
}

TEST_F(FileCopy, ChainedModeStoresOneChainPerBlockAndDecryptsBack) {
  const std::string plain = bytes(200000);
  write("plain", plain);
  SEncryptionParams encryption;
  encryption.key = kKey;
  encryption.ivName = "item";
  encryption.encrypt = true;

  SSha256 asRead, asWritten;
  asRead.m_mode = 1;
  asWritten.m_mode = 2;
  bool end = false;
  int64_t done = 0;
  EErrorCode status;
  copyFileBetween(&from, &to, p("plain"), p("stored"),
                  {.m_endOfFile = &end,
                   .m_bytesDone = &done,
                   .m_encryption = &encryption,
                   .m_hash = &asRead,
                   .m_calculator = &calculator,
                   .m_feedback = &feedback},
                  status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(done, 200000);

  std::string expected;
  for (size_t at = 0; at < plain.size(); at += 0x10000)
    expected += chain(plain.substr(at, 0x10000), "item " + std::to_string(at));
  const std::string stored = read("stored");
  ASSERT_EQ(stored.size(), plain.size());
  EXPECT_TRUE(stored == expected) << "stored body differs from the per-block chains";

  array<TString>* digests = nullptr;
  asRead.finish(digests, status);
  ASSERT_EQ(digests->count(), 1u);
  EXPECT_EQ(str((*digests)[0]), sha256Of(plain));

  SEncryptionParams decrypt = encryption;
  decrypt.encrypt = false;
  copyFileBetween(&from, &to, p("stored"), p("back"),
                  {.m_endOfFile = &end,
                   .m_bytesDone = &done,
                   .m_encryption = &decrypt,
                   .m_hash = &asWritten,
                   .m_calculator = &calculator,
                   .m_feedback = &feedback},
                  status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(read("back") == plain);
  asWritten.finish(digests, status);
  ASSERT_EQ(digests->count(), 1u);
  EXPECT_EQ(str((*digests)[0]), sha256Of(plain));
}

TEST_F(FileCopy, ChainedModeAcceptsShortAndEmptyLastBlocks) {
  for (size_t n : {size_t(0), size_t(5), size_t(0x10000), size_t(0x10000 + 17)}) {
    SCOPED_TRACE(n);
    const std::string plain = bytes(n, static_cast<uint32_t>(n));
    write("p", plain);
    unlink(s("e").c_str());
    unlink(s("d").c_str());
    SEncryptionParams encryption;
    encryption.key = kKey;
    encryption.ivName = "x";
    encryption.encrypt = true;
    EErrorCode status;
    copyFileBetween(&from, &to, p("p"), p("e"),
                    {.m_encryption = &encryption, .m_calculator = &calculator, .m_feedback = &feedback}, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    encryption.encrypt = false;
    copyFileBetween(&from, &to, p("e"), p("d"),
                    {.m_encryption = &encryption, .m_calculator = &calculator, .m_feedback = &feedback}, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_TRUE(read("d") == plain);
  }
}

TEST_F(FileCopy, CounterModeRoundTripAndStoredOffsets) {
  EXPECT_EQ(aesCtrStoredOffset(0), 0);
  EXPECT_EQ(aesCtrStoredOffset(1), 17);
  EXPECT_EQ(aesCtrStoredOffset(kAesCtrPieceSize), kAesCtrPieceSize + 16);
  EXPECT_EQ(aesCtrStoredOffset(kAesCtrPieceSize + 1), kAesCtrPieceSize + 33);

  const std::string plain = bytes(200000);
  write("plain", plain);
  SEncryptionParams encryption;
  encryption.key = kKey;
  encryption.counterMode = 1;
  encryption.encrypt = true;
  EErrorCode status;
  copyFileBetween(&from, &to, p("plain"), p("stored"),
                  {.m_encryption = &encryption, .m_calculator = &calculator, .m_feedback = &feedback}, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(read("stored").size(), plain.size() + 16);
  encryption.encrypt = false;
  copyFileBetween(&from, &to, p("stored"), p("back"),
                  {.m_encryption = &encryption, .m_calculator = &calculator, .m_feedback = &feedback}, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(read("back") == plain);
}

// The second piece of a counter-mode body begins at E(D) = D + 16: a decrypting part copy at plain
// offset D opens the stored body there and writes the plain part at D.
TEST_F(FileCopy, CounterModePartAtSecondPieceReadsFromStoredOffset) {
  const int64_t d = kAesCtrPieceSize;
  const std::string part = bytes(100000, 3);
  EErrorCode status;
  SAesCtrInstance* instance = nullptr;
  createAesCtrInstance(kKey, d, true, instance, status);
  ASSERT_TRUE(status.isSuccess());
  TString piece;
  aesCtrProcess(instance, part.data(), static_cast<uint32_t>(part.size()), piece, status);
  delete instance;
  ASSERT_EQ(piece.length(), 100016);
  // A sparse stored body: the first piece is never read.
  int fd = open(s("stored").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, piece.data(), piece.length(), d + 16), piece.length());
  close(fd);

  SEncryptionParams encryption;
  encryption.key = kKey;
  encryption.counterMode = 1;
  encryption.encrypt = false;
  SNode node;
  node.type = node_file;
  node.size = d + 16 + piece.length();
  bool end = false;
  int64_t done = -1;
  copyFilePartBetween(&from, &to, p("stored"), p("plain"),
                      {.m_node = &node,
                       .m_offset = d,
                       .m_partLength = 40000,
                       .m_endOfFile = &end,
                       .m_bytesDone = &done,
                       .m_encryption = &encryption,
                       .m_calculator = &calculator,
                       .m_feedback = &feedback},
                      status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(from.events("openFile"), std::vector<std::string>{"openFile " + s("stored") + " read offset=" +
                                                             std::to_string(d + 16)});
  EXPECT_EQ(to.events("openFile"), std::vector<std::string>{"openFile " + s("plain") + " write resume offset=" +
                                                           std::to_string(d)});
  EXPECT_EQ(done, d + 40000);
  EXPECT_FALSE(end);
  std::string back(40000, '\0');
  fd = open(s("plain").c_str(), O_RDONLY);
  ASSERT_EQ(pread(fd, back.data(), back.size(), d), 40000);
  close(fd);
  EXPECT_TRUE(back == part.substr(0, 40000));
}

TEST_F(FileCopy, PartsStopAfterTheirLengthAndTheLastCarriesAttributes) {
  const std::string body = bytes(300000);
  write("src", body);
  to.keepAttributesInMemory();
  from.keepAttributesInMemory();
  SAttributes in;
  in.attributes["attr_mode"] = "33188";

  struct {
    int64_t offset;
    int32_t length;
    bool end;
    int64_t done;
    size_t size;
  } parts[] = {{0, 100000, false, 100000, 100000}, {100000, 150000, false, 250000, 250000}, {250000, 0, true, 300000, 300000}};
  for (auto& part : parts) {
    SCOPED_TRACE(part.offset);
    SAttributes out;
    bool end = !part.end;
    int64_t done = -1;
    EErrorCode status;
    copyFilePartBetween(&from, &to, p("src"), p("dst"),
                        {.m_attributesOut = &out,
                         .m_attributesIn = &in,
                         .m_offset = part.offset,
                         .m_partLength = part.length,
                         .m_endOfFile = &end,
                         .m_bytesDone = &done,
                         .m_calculator = &calculator,
                         .m_feedback = &feedback},
                        status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(end, part.end);
    EXPECT_EQ(done, part.done);
    EXPECT_EQ(read("dst").size(), part.size);
    EXPECT_EQ(to.events("setAttr").size(), part.end ? 1u : 0u);
    EXPECT_EQ(out.attributes.contains("attr_mtime"), part.end);
  }
  EXPECT_TRUE(read("dst") == body);
  EXPECT_EQ(to.storedAttributes(s("dst"))["attr_mode"], "33188");

  // The last part of an encrypting copy writes no attributes to the destination.
  unlink(s("dst").c_str());
  to.clearEvents();
  SEncryptionParams encryption;
  encryption.key = kKey;
  encryption.encrypt = true;
  encryption.counterMode = 1;
  bool end = false;
  EErrorCode status;
  copyFilePartBetween(&from, &to, p("src"), p("dst"),
                      {.m_attributesIn = &in,
                       .m_endOfFile = &end,
                       .m_encryption = &encryption,
                       .m_calculator = &calculator,
                       .m_feedback = &feedback},
                      status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(end);
  EXPECT_TRUE(to.events("setAttr").empty());
}

TEST_F(FileCopy, ProgressScalesToTheCallersAmount) {
  write("src", bytes(1000000));
  to.setCapabilities(0);  // blocks of 0x10000: sixteen reports
  int64_t amount = 333;
  EErrorCode status;
  copyFileBetween(&from, &to, p("src"), p("dst"),
                  {.m_progressAmount = &amount, .m_calculator = &calculator, .m_feedback = &feedback}, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(feedback.sum(), 333);
  auto amounts = feedback.amounts();
  ASSERT_GE(amounts.size(), 2u);
  EXPECT_EQ(amounts[0], static_cast<int64_t>(65536 * (333.0 / 1000000.0)));

  // Known size and bytes as they are; no reports at all for the "none" amount.
  struct {
    int64_t amount;
    int64_t sum;
    size_t reports;
  } cases[] = {{kCopyProgressBytes, 1000000, 16}, {kCopyProgressNone, 0, 0}};
  for (auto& c : cases) {
    CProgressFeedback quiet;
    unlink(s("dst").c_str());
    int64_t given = c.amount;
    copyFileBetween(&from, &to, p("src"), p("dst"),
                    {.m_knownSize = 1000000,
                     .m_progressAmount = &given,
                     .m_calculator = &calculator,
                     .m_feedback = &quiet},
                    status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(quiet.sum(), c.sum);
    EXPECT_EQ(quiet.amounts().size(), c.reports);
  }
}

TEST_F(FileCopy, ProgressTextsFollowThePosition) {
  write("src", bytes(400000));
  to.setCapabilities(0);
  array<TString> texts;
  for (const char* t : {"first quarter", "second quarter", "third quarter", "last quarter"}) texts.add(t);
  EErrorCode status;
  copyFileBetween(&from, &to, p("src"), p("dst"),
                  {.m_progressTexts = &texts, .m_calculator = &calculator, .m_feedback = &feedback}, status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_EQ(feedback.progressTexts(),
            (std::vector<std::string>{"first quarter", "second quarter", "third quarter", "last quarter"}));
}

// A connection failure repeats the whole copy: the destination is deleted first, the reports of the failed
// pass are withdrawn, the second retry waits 2 to 4 seconds, and the sum still ends at the amount.
TEST_F(FileCopy, NetworkFailureRepeatsThePass) {
  write("src", bytes(300000));
  to.setCapabilities(0);
  int writes = 0;
  to.setFaultHook([&](const std::string& operation, const std::string&, EErrorCode& status) {
    if (operation != "writeFile") return false;
    ++writes;
    if (writes != 3 && writes != 6) return false;
    status = testsupport::networkFailure("peer went away");
    return true;
  });
  int64_t amount = 3000;
  bool end = false;
  int64_t done = 0;
  EErrorCode status;
  copyFileBetween(&from, &to, p("src"), p("dst"),
                  {.m_progressAmount = &amount,
                   .m_endOfFile = &end,
                   .m_bytesDone = &done,
                   .m_calculator = &calculator,
                   .m_feedback = &feedback},
                  status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(read("dst") == read("src"));
  EXPECT_EQ(done, 300000);
  EXPECT_EQ(feedback.sum(), 3000);
  EXPECT_EQ(to.events("deleteFile"), (std::vector<std::string>{"deleteFile " + s("dst"), "deleteFile " + s("dst")}));
  auto texts = feedback.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "connection closed, reason peer went away, reconnect attempt 1 (4 max attempts), retry immediately");
  EXPECT_EQ(texts[1], "connection closed, reason peer went away, reconnect attempt 2 (4 max attempts), retry in 2 sec(s)");
  EXPECT_GE(sleeps.totalSeconds(), 2);
  EXPECT_LE(sleeps.totalSeconds(), 4);
  // Withdrawals: the sums of the two failed passes, each reported once as a negative amount.
  int negatives = 0;
  for (int64_t a : feedback.amounts()) negatives += a < 0;
  EXPECT_EQ(negatives, 2);
}

// The destination's connection may still be down when the next pass deletes the partial file: that
// failure is one more attempt under the retry rule, not the end of the copy.
TEST_F(FileCopy, ANetworkFailureOfTheRetryPassDeleteIsRetriedToo) {
  write("src", bytes(300000));
  to.setCapabilities(0);
  int writes = 0, deletes = 0;
  to.setFaultHook([&](const std::string& operation, const std::string&, EErrorCode& status) {
    if (operation == "writeFile" && ++writes == 2) {
      status = testsupport::networkFailure("peer went away");
      return true;
    }
    if (operation == "deleteFile" && ++deletes == 1) {
      status = testsupport::networkFailure("connection refused");
      return true;
    }
    return false;
  });
  EErrorCode status;
  copyFileBetween(&from, &to, p("src"), p("dst"), {.m_calculator = &calculator, .m_feedback = &feedback}, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(read("dst") == read("src"));
  auto texts = feedback.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], "connection closed, reason connection refused, reconnect attempt 2 (4 max attempts), retry in 2 sec(s)");
}

TEST_F(FileCopy, FinalFailuresCarryTheirPrefixes) {
  write("src", bytes(100000));
  struct {
    const char* name;
    uint32_t destinationCapabilities;
    bool network;
    const char* prefix;
    bool noRetry;
  } cases[] = {
      {"not a network failure", 0, false, "no reconnect, ", false},
      {"storage without retries", 0x205, true, "reconnect attempt 4, ", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    CProgressFeedback local;
    to.setCapabilities(c.destinationCapabilities);
    to.setFaultHook([&](const std::string& operation, const std::string&, EErrorCode& status) {
      if (operation != "writeFile") return false;
      if (c.network) {
        status = testsupport::networkFailure("broken pipe");
      } else {
        status.setFailure("broken pipe");
      }
      return true;
    });
    unlink(s("dst").c_str());
    to.clearEvents();
    EErrorCode status;
    copyFileBetween(&from, &to, p("src"), p("dst"), {.m_calculator = &calculator, .m_feedback = &local}, status);
    EXPECT_EQ(status.m_level, 2);
    EXPECT_EQ(str(status.m_message), "cannot copy file: " + s("src") + " to " + s("dst") + ", " + c.prefix + "broken pipe");
    EXPECT_EQ(status.m_bNoRetry, c.noRetry);
    EXPECT_TRUE(local.texts().empty());
    EXPECT_EQ(to.events("openFile").size(), 1u);
    EXPECT_EQ(local.sum(), 0);
  }
}

// A storage that needs the size beforehand and may read past it (a ZIP archive) gets the source's node
// and receives exactly the bytes statNode counted, even when the source grew meanwhile.
TEST_F(FileCopy, SizeNeedingDestinationGetsTheNodeAndTheCut) {
  write("src", bytes(100000));
  from.setReportedSizeLimit(70000);
  to.setCapabilities(fs_needsize | fs_readpastsize | fs_noreconnect);
  bool end = false;
  int64_t done = 0;
  EErrorCode status;
  copyFileBetween(&from, &to, p("src"), p("dst"),
                  {.m_knownSize = 100000,
                   .m_endOfFile = &end,
                   .m_bytesDone = &done,
                   .m_calculator = &calculator,
                   .m_feedback = &feedback},
                  status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(to.events("setStatNode"), std::vector<std::string>{"setStatNode size=70000"});
  EXPECT_TRUE(end);
  EXPECT_EQ(done, 70000);
  EXPECT_TRUE(read("dst") == read("src").substr(0, 70000));
}

TEST_F(FileCopy, BadInputs) {
  write("file", bytes(200000));
  ASSERT_EQ(mkdir(s("folder").c_str(), 0755), 0);
  SEncryptionParams chained;
  chained.key = kKey;
  chained.encrypt = true;

  struct {
    const char* name;
    const char* source;
    const SEncryptionParams* encryption;
    int32_t readPiece;
    std::string message;
  } cases[] = {
      {"missing source", "missing", nullptr, 0, "copy file: file " + s("missing") + " does not exist"},
      {"folder as source", "folder", nullptr, 0, "copy file: item " + s("folder") + " is not a file"},
      {"short chained block before the end", "file", &chained, 1000,
       "cannot copy file: " + s("file") + " to " + s("dst") + ", cannot encrypt data with chunk size not equal to one block"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    from.setReadPieceSize(c.readPiece);
    unlink(s("dst").c_str());
    EErrorCode status;
    copyFileBetween(&from, &to, p(c.source), p("dst"),
                    {.m_encryption = c.encryption, .m_calculator = &calculator, .m_feedback = &feedback}, status);
    EXPECT_EQ(status.m_level, 2);
    EXPECT_EQ(str(status.m_message), c.message);
    if (c.readPiece == 0) {
      EXPECT_FALSE(exists("dst"));
    }
  }
  from.setReadPieceSize(0);

  SNode folderNode;
  folderNode.type = node_folder;
  struct {
    const char* name;
    const char* source;
    const SNode* node;
    int64_t offset;
    const char* message;
  } parts[] = {
      {"part beyond the end", "file", nullptr, 200001, "file changed size during copying"},
      {"part of a folder", "folder", nullptr, 0, "copying only part of the support files"},
      {"part of a described folder", "file", &folderNode, 0, "copying only part of the support files"},
  };
  for (auto& c : parts) {
    SCOPED_TRACE(c.name);
    int64_t done = -1;
    EErrorCode status;
    copyFilePartBetween(&from, &to, p(c.source), p("part"),
                        {.m_node = c.node,
                         .m_offset = c.offset,
                         .m_partLength = 1000,
                         .m_bytesDone = &done,
                         .m_clearExisting = true,
                         .m_calculator = &calculator,
                         .m_feedback = &feedback},
                        status);
    EXPECT_EQ(status.m_level, 2);
    EXPECT_EQ(str(status.m_message), c.message);
    EXPECT_EQ(done, 0);
    EXPECT_FALSE(exists("part"));
  }
}

// A first part whose target is taken by a folder moves the folder into "_files" once and copies again.
TEST_F(FileCopy, FirstPartClearsAnItemInTheWay) {
  write("src", bytes(5000));
  ASSERT_EQ(mkdir(s("dst").c_str(), 0755), 0);
  bool end = false;
  EErrorCode status;
  copyFilePartBetween(&from, &to, p("src"), p("dst"),
                      {.m_endOfFile = &end,
                       .m_clearExisting = true,
                       .m_calculator = &calculator,
                       .m_feedback = &feedback},
                      status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(read("dst") == read("src"));
  struct stat st;
  ASSERT_EQ(lstat(s("_files/dst").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(feedback.texts(), std::vector<std::string>{"item " + s("dst") + " already exists - move to _files"});

  // Without the flag the failure stands.
  ASSERT_EQ(mkdir(s("dst2").c_str(), 0755), 0);
  copyFilePartBetween(&from, &to, p("src"), p("dst2"),
                      {.m_endOfFile = &end, .m_calculator = &calculator, .m_feedback = &feedback}, status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_TRUE(exists("dst2"));
}

TEST_F(FileCopy, StopEndsTheCopyAndWithdrawsItsProgress) {
  write("src", bytes(500000));
  to.setCapabilities(0);
  feedback.stopFromQuestion(4);  // the first is asked before anything is opened
  int64_t amount = kCopyProgressBytes;
  EErrorCode status;
  copyFileBetween(&from, &to, p("src"), p("dst"),
                  {.m_progressAmount = &amount, .m_calculator = &calculator, .m_feedback = &feedback}, status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(str(status.m_message), "stopped");
  EXPECT_EQ(feedback.sum(), 0);
  EXPECT_FALSE(feedback.amounts().empty());
  EXPECT_EQ(to.events("closeFile").size(), 1u);
}

// A verification reads a stored body into the empty file system: every byte is read, decrypted and
// hashed while nothing is written.
TEST_F(FileCopy, VerificationReadsIntoTheEmptyFileSystem) {
  const std::string plain = bytes(150000, 11);
  write("plain", plain);
  SEncryptionParams encryption;
  encryption.key = kKey;
  encryption.counterMode = 1;
  encryption.encrypt = true;
  EErrorCode status;
  copyFileBetween(&from, &to, p("plain"), p("stored"),
                  {.m_encryption = &encryption, .m_calculator = &calculator, .m_feedback = &feedback}, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

  CNullFileSystem nothing;
  testsupport::CRecordingFileSystem sink(&nothing);
  from.clearEvents();
  encryption.encrypt = false;
  SSha256 digest;
  digest.m_mode = 2;
  int64_t done = 0;
  bool end = false;
  copyFileBetween(&from, &sink, p("stored"), "/anywhere/stored",
                  {.m_endOfFile = &end,
                   .m_bytesDone = &done,
                   .m_encryption = &encryption,
                   .m_hash = &digest,
                   .m_calculator = &calculator,
                   .m_feedback = &feedback},
                  status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(end);
  EXPECT_EQ(done, 150000);
  EXPECT_EQ(from.events("readFile").front(), "readFile 65536");
  array<TString>* digests = nullptr;
  digest.finish(digests, status);
  ASSERT_EQ(digests->count(), 1u);
  EXPECT_EQ(str((*digests)[0]), sha256Of(plain));
}
