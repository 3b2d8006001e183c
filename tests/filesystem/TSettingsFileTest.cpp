/*
 * Takes a settings record to disk and back through TSettingsFile and checks the bytes, the
 * digests, the retries and the way a save replaces the old file. serialize and deserialize are
 * driven directly for format and retry checks, load and save for the handling of locations,
 * temporary files and permissions. Tests that need failures or a list of calls go through the
 * wrapper `fault`, while reading back through `fs` shows what really reached the disk. Retry waits
 * are recorded instead of slept, so their length can be checked without waiting. Many tests pass
 * one status from call to call and rely on the next call to overwrite it.
 */
#include "filesystem/TSettingsFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "filesystem/CNullFileSystem.h"
#include "foundation/crypto.h"
#include "tests/filesystem/FaultFixture.h"
#include "tests/support/CRecordingFileSystem.h"
#include "tests/support/HexBytes.h"
#include "tests/support/TStringText.h"

using testsupport::text;

namespace {

// The class hands itself to its base as template argument, which lets the base call fieldList
// without a virtual method. Its members cover a flag, both integer widths, a text, a list and a
// map.
class CTestSettings : public TSettingsFile<CTestSettings> {
 public:
  CTestSettings(const TString& location, CBaseFileSystem* fileSystem, COperationFeedback* feedback)
      : TSettingsFile(location, fileSystem, feedback, nullptr) {}

  // One list of tags and members serves whatever visitor is passed in. The tags are part of the
  // file format: the stream of a plain file has 'a' as its second byte, so changing or reordering
  // them changes what is written.
  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_bflag);
    visit('b', m_number);
    visit('d', m_text);
    visit('l', m_list);
    visit('m', m_map);
    visit('q', m_big);
  }

  // The values are picked to break a careless format: the text holds 0xAA, the byte a stream
  // begins with, as well as a zero byte, and -5000000000 does not fit in 32 bits.
  void fill() {
    m_bflag = true;
    m_number = 0xAA;
    m_text = TString("some text with \xAA\xAA and a zero byte: ");
    // The zero byte is appended separately because inside the literal it would end the C string.
    m_text.append('\0');
    m_list.add(TString("first"));
    m_list.add(TString("second"));
    m_map[TString("key")] = TString("value");
    m_big = -5000000000LL;
  }
  // The counts are compared first, so indexing the other list below stays in range. Texts are
  // compared with equalBytes because of the zero byte in m_text.
  bool sameValues(const CTestSettings& other) const {
    if (m_bflag != other.m_bflag || m_number != other.m_number || !m_text.equalBytes(other.m_text) ||
        m_big != other.m_big || m_list.count() != other.m_list.count() || m_map.count() != other.m_map.count())
      return false;
    for (uint64_t i = 0; i < m_list.count(); ++i)
      if (!m_list[i].equalBytes(other.m_list[i])) return false;
    // Looking up this one key is enough for records made by fill, which puts a single entry in the
    // map; another key would show only through the count.
    return other.m_map.valueForKey(TString("key")).equalBytes(m_map.valueForKey(TString("key")));
  }

  bool m_bflag = false;
  int32_t m_number = 0;
  TString m_text;
  TStringArray m_list;
  TStringMap m_map;
  int64_t m_big = 0;
};

// finish hands back a list, so the whole vector is compared and a differing number of digests
// fails too. Hex keeps a mismatch readable.
std::vector<std::string> digests(SSha256& sha) {
  array<TString>* list = nullptr;
  EErrorCode status;
  sha.finish(list, status);
  std::vector<std::string> out;
  for (uint64_t i = 0; i < list->count(); ++i) out.push_back(testsupport::hexOf((*list)[i]));
  return out;
}

// Key and IV name are fixed, so a file written with one call's parameters can be read with
// another's as long as counterMode is the same.
SEncryptionParams keyed(int32_t counterMode) {
  SEncryptionParams params;
  params.key = TString("0123456789abcdef0123456789abcdef");
  params.ivName = TString("iv text");
  params.counterMode = counterMode;
  return params;
}

