/*
 * Drives the file, folder and flush calls of CUnixFileSystem on real items and compares the status
 * level, the message and the bytes left on disk. Most tests open a handle, pass it through read,
 * write, seek, copy or list calls and close it again. One status usually serves many calls, so
 * each call has to leave its own result in it and not an earlier one. Expected messages are built
 * from the text and the errno the system is known to give. Tests that need a second account or a
 * small volume are skipped, or drop those checks, where root is missing.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/flushfiles.h"
#include "foundation/threads.h"
#include "tests/filesystem/UnixFixture.h"
#include "tests/support/NobodyThread.h"
#include "tests/support/TmpfsMount.h"

namespace {

// The system returns folder entries in no fixed order, so names are compared as a set. A name
// listed twice would not show here; the tests on batches check the counts as well.
std::set<std::string> asSet(const list<TString>& names) {
  std::set<std::string> out;
  for (const TString& n : names) out.insert(n.c_str());
  return out;
}

}  // namespace

using UnixFiles = UnixFileSystemTest;

// With read, overwrite and resume all false, the call creates a file and fails with EEXIST when
// there is one. Overwrite empties an existing file, and resume keeps its bytes and writes over
// them.
TEST_F(UnixFiles, OpenFileModes) {
  struct {
    const char* name;
    const char* before;  // null: no file there
    bool read, overwrite, resume;
    // -1 asks for no seek: on "abcd", writing "XY" gives "XYcd", while offset 2 gives "abXY".
    int64_t offset;
    int error;           // 0: success; else the errno in "cannot open file %s"
    const char* after;   // the file after writing "XY" (or reading, for read opens)
  } cases[] = {
      {"new", nullptr, false, false, false, -1, 0, "XY"},
      {"exists", "abcd", false, false, false, -1, EEXIST, "abcd"},
      {"overwrite", "abcd", false, true, false, -1, 0, "XY"},
      {"keep", "abcd", false, false, true, -1, 0, "XYcd"},
      {"keepAt2", "abcd", false, false, true, 2, 0, "abXY"},
      {"keepPastEnd", "ab", false, false, true, 4, 0, nullptr},  // "ab", two zero bytes, "XY"
      {"readMissing", nullptr, true, false, false, -1, ENOENT, "<missing>"},
      {"noParent/f", nullptr, false, false, false, -1, ENOENT, "<missing>"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) write(c.name, c.before);
    EErrorCode status;
    // A value no open has returned, so the check for -1 proves that a failed open sets the handle.
    int32_t handle = 77;
    fs.openFile(p(c.name), c.read, c.overwrite, c.resume, false, c.offset, handle, status);
    if (c.error) {
      EXPECT_EQ(handle, -1);
      EXPECT_EQ(status.m_level, 2);
      EXPECT_EQ(status.m_message, sys("cannot open file " + s(c.name), c.error).c_str());
      // A failed open must not change the disk: the existing file keeps "abcd", and a missing one
      // is not created, for which the fixture's read answers "<missing>".
      EXPECT_EQ(read(c.name), c.after);
      continue;
    }
    ASSERT_EQ(status.m_level, 0) << status.m_message.c_str();
    fs.writeFile(handle, "XY", status);
    EXPECT_EQ(status.m_level, 0);
    fs.closeFile(handle, true, status);
    EXPECT_EQ(status.m_level, 0);
    // The gap past the old end is filled with zero bytes, where a C string would end, so this case
    // is compared with an explicit length of 6.
    std::string expected = std::string(c.name) == "keepPastEnd" ? std::string("ab\0\0XY", 6) : c.after;
    EXPECT_EQ(read(c.name), expected);
  }
  struct stat st;
  ASSERT_EQ(lstat(s("new").c_str(), &st), 0);
  // The umask can only be read by setting it, so it is set to 0 and put back at once. With mask
  // 022 the new file has 0644, with 077 it has 0600.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

// A read open starts at the offset as well: position 2 of "abcd" leaves "cd".
TEST_F(UnixFiles, OpenAtAnOffsetAndBadOffset) {
  write("f", "abcd");
  EErrorCode status;
  int32_t handle = -1;
  fs.openFile(p("f"), true, false, false, false, 2, handle, status);
  TString data;
  bool endOfFile = false;
  fs.readFile(handle, 10, data, endOfFile, status);
  EXPECT_EQ(data, "cd");
  fs.closeFile(handle, false, status);

  // Unlike -1, other negative offsets are passed on to the seek and fail there. The file itself
  // could be opened, yet the caller gets -1 and has nothing to close.
  fs.openFile(p("f"), true, false, false, false, -5, handle, status);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(status.m_message, sys("cannot open file (seek file)", EINVAL).c_str());
  EXPECT_FALSE(status.m_bNetwork);
}

// A link as the last part of the path is refused, with ELOOP for files. For a folder open the
// answer is ENOTDIR, since the link itself is not a folder.
TEST_F(UnixFiles, NoOperationFollowsAFinalLink) {
  write("target", "abcd");
  makeFolder("dir");
  link("target", "toFile");
  link("dir", "toDir");
  EErrorCode status;
  int32_t handle = -1;
  fs.openFile(p("toFile"), true, false, false, false, -1, handle, status);
  EXPECT_EQ(status.m_message, sys("cannot open file " + s("toFile"), ELOOP).c_str());
  fs.openFile(p("toFile"), false, true, false, false, -1, handle, status);
  EXPECT_EQ(status.m_message, sys("cannot open file " + s("toFile"), ELOOP).c_str());
  fs.truncateFile(p("toFile"), 0, status);
  EXPECT_EQ(status.m_message, sys("cannot truncate file " + s("toFile") + ":", ELOOP).c_str());
  fs.openFolder(p("toDir"), handle, status);
  EXPECT_EQ(status.m_message, sys("cannot list dir " + s("toDir"), ENOTDIR).c_str());
  EXPECT_EQ(read("target"), "abcd");  // never truncated through the link
}

TEST_F(UnixFiles, OverwriteReplacesAFileThatCannotBeOpened) {
  makeFolder("open");
  // Everyone may create and delete in this folder, but the file in it is root's and read-only.
  // Nobody can therefore replace the file but not open it for writing.
  ASSERT_EQ(chmod(s("open").c_str(), 0777), 0);
  write("open/f", "root's");
  ASSERT_EQ(chmod(s("open/f").c_str(), 0444), 0);
  EErrorCode status;
  bool ran = testsupport::runAsNobody([&] {
    int32_t handle = -1;
    fs.openFile(p("open/f"), false, false, true, false, -1, handle, status);
    EXPECT_TRUE(status.m_bAccessDenied);  // keep does not replace
    // Overwrite may drop the old content, so when the open is refused it can remove the file and
    // create a new one.
    fs.openFile(p("open/f"), false, true, false, false, -1, handle, status);
    if (status.isSuccess()) {
      fs.writeFile(handle, "new", status);
      fs.closeFile(handle, false, status);
    }
  });
  if (!ran) GTEST_SKIP() << "needs root to act as nobody";
  EXPECT_EQ(status.m_level, 0) << status.m_message.c_str();
  EXPECT_EQ(read("open/f"), "new");
  struct stat st;
  ASSERT_EQ(lstat(s("open/f").c_str(), &st), 0);
  // The new owner proves that the file was replaced: writing into the old one would have left it
  // with its first owner.
  EXPECT_EQ(st.st_uid, testsupport::kNobodyId);
}

// The end is reported only when a read gets less than it asked for. Reading 4 of 4 bytes is not
// yet the end, the next read gives nothing and reports it, and a request for 0 bytes never does.
TEST_F(UnixFiles, ReadsFillTheRequestAndReportTheEnd) {
  write("four", "abcd");
  EErrorCode status;
  int32_t handle = -1;
  fs.openFile(p("four"), true, false, false, false, -1, handle, status);
  struct {
    int32_t size;
    const char* data;
    bool endOfFile;
  } reads[] = {{4, "abcd", false}, {4, "", true}, {0, "", false}};
  for (auto& r : reads) {
    // Both results start with a wrong value, old text and the opposite flag, so a call that leaves
    // one of them untouched is noticed.
    TString data = "old";
    bool endOfFile = !r.endOfFile;
    fs.readFile(handle, r.size, data, endOfFile, status);
    EXPECT_EQ(status.m_level, 0);
    EXPECT_EQ(data, r.data) << r.size;
    EXPECT_EQ(endOfFile, r.endOfFile) << r.size;
  }
  fs.seekFile(handle, 0, status);
  TString data;
  bool endOfFile = false;
  // Asks for 10 bytes where 4 are left: the short result and the end come in the same call.
  fs.readFile(handle, 10, data, endOfFile, status);
  EXPECT_EQ(data, "abcd");
  EXPECT_TRUE(endOfFile);
  // A string whose buffer another string shares (a block still queued for hashing) gets new
  // memory; the other keeps its bytes.
  TString queued = data;
  fs.seekFile(handle, 1, status);
  fs.readFile(handle, 2, data, endOfFile, status);
  EXPECT_EQ(data, "bc");
  EXPECT_EQ(queued, "abcd");
  // Sizes from a daemon client: a huge one reads what is there, a negative one nothing.
  fs.seekFile(handle, 1, status);
  // The size is an upper limit and not a promise: from position 1 the call returns "bcd" and
  // reports the end.
  fs.readFile(handle, 0x7FFFFFFF, data, endOfFile, status);
  EXPECT_EQ(data, "bcd");
  EXPECT_TRUE(endOfFile);
  // A negative size is refused with a message of its own, without an errno text.
  fs.readFile(handle, -1, data, endOfFile, status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(status.m_message, "cannot read file, invalid size -1");
  fs.seekFile(handle, -1, status);
  EXPECT_EQ(status.m_message, sys("cannot seek file", EINVAL).c_str());
  fs.closeFile(handle, false, status);
}

TEST_F(UnixFiles, LargeBlocksRoundTrip) {
  // 3145745 bytes: the odd 17 at the end keep the size from being a multiple of a block size.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The first term repeats every 256 bytes, and the second shifts the pattern by one every 4096
  // bytes, so neighbouring pages differ and a page in the wrong place is found.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  EErrorCode status;
  int32_t handle = -1;
  fs.openFile(p("big"), false, true, false, false, -1, handle, status);
  TString data;
  // The data contains zero bytes, so the length has to be given and cannot be found from the text.
  data.setString(big.data(), static_cast<int32_t>(big.size()));
  fs.writeFile(handle, data, status);
  fs.closeFile(handle, false, status);
  fs.openFile(p("big"), true, false, false, false, -1, handle, status);
  TString back;
  bool endOfFile = false;
  fs.readFile(handle, static_cast<int32_t>(big.size()), back, endOfFile, status);
  // The request matches the size exactly, so the end is not reported, just as with the small file
  // above.
  EXPECT_FALSE(endOfFile);
  ASSERT_EQ(back.length(), static_cast<int32_t>(big.size()));
  EXPECT_TRUE(std::equal(big.begin(), big.end(), back.data()));
  fs.closeFile(handle, false, status);
}

// No handle is open at first, so 5 and 6 are unknown. Each call has its own wording for this, and
// the texts are compared in full.
TEST_F(UnixFiles, HandleMissesAndClosedHandles) {
  EErrorCode status;
  TString data;
  bool flag = false;
  list<TString> names;
  struct {
    const char* message;
    std::function<void()> call;
  } cases[] = {
      {"cannot close file: cannot find appropriate handle", [&] { fs.closeFile(5, false, status); }},
      {"cannot seek file: cannot find appropriate handle", [&] { fs.seekFile(5, 0, status); }},
      {"cannot read file: cannot find appropriate handle", [&] { fs.readFile(5, 1, data, flag, status); }},
      {"cannot write file: cannot find appropriate handle", [&] { fs.writeFile(5, "x", status); }},
      {"cannot copy file: cannot find appropriate handle", [&] { fs.copyFile(5, 6, 1, flag, status); }},
      {"cannot find folder handler, cannot provide handle", [&] { fs.listFolder(5, 1, names, flag, status); }},
      {"cannot close folder: cannot find folder handler cannot provide handle", [&] { fs.closeFolder(5, status); }},
  };
  for (auto& c : cases) {
    // Set before each call to show that a missing handle clears the flag, so it is not taken for a
    // network failure.
    status.m_bNetwork = true;
    c.call();
    EXPECT_EQ(status.m_level, 2);
    EXPECT_EQ(status.m_message, c.message);
    EXPECT_FALSE(status.m_bNetwork);
  }
  write("f", "x");
  int32_t handle = -1;
  fs.openFile(p("f"), true, false, false, false, -1, handle, status);
  fs.closeFile(handle, false, status);
  EXPECT_EQ(status.m_level, 0);
  // The second close of the same handle gets the answer of a handle that never existed, because a
  // successful close forgets it.
  fs.closeFile(handle, false, status);
  EXPECT_EQ(status.m_message, "cannot close file: cannot find appropriate handle");
}

TEST_F(UnixFiles, SyncCloseWhoseFlushFailsKeepsTheHandle) {
  EErrorCode status;
  int32_t handle = -1;
  // A character device cannot be flushed.
  fs.openFile("/dev/null", true, false, false, false, -1, handle, status);
  ASSERT_EQ(status.m_level, 0);
  // Flushing comes before closing, so when it fails the file is still open and the handle stays
  // valid.
  fs.closeFile(handle, true, status);
  EXPECT_EQ(status.m_message, sys("cannot perform F_FULLFSYNC", EINVAL).c_str());
  TString data = "x";
  bool endOfFile = false;
  // The read succeeds, which shows the handle still works; /dev/null gives no bytes, hence the
  // end. The caller has to close once more without the flush to release it.
  fs.readFile(handle, 4, data, endOfFile, status);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_TRUE(endOfFile);
  fs.closeFile(handle, false, status);
  EXPECT_EQ(status.m_level, 0);
}

// A folder flush: a folder succeeds; a missing path or a file fails; a volume without folder flushes
// (here /proc, which answers EINVAL) succeeds with a note, sent to the feedback once per set-up.
TEST_F(UnixFiles, FlushFolder) {
  makeFolder("dir");
  ASSERT_TRUE(testsupport::writeFileBytes(folder.sub("dir/file"), "x"));
  struct SCase {
    std::string path;
    // 0 is success, 1 a success with a note and 2 a failure.
    uint8_t level;
    int error;  // 0: no failure text
  };
  // /proc comes twice on purpose: both calls return level 1, but the note may reach the feedback
  // only once.
  const SCase cases[] = {
      {folder.sub("dir"), 0, 0},     {folder.sub("missing"), 2, ENOENT}, {folder.sub("dir/file"), 2, ENOTDIR},
      {"/proc", 1, 0},               {"/proc", 1, 0}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.path);
    EErrorCode status;
    fs.flushFolder(c.path.c_str(), status);
    EXPECT_EQ(status.m_level, c.level) << status.m_message.c_str();
    if (c.error) {
      EXPECT_EQ(status.m_message, sys("cannot flush folder " + c.path, c.error).c_str());
    }
  }
  int notes = 0;
  for (const auto& message : feedback.messages())
    notes += message.second == "folder flushes are not supported on the volume of /proc";
  EXPECT_EQ(notes, 1);
}

// Flushing many paths together: every path is tried once and answers on its own, in the order of
// the paths; the status is a failure when one failed.
TEST_F(UnixFiles, FlushTogetherAnswersForEachPath) {
  makeFolder("dir");
  makeFolder("dir2");
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(testsupport::writeFileBytes(folder.sub("dir/f" + std::to_string(i)), "x"));
  struct SCase {
    bool folders;
    std::vector<std::string> paths;
    std::vector<int> errors;  // 0: flushed
  };
  std::vector<std::string> nine;
  for (int i = 0; i < 9; ++i) nine.push_back(folder.sub("dir/f" + std::to_string(i)));
  // Puts the missing path fifth among the ten, so the error has to appear at index 4 and the later
  // files still have to be flushed.
  nine.insert(nine.begin() + 4, folder.sub("dir/missing"));
  const SCase cases[] = {
      {true, {folder.sub("dir"), folder.sub("missing"), folder.sub("dir2"), folder.sub("dir/f0")}, {0, ENOENT, 0, ENOTDIR}},
      {true, {folder.sub("dir"), folder.sub("dir2")}, {0, 0}},
      {false, nine, {0, 0, 0, 0, ENOENT, 0, 0, 0, 0, 0}},
      {false, {}, {}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.paths.empty() ? "none" : c.paths[0]);
    array<TString> paths;
    for (const std::string& path : c.paths) paths.add(path.c_str());
    EErrorCode status;
    array<EErrorCode> each;
    flushTogether(&fs, paths, c.folders, status, &each);
    // There is one answer for each path, also for the empty batch, where the count is 0 and the
    // status a success.
    ASSERT_EQ(each.count(), c.paths.size());
    bool failed = false;
    for (size_t i = 0; i < c.paths.size(); ++i) {
      SCOPED_TRACE(c.paths[i]);
      EXPECT_EQ(each[i].isFailure(), c.errors[i] != 0) << each[i].m_message.c_str();
      // Only the system's error text is looked for, because the words around it differ between
      // files and folders.
      if (c.errors[i] != 0) {
        EXPECT_NE(std::string(each[i].m_message.c_str()).find(strerror(c.errors[i])), std::string::npos)
            << each[i].m_message.c_str();
      }
      failed = failed || c.errors[i] != 0;
    }
    EXPECT_EQ(status.isFailure(), failed) << status.m_message.c_str();
  }
}

// Batches from several threads at once share the flushing pool: each caller gets the answers of its
// own paths, and once the program waits for its threads to end the pool's threads end and a caller
// flushes alone.
TEST_F(UnixFiles, FlushTogetherFromManyThreadsAnswersEachCaller) {
  constexpr int kCallers = 6;
  constexpr int kFiles = 12;
  for (int c = 0; c < kCallers; ++c) {
    makeFolder("c" + std::to_string(c));
    for (int i = 0; i < kFiles; ++i)
      ASSERT_TRUE(testsupport::writeFileBytes(folder.sub("c" + std::to_string(c) + "/f" + std::to_string(i)), "x"));
  }
  // Caller c misses the file at position c: its answer must name that path and no other.
  std::vector<array<TString>> paths(kCallers);
  for (int c = 0; c < kCallers; ++c) {
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = i == c ? "/missing" : "/f" + std::to_string(i);
      paths[c].add(folder.sub("c" + std::to_string(c) + name).c_str());
    }
  }
  // The answers and statuses get their full size before a thread starts. Each caller writes only
  // to its own element, so the vectors need no lock.
  std::vector<array<EErrorCode>> each(kCallers);
  std::vector<EErrorCode> statuses(kCallers);
  // Later rounds meet a pool that has already served batches, and they reuse the same answer
  // arrays.
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> callers;
    // The number is captured by value, since the loop goes on changing it while earlier callers
    // run.
    for (int c = 0; c < kCallers; ++c)
      callers.emplace_back([&, c] { flushTogether(&fs, paths[c], false, statuses[c], &each[c]); });
    for (std::thread& caller : callers) caller.join();
    for (int c = 0; c < kCallers; ++c) {
      // Still 12 in the last round: the answers are replaced by each call and not added to those
      // of the round before.
      ASSERT_EQ(each[c].count(), static_cast<uint64_t>(kFiles));
      for (int i = 0; i < kFiles; ++i) EXPECT_EQ(each[c][i].isFailure(), i == c) << c << " " << i;
      EXPECT_NE(std::string(statuses[c].m_message.c_str()).find("missing"), std::string::npos);
    }
  }
  ASSERT_TRUE(waitForThreadsToEnd(60000));
  EErrorCode status;
  array<EErrorCode> answers;
  // The pool's threads have ended by now, so this batch has to work without them. Caller 1's list
  // misses its file at index 1, and that answer has to be the same as before.
  flushTogether(&fs, paths[1], false, status, &answers);
  EXPECT_TRUE(answers[1].isFailure());
  EXPECT_TRUE(answers[0].isSuccess());
  // The late batch must not have started new threads, as nobody waits for them any more.
  EXPECT_EQ(runningThreadCount(), 0);
}

// A child forked after the pool served batches (its threads waiting in the parent) flushes through
// a file system of its own, on a pool of its own, and ends.
TEST_F(UnixFiles, AForkedChildFlushesWithAPoolOfItsOwn) {
  makeFolder("d");
  array<TString> paths;
  for (int i = 0; i < 8; ++i) {
    const std::string file = folder.sub("d/f" + std::to_string(i));
    ASSERT_TRUE(testsupport::writeFileBytes(file, "x"));
    paths.add(file.c_str());
  }
  EErrorCode status;
  // Has to run before the fork, so that the pool already has threads in the parent when the child
  // is made.
  flushTogether(&fs, paths, false, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  for (int round = 0; round < 5; ++round) {
    // fork copies the memory but only the calling thread. To the child the pool looks as if it had
    // threads, and waiting for them would never end.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CUnixFileSystem own;
      own.setup(CStorageLocation(folder.path().c_str()), "", "");
      EErrorCode flushed;
      array<EErrorCode> each;
      flushTogether(&own, paths, false, flushed, &each);
      // Leaves without running destructors or the rest of the test program, which belong to the
      // parent.
      _exit(flushed.isSuccess() && each.count() == 8 ? 0 : 1);
    }
    // A child that has not ended after a minute is taken as hung (it would wait for ever).
    int childStatus = 0;
    pid_t done = 0;
    // Polls once a millisecond instead of blocking in waitpid, so a hanging child ends in a failed
    // test and does not stop the whole run.
    for (int ms = 0; ms < 60000 && (done = waitpid(child, &childStatus, WNOHANG)) == 0; ++ms) usleep(1000);
    if (done == 0) {
      // The killed child is still collected, so that no zombie is left; "done" stays 0, and the
      // check below reports the hang.
      kill(child, SIGKILL);
      waitpid(child, &childStatus, 0);
    }
    ASSERT_EQ(done, child) << "the child hung";
    EXPECT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0);
  }
}

TEST_F(UnixFiles, BadDescriptorIsANetworkClassFailure) {
  write("f", "abcd");
  EErrorCode status;
  int32_t reading = -1, writing = -1;
  fs.openFile(p("f"), true, false, false, false, -1, reading, status);
  fs.openFile(p("g"), false, true, false, false, -1, writing, status);
  // The handle is known, but its descriptor is open for reading only, so the system itself answers
  // EBADF. That sets the network flag, unlike an unknown handle.
  fs.writeFile(reading, "x", status);
  EXPECT_EQ(status.m_message, sys("cannot write file", EBADF).c_str());
  EXPECT_TRUE(status.m_bNetwork);
  TString data;
  bool endOfFile = false;
  fs.readFile(writing, 2, data, endOfFile, status);
  EXPECT_EQ(status.m_message, sys("cannot read file", EBADF).c_str());
  EXPECT_TRUE(status.m_bNetwork);
  // copyFile reports it by the plain rule.
  bool finished = false;
  // The source is open for writing only, so the copy already fails at its read.
  fs.copyFile(writing, reading, 2, finished, status);
  EXPECT_EQ(status.m_message, sys("cannot read file", EBADF).c_str());
  EXPECT_FALSE(status.m_bNetwork);
  // Here the read works, as the handle is still at the start of "abcd", and only the write to the
  // read-only descriptor fails.
  fs.copyFile(reading, reading, 2, finished, status);
  EXPECT_EQ(status.m_message, sys("cannot write file", EBADF).c_str());
  EXPECT_FALSE(status.m_bNetwork);
}

TEST_F(UnixFiles, ShortWritesContinueUntilTheDiskIsFull) {
  // 64 KiB of space for a block of 1 MiB: the first bytes fit, and a later write has to fail.
  testsupport::CTmpfsMount small(64 * 1024);
  if (!small.mounted()) GTEST_SKIP() << small.reason();
  EErrorCode status;
  int32_t handle = -1;
  fs.openFile(small.sub("f").c_str(), false, true, false, false, -1, handle, status);
  ASSERT_EQ(status.m_level, 0);
  TString data;
  // Only the length matters here, so no source bytes are given.
  data.setString(nullptr, 1024 * 1024);
  fs.writeFile(handle, data, status);
  // The error is that of the write that failed, not a leftover.
  EXPECT_EQ(status.m_message, sys("cannot write file", ENOSPC).c_str());
  EXPECT_TRUE(status.m_bDiskFull);
  EXPECT_FALSE(status.m_bNetwork);
  fs.closeFile(handle, false, status);
}

// Ten bytes in blocks of 4 are copied as 4, 4 and 2; the short last block sets "finished", so no
// extra empty call is needed.
TEST_F(UnixFiles, CopyBlocksBetweenHandles) {
  write("src", "0123456789");
  EErrorCode status;
  int32_t from = -1, to = -1;
  fs.openFile(p("src"), true, false, false, false, -1, from, status);
  fs.openFile(p("dst"), false, true, false, false, -1, to, status);
  std::vector<bool> finishes;
  bool finished = false;
  // The limit of 10 rounds keeps the loop from running for ever if "finished" is never set.
  while (!finished && finishes.size() < 10) {
    fs.copyFile(from, to, 4, finished, status);
    ASSERT_EQ(status.m_level, 0);
    finishes.push_back(finished);
  }
  EXPECT_EQ(finishes, (std::vector<bool>{false, false, true}));
  finished = false;
  // A block size of 0 copies nothing and reports the end at once, so a caller that loops until
  // "finished" does stop.
  fs.copyFile(from, to, 0, finished, status);
  EXPECT_TRUE(finished);
  fs.copyFile(from, to, -3, finished, status);
  EXPECT_EQ(status.m_message, "cannot copy file, invalid block size -3");
  fs.closeFile(to, false, status);
  fs.closeFile(from, false, status);
  EXPECT_EQ(read("dst"), "0123456789");
}

TEST_F(UnixFiles, TruncateFile) {
  write("f", "abcdef");
  EErrorCode status;
  fs.truncateFile(p("f"), 2, status);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_EQ(read("f"), "ab");
  // Truncating also makes a file longer: from 2 to 4 bytes, with zero bytes in the new part.
  fs.truncateFile(p("f"), 4, status);
  EXPECT_EQ(read("f"), std::string("ab\0\0", 4));
  fs.truncateFile(p("missing"), 1, status);
  EXPECT_EQ(status.m_message, sys("cannot truncate file " + s("missing") + ":", ENOENT).c_str());
  // The negative size is left to the system, so the text is that of EINVAL and not a message of
  // its own.
  fs.truncateFile(p("f"), -1, status);
  EXPECT_EQ(status.m_message, sys("cannot truncate file " + s("f") + ":", EINVAL).c_str());
}

// Three names in batches of two: the first call returns two and is not finished, the second finds
// one more and the end.
TEST_F(UnixFiles, ListFolderInBatches) {
  makeFolder("d");
  for (const char* name : {"a", "b", "c", "._"}) write(std::string("d/") + name, "x");
  EErrorCode status;
  int32_t handle = -1;
  fs.openFolder(p("d"), handle, status);
  ASSERT_EQ(status.m_level, 0);
  list<TString> names, all;
  bool finished = true;
  std::vector<size_t> sizes;
  std::vector<bool> finishes;
  // Stops after five batches, so a listing that never reports the end fails the test and does not
  // hang it.
  while (sizes.size() < 5) {
    fs.listFolder(handle, 2, names, finished, status);
    ASSERT_EQ(status.m_level, 0);
    sizes.push_back(names.count());
    finishes.push_back(finished);
    for (const TString& n : names) all.addTail(n);
    if (finished) break;
  }
  // ".", ".." and "._" are neither listed nor counted.
  EXPECT_EQ(sizes, (std::vector<size_t>{2, 1}));
  EXPECT_EQ(finishes, (std::vector<bool>{false, true}));
  EXPECT_EQ(asSet(all), (std::set<std::string>{"a", "b", "c"}));
  fs.closeFolder(handle, status);
  EXPECT_EQ(status.m_level, 0);
}

TEST_F(UnixFiles, ListFolderSkipsOtherKindsAndHandlesOddSizes) {
  makeFolder("d");
  write("d/file", "x");
  makeFolder("d/sub");
  // The target does not exist, so the link is only listed if the entry itself is looked at and not
  // what it points to.
  link("nowhere", "d/link");
  ASSERT_EQ(mkfifo(s("d/pipe").c_str(), 0644), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::string socketPath = s("d/sock");
  // The path field of a socket address is short and strcpy does not check it, so a long temporary
  // folder has to stop the test here.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  strcpy(address.sun_path, socketPath.c_str());
  // bind creates the item in the folder, and it stays there after the socket is closed.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(sock);

  EErrorCode status;
  int32_t handle = -1;
  fs.openFolder(p("d"), handle, status);
  list<TString> names;
  bool finished = true;
  fs.listFolder(handle, 0, names, finished, status);  // nothing read, finished
  EXPECT_TRUE(finished);
  EXPECT_TRUE(names.isEmpty());
  fs.listFolder(handle, -1, names, finished, status);  // nothing read, not finished
  EXPECT_FALSE(finished);
  EXPECT_TRUE(names.isEmpty());
  // Five entries, the pipe and the socket skipped but counted.
  fs.listFolder(handle, 5, names, finished, status);
  EXPECT_EQ(asSet(names), (std::set<std::string>{"file", "sub", "link"}));
  // The batch is full with five entries read, although only three names came back, and the end has
  // not been met yet. The next call returns no names and finishes. A caller must therefore go by
  // the flag and not by the number of names.
  EXPECT_FALSE(finished);
  fs.listFolder(handle, 5, names, finished, status);
  EXPECT_TRUE(names.isEmpty());
  EXPECT_TRUE(finished);
  fs.closeFolder(handle, status);
}

// A folder holding nothing but the marker is an error that asks for a retry, so that an unready
// volume is not taken for an empty one. With any other item beside it, the marker is listed as an
// ordinary name.
TEST_F(UnixFiles, AutoMountMarkerAloneMeansTheVolumeIsStillMounting) {
  makeFolder("mounting");
  write("mounting/.autodiskmounted", "");
  makeFolder("mounted");
  write("mounted/.autodiskmounted", "");
  write("mounted/data", "");
  EErrorCode status;
  int32_t handle = -1;
  list<TString> names;
  bool finished = false;
  fs.openFolder(p("mounting"), handle, status);
  fs.listFolder(handle, 100, names, finished, status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(status.m_message, ("Volume " + s("mounting") +
                               " is being mount, .autodiskmounted item is present. Retry in few seconds.").c_str());
  fs.closeFolder(handle, status);
  fs.openFolder(p("mounted"), handle, status);
  fs.listFolder(handle, 100, names, finished, status);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_EQ(asSet(names), (std::set<std::string>{".autodiskmounted", "data"}));
  fs.closeFolder(handle, status);
}

TEST_F(UnixFiles, OpenFolderFailures) {
  write("file", "x");
  EErrorCode status;
  int32_t handle = 5;
  fs.openFolder(p("missing"), handle, status);
  EXPECT_EQ(status.m_message, sys("cannot list dir " + s("missing"), ENOENT).c_str());
  fs.openFolder(p("file"), handle, status);
  EXPECT_EQ(status.m_message, sys("cannot list dir " + s("file"), ENOTDIR).c_str());
  makeFolder("closed");
  ASSERT_EQ(chmod(s("closed").c_str(), 0700), 0);
  // Root may open any folder, so the refusal can only be seen from another account. Without root
  // only these last checks are dropped, and the ones above still count.
  bool ran = testsupport::runAsNobody([&] { fs.openFolder(p("closed"), handle, status); });
  if (ran) {
    EXPECT_EQ(status.m_message, sys("cannot list dir " + s("closed"), EACCES).c_str());
    EXPECT_TRUE(status.m_bAccessDenied);
  }
}

// A missing item is a success with "exists" false, also when a parent in the path is a file. A
// pipe is reported as not existing too, but with a type of its own and size 0.
TEST_F(UnixFiles, StatNodeKinds) {
  write("file", "12345");
  makeFolder("dir");
  link("dir", "link");
  ASSERT_EQ(mkfifo(s("pipe").c_str(), 0644), 0);
  struct stat fileStat;
  ASSERT_EQ(lstat(s("file").c_str(), &fileStat), 0);
  struct {
    const char* name;
    ENodeType type;
    bool exists;
    int64_t size;
    bool timeAndDevice;  // time and device come from the item; else time kept, device -1
  } cases[] = {
      {"file", node_file, true, 5, true},
      {"dir", node_folder, true, 0, true},
      {"link", node_link, true, 0, true},
      {"missing", node_node, false, 99, false},
      {"file/below", node_node, false, 99, false},
      {"pipe", node_notanode, false, 0, false},
  };
  for (auto& c : cases) {
    SNode node;
    // Recognizable values from before the call show which fields it writes: a missing item keeps
    // size 99 and time 1234, but its device changes from 42 to -1.
    node.mtime = 1234;
    node.size = 99;
    node.device = 42;
    bool exists = !c.exists;
    EErrorCode status;
    // The old failure has to be cleared even for items that are not there.
    status.setFailure("old");
    fs.statNode(p(c.name), node, exists, status);
    EXPECT_EQ(status.m_level, 0) << c.name;
    EXPECT_EQ(node.type, c.type) << c.name;
    EXPECT_EQ(exists, c.exists) << c.name;
    EXPECT_EQ(node.size, c.size) << c.name;
    if (c.timeAndDevice) {
      EXPECT_EQ(node.mtime, static_cast<int64_t>(fileStat.st_mtim.tv_sec)) << c.name;
      // The device number is cut to 32 bits and then widened with its sign, so a larger st_dev
      // does not compare equal without the same casts.
      EXPECT_EQ(node.device, static_cast<int64_t>(static_cast<int32_t>(fileStat.st_dev))) << c.name;
    } else {
      EXPECT_EQ(node.mtime, 1234) << c.name;
      EXPECT_EQ(node.device, -1) << c.name;
    }
  }
  SNode node;
  bool exists = false;
  EErrorCode status;
  // Longer than a file name may be, so lstat fails for a reason other than a missing item, and
  // that has to come back as a failure.
  const std::string longName(5000, 'n');
  fs.statNode(p(longName), node, exists, status);
  EXPECT_EQ(status.m_message, sys("cannot stat file " + s(longName), ENAMETOOLONG).c_str());
  fs.statNodeForced(p("file"), node, exists, true, status);
  EXPECT_EQ(node.type, node_file);
}

// Without the right to enter the folder nothing can be said about the file, so the answer is a
// failure with the access denied flag and not "does not exist".
TEST_F(UnixFiles, StatNodeAccessDenied) {
  makeFolder("closed");
  write("closed/f", "x");
  ASSERT_EQ(chmod(s("closed").c_str(), 0700), 0);
  EErrorCode status;
  SNode node;
  bool exists = false;
  bool ran = testsupport::runAsNobody([&] { fs.statNode(p("closed/f"), node, exists, status); });
  if (!ran) GTEST_SKIP() << "needs root to act as nobody";
  EXPECT_EQ(status.m_message, sys("cannot stat file " + s("closed/f"), EACCES).c_str());
  EXPECT_TRUE(status.m_bAccessDenied);
}