class SettingsFileTest : public FaultFileSystemTest {
 protected:
  // Writes a filled record to `name` through the wrapper.
  void writeRecord(const std::string& name, bool compressed, const SEncryptionParams& params, EErrorCode& status) {
    // The wrapper is given to the record and to serialize alike, so queued failures and call
    // counts apply to this write. The outcome is left in `status` for the caller, since several
    // tests expect a failure.
    CTestSettings record(p(name), &fault, &feedback);
    record.fill();
    SSha256 sha;
    record.serialize(compressed, p(name), params, sha, &fault, nullptr, &feedback, status, true, false);
  }
};

TEST_F(SettingsFileTest, RecordsReadBackInEveryVariantWithMatchingDigests) {
  // Six variants: plain and compressed, each without a key and with counter modes 0 and 1. The
  // variants overwrite the same file in turn.
  struct SCase {
    bool compressed;
    int keyMode;  // -1: no key
  } cases[] = {{false, -1}, {false, 0}, {false, 1}, {true, -1}, {true, 0}, {true, 1}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "compressed " << c.compressed << " key mode " << c.keyMode);
    const SEncryptionParams params = c.keyMode < 0 ? SEncryptionParams() : keyed(c.keyMode);
    CTestSettings written(p("r"), &fs, &feedback);
    written.fill();
    SSha256 writeSha;
    EErrorCode status;
    written.serialize(c.compressed, p("r"), params, writeSha, &fs, nullptr, &feedback, status, true, false);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

    // A new record starts with m_number 0 and empty containers, so sameValues can hold only if
    // deserialize filled it in.
    CTestSettings read(p("r"), &fs, &feedback);
    SSha256 readSha;
    read.deserialize(c.compressed, p("r"), params, readSha, &fs, nullptr, &feedback, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_TRUE(read.sameValues(written));
    // What was hashed while writing is what is hashed when reading the file back.
    EXPECT_EQ(digests(readSha), digests(writeSha));

    // deserializeData checks and hashes the file without touching the record.
    CTestSettings untouched(p("r"), &fs, &feedback);
    SSha256 dataSha;
    untouched.deserializeData(c.compressed, p("r"), params, dataSha, &fs, nullptr, &feedback, status);
    ASSERT_TRUE(status.isSuccess());
    // fill had written 0xAA, so a 0 here means the file's contents were not taken into the record.
    EXPECT_EQ(untouched.m_number, 0);
    EXPECT_EQ(digests(dataSha), digests(writeSha));
  }
}

TEST_F(SettingsFileTest, PlainFileHoldsDigestAndStream) {
  EErrorCode status;
  writeRecord("plain", false, SEncryptionParams(), status);
  ASSERT_TRUE(status.isSuccess());
  const std::string bytes = read("plain");
  // The size is checked first because the subtraction of 16 below would wrap around on a shorter
  // file.
  ASSERT_GT(bytes.size(), 16u);
  TString digest;
  // The file begins with a 16-byte MD5 digest that covers all bytes after it; the digest itself is
  // not hashed.
  md5Buffer(bytes.data() + 16, static_cast<uint32_t>(bytes.size() - 16), digest, status);
  EXPECT_EQ(bytes.substr(0, 16), text(digest));
  // The literal is split after \xAA because the letter a is a hex digit and would be read as part
  // of the escape.
  EXPECT_EQ(bytes.substr(16, 3), std::string("\xAA" "a\x01", 3));
}

TEST_F(SettingsFileTest, BrokenFileLeavesTheRecordAlone) {
  EErrorCode status;
  writeRecord("broken", false, SEncryptionParams(), status);
  ASSERT_TRUE(status.isSuccess());
  std::string bytes = read("broken");
  // Offset 20 is past the 16-byte digest, at byte 4 of the stream, so the stored digest no longer
  // matches. XOR with a set bit is certain to change the byte.
  bytes[20] ^= 0x40;
  write("broken", bytes);

  CTestSettings record(p("broken"), &fs, &feedback);
  record.m_number = 17;
  SSha256 sha;
  record.deserialize(false, p("broken"), SEncryptionParams(), sha, &fs, nullptr, &feedback, status);
  EXPECT_EQ(text(status.m_message), "cannot deserialize, cannot read file " + s("broken") + ": file is broken");
  // A digest mismatch is reported as a checksum failure that asks for a new upload; m_bBroken is a
  // separate flag and stays clear.
  EXPECT_TRUE(status.m_bReupload && status.m_bChecksum);
  EXPECT_FALSE(status.m_bBroken);
  EXPECT_EQ(record.m_number, 17);

  // A missing file fails at the opening instead, with another text. Only the beginning is
  // compared, as the system's reason follows.
  record.deserialize(false, p("missing"), SEncryptionParams(), sha, &fs, nullptr, &feedback, status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_EQ(text(status.m_message).rfind("cannot deserialize, cannot open file " + s("missing"), 0), 0u)
      << status.m_message.c_str();
}

TEST_F(SettingsFileTest, NetworkFailureOfAWriteIsRetriedAtOnceAfterDeletingThePartialFile) {
  // One failure is queued, so the second attempt's write goes through.
  fault.failNext(CFault::op_writeFile, CFault::networkFailure("connection reset by peer"));
  fault.setPartialWrite(7);
  EErrorCode status;
  writeRecord("net", false, SEncryptionParams(), status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

  EXPECT_EQ(messagesStartingWith("connection closed"),
            std::vector<std::string>{"connection closed, reason connection reset by peer, reconnect attempt 1 "
                                     "(4 max attempts), retry immediately"});
  EXPECT_TRUE(sleeps.sleeps().empty());
  // The first attempt's file was closed by its guard, the thread's connection dropped, the partial
  // file deleted, and the whole file written again.
  std::vector<CFault::EOperation> order;
  for (const auto& call : fault.calls()) order.push_back(call.operation);
  EXPECT_EQ(order, (std::vector<CFault::EOperation>{CFault::op_openFile, CFault::op_writeFile, CFault::op_closeFile,
                                                    CFault::op_destroyThread, CFault::op_deleteFile,
                                                    CFault::op_openFile, CFault::op_writeFile,
                                                    CFault::op_closeFile}));
  // The deletion must hit the record's own path and nothing else.
  EXPECT_EQ(fault.paths(CFault::op_deleteFile), std::vector<std::string>{s("net")});

  CTestSettings read(p("net"), &fs, &feedback);
  SSha256 sha;
  read.deserialize(false, p("net"), SEncryptionParams(), sha, &fs, nullptr, &feedback, status);
  ASSERT_TRUE(status.isSuccess());
  // This record serves only as a source of expected values; it is never written, so its location
  // does not matter.
  CTestSettings expected(p("x"), &fs, nullptr);
  expected.fill();
  EXPECT_TRUE(read.sameValues(expected));
}

TEST_F(SettingsFileTest, SecondFailureWaitsTwoToFourSeconds) {
  // With two failures queued, attempts 0 and 1 fail and attempt 2 succeeds. That is just enough to
  // reach the first retry that waits.
  fault.failNext(CFault::op_writeFile, CFault::networkFailure("timed out"), 2);
  EErrorCode status;
  writeRecord("wait", true, keyed(1), status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(messagesStartingWith("connection closed"),
            (std::vector<std::string>{
                "connection closed, reason timed out, reconnect attempt 1 (4 max attempts), retry immediately",
                "connection closed, reason timed out, reconnect attempt 2 (4 max attempts), retry in 2 sec(s)"}));
  // The wait is cut into one-second sleeps, with a stop question for each, so a user's stop takes
  // effect within about a second.
  for (int s : sleeps.sleeps()) EXPECT_EQ(s, 1);
  EXPECT_GE(sleeps.totalSeconds(), 2);
  // The message names the base of 2 seconds, while the real wait may be up to 2 seconds longer.
  EXPECT_LE(sleeps.totalSeconds(), 4);
  EXPECT_EQ(feedback.stopQuestions(), sleeps.totalSeconds());
}

TEST_F(SettingsFileTest, StopDuringTheWaitEndsWithTheStop) {
  fault.failNext(CFault::op_writeFile, CFault::networkFailure("timed out"), 2);
  // The first stop question is answered with a stop. The immediate retry asks none, so the
  // question falls in the wait before the third attempt.
  feedback.stopFromQuestion(1);
  EErrorCode status;
  writeRecord("stop", false, SEncryptionParams(), status);
  // The stop replaces the network error in the status, so the caller sees why the work ended.
  EXPECT_EQ(text(status.m_message), "cannot serialize, stopped");
  EXPECT_TRUE(status.isFailure());
  EXPECT_EQ(feedback.stopQuestions(), 1);
  // No sleep at all means the question comes before the first second is slept.
  EXPECT_TRUE(sleeps.sleeps().empty());
  EXPECT_EQ(fault.countOf(CFault::op_openFile), 2);
}

TEST_F(SettingsFileTest, RetriesEndWithTheNoRetryFlag) {
  // 1000 is far beyond the number of attempts, so none of them succeeds.
  fault.failNext(CFault::op_writeFile, CFault::networkFailure("timed out"), 1000);
  EErrorCode status;
  writeRecord("never", false, SEncryptionParams(), status);
  EXPECT_EQ(text(status.m_message), "cannot serialize, timed out");
  EXPECT_TRUE(status.m_bNetwork);
  // The flag marks a network failure whose retries are already used up.
  EXPECT_TRUE(status.m_bNoRetry);
  // Attempts 0 to 4; the waits after attempts 1 to 3 take 2, 4 and 8 seconds plus up to 2 each.
  EXPECT_EQ(fault.countOf(CFault::op_openFile), 5);
  EXPECT_GE(sleeps.totalSeconds(), 2 + 4 + 8);
  // The bounds come to 14 and 20 seconds: three waits with bases 2, 4 and 8, and up to 2 extra for
  // each.
  EXPECT_LE(sleeps.totalSeconds(), 2 + 4 + 8 + 6);
  // Five attempts give four messages, since the last failure announces no further attempt.
  EXPECT_EQ(messagesStartingWith("connection closed").size(), 4u);
}

TEST_F(SettingsFileTest, OtherFailuresAreNotRetried) {
  EErrorCode refused;
  // setFailure without a network mark is what separates this error from those made by
  // networkFailure.
  refused.setFailure("disk says no");
  fault.failNext(CFault::op_writeFile, refused);
  EErrorCode status;
  writeRecord("once", false, SEncryptionParams(), status);
  EXPECT_EQ(text(status.m_message), "cannot serialize, disk says no");
  // The flag stays clear because no retries were spent, and without a retry nothing is deleted
  // either.
  EXPECT_FALSE(status.m_bNoRetry);
  EXPECT_EQ(fault.countOf(CFault::op_openFile), 1);
  EXPECT_EQ(fault.countOf(CFault::op_deleteFile), 0);
}

TEST_F(SettingsFileTest, NetworkFailureOfAReadIsRetried) {
  EErrorCode status;
  writeRecord("read", true, SEncryptionParams(), status);
  ASSERT_TRUE(status.isSuccess());
  // The failure is queued after the file has been written, so it meets the read alone.
  fault.failNext(CFault::op_readFile, CFault::networkFailure("connection reset"));
  CTestSettings record(p("read"), &fault, &feedback);
  SSha256 sha;
  record.deserialize(true, p("read"), SEncryptionParams(), sha, &fault, nullptr, &feedback, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(record.m_number, 0xAA);
  EXPECT_EQ(messagesStartingWith("connection closed"),
            std::vector<std::string>{
                "connection closed, reason connection reset, reconnect attempt 1 (4 max attempts), retry immediately"});
  // Here a retry just reads again. Deleting first, as a repeated write does, would destroy the
  // very file to be read.
  EXPECT_EQ(fault.countOf(CFault::op_deleteFile), 0);
}

// ---- load and save ------------------------------------------------------------------------------

TEST_F(SettingsFileTest, MissingOrEmptyFileLoadsTheDefaults) {
  write("empty.settings", "");
  for (const char* name : {"missing.settings", "empty.settings"}) {
    SCOPED_TRACE(name);
    CTestSettings record(p(name), &fs, &feedback);
    // Value, flag and status are all set beforehand to show what load does with nothing to read:
    // it clears m_bloaded and the old failure but leaves the fields as they were, so defaults are
    // whatever the record held.
    record.m_number = 3;
    record.m_bloaded = true;
    EErrorCode status;
    status.setFailure("stale");
    record.load(status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_EQ(status.m_level, 0);
    EXPECT_FALSE(record.m_bloaded);
    EXPECT_EQ(record.m_number, 3);
  }
}

TEST_F(SettingsFileTest, RelativeLocationsAreRefused) {
  // A location has to be absolute or begin with the home folder's ~; load and save refuse others
  // with texts of their own.
  CTestSettings record(TString("relative/x.settings"), &fs, &feedback);
  EErrorCode status;
  record.load(status);
  EXPECT_EQ(text(status.m_message), "cannot load settings relative/x.settings, path is not valid");
  record.save(status);
  EXPECT_EQ(text(status.m_message), "cannot save settings relative/x.settings, not a valid path");
}

TEST_F(SettingsFileTest, SaveWritesATemporaryFileAndRenamesItOverTheOldOne) {
  const std::string location = "a/b/c/x.settings";
  write("old-copy", "");
  CTestSettings record(p(location), &fault, &feedback);
  record.fill();
  EErrorCode status;
  record.save(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // Missing parent folders are created one level at a time from the top, as a folder cannot be
  // made before its parent.
  EXPECT_EQ(fault.paths(CFault::op_createFolder), (std::vector<std::string>{s("a"), s("a/b"), s("a/b/c")}));
  // The final path is never opened for writing, so a reader meets either the old file or the
  // complete new one.
  EXPECT_EQ(fault.paths(CFault::op_openFile), std::vector<std::string>{s(location) + ".tmp"});
  EXPECT_EQ(fault.paths(CFault::op_renameNode), std::vector<std::string>{s(location) + ".tmp -> " + s(location)});
  EXPECT_FALSE(exists(location + ".tmp"));

  CTestSettings loaded(p(location), &fs, &feedback);
  loaded.load(status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_TRUE(loaded.m_bloaded);
  EXPECT_TRUE(loaded.sameValues(record));

  // A save that fails leaves the old file as it was and no temporary file behind.
  const std::string before = read(location);
  EErrorCode refused;
  refused.setFailure("no room");
  fault.failNext(CFault::op_writeFile, refused);
  // A changed value makes the new contents differ, so an old file that had been overwritten would
  // be noticed below.
  record.m_number = 1;
  record.save(status);
  EXPECT_EQ(text(status.m_message), "cannot serialize, no room");
  EXPECT_EQ(read(location), before);
  EXPECT_FALSE(exists(location + ".tmp"));
}

// A save is durable before it reports success: the file is flushed, then renamed, then its folder is
// flushed. A flush that fails (a full or failing disk) fails the save with the system's text and
// leaves the old file as it was.
TEST_F(SettingsFileTest, SaveFlushesTheFileThenRenamesItThenFlushesTheFolder) {
  const std::string location = "conf/x.settings";
  // The recorder sits around `fault`, which sits around `fs`, so calls are logged in order and
  // failures can still be queued.
  testsupport::CRecordingFileSystem recorder(&fault);
  CTestSettings record(p(location), &recorder, &feedback);
  record.fill();
  EErrorCode status;
  record.save(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  std::vector<std::string> published;
  for (const std::string& event : recorder.events()) {
    // Just the three kinds of event that make a save durable are kept; opening, writing and
    // creating folders would blur the order being checked.
    if (event.rfind("closeFile", 0) == 0 || event.rfind("renameNode", 0) == 0 || event.rfind("flushFolder", 0) == 0)
      published.push_back(event);
  }
  EXPECT_EQ(published, (std::vector<std::string>{"closeFile sync " + s(location) + ".tmp",
                                                  "renameNode " + s(location) + ".tmp -> " + s(location),
                                                  "flushFolder " + s("conf")}));

  const std::string before = read(location);
  for (int error : {ENOSPC, EIO}) {
    SCOPED_TRACE(error);
    EErrorCode failed;
    failed.setErrno(errnoMessage("cannot perform F_FULLFSYNC", error), error);
    // The failure is put on closeFile because the flush happens there, before the rename, so the
    // old file has not been touched yet.
    fault.failNext(CFault::op_closeFile, failed);
    record.m_number = 7;
    record.save(status);
    EXPECT_TRUE(status.isFailure());
    EXPECT_NE(text(status.m_message).find(strerror(error)), std::string::npos) << text(status.m_message);
    // Of the two errors, ENOSPC alone counts as a full disk; EIO fails the save without that flag.
    EXPECT_EQ(status.m_bDiskFull, error == ENOSPC);
    EXPECT_EQ(read(location), before);
    EXPECT_FALSE(exists(location + ".tmp"));
  }
  // The next save on a disk with room completes.
  record.save(status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // m_number is still 7 from the loop, while the file holds 0xAA from the first save, so a
  // completed save must change the bytes.
  EXPECT_NE(read(location), before);
}

// A save replaces whatever stands at the location with a regular file and never writes through a
// link. The new file keeps the bits of the file it replaces or of the regular file a link pointed to,
// never a link's own 0777; a secret file is 0600 whatever stood there.
TEST_F(SettingsFileTest, SaveOverALinkReplacesItAndKeepsTheRightMode) {
  // umask can be read only by setting it, so the old value is put back at once.
  const mode_t mask = umask(022);
  umask(mask);
  // The mode of a newly created file; a mask of 022, for example, gives 0666 & ~022 = 0644.
  const uint32_t fresh = 0666 & ~mask;
  struct SCase {
    const char* name;
    const char* linkTarget;  // null: a regular file of `oldMode` at the location
    uint32_t oldMode;        // of the regular file (at the location or where the link points)
    bool secret;
    uint32_t expected;
  };
  // An oldMode of 0 means that no regular file is made, which covers the links to a missing file
  // and to a folder; a save then has no mode to keep and uses `fresh`.
  const SCase cases[] = {
      {"plain file", nullptr, 0640, false, 0640},
      {"link to a private file", "real.settings", 0640, false, 0640},
      {"link to a missing file", "missing.settings", 0, false, fresh},
      {"link to a folder", "folderTarget", 0, false, fresh},
      {"secret over an open file", nullptr, 0644, true, 0600},
      {"secret over a link", "real.settings", 0644, true, 0600},
  };
  makeFolder("folderTarget");
  // Both names are cleared before each case so that no mode or link carries over. In the first
  // round there is nothing to remove, and the results of unlink are ignored.
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(s("x.settings").c_str());
    ::unlink(s("real.settings").c_str());
    // The old contents go where the link will point or, without a link, to the location itself.
    const std::string real = c.linkTarget ? "real.settings" : "x.settings";
    if (c.oldMode != 0) {
      write(real, "old contents");
      // The mode is set explicitly because the umask cuts down the bits a file gets at creation.
      ASSERT_EQ(chmod(s(real).c_str(), c.oldMode), 0);
    }
    if (c.linkTarget) link(c.linkTarget, "x.settings");

    CTestSettings record(p("x.settings"), &fs, &feedback);
    record.m_bsecret = c.secret;
    record.fill();
    EErrorCode status;
    record.save(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

    struct stat st;
    // lstat looks at the item itself; stat would follow a link left in place and report its target
    // as a regular file.
    ASSERT_EQ(lstat(s("x.settings").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.expected);
    if (c.linkTarget && c.oldMode != 0) {
      // Unchanged contents prove that the save replaced the link instead of writing through it.
      EXPECT_EQ(read("real.settings"), "old contents");
    }
    EXPECT_FALSE(exists("x.settings.tmp"));
    CTestSettings loaded(p("x.settings"), &fs, &feedback);
    loaded.load(status);
    EXPECT_TRUE(loaded.sameValues(record));
  }
}

TEST_F(SettingsFileTest, SaveWritesInPlaceWhereFilesCannotBeRenamed) {
  // With this capability set, the save cannot rename a finished temporary file, so it opens the
  // final location directly and no .tmp name appears among the calls.
  fault.setCapabilities(fs_nofilerename);
  CTestSettings record(p("inplace.settings"), &fault, &feedback);
  record.fill();
  EErrorCode status;
  record.save(status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_EQ(fault.paths(CFault::op_openFile), std::vector<std::string>{s("inplace.settings")});
  EXPECT_EQ(fault.countOf(CFault::op_renameNode), 0);
  CTestSettings loaded(p("inplace.settings"), &fs, &feedback);
  loaded.load(status);
  EXPECT_TRUE(loaded.m_bloaded);
  EXPECT_TRUE(loaded.sameValues(record));
}

TEST_F(SettingsFileTest, LocationInTheHomeFolderIsExpanded) {
  // This has to exist before the records are used, as it determines the home folder that ~ stands
  // for and keeps the test out of the user's own.
  testsupport::CRedirectedSystem redirected;
  CTestSettings record(TString("~/Library/Application Support/tessaly/local.settings"), &fs, &feedback);
  record.m_number = 42;
  EErrorCode status;
  record.save(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  const std::string expected = redirected.home() + "/Library/Application Support/tessaly/local.settings";
  // After the save the record holds the expanded path, no longer the ~ form it was built with.
  EXPECT_EQ(text(record.m_location), expected);
  std::string bytes;
  EXPECT_TRUE(testsupport::readFileBytes(expected, bytes));

  CTestSettings loaded(TString("~/Library/Application Support/tessaly/local.settings"), &fs, &feedback);
  loaded.load(status);
  EXPECT_TRUE(loaded.m_bloaded);
  EXPECT_EQ(loaded.m_number, 42);
}

TEST_F(SettingsFileTest, LoadOfABrokenFileKeepsTheValues) {
  CTestSettings record(p("b.settings"), &fs, &feedback);
  record.fill();
  EErrorCode status;
  record.save(status);
  ASSERT_TRUE(status.isSuccess());
  std::string bytes = read("b.settings");
  // The last byte is flipped this time: the digest reaches to the very end of the file, so damage
  // there is caught as well.
  bytes.back() ^= 1;
  write("b.settings", bytes);

  CTestSettings loaded(p("b.settings"), &fs, &feedback);
  loaded.m_number = 9;
  loaded.load(status);
  EXPECT_EQ(text(status.m_message), "cannot deserialize, cannot read file " + s("b.settings") + ": file is broken");
  // Unlike a missing or empty file, a damaged one is an error, but the record keeps its values in
  // both cases.
  EXPECT_FALSE(loaded.m_bloaded);
  EXPECT_EQ(loaded.m_number, 9);
}

}  // namespace

namespace {

TEST_F(SettingsFileTest, FramesAreBoundedAt20MiB) {
  // Reading: a larger file is refused before it is read.
  write("huge", "");
  // truncate extends the empty file to 20 * 1024 * 1024 + 1 = 20971521 bytes without writing data,
  // one byte over the limit.
  ASSERT_EQ(truncate(s("huge").c_str(), kSettingsFrameLimit + 1), 0);
  CTestSettings record(p("huge"), &fault, &feedback);
  SSha256 sha;
  EErrorCode status;
  record.deserialize(false, p("huge"), SEncryptionParams(), sha, &fault, nullptr, &feedback, status);
  EXPECT_EQ(text(status.m_message),
            "cannot deserialize, file " + s("huge") + " of 20971521 bytes is larger than a settings file may be");
  // The refusal rests on the file's size alone, so no memory is spent on its contents.
  EXPECT_EQ(fault.countOf(CFault::op_readFile), 0);

  // Writing: a record that could not be read back is not written.
  record.m_text = TString::fromBytes(nullptr, kSettingsFrameLimit);
  record.serialize(true, p("huge2"), SEncryptionParams(), sha, &fault, nullptr, &feedback, status, true, false);
  EXPECT_EQ(text(status.m_message).rfind("cannot serialize, record of ", 0), 0u) << status.m_message.c_str();
  EXPECT_FALSE(exists("huge2"));
}

TEST_F(SettingsFileTest, TheEmptyFileSystemTakesEveryWrite) {
  // Nothing reaches a disk here, so the folder in the path need not exist; compression and
  // encryption still run on the way.
  CNullFileSystem nothing;
  CTestSettings record(TString("/anywhere/x.settings"), &nothing, &feedback);
  record.fill();
  SSha256 sha;
  EErrorCode status;
  record.serialize(true, TString("/anywhere/x.settings"), keyed(1), sha, &nothing, nullptr, &feedback, status, true,
                   false);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
}

}  // namespace

namespace {

TEST_F(SettingsFileTest, ReplacedSettingsFileKeepsItsPermissions) {
  CTestSettings record(p("private.settings"), &fs, &feedback);
  record.fill();
  EErrorCode status;
  record.save(status);
  ASSERT_TRUE(status.isSuccess());
  // A mode without group and other bits differs from what a new file gets under a usual umask, so
  // it shows whether the old bits were kept.
  ASSERT_EQ(chmod(s("private.settings").c_str(), 0600), 0);
  // Keeping the mode depends on reading the old file's attributes; where that is not possible, the
  // test has nothing to check.
  SAttributes probe;
  fs.getAttr(p("private.settings"), probe, status);
  if (status.isFailure()) GTEST_SKIP() << "this file system reports no attributes: " << status.m_message.c_str();

  record.m_number = 2;
  record.save(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  struct stat st;
  ASSERT_EQ(stat(s("private.settings").c_str(), &st), 0);
  // The rename puts a new file at the location, so the old bits survive only because the save
  // carries them over.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
